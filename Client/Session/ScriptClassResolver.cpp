#include "Client/Session/ScriptClassResolver.h"

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Exception.h"

namespace qz {

namespace {

enum class TRowKind { Record, Records, Fixed };

struct TRow {
    const char16_t* nativeClass;
    TRowKind kind;
    const char16_t* scriptClass;  // the fixed script class; unused for data-class rows
    const char16_t* missing;      // the assertion's text before the JSName (or all of it)
};

// Order matters: the first row the object's class is or descends from decides, so the
// specialised records and lists come before TDataRecord and TDataRecords.
const TRow kRows[] = {
    {u"TApplication", TRowKind::Record, nullptr, u"TApplication v8 Class template for data class "},
    {u"TApplications", TRowKind::Records, nullptr,
     u"TApplications v8 Class template for data class "},
    {u"TGrantee", TRowKind::Record, nullptr, u"TGrantee v8 Class template for data class "},
    {u"TGrantees", TRowKind::Records, nullptr, u"TGrantees v8 Class template for data class "},
    {u"TDataRecord", TRowKind::Record, nullptr, u"DataRecord v8 Class template for data class "},
    {u"TLogChanges", TRowKind::Records, nullptr, u"TLogChanges v8 Class template for data class "},
    {u"TDataRecords", TRowKind::Records, nullptr, u"DataRecords v8 Class template for data class "},
    {u"TQuery", TRowKind::Fixed, u"__Query", u"__Query v8 Class template is not found!"},
    {u"TDocumentFile", TRowKind::Fixed, u"DocumentFile",
     u"DocumentFile v8 Class template is not found!"},
    {u"TDocumentFiles", TRowKind::Fixed, u"DocumentFiles",
     u"DocumentFiles v8 Class template is not found!"},
};

}  // namespace

bool ClassIsOrInheritsFrom(const ClassInfo* AClass, StringView AName) {
    for (const ClassInfo* c = AClass; c; c = c->Parent)
        if (c->Name == AName) return true;
    return false;
}

TScriptClassResolver::TScriptClassResolver(TDataClassOf ADataClassOf, TLookup ALookup)
    : fDataClassOf(std::move(ADataClassOf)), fLookup(std::move(ALookup)) {}

TClassTemplate* TScriptClassResolver::Lookup(Tv8Context* AContext, const String& AName) const {
    if (fLookup) return fLookup(AContext, AName);
    return AContext && AContext->Engine() ? AContext->Engine()->GetClass(AName) : nullptr;
}

TClassTemplate* TScriptClassResolver::ResolveObjectsJsClassTemplate(Tv8Context* AContext,
                                                                    Tv8Object* AObject) {
    if (!AObject) return nullptr;
    const ClassInfo* cls = AObject->ClassType();
    for (const TRow& row : kRows) {
        if (!ClassIsOrInheritsFrom(cls, row.nativeClass)) continue;
        if (row.kind == TRowKind::Fixed) {
            auto hit = fClassTemplatesCache.find(row.nativeClass);
            if (hit != fClassTemplatesCache.end()) return hit->second;
            TClassTemplate* found = Lookup(AContext, row.scriptClass);
            QZ_ASSERT(found, row.missing);
            // Only a found class is kept: a miss remembered here would hide a class that a
            // later script defines for the rest of the context's life.
            fClassTemplatesCache.emplace(row.nativeClass, found);
            return found;
        }
        const TScriptDataClass dataClass = fDataClassOf(AObject);
        const bool list = row.kind == TRowKind::Records;
        Ref<TClassTemplate>* slot = nullptr;
        if (dataClass.templates)
            slot = list ? &dataClass.templates->records : &dataClass.templates->record;
        if (slot && *slot) return slot->get();
        TClassTemplate* found = Lookup(AContext, list ? dataClass.jsName + u"s" : dataClass.jsName);
        QZ_ASSERT(found, row.missing + dataClass.jsName + u" is not found!");
        if (slot) *slot = Ref<TClassTemplate>(found);
        return found;
    }
    return nullptr;
}

}  // namespace qz
