/*
 * Makes data classes at run time for query results and takes their script classes out of the
 * engine once their lists are gone. ProjectClass and ProjectJoin run the collection pass, make a
 * numbered class, give it names and fields, evaluate its generated script and load the rows into a
 * list. The list's destructor flags the class as unused; the next constructor call or due
 * collection pass then removes its script classes. The class object itself may live on, and its
 * number becomes free when its destructor empties the table entry. One table under a recursive
 * mutex holds the numbers and counters.
 */
#include "Client/Scripting/TemporaryDataClass.h"

#include <map>

#include "Client/Engine/Binding/Binding.h"
#include "Client/Records/DataClassCatalogues.h"
#include "Client/Scripting/DataClassJS.h"
#include "Client/Scripting/ScriptAssert.h"
#include "Client/Session/JSGenerate.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Model/ClassDefinition.h"
#include "Common/Model/ClassFields.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TTemporaryDataClass, TDataClass);
QZ_DEFINE_CLASSINFO(TTemporaryDataClassDataRecords, TDataRecords);

namespace {

constexpr std::int32_t kFirstIndex = 10000;
constexpr std::int32_t kCollectionPeriod = 50;

// The class-wide state. Recursive: removing a class's script classes may free a list, whose
// class then flags itself, and may free a class, which empties its entry.
struct TTemporaryClasses {
    std::recursive_mutex lock;
    // By number; an entry whose class was destroyed stays with an empty value. Not counted.
    std::map<std::int32_t, TTemporaryDataClass*> classes;  // guarded by lock
    // Moves on only when a new class finds no empty entry to reuse, so the table grows no larger
    // than the highest number of classes that existed at once.
    std::int32_t nextFresh = kFirstIndex;                  // guarded by lock
    // Counts reused numbers too and is never lowered, so it can exceed the number of table
    // entries.
    std::int32_t created = 0;                              // guarded by lock
    std::int32_t passes = 0;                               // guarded by lock
};

// Built on first use, which C++ makes safe even when two threads arrive together.
TTemporaryClasses& Classes() {
    static TTemporaryClasses classes;
    return classes;
}

// The classes present now, so that removing script classes runs without walking the map.
std::vector<TTemporaryDataClass*> Present(bool AUnusedOnly) {
    TTemporaryClasses& all = Classes();
    std::lock_guard<std::recursive_mutex> guard(all.lock);
    std::vector<TTemporaryDataClass*> present;
    for (const auto& [index, cls] : all.classes)
        if (cls && (!AUnusedOnly || cls->IsUnused())) present.push_back(cls);
    return present;
}

}  // namespace

TTemporaryDataClass::TTemporaryDataClass(Tv8Context* AContext, const TSessionHandle& ASession,
                                         TDataClass* AClassOfClasses, TRecords* AList)
    : TDataClass(ASession, AClassOfClasses, AList), _Context(AContext) {
    QZ_SCRIPT_ASSERT(IsMainThread(), u"Temporary data classes are made on the main thread");
    TTemporaryClasses& all = Classes();
    std::lock_guard<std::recursive_mutex> guard(all.lock);
    // Numbers start at 10000, so -1 can stand for "no empty entry". The map is walked in ascending
    // order: with 10000 and 10002 empty and 10001 taken, the candidate ends as 10002.
    std::int32_t candidate = -1;
    std::vector<TTemporaryDataClass*> unused;
    for (const auto& [index, cls] : all.classes) {
        if (!cls)
            candidate = index;
        else if (cls->IsUnused())
            unused.push_back(cls);
    }
    // Runs after the walk because removal can destroy classes and so change entries. A number
    // freed here is not considered for this class, as the candidate is already fixed; a later
    // creation can take it.
    for (TTemporaryDataClass* cls : unused) cls->RemoveFromContext();
    if (candidate < 0) {
        _Index = all.nextFresh++;
        all.classes[_Index] = this;
    } else {
        _Index = candidate;
        all.classes[candidate] = this;
    }
    GetDefinition();
    ++all.created;
}

TTemporaryDataClass::~TTemporaryDataClass() {
    TTemporaryClasses& all = Classes();
    std::lock_guard<std::recursive_mutex> guard(all.lock);
    auto it = all.classes.find(_Index);
    // The entry is emptied, not erased, since an empty entry is what the constructor looks for.
    // The comparison keeps a destructor from clearing an entry that belongs to another class.
    if (it != all.classes.end() && it->second == this) it->second = nullptr;
}

void TTemporaryDataClass::RemoveFromContext() {
    // The class may outlive its session, in which case the handle yields null and there is no
    // engine left to clean.
    TSession* session = TSession::TryFrom(SessionHandle());
    if (!session || !session->JSContextCreated()) return;
    JsClassTemplates().Clear();
    const String jsName = GetJSName();
    // With an empty script name the calls below would ask the engine to remove "" and "s". For
    // "order_aliased_10000" they remove that name and "order_aliased_10000s".
    if (Tv8Engine* engine = session->GetJSEngine(); engine && !jsName.empty()) {
        engine->RemoveClass(jsName);
        engine->RemoveClass(jsName + u"s");
    }
}

