/*
 * Exposes a data class to scripts: a wrapper object pairs a native data class with the database
 * name, script name and alias under which a script uses it. Scripts construct it through _new,
 * which looks the data class up; native code uses Create, which takes it ready-made. The query
 * functions keep no state in the wrapper: they begin a query with Start and hand it to the
 * matching TQueryJS helper, so a chain can start directly on the class. Schema reading exists in a
 * direct and a staged form sharing one preparation step, and DescribeScript registers it all with
 * the script template.
 */
#include "Client/Scripting/DataClassJS.h"

#include <memory>

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/Grantee.h"
#include "Client/Scripting/LogGranteeRightClassesJS.h"
#include "Client/Scripting/QueryJS.h"
#include "Client/Scripting/ScriptAssert.h"
#include "Client/Scripting/TemporaryDataClass.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Interfaces/ISchema.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "Common/Foundation/Interfaces/ITransaction.h"
#include "Common/Model/Query.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TDataClassJS, Tv8Object);

TDataClassJS::~TDataClassJS() {
    // A data class whose script class instance this was forgets it.
    if (_data_class && !_parent_js_data_class && _data_class->ScriptClassInstance() == this)
        _data_class->SetScriptClassInstance(nullptr);
}

// Resolves the data class first, then builds the wrapper, then binds the two together. The
// assertion sits between lookup and construction, so a failed lookup leaves neither a half-filled
// wrapper nor a changed data class.
Ref<TDataClassJS> TDataClassJS::_new(Tv8Context* AContext, const String&, Tv8Handle,
                                     const String& ADBName, const String& AJSName,
                                     const String& AAlias, const Ref<TDataClassJS>& AParent) {
    TSession& session = TSession::From(AContext->Session());
    TDataClass* dataClass = nullptr;
    // The cast also yields null when the session's entry is not a TDataClass, so that case takes
    // the same fallback to a temporary class as an unknown name.
    if (Ref<ISessionDataClasses> classes = session.GetDataClasses())
        dataClass = dynamic_cast<TDataClass*>(classes->GetByName(ADBName).get());
    if (!dataClass) dataClass = TTemporaryDataClass::Get(ADBName);
    QZ_SCRIPT_ASSERT_AT(dataClass,
                        u"Cannot create " + ADBName +
                            u" record object because Data Class cannot be found. Data Class "
                            u"index is incorect. Please, check JavaScript generation.!",
                        kScriptWrappersPart1, 884);
    Ref<TDataClassJS> object = AContext->New<TDataClassJS>();
    object->_data_class = Ref<TDataClass>(dataClass);
    object->_parent_js_data_class = AParent.get();
    object->_name = ADBName;
    object->_jsName = AJSName;
    object->_alias = AAlias;
    // Only a wrapper without a parent registers itself. One with a parent must leave the data
    // class alone, or it would displace the main wrapper as the script class instance; the
    // destructor tests the parent for the same reason.
    if (!AParent) {
        dataClass->js_context(AContext);
        dataClass->SetScriptClassInstance(object.get());
    }
    return object;
}

Ref<TDataClassJS> TDataClassJS::Create(TDataClass* ADataClass, TDataClassJS* AParent,
                                       const String& ADBName, const String& AJSName,
                                       const String& AAlias) {
    // Made with Make instead of the context's New, and the data class is not told about it. The
    // instance comparison in the destructor therefore fails for such an object unless something
    // else registers it.
    Ref<TDataClassJS> object = Make<TDataClassJS>();
    object->_data_class = Ref<TDataClass>(ADataClass);
    object->_parent_js_data_class = AParent;
    object->_name = ADBName;
    object->_jsName = AJSName;
    object->_alias = AAlias;
    return object;
}

