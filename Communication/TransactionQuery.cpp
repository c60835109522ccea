/*
 * Binds the data model's query to a transaction and passes each request operation to the matching
 * function in TransactionQuery. Each operation first takes its own reference through
 * Transaction(), and RunIn can replace the transaction between requests.
 */
#include "Communication/TransactionQuery.h"

namespace qz {

TTransaction::TQuery::TQuery(Ref<TTransaction> ATransaction, const Ref<ISession>& ASession,
                             const TStorageArray& AStorages, const String& ATable,
                             const String& AAlias, bool ACheckSecurity)
    : qz::TQuery(ASession, AStorages, ATable, AAlias, ACheckSecurity),
      fTransaction(std::move(ATransaction)) {}

TTransaction::TQuery::TQuery(Ref<TTransaction> ATransaction, const Ref<ISession>& ASession,
                             const TStorageArray& AStorages, const Ref<IDataClass>& ADataClass,
                             const String& AAlias, bool ACheckSecurity)
    : qz::TQuery(ASession, AStorages, ADataClass, AAlias, ACheckSecurity),
      fTransaction(std::move(ATransaction)) {}

bool TTransaction::TQuery::RunIn(const Ref<ITransaction>& ATransaction) {
    // A null reference or a transaction of another class gives null here; the query then keeps its
    // current transaction and the caller gets false.
    auto* transaction = dynamic_cast<TTransaction*>(ATransaction.get());
    if (!transaction) return false;
    std::lock_guard<std::mutex> guard(fTransactionLock);
    fTransaction = Ref<TTransaction>(transaction);
    return true;
}

Ref<TTransaction> TTransaction::TQuery::Transaction() const {
    // Returns a copy made under the lock. The caller's reference keeps that transaction alive for
    // its whole request, even if RunIn switches meanwhile, and the lock is not held while the
    // request runs.
    std::lock_guard<std::mutex> guard(fTransactionLock);
    return fTransaction;
}

TSQLs TTransaction::TQuery::ReadSQLs() {
    return TransactionQuery::ReadSQLs(*Transaction(), *this);
}

Ref<IData> TTransaction::TQuery::ReadData() {
    return TransactionQuery::ReadData(*Transaction(), *this);
}

TDataArray TTransaction::TQuery::ReadDataMany() {
    return TransactionQuery::ReadDataMany(*Transaction(), *this);
}

void TTransaction::TQuery::UpdateData() {
    TransactionQuery::UpdateData(*Transaction(), *this);
}

void TTransaction::TQuery::InsertData() {
    TransactionQuery::InsertData(*Transaction(), *this);
}

void TTransaction::TQuery::DeleteData() {
    TransactionQuery::DeleteData(*Transaction(), *this);
}

bool TTransaction::TQuery::Exists() {
    return TransactionQuery::Exists(*Transaction(), *this);
}

}  // namespace qz
