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

TSQLs TTransaction::TQuery::ReadSQLs() {
    return TransactionQuery::ReadSQLs(*fTransaction, *this);
}

Ref<IData> TTransaction::TQuery::ReadData() {
    return TransactionQuery::ReadData(*fTransaction, *this);
}

TDataArray TTransaction::TQuery::ReadDataMany() {
    return TransactionQuery::ReadDataMany(*fTransaction, *this);
}

void TTransaction::TQuery::UpdateData() {
    TransactionQuery::UpdateData(*fTransaction, *this);
}

void TTransaction::TQuery::InsertData() {
    TransactionQuery::InsertData(*fTransaction, *this);
}

void TTransaction::TQuery::DeleteData() {
    TransactionQuery::DeleteData(*fTransaction, *this);
}

bool TTransaction::TQuery::Exists() {
    return TransactionQuery::Exists(*fTransaction, *this);
}

}  // namespace qz