namespace {

using C = TDataClassJS;

// Shared first step of the query functions below. The returned reference must be held while a raw
// pointer to the query is in use; in the one-line callers the temporary lives until the end of the
// full expression, which covers the helper call.
Ref<TQuery> Start(Tv8Context* AContext, C* AClass) {
    return TQueryJS::Start(AContext, AClass);
}

Ref<TQuery> ClassQuery(Tv8Context* c, C* o) {
    return Start(c, o);
}
Ref<TQuery> ClassWhere(Tv8Context* c, C* o, Variant f, std::int32_t op, Variant v, bool ci) {
    return TQueryJS::_where(Start(c, o).get(), f, op, v, ci);
}
Ref<TQuery> ClassWhereExists(Tv8Context* c, C* o, Variant s) {
    return TQueryJS::_where_exists(Start(c, o).get(), s);
}
Ref<TQuery> ClassHaving(Tv8Context* c, C* o, Variant f, std::int32_t op, Variant v, bool ci) {
    return TQueryJS::_having(Start(c, o).get(), f, op, v, ci);
}
Ref<TQuery> ClassOrderBy(Tv8Context* c, C* o, Variant f, Variant order) {
    return TQueryJS::_order(Start(c, o).get(), f, order);
}
Ref<TQuery> ClassGroupBy(Tv8Context* c, C* o, Variant f) {
    return TQueryJS::_group(Start(c, o).get(), f);
}
Ref<TQuery> ClassLimit(Tv8Context* c, C* o, std::int32_t n) {
    // The query is kept in a named reference because Limit works on it in place and the function
    // then has to return that same query. ClassOffset follows the same pattern.
    Ref<TQuery> q = Start(c, o);
    q->Limit(n);
    return q;
}
Ref<TQuery> ClassOffset(Tv8Context* c, C* o, std::int32_t n) {
    Ref<TQuery> q = Start(c, o);
    q->Offset(n);
    return q;
}
// Kind is an index into the table of join texts, fixed at compile time: ClassJoin<1> passes "left
// outer join". It must lie between 0 and 3, and reordering the table would silently change what
// __join, __joinLeft, __joinRight and __joinFull do.
template <int Kind>
Ref<TQuery> ClassJoin(Tv8Context* c, C* o, Variant cls) {
    static const char16_t* const kinds[] = {u"inner join", u"left outer join", u"right outer join",
                                            u"full join"};
    return TQueryJS::_join(Start(c, o).get(), cls, kinds[Kind]);
}
// The variable argument list arrives as one array of fields. The last argument passed on is the
// distinct switch, the only difference between this function and ClassSelectDistinct.
Ref<TDataRecords> ClassSelect(Tv8Context* c, C* o, TOpenArray<Variant> f) {
    return TQueryJS::_select(c, Start(c, o).get(), f.items, false);
}
Ref<TDataRecords> ClassSelectDistinct(Tv8Context* c, C* o, TOpenArray<Variant> f) {
    return TQueryJS::_select(c, Start(c, o).get(), f.items, true);
}
// Returns stages instead of records. The query itself is started here, during the script's call;
// only the selection is left to the stages.
TAsyncStages<Ref<TDataRecords>> ClassSelectAsync(Tv8Context* c, C* o, TOpenArray<Variant> f) {
    return TQueryJS::_select_staged(c, Start(c, o).get(), f.items, false);
}
TAsyncStages<Ref<TDataRecords>> ClassSelectDistinctAsync(Tv8Context* c, C* o,
                                                         TOpenArray<Variant> f) {
    return TQueryJS::_select_staged(c, Start(c, o).get(), f.items, true);
}

// The schema of the class in its primary storage, in the script transaction.
struct TSchemaRun {
    Ref<ITransaction> transaction;
    Ref<IStorage> storage;
    Ref<IDataClass> dataClass;
    // Filled by the exchange stage of ClassSchemaAsync and read by its complete stage; the direct
    // ClassSchema leaves it empty.
    Ref<ISchema> schema;
};

// Collects what the schema call needs while the context and the wrapper are at hand. The result is
// shared because the stage lambdas of ClassSchemaAsync run after that function has returned and
// must see the same object.
std::shared_ptr<TSchemaRun> PrepareSchema(Tv8Context* c, C* o) {
    auto run = std::make_shared<TSchemaRun>();
    run->transaction = TSession::From(c->Session()).ScriptTransaction();
    run->dataClass = Ref<IDataClass>(o->DataClass());
    run->storage = o->DataClass()->GetPrimaryStorage();
    return run;
}

// No script class stands for schemas: scripts get the schema's text form (SchemaFormat.md).
Variant SchemaValue(const Ref<ISchema>& ASchema) {
    // Without a schema the script gets an empty value, not an empty text, so the two cases stay
    // distinguishable.
    return ASchema ? Variant(ASchema->SaveToString()) : Variant();
}

Variant ClassSchema(Tv8Context* c, C* o) {
    std::shared_ptr<TSchemaRun> run = PrepareSchema(c, o);
    return SchemaValue(run->transaction->Schema(run->storage, run->dataClass));
}

TAsyncStages<Variant> ClassSchemaAsync(Tv8Context* c, C* o) {
    std::shared_ptr<TSchemaRun> run = PrepareSchema(c, o);
    TAsyncStages<Variant> stages;
    // Works on the prepared run alone and touches neither the context nor the wrapper. It has to
    // finish before the complete stage, which turns the stored schema into a script value.
    stages.exchange = [run] {
        run->schema = run->transaction->Schema(run->storage, run->dataClass);
    };
    stages.complete = [run] { return SchemaValue(run->schema); };
    return stages;
}

// The storages interface says nothing about scripts, so the cast asks whether the object behind it
// is also a script object. A null list and one that is no script object both give an empty value.
Variant Storages(const Ref<IStorages>& AStorages) {
    auto* object = dynamic_cast<Tv8Object*>(AStorages.get());
    return object ? object->AsVariant() : Variant();
}

TDataRecord* ClassRecord(TDataClassJS* AClass) {
    return AClass->DataClass();
}

}  // namespace

