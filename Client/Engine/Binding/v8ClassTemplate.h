// Script classes backed by native classes: the class template (one per script class), the
// non-generic bases of its member templates, and global script functions. The typed parts are
// the builder (v8ClassTemplateT.h) and the member families that read script values into native
// ones (v8ClassTemplateMembers.h); everything here can be used without knowing the native class.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Client/Engine/Library/v8Handles.h"
#include "Client/Engine/Library/v8Library.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/Object.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

class Tv8Context;
class Tv8Engine;
class Tv8Object;
class Tv8ClassConstructor;
class TDerivedClassRegistrationFunctionTemplate;

// Common empty base of the member templates.
class Tv8Base : public TObject {};

// An instance method; a bare object of this class (name and declaration only) stands for a
// member that scripts implement themselves and is never registered with the engine library.
class TClassFunctionTemplate : public Tv8Base {
  public:
    TClassFunctionTemplate() = default;
    TClassFunctionTemplate(String name, String desc)
        : _name(std::move(name)), _desc(std::move(desc)) {}
    // The record's address is kept by the engine library: the template must not move.
    TClassFunctionTemplate(const TClassFunctionTemplate&) = delete;
    TClassFunctionTemplate& operator=(const TClassFunctionTemplate&) = delete;

    String _name;
    String _desc;  // TypeScript declaration text
    bool _async = false;
    TClassTemplateFunctionData _func_data;
};

class TClassStaticFunctionTemplate : public Tv8Base {
  public:
    TClassStaticFunctionTemplate() = default;
    TClassStaticFunctionTemplate(String name, String desc)
        : _name(std::move(name)), _desc(std::move(desc)) {}
    TClassStaticFunctionTemplate(const TClassStaticFunctionTemplate&) = delete;
    TClassStaticFunctionTemplate& operator=(const TClassStaticFunctionTemplate&) = delete;

    String _name;
    String _desc;
    bool _async = false;
    TClassTemplateStaticFunctionData _func_data;
};

// Instance, static, named and indexed properties (the last two have no name).
class TClassPropertyTemplate : public Tv8Base {
  public:
    String _name;
    String _desc;
    bool _read_only = false;  // registered without a setter
};

// The constructor of a script class; its engine record is the class template's class data.
class TClassConstructorTemplate : public Tv8Base {
  public:
    TClassTemplateClassData* _class_data = nullptr;  // the owning class template's; not owned
    String _desc;
    // Set by TClassTemplateT<T>::NewAnswersExisting: the native callback may hand back an object
    // that scripts already hold.
    bool _answers_existing = false;

    // Ties a native object just made by script `new` to its script object `v8obj`: context,
    // handle, hooks, and one reference that belongs to the script object (given back by
    // TClassTemplate::ObjectFreeCallback). Nothing for a null object.
    static void Init(Tv8Context* context, Tv8Object* object, Tv8Handle v8obj);
    // When `object` already has a script object in `context`, makes that script object the
    // result of `new` and answers true; `new`'s fresh script object is then dropped (also for a
    // class derived in script, whose `this` becomes that object). A native object belongs to one
    // script object: tying it to a second one would leave the first without its handle and the
    // reference of one of them never given back.
    bool AnswerExisting(Tv8Context* context, Tv8CallbackInfo info, Tv8Object* object) const;
};

// A global script function (the typed families are in v8ClassTemplateMembers.h). A template made by
// this constructor alone only carries a declaration text.
class TFunctionTemplate : public Tv8Base {
  public:
    // `engine` must outlive the template.
    TFunctionTemplate(Tv8Engine* engine, String name, String desc);
    ~TFunctionTemplate() override;
    TFunctionTemplate(const TFunctionTemplate&) = delete;
    TFunctionTemplate& operator=(const TFunctionTemplate&) = delete;

    Tv8Engine* _engine;  // not owned
    String _name;
    String _desc;
    TFunctionData _func_data;
    Tv8FunctionTemplate _v8_template = nullptr;
};

// The script class of a native class. Made by Tv8Engine::AddClass<T> (typed builders in
// TClassTemplateT<T>); held by the engine's class list.
class TClassTemplate : public TInterfacedObject {
  public:
    // `engine` must outlive the template. `name` empty: the script name is `implName`.
    TClassTemplate(Tv8Engine* engine, const String& name, const String& implName);
    ~TClassTemplate() override;
    TClassTemplate(const TClassTemplate&) = delete;
    TClassTemplate& operator=(const TClassTemplate&) = delete;

