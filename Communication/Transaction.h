// Server transactions of a socket session: the session's list of open transactions, and the
// transaction object with its nesting level. Only the outermost Start and the Commit or Rollback
// that closes the outermost level reach the server; every request made with a transaction
// carries its identifier. The query and schema request operations that run inside a transaction
// live here as functions over the query and schema interfaces.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Interfaces/ITransaction.h"
#include "Common/Foundation/Serialization/SQLs.h"
#include "Common/Foundation/Core/ThreadInterfaceList.h"

namespace qz {

class TClientSession;
class TClientSessionLink;

// The open transactions of a session, in the order they were started. Every operation takes
// the list's lock (read side for Count, Get and GetByID, write side for Append and Remove).
class TTransactions : public TInterfacedObject, public ITransactions {
  public:
    TTransactions() = default;

    std::int32_t Count() override;
    // The index must lie in 0 .. Count - 1; anything else raises EArgumentOutOfRange.
    Ref<ITransaction> Get(std::int32_t index) override;
    // The first transaction in list order with that ID, or none.
    Ref<ITransaction> GetByID(std::int64_t AID) override;
    void Append(const Ref<ITransaction>& ATransaction) override;
    // Removes the first occurrence; nothing when absent.
    void Remove(const Ref<ITransaction>& ATransaction) override;
    // Appends the reference unless the list already holds it; true when it was appended.
    bool AppendOnce(const Ref<ITransaction>& ATransaction);

  private:
    TThreadInterfaceList<ITransaction> fList;
};

// One server transaction. Made by the session's AcquireTransaction at level 0 with ID 0, not
// listed. Start, Commit and Rollback of one transaction must not run on two threads at once.
// Holds its session through the session's link: once the session is gone every request
// operation raises instead of touching it.
class TTransaction : public TInterfacedObject, public ITransaction {
  public:
    // The query and the schema bound to a transaction (TransactionQuery.h, TransactionSchema.h).
    class TQuery;
    class TSchema;

    explicit TTransaction(std::shared_ptr<TClientSessionLink> session);

    std::int64_t ID() override { return fID; }
    // The ID in decimal.
    String Name() override;
    bool InTransaction() override { return fLevel > 0; }
    // At level 0 asks the server for a transaction (sending the current ID, 0 when new), takes
    // the identifier it answers and lists itself with the session; the level then rises by 1.
    // A failed request leaves the level, the ID and the list as they were.
    void Start() override;
    // Lower the level; the call that brings it to 0 ends the transaction on the server and
    // takes it out of the session's list. At level 0 (no Start to pair with) both raise
    // EClientError and change nothing.
    void Commit() override;
    void Rollback() override;
    // A new query bound to this transaction; without arguments it has no storages, no table,
    // no alias and security checking on.
    Ref<IQuery> Query() override;
    Ref<IQuery> Query(const TStorageArray& AStorages, const String& ATable, const String& AAlias,
                      bool ACheckSecurity) override;
    Ref<IQuery> Query(const TStorageArray& AStorages, const Ref<IDataClass>& ADataClass,
                      const String& AAlias, bool ACheckSecurity) override;
    // Through the session's ExecuteSQLProcedure / ExecuteSQL with this transaction; output
    // parameters come back in the caller's bag.
    Ref<IData> ExecuteProcedure(const TStorageArray& AStorages, const String& AProcedure,
                                const Ref<IParameters>& AParams) override;
    // The pairs become a new bag in order (a later pair overwrites an earlier one of the same
    // name); output parameters are not returned.
    Ref<IData> ExecuteProcedure(const TStorageArray& AStorages, const String& AProcedure,
                                const std::vector<TParameterRec>& AParams) override;
    Ref<IData> ExecuteSQL(const TStorageArray& AStorages, const String& ASQL,
                          const Ref<IParameters>& AParams) override;
    Ref<IData> ExecuteSQL(const TStorageArray& AStorages, const String& ASQL,
                          const std::vector<TParameterRec>& AParams) override;
    // A new schema of the data class in the storage, bound to this transaction.
    Ref<ISchema> Schema(const Ref<IStorage>& AStorage, const Ref<IDataClass>& ADataClass) override;

    // The session this transaction belongs to; raises when it is gone.
    TClientSession& Session() const;

  private:
    void End(std::int32_t requestId, const char16_t* operation);

    std::shared_ptr<TClientSessionLink> fSession;
    std::int64_t fID = 0;
    std::int32_t fLevel = 0;
};

// "Archive" for "A", "Backup" for "B", the type itself ("W" ...) for anything else.
String StorageTypeToStr(const String& AType);

// Raises a plain Exception "%s is %s storage. %s operation can be performed only on working
// storage." for the first storage (in order) whose type is not "W"; an empty list passes.
void CheckWorkingStorages(const String& AOperation, const TStorageArray& AStorages);

// The request operations of a query bound to a transaction. Each sends the query (its object,
// or its text form) with the names of its storages, under the transaction's identifier.
namespace TransactionQuery {
bool Exists(TTransaction& transaction, IQuery& query);
Ref<IData> ReadData(TTransaction& transaction, IQuery& query);
// One result set per attachment, an empty one for an attachment of 0 bytes.
TDataArray ReadDataMany(TTransaction& transaction, IQuery& query);
// The three changes check first the "c", "w" or "d" right on the query's root data class (when
// it has one), then that every storage is a working one; only then is the request sent.
void InsertData(TTransaction& transaction, IQuery& query);
void UpdateData(TTransaction& transaction, IQuery& query);
void DeleteData(TTransaction& transaction, IQuery& query);
// The SQL the server would run, every statement without parameters.
TSQLs ReadSQLs(TTransaction& transaction, IQuery& query);
}  // namespace TransactionQuery

// The request operations of a schema bound to a transaction.
namespace TransactionSchema {
// Fills the schema from the server's text of the storage's actual schema.
void Read(TTransaction& transaction, ISchema& schema);
// The data-definition statements that would bring the storage to the schema; empty when the
// server answers none.
String DDL(TTransaction& transaction, ISchema& schema);
void Write(TTransaction& transaction, ISchema& schema);
}  // namespace TransactionSchema

}  // namespace qz
