// The schema that a transaction hands out: the data model's schema with its reading, writing
// and statement requests sent under the transaction. It keeps its transaction alive until it is
// released.
#pragma once

#include "Common/Model/Schema.h"
#include "Communication/Transaction.h"

namespace qz {

class TTransaction::TSchema : public qz::TSchema {
  public:
    TSchema(Ref<TTransaction> ATransaction, const Ref<ISession>& ASession,
            const Ref<IStorage>& AStorage, const Ref<IDataClass>& ADataClass);

    void Read() override;
    void Write() override;
    String DDL() override;

  private:
    Ref<TTransaction> fTransaction;
};

}  // namespace qz