    // The script name of the class.
    virtual String ScriptName() const { return _name; }
    // Creates the script object of `object` in `context` and stores its handle in the object
    // (js_instance). `strong`: the script object keeps the native one alive; `owner`: the script
    // side gives the object back when collected. Nothing for a null object.
    virtual void NewV8AndWrap(Tv8Context* context, Tv8Object* object, bool strong, bool owner);
    // Called by the engine library when the script object of `object` (a Tv8Object) is
    // collected: clears its handle and hooks and gives back the script side's reference. An
    // object without script handle is left alone.
    static void ObjectFreeCallback(void* object);

    // The class as a TypeScript-like declaration (constructor, methods and properties whose
    // names do not begin with "__"), lines ended by CRLF.
    String ToString() const;

    // The first member of that exact name (case-sensitive), or null.
    TClassFunctionTemplate* GetFunction(const String& name) const;
    TClassStaticFunctionTemplate* GetStaticFunction(const String& name) const;
    TClassPropertyTemplate* GetProperty(const String& name) const;
    TClassPropertyTemplate* GetStaticProperty(const String& name) const;

    // Non-generic parts of the builders (TClassTemplateT<T> returns itself from each).
    // Makes this class a subclass of `parent`'s class; both must have their constructor.
    void InheritsFrom(TClassTemplate* parent);
    void AddTypeDefine(const String& text) { _additiona_type_defines.push_back(text); }
    // Replaces the declaration of the method of that name, or adds a declaration-only member.
    void SetFunctionDescription(const String& name, const String& desc);
    void SetStaticFunctionDescription(const String& name, const String& desc);
    // A constant of the class and its instances from a filled value cell.
    void AddConst(const String& name, const Tv8Value* cell);
    // Gives the class its constructor: `ctor`'s entry point and argument count are in the class
    // data already. Asserts "Exposed object can have only one constructor" on a second call.
    void SetConstructor(std::unique_ptr<TClassConstructorTemplate> ctor, Tv8ObjectNewFunc entry,
                        std::int32_t argsCount);

    // A template for the same native class registered under `name` (derived-class
    // registration); null for a template that serves no native class.
    virtual TClassTemplate* AddSameNativeClass(const String& name);

    Tv8Engine* _engine = nullptr;  // not owned
    Tv8Isolate _isolate = nullptr;
    TClassTemplateClassData _class_data;
    Ref<Tv8ClassConstructor> _js_class_constructor;
    Tv8Object* _js_class_dataClass = nullptr;  // not owned, not counted
    String _name;
    String _impl_name;
    std::int32_t _index = 0;
    std::unique_ptr<TClassConstructorTemplate> _constructor;
    std::vector<std::unique_ptr<TClassFunctionTemplate>> _functions;
    std::vector<std::unique_ptr<TClassStaticFunctionTemplate>> _static_functions;
    std::vector<std::unique_ptr<TClassPropertyTemplate>> _properties;
    std::vector<std::unique_ptr<TClassPropertyTemplate>> _static_properties;
    std::vector<std::unique_ptr<TClassPropertyTemplate>> _named_properties;
    std::vector<std::unique_ptr<TClassPropertyTemplate>> _indexed_properties;
    std::vector<String> _additiona_type_defines;
    std::unique_ptr<TDerivedClassRegistrationFunctionTemplate> _derived_class_registration_function;

  protected:
    // Test doubles that only wrap objects.
    TClassTemplate() = default;

  private:
    void CreateDerivedClassRegistrationFunction();
    void RegisterDerived(Tv8Context* context, const String& baseName, const String& className,
                         Tv8ClassConstructor* constructor, Tv8Object* dataClass);
};

// The global function "__register_class_derived_from_" + class name that a script class
// extending a native one calls (base name, class name, the script class, data object) so that
// native objects can later be handed to scripts as its instances.
class TDerivedClassRegistrationFunctionTemplate : public TFunctionTemplate {
  public:
    using TCallback =
        std::function<void(Tv8Context*, const String& baseName, const String& className,
                           Tv8ClassConstructor* constructor, Tv8Object* dataClass)>;
    TDerivedClassRegistrationFunctionTemplate(Tv8Engine* engine, const String& name,
                                              TCallback callback);
    static void FunctionCallback(Tv8CallbackInfo info, void* contextData, void* data);

    TCallback _callback;
};

}  // namespace qz
