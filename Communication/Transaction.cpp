/*
 * Runs server transactions over a session's connection and carries out the requests made inside
 * them. Start and End keep a nesting level and talk to the server only at its outer edge, while
 * the session's list holds the started transactions. Queries and schemas made here keep a
 * reference to their transaction, and their operations come back to the functions in the lower
 * half. Those share one path: build a TSessionRequest with the transaction's ID, add the
 * parameters, Post, then read any results. Parameters must be in place before Post, and results
 * are read only after it.
 */
#include "Communication/Transaction.h"

#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Foundation/Interfaces/IQuery.h"
#include "Common/Foundation/Interfaces/ISchema.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/Parameters.h"
#include "Communication/ClientSession.h"
#include "Communication/SessionRequest.h"
#include "Communication/SocketRequestIds.h"
#include "Communication/TransactionQuery.h"
#include "Communication/TransactionSchema.h"

namespace qz {

namespace {

constexpr StringView kClass = u"TTransaction";

// 'text' with every single quote inside doubled.
String QuotedStr(const String& text) {
    // The outer quotes are added here and after the loop, and only inner ones are doubled: a'b
    // becomes 'a''b'.
    String quoted(1, u'\'');
    for (char16_t c : text) {
        quoted += c;
        if (c == u'\'') quoted += c;
    }
    quoted += u'\'';
    return quoted;
}

}  // namespace

// ---- the list ------------------------------------------------------------------------------

std::int32_t TTransactions::Count() {
    return fList.Count();
}

Ref<ITransaction> TTransactions::Get(std::int32_t index) {
    return fList.Get(index);
}

Ref<ITransaction> TTransactions::GetByID(std::int64_t AID) {
    return fList.Find([AID](const Ref<ITransaction>& t) { return t->ID() == AID; });
}

void TTransactions::Append(const Ref<ITransaction>& ATransaction) {
    fList.Add(ATransaction);
}

void TTransactions::Remove(const Ref<ITransaction>& ATransaction) {
    fList.Remove(ATransaction);
}

bool TTransactions::AppendOnce(const Ref<ITransaction>& ATransaction) {
    // The write lock spans the lookup and the add, so two threads cannot both find the reference
    // absent and list it twice. The lock is recursive, which lets the list's own operations take
    // it again inside this scope.
    TRecursiveLightweightMREW::TWriteScope hold(fList.LockObject());
    if (fList.Exists(ATransaction)) return false;
    fList.Add(ATransaction);
    return true;
}

// ---- the transaction -----------------------------------------------------------------------

TTransaction::TTransaction(std::shared_ptr<TClientSessionLink> session)
    : fSession(std::move(session)) {}

TClientSession& TTransaction::Session() const {
    return fSession->Get();
}

String TTransaction::Name() {
    // Gives "0" until the first successful Start, because fID begins at 0.
    return Format("%d", {static_cast<long long>(fID)});
}

// With Start, Start, Commit, Commit the level goes 1, 2, 1, 0, and only the first Start and the
// last Commit send a request.
void TTransaction::Start() {
    if (fLevel == 0) {
        TClientSession& session = Session();
        // fID is not reset when a transaction ends, so one that is started again sends its
        // previous ID here until the answer replaces it.
        TSessionRequest start(session.Connection(), rqTransactionStart, fID);
        start.Param(u"transactionId", Variant(static_cast<long long>(fID)));
        start.Post();
        const std::int64_t id = start.Result(u"transactionId").AsInt64();
        // Set before the listing, so that whoever finds the transaction in the list by ID finds it
        // under the server's identifier.
        fID = id;
        // A transaction whose end request failed is still listed: it is not listed twice.
        session.TransactionList().AppendOnce(Ref<ITransaction>(this));
    }
    // Raised last: an exception from the request or the listing leaves the level at 0, and Start
    // can be called again.
    ++fLevel;
}

// The call that brings the level to 0 decides which request is sent. After two Starts, a Rollback
// followed by a Commit sends only the commit, since the inner Rollback just lowers the level from
// 2 to 1.
void TTransaction::End(std::int32_t requestId, const char16_t* operation) {
    if (fLevel <= 0) {
        throw EClientError(String(kClass), String(operation), -1, esError,
                           Format("Transaction %s has not been started", {Name()}));
    }
    // The level drops before the request goes out and is not restored when that fails. The
    // transaction is then at level 0 but still listed: another Commit or Rollback raises, while
    // Start may begin again.
    if (--fLevel > 0) return;
    TClientSession& session = Session();
    {
        TSessionRequest end(session.Connection(), requestId, fID);
        end.Post();
    }
    // Reached only when Post did not raise, so a transaction leaves the list only after its end
    // request went through.
    session.TransactionList().Remove(Ref<ITransaction>(this));
}

void TTransaction::Commit() {
    End(rqTransactionCommit, u"Commit");
}

void TTransaction::Rollback() {
    End(rqTransactionRollback, u"Rollback");
}

Ref<IQuery> TTransaction::Query() {
    // The empty String as second argument selects the overload over a table, not the one over a
    // data class.
    return Query(TStorageArray(), String(), String(), true);
}

Ref<IQuery> TTransaction::Query(const TStorageArray& AStorages, const String& ATable,
                                const String& AAlias, bool ACheckSecurity) {
    // Session() raises when the session is gone, so in that case the call fails here and no query
    // is made.
    Ref<ISession> session(static_cast<ISession*>(&Session()));
    return Ref<IQuery>(
        Make<TQuery>(Ref<TTransaction>(this), session, AStorages, ATable, AAlias, ACheckSecurity));
}

Ref<IQuery> TTransaction::Query(const TStorageArray& AStorages, const Ref<IDataClass>& ADataClass,
                                const String& AAlias, bool ACheckSecurity) {
    Ref<ISession> session(static_cast<ISession*>(&Session()));
    return Ref<IQuery>(Make<TQuery>(Ref<TTransaction>(this), session, AStorages, ADataClass, AAlias,
                                    ACheckSecurity));
}

Ref<ISchema> TTransaction::Schema(const Ref<IStorage>& AStorage,
                                  const Ref<IDataClass>& ADataClass) {
    Ref<ISession> session(static_cast<ISession*>(&Session()));
    return Ref<ISchema>(Make<TSchema>(Ref<TTransaction>(this), session, AStorage, ADataClass));
}

Ref<IData> TTransaction::ExecuteProcedure(const TStorageArray& AStorages, const String& AProcedure,
                                          const Ref<IParameters>& AParams) {
    return Session().ExecuteSQLProcedure(Ref<ITransaction>(this), AStorages, AProcedure, AParams);
}

Ref<IData> TTransaction::ExecuteSQL(const TStorageArray& AStorages, const String& ASQL,
                                    const Ref<IParameters>& AParams) {
    return Session().ExecuteSQL(Ref<ITransaction>(this), AStorages, ASQL, AParams);
}

namespace {
Ref<IParameters> BagOf(const std::vector<TParameterRec>& pairs) {
    auto bag = Make<TParameters>();
    for (const TParameterRec& pair : pairs) bag->Add(pair.Name, pair.Value);
    return Ref<IParameters>(bag);
}
}  // namespace

Ref<IData> TTransaction::ExecuteProcedure(const TStorageArray& AStorages, const String& AProcedure,
                                          const std::vector<TParameterRec>& AParams) {
    // The bag is a temporary that ends with this statement, so output parameters written to it do
    // not reach the caller.
    return ExecuteProcedure(AStorages, AProcedure, BagOf(AParams));
}

Ref<IData> TTransaction::ExecuteSQL(const TStorageArray& AStorages, const String& ASQL,
                                    const std::vector<TParameterRec>& AParams) {
    // BagOf returns a Ref<IParameters>, so this calls the overload that takes a bag and does not
    // recurse.
    return ExecuteSQL(AStorages, ASQL, BagOf(AParams));
}

// ---- storage checks ------------------------------------------------------------------------

String StorageTypeToStr(const String& AType) {
    if (AType == u"A") return u"Archive";
    if (AType == u"B") return u"Backup";
    return AType;
}

void CheckWorkingStorages(const String& AOperation, const TStorageArray& AStorages) {
    for (const Ref<IStorage>& storage : AStorages) {
        const String type = storage->GetType();
        if (type == u"W") continue;
        // For a storage named a'b of type "A" and the operation Insert, the message starts with
        // 'a''b' is Archive storage, followed by 'Insert' operation. Later storages are not looked
        // at.
        throw Exception(
            Format("%s is %s storage. %s operation can be performed only on working storage.",
                   {QuotedStr(storage->GetName()), StorageTypeToStr(type), QuotedStr(AOperation)}));
    }
}

// ---- queries -------------------------------------------------------------------------------

namespace TransactionQuery {

namespace {

// A select request: the query object itself travels, written in place by the frame writer.
void SelectParams(TSessionRequest& request, IQuery& query, bool many) {
    // Exists, ReadData and ReadDataMany all describe their query through these three parameters;
    // only ReadDataMany sets selectMany.
    request.Param(u"select", Variant(Ref<IQuery>(&query)))
        .Param(u"storage", GetStorageNames(query.Storages()))
        .Param(u"selectMany", Variant(many));
}

// Shared body of the three changes. The callers supply what differs: the right to check, the
// operation name for the error text, the request, and the parameter name under which the query's
// text travels.
void Change(TTransaction& transaction, IQuery& query, const char16_t* right,
            const char16_t* operation, std::int32_t requestId, const char16_t* key) {
    // Nothing is sent unless both checks pass, the rights first.
    if (Ref<IDataClass> root = query.RootDataClass()) root->CheckRight(right, true);
    // Fetched once, so the list that is checked is also the one whose names are sent.
    const TStorageArray storages = query.Storages();
    CheckWorkingStorages(operation, storages);
    TSessionRequest change(transaction.Session().Connection(), requestId, transaction.ID());
    change.Param(key, query.ToString()).Param(u"storage", GetStorageNames(storages));
    change.Post();
}

}  // namespace

bool Exists(TTransaction& transaction, IQuery& query) {
    TSessionRequest exists(transaction.Session().Connection(), rqRecordQueryExists,
                           transaction.ID());
    SelectParams(exists, query, false);
    exists.Post();
    // An answer without this value counts as false.
    return exists.Result(u"exists", Variant(false)).AsBool();
}

Ref<IData> ReadData(TTransaction& transaction, IQuery& query) {
    TSessionRequest select(transaction.Session().Connection(), rqRecordQuerySelect,
                           transaction.ID());
    SelectParams(select, query, false);
    select.Post();
    // A single read asks with selectMany false and takes the first result set; ReadDataMany sends
    // the same request with true and takes them all.
    return select.ResultSet(0);
}

TDataArray ReadDataMany(TTransaction& transaction, IQuery& query) {
    TSessionRequest select(transaction.Session().Connection(), rqRecordQuerySelect,
                           transaction.ID());
    SelectParams(select, query, true);
    select.Post();
    return select.ResultSets();
}

void InsertData(TTransaction& transaction, IQuery& query) {
    Change(transaction, query, u"c", u"Insert", rqRecordQueryInsert, u"insert");
}

void UpdateData(TTransaction& transaction, IQuery& query) {
    Change(transaction, query, u"w", u"Update", rqRecordQueryUpdate, u"update");
}

void DeleteData(TTransaction& transaction, IQuery& query) {
    Change(transaction, query, u"d", u"Delete", rqRecordQueryDelete, u"delete");
}

TSQLs ReadSQLs(TTransaction& transaction, IQuery& query) {
    TSessionRequest sqls(transaction.Session().Connection(), rqRecordQuerySqls, transaction.ID());
    // Unlike the select requests, which carry the query object, this one sends the query's text
    // form, as the changes do.
    sqls.Param(u"sqls", query.ToString())
        .Param(u"storage", GetStorageNames(query.Storages()))
        .Param(u"shortSqls", Variant(true));
    sqls.Post();
    TSQLs result;
    // The select statement comes back as one string, the other three kinds as arrays of strings.
    result.SelectSQL(V2Str(sqls.Result(u"sqls_select")));
    result.InsertSQLs(TVarUtils::VariantToStringArray(sqls.Result(u"sqls_inserts")));
    result.UpdateSQLs(TVarUtils::VariantToStringArray(sqls.Result(u"sqls_updates")));
    result.DeleteSQLs(TVarUtils::VariantToStringArray(sqls.Result(u"sqls_deletes")));
    return result;
}

}  // namespace TransactionQuery

// ---- schemas -------------------------------------------------------------------------------

namespace TransactionSchema {

namespace {
// The schema must have both a storage and a data class, since both are used here without a check.
void SchemaParams(TSessionRequest& request, ISchema& schema) {
    request.Param(u"SCHSTORAGE", schema.Storage()->GetName())
        .Param(u"SCHCLS", schema.DataClass()->GetName());
}
}  // namespace

void Read(TTransaction& transaction, ISchema& schema) {
    TSessionRequest read(transaction.Session().Connection(), rqDataclassSchemaRead,
                         transaction.ID());
    SchemaParams(read, schema);
    read.Post();
    // The schema is touched only after Post has returned, so a request that raises leaves it as it
    // was.
    schema.LoadFromString(V2Str(read.Result(u"SCHDATA", Variant(String()))));
}

String DDL(TTransaction& transaction, ISchema& schema) {
    TSessionRequest ddl(transaction.Session().Connection(), rqDataclassSchemaDdl, transaction.ID());
    SchemaParams(ddl, schema);
    // The same name serves both directions: the request carries the schema's text in SCHDATA, and
    // the answer brings the statements back in it.
    ddl.Param(u"SCHDATA", schema.SaveToString());
    ddl.Post();
    return V2Str(ddl.Result(u"SCHDATA", Variant(String())));
}

void Write(TTransaction& transaction, ISchema& schema) {
    TSessionRequest write(transaction.Session().Connection(), rqDataclassSchemaWrite,
                          transaction.ID());
    SchemaParams(write, schema);
    write.Param(u"SCHDATA", schema.SaveToString());
    // No result is read, so a failure reaches the caller only as an exception.
    write.Post();
}

}  // namespace TransactionSchema

}  // namespace qz