// The flag and the table entry stay as they are, so a class that is still alive is handled again
// by each later call.
void TTemporaryDataClass::RemoveUnusedFromContext() {
    for (TTemporaryDataClass* cls : Present(true)) cls->RemoveFromContext();
}

void TTemporaryDataClass::RemoveAllFromContext() {
    for (TTemporaryDataClass* cls : Present(false)) cls->RemoveFromContext();
}

// If several classes match, the one with the lowest number wins, and classes flagged unused are
// found as well. The pointer is not counted, and the lock no longer protects it after the return.
TTemporaryDataClass* TTemporaryDataClass::Get(const String& AJSName) {
    TTemporaryClasses& all = Classes();
    std::lock_guard<std::recursive_mutex> guard(all.lock);
    for (const auto& [index, cls] : all.classes)
        if (cls && (cls->GetJSName() == AJSName || cls->GetName() == AJSName)) return cls;
    return nullptr;
}

void TTemporaryDataClass::CollectionPass(Tv8Context* AContext) {
    // Removing script classes touches the engine: the whole pass runs on the main thread.
    Synchronize([AContext] {
        {
            // The lock covers just the test and the count, so a thread reading a counter does not
            // wait for the garbage collection. With a period of 50, the pass is due before the
            // 1st, 51st and 101st class; otherwise the return leaves the lambda and nothing else
            // runs.
            TTemporaryClasses& all = Classes();
            std::lock_guard<std::recursive_mutex> guard(all.lock);
            if (all.created % kCollectionPeriod != 0) return;
            ++all.passes;
        }
        // A list freed by this run flags its class in its destructor, so the removal below can
        // already include that class. The second run can then free what the removed script classes
        // were holding.
        if (AContext) AContext->ThreadSafeEval<Void>(String(), u"gc()");
        RemoveUnusedFromContext();
        if (AContext) AContext->ThreadSafeEval<Void>(String(), u"gc()");
    });
}

TDataClass* TTemporaryDataClass::ClassOfClasses(TSession& ASession) {
    // The reference taken here ends with the return, so the caller gets an uncounted pointer and
    // relies on the session's classes to keep the object alive.
    if (Ref<ISessionDataClasses> classes = ASession.GetDataClasses())
        if (auto* cls = dynamic_cast<TDataClass*>(classes->GetByName(u"SYS$CLASS").get()))
            return cls;
    if (Ref<TDataClass> cls = GetChickenEggDataClass(ASession)) return cls.get();
    throw EClientError(u"TTemporaryDataClass", u"Create", -1, esError,
                       u"The data class of data classes is not available");
}

// The script name must be set before the call, as it forms the file name of the evaluated text.
// The text is generated before the context is checked, so generator messages are reported even
// without a context. The braces around the module make it a block, which keeps its let, const and
// class declarations out of the global scope.
void TTemporaryDataClass::EvaluateScriptClass(TSession& ASession) {
    const String text = JSGenerate_Class(
        this, false, true, String(),
        [&ASession](std::int32_t ALevel, const String& AText, const Variant&, std::int32_t ADepth) {
            ASession.Error(ALevel, AText, Variant(), ADepth);
        });
    if (!_Context) return;
    try {
        _Context->ThreadSafeEval<Void>(Environment().GetClassRootDir() + GetJSName(),
                                       u"{" + text + u"}");
    } catch (const Exception& e) {
        // The list is made all the same; its records then read through the generic members.
        ASession.Error(2, e.Message(), Variant(), 0);
    }
}

// ARoot must not be null here, unlike in ProjectJoin. The base class and names are set before the
// fields are reloaded, and the aliases are applied before the script is generated, so that its
// getters carry the new names.
Ref<TDataRecords> TTemporaryDataClass::ProjectClass(TSession& ASession, TDataClassJS* ARoot,
                                                    const std::vector<TQuerySelect>& AList,
                                                    const TDataArray& AData) {
    Tv8Context* context = ASession.GetJSContext();
    CollectionPass(context);
    const TSessionHandle handle(&ASession);
    Ref<TTemporaryDataClass> cls =
        Make<TTemporaryDataClass>(context, handle, ClassOfClasses(ASession), nullptr);
    TDataClass* root = ARoot->DataClass();
    cls->SetBaseClass(Ref<IDataClass>(root));
    const String index = Format(u"%d", {cls->Index()});
    const String name =
        ARoot->Alias().empty() ? root->GetName() + u"_aliased_" + index : ARoot->Alias();
    const String jsName =
        ARoot->Alias().empty() ? ARoot->NameJS() + u"_aliased_" + index : ARoot->Alias();
    cls->SetName(name);
    cls->SetJSName(jsName);
    cls->ReloadNormalizedFields();
    TClassFields* fields = cls->GetNormalizedFields();
    // Fields that no item names stay in the class unchanged, and items naming an unknown field are
    // skipped.
    for (const TQuerySelect& item : AList) {
        TClassField* field = fields ? fields->ByName(item.FieldName) : nullptr;
        if (!field) continue;
        // The field name is compared without regard to case, the script name exactly. "Total"
        // selected as "TOTAL" with script name "total" unchanged is left alone, while "Total" as
        // "Sum" is renamed and gets this class as its source.
        if (SameText(field->GetName(), item.FieldAlias) &&
            field->GetJavaScriptName() == item.FieldAliasJS)
            continue;
        field->SetSource(name);
        field->SetName(item.FieldAlias);
        field->SetJavaScriptName(item.FieldAliasJS);
    }
    cls->EvaluateScriptClass(ASession);
    Ref<TTemporaryDataClassDataRecords> list =
        Make<TTemporaryDataClassDataRecords>(handle, cls.get());
    for (const Ref<IData>& data : AData) list->Load(data.get());
    return Ref<TDataRecords>(list.get());
}

