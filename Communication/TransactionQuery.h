// The query that a transaction hands out: the data model's query with its request operations
// sent under the transaction. It keeps its transaction alive until it is released.
#pragma once

#include "Common/Model/Query.h"
#include "Communication/Transaction.h"

namespace qz {

class TTransaction::TQuery : public qz::TQuery {
  public:
    // Over a plain table.
    TQuery(Ref<TTransaction> ATransaction, const Ref<ISession>& ASession,
           const TStorageArray& AStorages, const String& ATable, const String& AAlias,
           bool ACheckSecurity);
    // Over a data class, with the class's base, rights and access joins.
    TQuery(Ref<TTransaction> ATransaction, const Ref<ISession>& ASession,
           const TStorageArray& AStorages, const Ref<IDataClass>& ADataClass, const String& AAlias,
           bool ACheckSecurity);

    TSQLs ReadSQLs() override;
    Ref<IData> ReadData() override;
    TDataArray ReadDataMany() override;
    void UpdateData() override;
    void InsertData() override;
    void DeleteData() override;
    bool Exists() override;

  private:
    Ref<TTransaction> fTransaction;
};

}  // namespace qz
