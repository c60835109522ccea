/*
 * Binds the data model's schema to one transaction, set at construction, and forwards reading,
 * writing and DDL to the TransactionSchema functions. Nothing here replaces that transaction
 * later, so it is used without a lock.
 */
#include "Communication/TransactionSchema.h"

namespace qz {

TTransaction::TSchema::TSchema(Ref<TTransaction> ATransaction, const Ref<ISession>& ASession,
                               const Ref<IStorage>& AStorage, const Ref<IDataClass>& ADataClass)
    : qz::TSchema(ASession, AStorage, ADataClass), fTransaction(std::move(ATransaction)) {}

void TTransaction::TSchema::Read() {
    TransactionSchema::Read(*fTransaction, *this);
}

void TTransaction::TSchema::Write() {
    TransactionSchema::Write(*fTransaction, *this);
}

String TTransaction::TSchema::DDL() {
    return TransactionSchema::DDL(*fTransaction, *this);
}

}  // namespace qz
