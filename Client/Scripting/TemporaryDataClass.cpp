#include "Client/Scripting/TemporaryDataClass.h"

#include <map>

#include "Client/Engine/Binding/Binding.h"
#include "Client/Session/Session.h"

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
    std::int32_t nextFresh = kFirstIndex;                  // guarded by lock
    std::int32_t created = 0;                              // guarded by lock
    std::int32_t passes = 0;                               // guarded by lock
};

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
    TTemporaryClasses& all = Classes();
    std::lock_guard<std::recursive_mutex> guard(all.lock);
    std::int32_t candidate = -1;
    std::vector<TTemporaryDataClass*> unused;
    for (const auto& [index, cls] : all.classes) {
        if (!cls)
            candidate = index;
        else if (cls->IsUnused())
            unused.push_back(cls);
    }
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
    if (it != all.classes.end() && it->second == this) it->second = nullptr;
}

void TTemporaryDataClass::RemoveFromContext() {
    TSession* session = TSession::TryFrom(SessionHandle());
    if (!session || !session->JSContextCreated()) return;
    JsClassTemplates().Clear();
    const String jsName = GetJSName();
    if (Tv8Engine* engine = session->GetJSEngine(); engine && !jsName.empty()) {
        engine->RemoveClass(jsName);
        engine->RemoveClass(jsName + u"s");
    }
}

void TTemporaryDataClass::RemoveUnusedFromContext() {
    for (TTemporaryDataClass* cls : Present(true)) cls->RemoveFromContext();
}

void TTemporaryDataClass::RemoveAllFromContext() {
    for (TTemporaryDataClass* cls : Present(false)) cls->RemoveFromContext();
}

TTemporaryDataClass* TTemporaryDataClass::Get(const String& AJSName) {
    TTemporaryClasses& all = Classes();
    std::lock_guard<std::recursive_mutex> guard(all.lock);
    for (const auto& [index, cls] : all.classes)
        if (cls && cls->GetJSName() == AJSName) return cls;
    return nullptr;
}

void TTemporaryDataClass::CollectionPass(Tv8Context* AContext) {
    {
        TTemporaryClasses& all = Classes();
        std::lock_guard<std::recursive_mutex> guard(all.lock);
        if (all.created % kCollectionPeriod != 0) return;
        ++all.passes;
    }
    if (AContext) AContext->ThreadSafeEval<Void>(String(), u"gc()");
    RemoveUnusedFromContext();
    if (AContext) AContext->ThreadSafeEval<Void>(String(), u"gc()");
}

std::int32_t TTemporaryDataClass::TotalClassCounter() {
    std::lock_guard<std::recursive_mutex> guard(Classes().lock);
    return Classes().created;
}

std::int32_t TTemporaryDataClass::GCFrequency() {
    return kCollectionPeriod;
}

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

TTemporaryDataClassDataRecords::~TTemporaryDataClassDataRecords() {
    if (auto* cls = dynamic_cast<TTemporaryDataClass*>(DataClass())) cls->FlagAsUnused();
}

}  // namespace qz