void TDataClassJS::DescribeScript(TClassTemplateT<TDataClassJS>& c) {
    // Registers a read-only text property and derives its declaration from the name: "classId"
    // gives "readonly classId: string". The inner lambda copies the getter pointer, since it is
    // called long after this helper's parameters are gone.
    auto text = [&c](const char16_t* name, String (*get)(C*)) {
        const String n(name);
        c.AddProperty<String>(
            n, [get](Tv8Context*, C* o) { return get(o); }, {}, u"readonly " + n + u": string");
    };
    // Same idea for booleans, but taking a member function of the data class itself, so a new flag
    // needs just a name and a method.
    auto flag = [&c](const char16_t* name, bool (TDataClass::*test)()) {
        const String n(name);
        c.AddProperty<bool>(
            n, [test](Tv8Context*, C* o) { return (o->DataClass()->*test)(); }, {},
            u"readonly " + n + u": boolean");
    };
    // The template arguments must match the parameters of _new after its handle, in order:
    // database name, script name, alias, parent.
    c.NewWith<String, String, String, Ref<TDataClassJS>>(
        &TDataClassJS::_new,
        u"constructor( dcDBName: string, dcJSname: string, dcAlias: string; parentClass?: "
        u"__class  )");
    text(u"classId", [](C* o) { return o->DataClass()->GetID(); });
    // The script name comes from the wrapper, whereas classDatabaseName below asks the data class
    // and not the stored _name.
    text(u"className", [](C* o) { return o->_jsName; });
    text(u"classDatabaseName", [](C* o) { return o->DataClass()->GetName(); });
    text(u"classAlias", [](C* o) { return o->_alias; });
    text(u"classLabel", [](C* o) { return o->DataClass()->GetLabel(); });
    text(u"classDescription", [](C* o) { return o->DataClass()->GetDescription(); });
    text(u"classCategory", [](C* o) { return o->DataClass()->GetCategory(); });
    text(u"classIcon", [](C* o) {
        // A class may have no icon; scripts then read an empty name.
        Ref<IIcon> icon = o->DataClass()->GetIcon();
        return icon ? icon->Name() : String();
    });
    c.AddProperty<Ref<TDataClassJS>>(
         u"classParent",
         [](Tv8Context*, C* o) { return Ref<TDataClassJS>(o->_parent_js_data_class); }, {},
         u"readonly classParent: __class")
        .AddProperty<Variant>(
            u"workingStorages",
            [](Tv8Context*, C* o) { return Storages(o->DataClass()->GetWorkingStorages()); }, {},
            u"readonly workingStorages: Storages")
        .AddProperty<Variant>(
            u"archiveStorages",
            [](Tv8Context*, C* o) { return Storages(o->DataClass()->GetArchiveStorages()); }, {},
            u"readonly archiveStorages: Storages");
    // The data class is itself a record of "SYS$CLASS": its rights are a record's.
    DescribeRecordRights<TDataClassJS, &ClassRecord>(c, u"readonly rights: Right[]");
    // The unary plus turns the lambda into a plain function pointer, the same form as the named
    // functions registered below.
    c.Function(
        u"checkRight",
        +[](Tv8Context*, C* o, String right) -> bool {
            return o->DataClass()->CheckRightSilent(right, false);
        },
        u"checkRight( right: string ): boolean");
    flag(u"isDocumentClass", &TDataClass::IsDocumentClass);
    flag(u"isCustomClass", &TDataClass::IsCustomClass);
    flag(u"isMemoryClass", &TDataClass::IsMemoryClass);
    flag(u"hasSecurity", &TDataClass::HasSecurity);
    flag(u"hasDetails", &TDataClass::HasDetails);
    flag(u"hasRecordIntegrity", &TDataClass::HasRecordIntegrity);
    flag(u"hasFileIntegrity", &TDataClass::HasFileIntegrity);
    flag(u"logsChanges", &TDataClass::IsLoggingChanges);
    c.Function(u"query", &ClassQuery)
        .Function(u"where", &ClassWhere)
        .Function(u"whereExists", &ClassWhereExists)
        .Function(u"having", &ClassHaving)
        .Function(u"orderBy", &ClassOrderBy)
        .Function(u"groupBy", &ClassGroupBy)
        .Function(u"limit", &ClassLimit)
        .Function(u"offset", &ClassOffset)
        .AddProperty<Ref<TQuery>>(u"openBracket",
                                  [](Tv8Context* ctx, C* o) {
                                      // openBracket and not are properties, so a chain reads them
                                      // without parentheses. Reading one on the class has an
                                      // effect: each read starts another query with the bracket or
                                      // negation already applied.
                                      Ref<TQuery> q = Start(ctx, o);
                                      q->OpenBracket();
                                      return q;
                                  },
                                  {})
        .AddProperty<Ref<TQuery>>(u"not",
                                  [](Tv8Context* ctx, C* o) {
                                      Ref<TQuery> q = Start(ctx, o);
                                      q->Not();
                                      return q;
                                  },
                                  {})
        .Function(u"__join", &ClassJoin<0>)
        .Function(u"__joinLeft", &ClassJoin<1>)
        .Function(u"__joinRight", &ClassJoin<2>)
        .Function(u"__joinFull", &ClassJoin<3>)
        .Function(u"select", &ClassSelect)
        .Function(u"selectDistinct", &ClassSelectDistinct)
        .StagedAsyncFunction(u"selectAsync", &ClassSelectAsync)
        .StagedAsyncFunction(u"selectDistinctAsync", &ClassSelectDistinctAsync)
        .Function(u"schema", &ClassSchema, u"schema(): Schema")
        .StagedAsyncFunction(u"schemaAsync", &ClassSchemaAsync, u"schemaAsync(): Promise<Schema>")
        .TypeDefine(u"readonly all: __field");
}

}  // namespace qz