Ref<TDataRecords> TTemporaryDataClass::ProjectJoin(TSession& ASession, TDataClassJS* ARoot,
                                                   const std::vector<TQuerySelect>& AList,
                                                   const TDataArray& AData) {
    Tv8Context* context = ASession.GetJSContext();
    CollectionPass(context);
    const TSessionHandle handle(&ASession);
    Ref<TTemporaryDataClass> cls =
        Make<TTemporaryDataClass>(context, handle, ClassOfClasses(ASession), nullptr);
    const String index = Format(u"%d", {cls->Index()});
    TDataClass* root = ARoot ? ARoot->DataClass() : nullptr;
    // For number 10003 and a root named "Order" this gives "Order_anonymous_10003"; without a root
    // or its data class it gives "__anonymous_10003".
    const String name = root ? ARoot->Name() + u"_anonymous_" + index : u"__anonymous_" + index;
    const String jsName = root ? ARoot->NameJS() + u"_anonymous_" + index : u"__anonymous_" + index;
    TClassDefinition definition;
    definition.SetName(name);
    definition.SetJavaScriptName(jsName);
    // With no result set, or a null first one, the class gets no fields, but the class and its
    // list are still made.
    if (!AData.empty() && AData.front()) {
        for (const String& column : AData.front()->GetFields()) {
            // The first item whose alias matches the column wins, and a column that matches none
            // gets no field. An item without a model field becomes a plain string field.
            for (const TQuerySelect& item : AList) {
                if (!SameText(item.FieldAlias, column)) continue;
                TClassField* copy =
                    item.Field ? definition.GetFields()->Add(item.Field)
                               : definition.GetFields()->Add(
                                     column, String(), column, TFieldKind::Data, dtVarString,
                                     Variant(), 0, 0, false, false, -1, {}, String(), false, name);
                copy->SetName(item.FieldAlias.empty() ? item.FieldName : item.FieldAlias);
                // The script name follows the column as the result set spells it, not the alias:
                // "CustomerName" gives "customerName".
                copy->SetJavaScriptName(LowerCaseFirstChar(column));
                copy->SetSource(name);
                if (SameText(copy->GetName(), u"ID")) copy->SetMust(true);
                break;
            }
        }
    }
    cls->SetDefinition(&definition);
    cls->SetName(name);
    cls->SetJSName(jsName);
    cls->EvaluateScriptClass(ASession);
    Ref<TTemporaryDataClassDataRecords> list =
        Make<TTemporaryDataClassDataRecords>(handle, cls.get());
    list->SetReadOnly(true);
    for (const Ref<IData>& data : AData) list->Load(data.get());
    return Ref<TDataRecords>(list.get());
}

std::int32_t TTemporaryDataClass::TotalClassCounter() {
    std::lock_guard<std::recursive_mutex> guard(Classes().lock);
    return Classes().created;
}

std::int32_t TTemporaryDataClass::GCFrequency() {
    return kCollectionPeriod;
}

// The next class takes this number only if the table has no empty entry at that moment.
std::int32_t TTemporaryDataClass::NextFreshIndex() {
    std::lock_guard<std::recursive_mutex> guard(Classes().lock);
    return Classes().nextFresh;
}

std::int32_t TTemporaryDataClass::CollectionPasses() {
    std::lock_guard<std::recursive_mutex> guard(Classes().lock);
    return Classes().passes;
}

// ---- the list ----------------------------------------------------------------------------------

TTemporaryDataClassDataRecords::TTemporaryDataClassDataRecords(const TSessionHandle& ASession,
                                                               TTemporaryDataClass* AClass)
    : TDataRecords(ASession, AClass, false) {}

// The base part of the list still exists here, so DataClass() can be asked. Setting the flag
// touches neither engine nor table; the removal is left to a later pass or constructor.
TTemporaryDataClassDataRecords::~TTemporaryDataClassDataRecords() {
    if (auto* cls = dynamic_cast<TTemporaryDataClass*>(DataClass())) cls->FlagAsUnused();
}

}  // namespace qz
