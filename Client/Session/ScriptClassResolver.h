// Chooses the script class of a native object handed to scripts: records and lists of a data
// class take the classes that the data class's module defined (its JSName, and JSName + "s" for
// lists); a few native classes take a fixed script class; everything else is left to the engine.
// Installed as the engine's resolve-class callback by the session.
#pragma once

#include <functional>
#include <map>

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/V8Object.h"

namespace qz {

class ClassInfo;
class Tv8Context;

// The script classes of one data class's records and lists, each holding one reference once
// found. Kept by the data class; cleared when the context goes, since the templates belong to it.
struct TJsClassTemplates {
    Ref<TClassTemplate> record;   // _js_record_class_template
    Ref<TClassTemplate> records;  // _js_records_class_template
    void Clear() {
        record = nullptr;
        records = nullptr;
    }
};

// A data class whose records and lists scripts see through the classes of its module: it keeps
// their templates (the record layer's data class implements it).
class IScriptDataClass : public virtual IInterface {
  public:
    virtual TJsClassTemplates& JsClassTemplates() = 0;
};

// What the resolver needs of the data class of a record or list.
struct TScriptDataClass {
    String jsName;
    TJsClassTemplates* templates = nullptr;  // owned by the data class, which outlives the call
};

class TScriptClassResolver {
  public:
    // The context's class template registered under a script name, or null.
    using TLookup = std::function<TClassTemplate*(Tv8Context*, const String&)>;
    // The data class of a record or list the resolver has recognised by its native class.
    using TDataClassOf = std::function<TScriptDataClass(Tv8Object*)>;

    // ALookup empty: the engine's registry of the context (Tv8Engine::GetClass).
    TScriptClassResolver(TDataClassOf ADataClassOf, TLookup ALookup = TLookup());

    // The template for AObject: the first row of the table whose native class AObject is an
    // instance of decides (see ScriptClassResolution.md); null for classes outside the table. A
    // row whose script class the context lacks is a failed assertion.
    TClassTemplate* ResolveObjectsJsClassTemplate(Tv8Context* AContext, Tv8Object* AObject);

    // Forgets the fixed classes' templates (fClassTemplatesCache); called when the context goes.
    void ClearCache() { fClassTemplatesCache.clear(); }

  private:
    TClassTemplate* Lookup(Tv8Context* AContext, const String& AName) const;

    TDataClassOf fDataClassOf;
    TLookup fLookup;
    std::map<String, TClassTemplate*> fClassTemplatesCache;  // by native class name
};

// Whether AClass is the native class named AName or descends from it.
bool ClassIsOrInheritsFrom(const ClassInfo* AClass, StringView AName);

}  // namespace qz
