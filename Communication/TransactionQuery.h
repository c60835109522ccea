// The query that a transaction hands out: the data model's query with its request operations
// sent under the transaction. It keeps its transaction alive until it is released.
#pragma once

#include <mutex>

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

    // Takes ATransaction when it is a transaction of this transport; later requests go in it.
    bool RunIn(const Ref<ITransaction>& ATransaction) override;
    TSQLs ReadSQLs() override;
    Ref<IData> ReadData() override;
    TDataArray ReadDataMany() override;
    void UpdateData() override;
    void InsertData() override;
    void DeleteData() override;
    bool Exists() override;

  private:
    // The transaction the next request goes in. Taken on the main thread when a run starts and
    // read by the run's requests, which may be on the pool while another run starts.
    Ref<TTransaction> Transaction() const;

    mutable std::mutex fTransactionLock;
    Ref<TTransaction> fTransaction;  // guarded by fTransactionLock
};

}  // namespace qz
