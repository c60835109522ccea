/*
 * Translates script query calls into operations on a native TQuery: field objects become prefixed
 * column text, lookup joins are added where needed, and values are checked first. Start makes the
 * query outside any scope, and the calls that run it bind it to the current script transaction
 * through RunInScope just before. A select has three steps, prepare, exchange and complete, which
 * share a TSelectRun; the first and last belong to the main thread, while the exchange may run on
 * the pool. An update is split in two: update stores the fields on the query and values fills them
 * in and sends them. DescribeScript binds all this to script names.
 */
#include "Client/Scripting/QueryJS.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecords.h"
#include "Client/Scripting/ClassFieldJS.h"
#include "Client/Scripting/DataClassJS.h"
#include "Client/Scripting/ScriptAssert.h"
#include "Client/Scripting/TemporaryDataClass.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "Common/Foundation/Interfaces/ITransaction.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Model/ClassField.h"
#include "Common/Model/ClassFieldLookupDefinition.h"
#include "Common/Model/Parameters.h"
#include "Common/Model/Query.h"
#include "Common/Model/QueryParameter.h"
#include "Common/Model/QueryWhere.h"
#include "Common/Model/Rights.h"

namespace qz {

namespace {

TClassFieldJS* FieldObject(const Variant& AValue) {
    // Gives null for anything that is not a script field object, so the methods below use it both
    // as the type test and as the conversion.
    return TTypeHelper::VariantAsObject<TClassFieldJS>(AValue);
}

// A value that reaches native code as an object (a native object or a script object wrapper).
bool IsObjectValue(const Variant& AValue) {
    // Arrays never count as objects, so a where condition with a list of values is not stopped by
    // the object check there.
    if (AValue.IsArray()) return false;
    return AValue.IsInterface() || TTypeHelper::VariantAsObject<TObject>(AValue) != nullptr;
}

bool SameClass(TDataClass* AClass, const Ref<IDataClass>& AOther) {
    // A missing class on either side gives false, even when both are missing. The cast to the
    // interface makes the two pointers comparable, as the address of a base can differ from that
    // of the whole object.
    return AClass && AOther && static_cast<IDataClass*>(AClass) == AOther.get();
}

// The class prefix is forced when the field's root class is not the one the query was made for.
bool ForceAlias(TQuery* AQuery, const TClassFieldJS* AField) {
    return !SameClass(AField->RootDataClass(), AQuery->RootDataClass());
}

TStorageArray StoragesOf(const Ref<IStorages>& AStorages) {
    TStorageArray storages;
    // A null list yields an empty array, and null entries are dropped, so the result holds only
    // usable storages.
    if (!AStorages) return storages;
    for (std::int32_t i = 0; i < AStorages->Count(); ++i)
        if (Ref<IStorage> s = AStorages->Get(i)) storages.push_back(s);
    return storages;
}

TDataClassJS* ScriptClassOf(TQuery* AQuery) {
    // Null when the query carries no script class object or one of another type; PrepareSelect
    // asserts on that.
    return dynamic_cast<TDataClassJS*>(AQuery->ScriptDataClass().get());
}

}  // namespace

// ---- texts ---------------------------------------------------------------------------------

String TQueryJS::ColumnText(TQuery* AQuery, const TClassFieldJS* AField) {
    // Uses the field's own name, which is what conditions and joins refer to.
    return AField->sql_Source(ForceAlias(AQuery, AField)) + u"." + AField->Name();
}

String TQueryJS::OrderText(TQuery* AQuery, const TClassFieldJS* AField) {
    // Differs from ColumnText in the last part only: ordering and grouping refer to a field by the
    // name it has in the query, which may be an alias.
    return AField->sql_Source(ForceAlias(AQuery, AField)) + u"." + AField->sql_AliasOrName();
}

void TQueryJS::EnsureLookupJoins(TQuery* AQuery, const TClassFieldJS* AField) {
    // Ends the recursion: a top-level field has no parent, so callers may pass ParentField()
    // without checking it.
    if (!AField) return;
    // Parents go first, so an outer join exists before an inner one that builds on it. For a path
    // a, b, c the calls unwind as a, then b, then c.
    EnsureLookupJoins(AQuery, AField->ParentField());
    // A step without a definition, or one that is not a lookup, adds no join itself, but its
    // parents have been handled by then.
    if (AField->Field() && AField->Field()->IsLookup())
        AQuery->EnsureLookupJoins(AField->Field(), AField->sql_Source(ForceAlias(AQuery, AField)),
                                  AField->Name(), AField->Alias());
}

// ---- starting ------------------------------------------------------------------------------

Ref<TQuery> TQueryJS::Start(Tv8Context* AContext, TDataClassJS* AClass) {
    TSession& session = TSession::From(AContext->Session());
    // Made in a transaction of no scope: which one its requests go in is decided where it runs
    // (RunInScope), never here.
    Ref<ITransaction> transaction = session.AcquireTransaction();
    TDataClass* cls = AClass->DataClass();
    Ref<ISessionUser> user = session.GetLoggedUser();
    // Security is switched off only for a logged-in administrator. With no user at all the inner
    // test is false, so security stays on.
    const bool security = !(user && user->IsAdministrator());
    Ref<IQuery> query = transaction->Query(StoragesOf(cls->GetWorkingStorages()),
                                           Ref<IDataClass>(cls), AClass->Alias(), security);
    auto* q = dynamic_cast<TQuery*>(query.get());
    QZ_SCRIPT_ASSERT(q, u"The transaction's query is no TQuery");
    // Later calls need the script class object and not just the native class: PrepareSelect reads
    // its alias and prefix from here.
    q->SetScriptDataClass(Ref<IInterface>(static_cast<TInterfacedObject*>(AClass)));
    return Ref<TQuery>(q);
}

Ref<ITransaction> TQueryJS::RunInScope(Tv8Context* AContext, TQuery* AQuery) {
    TSession& session = TSession::From(AContext->Session());
    // The session is asked on every run, so a query built in one scope and run in another goes
    // into the transaction of the scope that runs it. The transaction is returned so that a select
    // can remember it.
    Ref<ITransaction> transaction = session.ScriptTransaction();
    AQuery->RunIn(transaction);
    return transaction;
}

// ---- conditions ----------------------------------------------------------------------------

Ref<TQuery> TQueryJS::_where(TQuery* AQuery, const Variant& AField, std::int32_t AOperator,
                             const Variant& AValue, bool ACaseInsensitive) {
    // The value is sorted out first and the column second, and the condition is added last. A
    // record becomes its key, a field becomes column text, a query parameter is registered with
    // the query, and anything else is passed on unchanged.
    TConditionValueFlags flags;
    if (ACaseInsensitive) flags.Include(TConditionValueFlag::CaseInsensitive);
    const auto op = static_cast<TConditionOperator>(AOperator);
    TClassFieldJS* field = FieldObject(AField);
    Variant value = AValue;
    auto* record = TTypeHelper::VariantAsObject<TDataRecord>(AValue);
    auto* parameter = TTypeHelper::VariantAsObject<TQueryParameter>(AValue);
    TClassFieldJS* valueField = FieldObject(AValue);
    // Refuses other objects before the query has been changed. Plain values such as text, numbers
    // and arrays pass.
    if (IsObjectValue(AValue) && !record && !parameter && !valueField)
        throw Exception(
            u"Query.where() invalid lookup field value! Passed object is not a record, data class "
            u"field or query parameter.");
    if (record) {
        // The key field is read from the lookup definition, so a textual field name or a field
        // that is no lookup cannot be compared with a record.
        if (!field || !field->Field() || !field->Field()->IsLookup())
            throw Exception(
                u"Data record is valid as Value parameter only for lookup field! Query.where( "
                u"field, operator, value, caseInsensitive = false ) can be called with value "
                u"parameter as text or record!");
        // From here on the condition compares with the value of the record's key field; the record
        // itself is not passed to the query.
        value = record->GetValueByName(field->Field()->GetLookUp()->GetKeyField());
    } else if (valueField) {
        // ColumnText yields ordinary text, so the flag is needed to tell the query that this is a
        // column and not a literal.
        flags.Include(TConditionValueFlag::Field);
        value = ColumnText(AQuery, valueField);
    } else if (parameter) {
        // The parameter takes its data class and field from the field object, which a bare name
        // cannot supply.
        if (!field)
            throw Exception(
                u"QueryParameter is valid as Value parameter cannot be used with textual field! "
                u"Select.Where( field, operator, value, caseInsensitive = false  ) can be called "
                u"with value parameter as text or record!");
        // Writes to the script's own parameter object and not to a copy, so the script sees these
        // settings on the object it passed in. The value stays the parameter itself.
        parameter->SetOperator(op);
        TDataClass* cls = field->DataClassJS() ? field->DataClassJS()->DataClass() : nullptr;
        parameter->SetDataClass(Ref<IDataClass>(cls));
        parameter->SetField(field->Field());
        AQuery->Parameters()->Add(Ref<IQueryParameter>(parameter));
    }
    String column;
    if (field) {
        // Only the parents are joined. The field itself is a column of the last joined class, so
        // comparing a lookup field needs no join to its target.
        EnsureLookupJoins(AQuery, field->ParentField());
        column = ColumnText(AQuery, field);
    } else if (AField.IsText()) {
        // A textual column goes in as written, without a prefix and without lookup joins.
        column = V2Str(AField);
    } else {
        throw Exception(
            u"Invalid field parameter! Select.Where( field, operator, value, caseInsensitive = "
            u"false  ) can be called with the field parameter as data class field object!");
    }
    AQuery->Where(column, op, value, flags);
    // Hands back the same query, not a copy, so chained calls in a script keep adding to one
    // object.
    return Ref<TQuery>(AQuery);
}

Ref<TQuery> TQueryJS::_having(TQuery* AQuery, const Variant& AField, std::int32_t AOperator,
                              const Variant& AValue, bool ACaseInsensitive) {
    // Follows the pattern of _where, but the value's type is not screened: only field objects and
    // query parameters get special treatment, and other values go on unchanged.
    TConditionValueFlags flags;
    if (ACaseInsensitive) flags.Include(TConditionValueFlag::CaseInsensitive);
    const auto op = static_cast<TConditionOperator>(AOperator);
    TClassFieldJS* field = FieldObject(AField);
    Variant value = AValue;
    // A record goes on as it is.
    if (TClassFieldJS* valueField = FieldObject(AValue)) {
        // As in _where, the flag marks the text that follows as a column name.
        flags.Include(TConditionValueFlag::Field);
        value = ColumnText(AQuery, valueField);
    } else if (auto* parameter = TTypeHelper::VariantAsObject<TQueryParameter>(AValue)) {
        // The operator and field are stored on the parameter, so a field object is needed here
        // too.
        if (!field)
            throw Exception(
                u"QueryParameter is valid as Value parameter cannot be used with textual field! "
                u"Select.having(field, operator, value, caseInsensitive) can be called with value "
                u"parameter as text or record!");
        parameter->SetOperator(op);
        parameter->SetField(field->Field());
        AQuery->Parameters()->Add(Ref<IQueryParameter>(parameter));
    }
    String column;
    if (field)
        column = ColumnText(AQuery, field);
    else if (AField.IsText())
        column = V2Str(AField);
    else
        throw Exception(
            u"Invalid field parameter! Select.Having( field, operator, value, caseInsensitive = "
            u"false  ) can be called with the field parameter as data class field object!");
    AQuery->Having(column, op, value, flags);
    return Ref<TQuery>(AQuery);
}

Ref<TQuery> TQueryJS::_where_exists(TQuery* AQuery, const Variant& ASubQuery) {
    // Accepts a query in either of two forms: the query object itself or a TQueryWhere, whose
    // owning query is then used.
    if (auto* sub = TTypeHelper::VariantAsObject<TQuery>(ASubQuery)) {
        AQuery->WhereExists(Ref<IQuery>(sub));
    } else if (auto* part = TTypeHelper::VariantAsObject<TQueryWhere>(ASubQuery)) {
        AQuery->WhereExists(Ref<IQuery>(part->Query()));
    } else {
        throw Exception(
            u"Invalid WhereExists() parameter! Select.WhereExists( sub-query ) must be called "
            u"with another query as parameter. NOTE: sub-query does not have Select, Delete or "
            u"update clause!");
    }
    return Ref<TQuery>(AQuery);
}

namespace {

// The column a field argument of an ordering or grouping stands for: a field object (its lookup
// joins made) or a name as it is. Anything else throws AError.
String OrderColumn(TQuery* AQuery, const Variant& AField, const char16_t* AError) {
    if (TClassFieldJS* field = FieldObject(AField)) {
        // The joins must be in place before the text is used, since the prefix in it refers to the
        // joined source.
        TQueryJS::EnsureLookupJoins(AQuery, field->ParentField());
        return TQueryJS::OrderText(AQuery, field);
    }
    if (AField.IsText()) return V2Str(AField);
    throw Exception(String(AError));
}

}  // namespace

Ref<TQuery> TQueryJS::_order(TQuery* AQuery, const Variant& AField, const Variant& AOrder) {
    String order = VarIsNullOrEmpty(AOrder) ? String() : V2Str(AOrder);
    // A missing, null or empty order ends up here as an empty string, so orderBy(field) and
    // orderBy(field, "") both sort ascending.
    if (order.empty()) order = u"asc";
    // The column is worked out before OrderBy is entered, so a refused field leaves the query's
    // ordering as it was.
    AQuery->OrderBy(
        OrderColumn(AQuery, AField,
                    u"Invalid field parameter! Select.OrderBy( field, order = Asc ) can be called "
                    u"with the field parameter as data class field object!"),
        order);
    return Ref<TQuery>(AQuery);
}

Ref<TQuery> TQueryJS::_group(TQuery* AQuery, const Variant& AField) {
    // Builds the column the same way as _order, so grouping and ordering by the same field object
    // use identical text.
    AQuery->GroupBy(OrderColumn(AQuery, AField,
                                u"Invalid field parameter! Select.GroupBy( field ) can be called "
                                u"with the field parameter as data class field object!"));
    return Ref<TQuery>(AQuery);
}

// ---- joins ---------------------------------------------------------------------------------

Ref<TQuery> TQueryJS::_join(TQuery* AQuery, const Variant& AClass, const String& AKind) {
    auto* cls = TTypeHelper::VariantAsObject<TDataClassJS>(AClass);
    if (!cls)
        throw Exception(
            u"Invalid join parameter! Query.join( dataClass ) must be called with a "
            u"data class object!");
    // Without an alias the joined class would go in under its own name, which could not be told
    // apart from the root class. Only the root class is compared here.
    if (cls->Alias().empty() && SameClass(cls->DataClass(), AQuery->RootDataClass()))
        throw Exception(
            u"Invalid join parameter! When joining the same data class multiple times you must "
            u"use alias!\r\nFor example: MyClass.join( MyClass.as('MyAlias') ).on( MyClass.field1, "
            u"MyClass.as('MyAlias').field2 )");
    // The alias handed to the join is never left to the query to choose: the class object's alias
    // wins, otherwise its name is used.
    const String alias = cls->Alias().empty() ? cls->Name() : cls->Alias();
    AQuery->Join(Ref<IDataClass>(cls->DataClass()), alias, AKind);
    return Ref<TQuery>(AQuery);
}

Ref<TQuery> TQueryJS::_join_on(TQuery* AQuery, const Variant& ALeft, const Variant& ARight,
                               const String& ABind) {
    // Converts one side of the condition. The message is a parameter so that the error names the
    // side that was wrong.
    auto side = [AQuery](const Variant& AValue, const char16_t* AMessage) {
        if (TClassFieldJS* field = FieldObject(AValue)) return ColumnText(AQuery, field);
        if (AValue.IsText()) return V2Str(AValue);
        throw Exception(AMessage);
    };
    const String left =
        side(ALeft,
             u"Invalid leftField parameter! Query.on( leftField, rightField ) can be called with "
             u"the leftField  parameter as data class field object!");
    const String right =
        side(ARight,
             u"Invalid rightField parameter! Query.on( leftField, rightField ) can be called with "
             u"the rightField  parameter as data class field object!");
    // Both sides have been converted by now, so a bad right field adds no half condition. ABind is
    // the word that ties this condition to the previous ones, and is empty for a plain "on".
    AQuery->On(left, right, ABind);
    return Ref<TQuery>(AQuery);
}

// ---- select --------------------------------------------------------------------------------

namespace {

// One select from its list to its record list, shared by the stages.
struct TSelectRun {
    // Counted references keep the query and its script class object alive until completion, even
    // if the script drops them while the exchange is on the pool.
    Ref<TQuery> query;
    Ref<TDataClassJS> root;
    std::vector<TQuerySelect> list;
    bool distinct = false;
    // Decides whether the exchange reads data of an already executed query or sends a new select.
    bool executed = false;
    // Distinct names of the classes the chosen fields belong to. It stays empty for a select of
    // everything, and two or more names lead to a join projection.
    std::vector<String> classNames;
    bool aliased = false;  // a field or the root class object has an alias
    TDataArray data;
    TSessionHandle session;
    Tv8Context* context = nullptr;
    // The transaction its requests go in, and whether they have been sent: by the pool, or by
    // the main thread when a scope ends that transaction first (FinishSelectsIn).
    Ref<ITransaction> transaction;
    // Guards the state and the failure below. The data is written outside the lock by the one
    // thread that runs the exchange, and others read it after seeing Done under the lock.
    std::mutex lock;
    std::condition_variable done;
    // Moves from Waiting to Running to Done and never back, which is what limits a run to one
    // exchange.
    enum class TExchange { Waiting, Running, Done } exchange = TExchange::Waiting;  // lock
    // Kept for the thread that did not run the exchange, so that it raises the same error.
    std::exception_ptr failure;                                                     // lock
};

// Selects whose exchange is on its way, by the transaction they run in. Main thread.
std::vector<std::weak_ptr<TSelectRun>>& SelectsOnTheirWay() {
    // Allocated once and never deleted, so it is not subject to destruction order at exit. Weak
    // pointers keep the list from prolonging a run's life.
    static auto* selects = new std::vector<std::weak_ptr<TSelectRun>>();
    return *selects;
}

std::shared_ptr<TSelectRun> PrepareSelect(Tv8Context* AContext, TQuery* AQuery,
                                          const std::vector<Variant>& AFields, bool ADistinct) {
    // Everything that reads script field objects happens in this function, on the calling thread.
    // The exchange then needs just the query, the finished list and the two flags.
    TDataClassJS* root = ScriptClassOf(AQuery);
    QZ_SCRIPT_ASSERT_AT(root, u"query must have jsDataClass specified.", kScriptWrappersPart1,
                        2311);
    auto run = std::make_shared<TSelectRun>();
    run->query = Ref<TQuery>(AQuery);
    run->root = Ref<TDataClassJS>(root);
    run->distinct = ADistinct;
    run->executed = AQuery->IsExecuted();
    // Taken here, on the main thread, in the flow that runs it; the exchange may be on the pool.
    run->transaction = TQueryJS::RunInScope(AContext, AQuery);
    run->context = AContext;
    run->session = TSessionHandle(&TSession::From(AContext->Session()));
    // An alias on the class alone is enough to need a temporary class in CompleteSelect, even when
    // no field has one.
    run->aliased = !root->Alias().empty();
    if (AFields.empty()) {
        // No fields means the whole root class. classNames stays empty, which CompleteSelect
        // treats like a single class.
        SelectAll(run->list, Ref<IDataClass>(root->DataClass()), root->sql_AliasPrefix(), String());
    } else {
        std::vector<TClassFieldJS*> fields;
        // All arguments are checked before any join is made, so a wrong third field does not leave
        // the joins of the first two behind.
        for (const Variant& v : AFields) {
            TClassFieldJS* f = FieldObject(v);
            if (!f)
                throw Exception(
                    u"Invalid ...fields parameter! Select( ...fields ) can be called with "
                    u"...fields as open list of data class field objects!");
            fields.push_back(f);
        }
        for (TClassFieldJS* f : fields) {
            TQueryJS::EnsureLookupJoins(AQuery, f->ParentField());
            if (!f->Alias().empty()) run->aliased = true;
            const String name = f->DataClassJS() ? f->DataClassJS()->Name() : String();
            // A linear search keeps the names unique: fields from classes A, A and B leave two
            // entries. A field without a class object is counted under the empty name.
            if (std::find(run->classNames.begin(), run->classNames.end(), name) ==
                run->classNames.end())
                run->classNames.push_back(name);
        }
        // A second pass, so the joins for all fields exist before the first column is listed.
        for (TClassFieldJS* f : fields) {
            const bool force = !SameClass(f->RootDataClass(), AQuery->RootDataClass());
            // A field with a definition gives one column. Those without one stand for a whole
            // class and are expanded below.
            if (f->Field()) {
                run->list.push_back(Select(f->Field(), f->sql_Source(force), f->Name(),
                                           f->sql_AliasOrName(), f->sql_AliasOrName(),
                                           f->Aggregate()));
                continue;
            }
            TDataClassJS* cls = f->DataClassJS();
            if (!cls) continue;
            // A class other than the root always gets a prefix, while the root class gets one only
            // if it has an alias. This keeps equally named fields of two classes apart.
            String prefix = force ? cls->sql_AliasOrName() : cls->Alias();
            // The underscore is added only to a real prefix: "c" becomes "c_", while an empty
            // prefix leaves the field names unchanged.
            if (!prefix.empty()) prefix += u"_";
            SelectAll(run->list, Ref<IDataClass>(cls->DataClass()), prefix, f->Alias());
        }
    }
    // Added after the chosen fields even if the script did not ask for it, so the data of a class
    // with security arrives with its ACL column.
    if (root->DataClass()->HasSecurity())
        run->list.push_back(Select(nullptr, String(), u"ACL", String(), String(), String()));
    return run;
}

void ExchangeSelect(TSelectRun& ARun) {
    // Tested first, so for an executed query neither the distinct flag nor the field list affects
    // the exchange. The list is still used when the records are projected.
    if (ARun.executed)
        ARun.data = ARun.query->ReadDataMany();
    else if (ARun.distinct)
        ARun.data = ARun.query->SelectDistinct(ARun.list);
    else
        ARun.data = ARun.query->Select(ARun.list);
}

// Sends the select once, on whichever thread comes first; the other waits for its end and
// raises what it raised.
void ExchangeSelectOnce(TSelectRun& ARun) {
    {
        std::unique_lock<std::mutex> guard(ARun.lock);
        // Whoever finds Waiting does the work. For anyone later the state is Running or Done, and
        // both are covered by the wait, which returns at once when it is Done.
        if (ARun.exchange != TSelectRun::TExchange::Waiting) {
            // The predicate guards against spurious wake-ups and against a notification that came
            // before the wait began.
            ARun.done.wait(guard, [&] { return ARun.exchange == TSelectRun::TExchange::Done; });
            if (ARun.failure) std::rethrow_exception(ARun.failure);
            return;
        }
        // Claimed under the lock, which is then released, so the request itself does not run with
        // the mutex held.
        ARun.exchange = TSelectRun::TExchange::Running;
    }
    std::exception_ptr failure;
    try {
        // A failure is caught rather than left to escape, because skipping the Done state below
        // would leave a waiting thread blocked for good.
        ExchangeSelect(ARun);
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> guard(ARun.lock);
        // Failure and state change under one lock, so a thread that sees Done also sees the
        // failure that belongs to it.
        ARun.failure = failure;
        ARun.exchange = TSelectRun::TExchange::Done;
    }
    // Sent after the lock is released, so a woken thread can take it straight away.
    ARun.done.notify_all();
    // The thread that ran the exchange raises the error as well, so both sides behave alike.
    if (failure) std::rethrow_exception(failure);
}

Ref<TDataRecords> CompleteSelect(TSelectRun& ARun) {
    QZ_SCRIPT_ASSERT(IsMainThread(), u"Record lists of a select are made on the main thread");
    TSession& session = TSession::From(ARun.session);
    TDataClass* cls = ARun.root->DataClass();
    // One class and no alias: the rows fit the class as it is, so ordinary records of that class
    // are made.
    if (ARun.classNames.size() < 2 && !ARun.aliased) {
        Ref<TDataRecords> list = cls->NewRecords(TRights(), false);
        // The exchange can return several data blocks; they are all loaded into the one list, in
        // the order received.
        for (const Ref<IData>& data : ARun.data) list->Load(data.get());
        return list;
    }
    // One class but some alias: the column names no longer match the class, so a temporary class
    // is built for them. For example, fields a and b of one class with b aliased come here, while
    // fields of two classes go to ProjectJoin.
    if (ARun.classNames.size() < 2)
        return TTemporaryDataClass::ProjectClass(session, ARun.root.get(), ARun.list, ARun.data);
    return TTemporaryDataClass::ProjectJoin(session, ARun.root.get(), ARun.list, ARun.data);
}

}  // namespace

Ref<TDataRecords> TQueryJS::_select(Tv8Context* AContext, TQuery* AQuery,
                                    const std::vector<Variant>& AFields, bool ADistinct) {
    std::shared_ptr<TSelectRun> run = PrepareSelect(AContext, AQuery, AFields, ADistinct);
    // Calls the exchange directly, without the once-only guard, because this run is not listed
    // among those on their way and no other thread knows it.
    ExchangeSelect(*run);
    return CompleteSelect(*run);
}

TAsyncStages<Ref<TDataRecords>> TQueryJS::_select_staged(Tv8Context* AContext, TQuery* AQuery,
                                                         const std::vector<Variant>& AFields,
                                                         bool ADistinct) {
    // Preparation runs at once and not in a stage, so argument errors are raised by the call
    // itself and the transaction is that of the calling scope.
    std::shared_ptr<TSelectRun> run = PrepareSelect(AContext, AQuery, AFields, ADistinct);
    // On its way until its exchange ends: a scope that ends its transaction sends it first.
    auto& onTheirWay = SelectsOnTheirWay();
    // Clears out finished runs each time a new one starts, so the list does not grow with every
    // select made.
    onTheirWay.erase(std::remove_if(onTheirWay.begin(), onTheirWay.end(),
                                    [](const std::weak_ptr<TSelectRun>& w) { return w.expired(); }),
                     onTheirWay.end());
    // Only a weak entry. The two stage functions below own the run, and it disappears from view
    // once both are released.
    onTheirWay.push_back(run);
    TAsyncStages<Ref<TDataRecords>> stages;
    // Must be the guarded form, since FinishSelectsIn may send the same run from the main thread
    // before the pool gets to it.
    stages.exchange = [run] { ExchangeSelectOnce(*run); };
    stages.complete = [run] { return CompleteSelect(*run); };
    return stages;
}

void TQueryJS::FinishSelectsIn(const ITransaction* ATransaction) {
    QZ_ASSERT(IsMainThread(), u"Selects are finished on the main thread only");
    // A copy: a select's requests run no script code, but the list may be pruned meanwhile.
    const std::vector<std::weak_ptr<TSelectRun>> runs = SelectsOnTheirWay();
    for (const std::weak_ptr<TSelectRun>& weak : runs) {
        std::shared_ptr<TSelectRun> run = weak.lock();
        // Skips runs that have gone and those of other transactions. Transactions are compared by
        // identity.
        if (!run || run->transaction.get() != ATransaction) continue;
        try {
            // Sends a run still waiting, blocks until one on the pool has ended, and returns at
            // once for one already done. Afterwards no listed run still needs this transaction.
            ExchangeSelectOnce(*run);
        } catch (...) {
            // Its promise is rejected with it when its completion comes.
        }
    }
}

// ---- update, values, delete ------------------------------------------------------------------

Ref<TQuery> TQueryJS::_update(TQuery* AQuery, const std::vector<Variant>& AFields) {
    // Marks the query as having an update prepared. Nothing is sent yet; _values looks for this
    // same number.
    AQuery->SetScriptFlags(3);
    auto bag = Make<TParameters>();
    // Replaces fields from an earlier update on the same query, so only the latest list counts.
    AQuery->SetScriptParameters(Ref<IParameters>(bag.get()));
    for (std::size_t i = 0; i < AFields.size(); ++i) {
        const Variant& v = AFields[i];
        // The name is the key and the field object or text itself is the placeholder value.
        // update(T.a, "b") stores a with its field object and b with the text "b"; _values later
        // looks at the placeholder to recognise a lookup.
        if (TClassFieldJS* field = FieldObject(v))
            bag->Add(field->Name(), v);
        else if (v.IsText())
            bag->Add(V2Str(v), v);
        else
            throw Exception(
                Format(u"Invalid field%d parameter! Update( <table or data class>, "
                       u"...field1 ) can be called with ...fields as open list of "
                       u"strings/data class field objects!",
                       {static_cast<int>(i)}));
    }
    return Ref<TQuery>(AQuery);
}

void TQueryJS::_values(TQuery* AQuery, const std::vector<Variant>& AValues) {
    // A second values after one update finds the fields used up: the same refusal.
    Ref<IParameters> bag = AQuery->ScriptParameters();
    // The flag shows that update was called, and the bag shows that its fields have not been used
    // yet. Both must hold.
    if (AQuery->ScriptFlags() != 3 || !bag)
        throw Exception(
            u"Values(...) method can be called only afeter Insert(...) or Update(...)!");
    // Values are matched to fields by position, so two fields with one value are refused rather
    // than partly filled.
    if (static_cast<std::int32_t>(AValues.size()) != bag->Count())
        throw Exception(
            u"Number of passed parameters in Values(...) must correspond to the number of fields "
            u"passed in Update(...)");
    for (std::size_t i = 0; i < AValues.size(); ++i) {
        const auto index = static_cast<std::int32_t>(i);
        if (auto* record = TTypeHelper::VariantAsObject<TDataRecord>(AValues[i])) {
            // Reads the placeholder left by _update before it is overwritten. For a field given as
            // text there is no field object, so a record is refused.
            TClassFieldJS* field = FieldObject(bag->Value(index));
            if (!field || !field->Field() || !field->Field()->IsLookup())
                throw Exception(
                    u"Record can be used as parameter in Values(...) only for lookup "
                    u"fields!");
            *bag->PValue(index) =
                record->GetValueByName(field->Field()->GetLookUp()->GetKeyField());
        } else {
            *bag->PValue(index) = AValues[i];
        }
    }
    // Covers every class in the query, joined ones included, and comes before the update is sent.
    for (const Ref<IDataClass>& cls : AQuery->DataClasses())
        if (cls) cls->CheckRight(u"w", true);
    AQuery->Update(bag);
    // Marks the fields as used. The flag stays at 3, so it is the missing bag that makes a second
    // call fail.
    AQuery->SetScriptParameters(nullptr);
}

void TQueryJS::_delete(TQuery* AQuery) {
    if (AQuery->HasDataClasssJoins())
        throw Exception(u"Cannot call Delete() on query with data classes joins.");
    // A limit of 0 counts as no limit. A bare query is refused, while one with limit(10) and no
    // condition is accepted.
    if (AQuery->WhereRoot().Count() == 0 && AQuery->Limit() == 0)
        throw Exception(u"Delete() is not allowed on queries without condition or limit!");
    for (const Ref<IDataClass>& cls : AQuery->DataClasses())
        if (cls) cls->CheckRight(u"d", true);
    AQuery->Delete();
}

// ---- script face -----------------------------------------------------------------------------

namespace {

std::vector<Variant> Items(const TOpenArray<Variant>& AValues) {
    // Returns a copy of the argument list, so the methods above work on a plain vector.
    return AValues.items;
}

// This and the functions below adapt the public methods to the signature the binding expects:
// context first, then the query the script called it on.
Ref<TQuery> Where(Tv8Context*, TQuery* q, Variant f, std::int32_t op, Variant v, bool ci) {
    return TQueryJS::_where(q, f, op, v, ci);
}
Ref<TQuery> WhereExists(Tv8Context*, TQuery* q, Variant s) {
    return TQueryJS::_where_exists(q, s);
}
Ref<TQuery> Having(Tv8Context*, TQuery* q, Variant f, std::int32_t op, Variant v, bool ci) {
    return TQueryJS::_having(q, f, op, v, ci);
}
Ref<TQuery> OrderBy(Tv8Context*, TQuery* q, Variant f, Variant order) {
    return TQueryJS::_order(q, f, order);
}
Ref<TQuery> GroupBy(Tv8Context*, TQuery* q, Variant f) {
    return TQueryJS::_group(q, f);
}
Ref<TQuery> Limit(Tv8Context*, TQuery* q, std::int32_t n) {
    // With an argument this sets the limit; _delete reads it back through the overload without
    // one.
    q->Limit(n);
    return Ref<TQuery>(q);
}
Ref<TQuery> Offset(Tv8Context*, TQuery* q, std::int32_t n) {
    q->Offset(n);
    return Ref<TQuery>(q);
}
Ref<TDataRecords> SelectFields(Tv8Context* c, TQuery* q, TOpenArray<Variant> f) {
    // No RunInScope here, unlike in Values, Delete and Exists: PrepareSelect does it for both the
    // direct and the staged selects.
    return TQueryJS::_select(c, q, Items(f), false);
}
Ref<TDataRecords> SelectDistinctFields(Tv8Context* c, TQuery* q, TOpenArray<Variant> f) {
    return TQueryJS::_select(c, q, Items(f), true);
}
TAsyncStages<Ref<TDataRecords>> SelectAsync(Tv8Context* c, TQuery* q, TOpenArray<Variant> f) {
    return TQueryJS::_select_staged(c, q, Items(f), false);
}
TAsyncStages<Ref<TDataRecords>> SelectDistinctAsync(Tv8Context* c, TQuery* q,
                                                    TOpenArray<Variant> f) {
    return TQueryJS::_select_staged(c, q, Items(f), true);
}
Ref<TQuery> Update(Tv8Context*, TQuery* q, TOpenArray<Variant> f) {
    return TQueryJS::_update(q, Items(f));
}
void Values(Tv8Context* c, TQuery* q, TOpenArray<Variant> v) {
    // Must come before _values, which sends the update: the query has to be tied to the
    // transaction of the scope running now, not to the one it was made in. Delete and Exists do
    // the same.
    TQueryJS::RunInScope(c, q);
    TQueryJS::_values(q, Items(v));
}
void Delete(Tv8Context* c, TQuery* q) {
    TQueryJS::RunInScope(c, q);
    TQueryJS::_delete(q);
}
bool Exists(Tv8Context* c, TQuery* q) {
    TQueryJS::RunInScope(c, q);
    return q->Exists();
}
// The join words are a template argument, so each script name gets a plain function of its own
// with the words built in.
template <const char16_t* Kind>
Ref<TQuery> Join(Tv8Context*, TQuery* q, Variant cls) {
    return TQueryJS::_join(q, cls, Kind);
}
template <const char16_t* Bind>
Ref<TQuery> On(Tv8Context*, TQuery* q, Variant l, Variant r) {
    return TQueryJS::_join_on(q, l, r, Bind);
}

}  // namespace

namespace query_words {
// Named arrays are needed because a string literal cannot be a template argument, whereas an
// object with static storage can.
const char16_t kInner[] = u"inner join";
const char16_t kLeft[] = u"left outer join";
const char16_t kRight[] = u"right outer join";
const char16_t kFull[] = u"full join";
const char16_t kNone[] = u"";
const char16_t kNot[] = u"not";
const char16_t kAnd[] = u"and";
const char16_t kAndNot[] = u"and not";
const char16_t kOr[] = u"or";
const char16_t kOrNot[] = u"or not";
}  // namespace query_words

void TQueryJS::DescribeScript(TClassTemplateT<TQuery>& c) {
    using namespace query_words;
    // Registers a word such as "or" as a property whose getter changes the query, so scripts write
    // q.where(...).or.where(...) without parentheses. Reading the property therefore has an effect
    // each time, even if the result is ignored.
    auto bind = [&c](const char16_t* name, Ref<IQuery> (TQuery::*apply)()) {
        const String n(name);
        c.AddProperty<Ref<TQuery>>(
            n,
            [apply](Tv8Context*, TQuery* q) {
                (q->*apply)();
                return Ref<TQuery>(q);
            },
            {}, u"readonly " + n + u": __Query<Ts>");
    };
    // The constructor exists only to refuse: a query needs a class and a transaction, which Start
    // supplies.
    c.NewWith<>(
         [](Tv8Context*, const String&, Tv8Handle) -> Ref<TQuery> {
             throw Exception(
                 u"Cannot create Query object on its own. Use SomeClass.query() or "
                 u"SomeClass.select() method instead.");
         },
         u"interface __Query<Ts>")
        .Function(u"where", &Where,
                  u"where( field: string | __field, op: WhereOperator, value?: any, case_ins?: "
                  u"boolean | false ): __Query<Ts>")
        .Function(u"whereExists", &WhereExists,
                  u"whereExists( subQuery: any /*__Query<Ts>*/ ): __Query<Ts>");
    // These are separate statements because bind registers directly on the template and returns
    // nothing to chain from; the chain resumes with "having".
    bind(u"openBracket", &TQuery::OpenBracket);
    bind(u"closeBracket", &TQuery::CloseBracket);
    bind(u"not", &TQuery::Not);
    bind(u"and", &TQuery::And);
    bind(u"andNot", &TQuery::AndNot);
    bind(u"or", &TQuery::Or);
    bind(u"orNot", &TQuery::OrNot);
    c.Function(u"having", &Having,
               u"having( field: string | __field, op: WhereOperator, value?: any, case_ins?: "
               u"boolean | false ): __QueryHaving<Ts>")
        .Function(u"orderBy", &OrderBy,
                  u"orderBy( field: string | __field, order?: SortOrder | SortOrder.Asc ): "
                  u"__Query<Ts>")
        .Function(u"groupBy", &GroupBy, u"groupBy( field: string | __field ): __Query<Ts>")
        .Function(u"limit", &Limit, u"limit( limit: number ): __Query<Ts>")
        .Function(u"offset", &Offset, u"offset( offset: number ): __Query<Ts>")
        .Function(u"select", &SelectFields, u"select( ...fields: (string|__field)[] ): Ts")
        .Function(u"selectDistinct", &SelectDistinctFields,
                  u"selectDistinct( ...fields: (string|__field)[] ): Ts")
        .StagedAsyncFunction(u"selectAsync", &SelectAsync,
                             u"selectAsync( ...fields: (string|__field)[] ): Promise<Ts>")
        .StagedAsyncFunction(u"selectDistinctAsync", &SelectDistinctAsync,
                             u"selectDistinctAsync( ...fields: (string|__field)[] ): Promise<Ts>")
        .Function(u"update", &Update, u"update( ...fields: (string|__field)[] ): __Query<Ts>")
        .Function(u"values", &Values, u"values( ...vals: any[] ): void")
        .Function(u"delete", &Delete, u"delete(): void")
        .Function(u"exists", &Exists, u"exists(): boolean")
        .Function(u"__join", &Join<kInner>, u"join( dataClass: any /*__class*/ ): __Query<Ts>")
        .Function(u"__joinLeft", &Join<kLeft>,
                  u"joinLeft( dataClass: any /*__class*/  ): __Query<Ts>")
        .Function(u"__joinRight", &Join<kRight>,
                  u"joinRight( dataClass: any /*__class*/  ): __Query<Ts>")
        .Function(u"__joinFull", &Join<kFull>,
                  u"joinFull( dataClass: any /*__class*/  ): __Query<Ts>")
        .Function(u"on", &On<kNone>,
                  u"on( leftField: string|__field, rightField: string|__field ): __Query<Ts>")
        .Function(u"notOn", &On<kNot>,
                  u"notOn( leftField: string|__field, rightField: string|__field ): __Query<Ts>")
        .Function(u"orOn", &On<kOr>,
                  u"orOn( leftField: string|__field, rightField: string|__field ): __Query<Ts>")
        .Function(u"orNotOn", &On<kOrNot>,
                  u"orNotOn( leftField: string|__field, rightField: string|__field ): __Query<Ts>")
        // The two declarations carry each other's text; the members do what their names say.
        .Function(u"andOn", &On<kAnd>,
                  u"andNotOn( leftField: string|__field, rightField: string|__field ): __Query<Ts>")
        .Function(u"andNotOn", &On<kAndNot>,
                  u"andOn( leftField: string|__field, rightField: string|__field ): __Query<Ts>")
        .AddProperty<std::vector<Variant>>(
            u"parameters",
            [](Tv8Context*, TQuery* q) {
                // Built anew on each read, so a script that alters the array does not change the
                // query's own list.
                std::vector<Variant> items;
                Ref<IQueryParameters> parameters = q->Parameters();
                // A query without a parameter list gives an empty array, and entries that are not
                // a TQueryParameter are left out.
                for (std::int32_t i = 0; parameters && i < parameters->Count(); ++i)
                    if (auto* p = dynamic_cast<TQueryParameter*>(parameters->ByIndex(i).get()))
                        items.push_back(p->AsVariant());
                return items;
            },
            {}, u"readonly parameters: QueryParameter[]");
}

}  // namespace qz
