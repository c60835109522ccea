/*
 * Describes native classes to the script library and ties native objects to script objects. A
 * TClassTemplate fills a class record, SetConstructor turns it into a library template, and
 * InheritsFrom, AddConst and NewV8AndWrap then work on that template. A tie made by Init or
 * NewV8AndWrap sets the handle, installs the member hooks and takes one reference, which
 * ObjectFreeCallback gives back when the script object is freed. Further ties of one object are
 * counted in a locked map shared by all templates. SetConstructor also adds a global function
 * through which script-derived classes reach RegisterDerived.
 */
#include "Client/Engine/Binding/v8ClassTemplate.h"

#include <mutex>
#include <unordered_map>

#include "Client/Engine/Binding/v8Arg.h"
#include "Client/Engine/Binding/v8Context.h"
#include "Client/Engine/Binding/v8Engine.h"
#include "Client/Engine/Binding/v8JsObject.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/V8Object.h"

namespace qz {

namespace {

// The size test comes first, so a name shorter than two characters is not indexed past its end.
// "__x" is hidden from ToString, "_x" is not.
bool Hidden(const String& name) {
    return name.size() >= 2 && name[0] == u'_' && name[1] == u'_';
}

// The two hooks of a wrapped object: native code reads and calls members of its script object.
void InstallHooks(Tv8Object* object) {
    // The hooks capture nothing and are handed the object on each call, so an object holding its
    // hooks forms no reference cycle with them.
    object->js_invoke_get(Make<Tv8InvokeGetProc>([](Tv8Object* obj, const String& name) {
        return Tv8ObjectHelper::Get<Variant>(obj, name);
    }));
    object->js_invoke_call(
        Make<Tv8InvokeCallProc>([](Tv8Object* obj, const String& name, const TVariantArray& args) {
            return Tv8ObjectHelper::Call<Variant, Variant>(obj, name, args);
        }));
}

// Native objects that `new` tied to a further script object while an earlier one still held
// them (a constructor that hands back an object scripts already hold, without answering its
// script object), with the number of such ties. Each tie took a reference that the free of its
// script object gives back; only the last tie's script object is the native's own handle, so
// the frees of the others find no handle and give their reference back through this count.
std::mutex g_extraTiesLock;
// The key is only an address and holds no reference; the reference taken by each counted tie keeps
// the object alive while its entry exists.
std::unordered_map<const Tv8Object*, std::int32_t> g_extraTies;  // guarded by g_extraTiesLock

void CountExtraTie(const Tv8Object* object) {
    std::lock_guard<std::mutex> guard(g_extraTiesLock);
    ++g_extraTies[object];
}

// True (and one tie fewer) when `object` has a tie left that no handle names.
bool TakeExtraTie(const Tv8Object* object) {
    std::lock_guard<std::mutex> guard(g_extraTiesLock);
    auto it = g_extraTies.find(object);
    if (it == g_extraTies.end()) return false;
    // The entry goes at zero, before ObjectFreeCallback releases the object, so a later object at
    // the same address cannot inherit an old count.
    if (--it->second == 0) g_extraTies.erase(it);
    return true;
}

}  // namespace

// ---- TClassConstructorTemplate ----------------------------------------------------------------

void TClassConstructorTemplate::Init(Tv8Context* context, Tv8Object* object, Tv8Handle v8obj) {
    if (!object) return;
    // Must look at the handle before the lines below replace it. An object tied twice has a count
    // of 1 and two references: the free that finds the handle clears it and releases, the other
    // finds none, takes the count to 0 and releases too.
    if (object->js_instance()) CountExtraTie(object);
    object->js_context(context);
    object->js_instance(static_cast<Tv8Object::Handle>(v8obj));
    InstallHooks(object);
    object->_AddRef();  // the script object's; ObjectFreeCallback gives it back
}

// Answers a constructor call with the script object the native already has, instead of tying a
// second one. The template must allow it and the object must belong to the calling context. False
// leaves the call's result untouched; true means it has been set.
bool TClassConstructorTemplate::AnswerExisting(Tv8Context* context, Tv8CallbackInfo info,
                                               Tv8Object* object) const {
    if (!_answers_existing || !object || !object->js_instance()) return false;
    if (object->js_context() != context) return false;
    TArg<Variant> cell;
    TClassTemplate* tmpl = nullptr;
    TArg<Variant>::function_return(context, info, V8_TYPE_VARIANT, tmpl, cell,
                                   Variant(Ref<IInterface>(static_cast<IInvokable*>(object))));
    return true;
}

// ---- TFunctionTemplate --------------------------------------------------------------------------

TFunctionTemplate::TFunctionTemplate(Tv8Engine* engine, String name, String desc)
    : _engine(engine), _name(std::move(name)), _desc(std::move(desc)) {
    // The record borrows the text of _name and the address of this object, so neither may move or
    // change while the library can still use them.
    _func_data._reserved = nullptr;
    _func_data._name = _name.c_str();
    _func_data._data = this;
}

TFunctionTemplate::~TFunctionTemplate() {
    // The library releases function templates with class templates' release.
    if (_v8_template) v8_class_template_free(_v8_template);
}

// ---- TClassTemplate -----------------------------------------------------------------------------

TClassTemplate::TClassTemplate(Tv8Engine* engine, const String& name, const String& implName)
    : _engine(engine), _isolate(engine->Isolate()), _impl_name(implName) {
    _name = name.empty() ? _impl_name : name;
    // SetConstructor draws a fresh id later: with the counter at 10 this template gets 11 here,
    // then 12 there if no other id was drawn in between. The context id is read without advancing
    // it.
    _class_data._id = ++Tv8Engine::_next_class_id;
    _class_data._context_id = Tv8Engine::_next_context_id;
    _class_data._reserved = nullptr;
    _class_data._name = _name.c_str();
    _class_data._flags = 1;
    _class_data._free = &TClassTemplate::ObjectFreeCallback;
    _class_data._isolate = _isolate;
    _class_data._template = nullptr;
    _class_data._constructor = nullptr;
}

TClassTemplate::~TClassTemplate() {
    // Goes first because its callback holds a raw pointer to this template. The library's class
    // template goes last, after the members that were registered for it.
    _derived_class_registration_function.reset();
    _js_class_dataClass = nullptr;
    _js_class_constructor = nullptr;
    _constructor.reset();
    _functions.clear();
    _properties.clear();
    _named_properties.clear();
    _indexed_properties.clear();
    _static_functions.clear();
    _static_properties.clear();
    _additiona_type_defines.clear();
    if (_class_data._template) v8_class_template_free(_class_data._template);
}

// Null says that this class offers no template for a script-derived class; RegisterDerived answers
// it with an exception.
TClassTemplate* TClassTemplate::AddSameNativeClass(const String&) {
    return nullptr;
}

// `object` must have no script object yet: unlike Init, this counts no extra tie, so a second free
// would find neither handle nor count and keep its reference. If creation fails, the context and
// template stay set but the handle does not, so callers check js_instance().
void TClassTemplate::NewV8AndWrap(Tv8Context* context, Tv8Object* object, bool strong, bool owner) {
    if (!object) return;
    std::int32_t flags = V8_OBJECT_CREATION_FLAG_SHALOW;
    if (!owner) flags |= V8_OBJECT_CREATION_FLAG_LOOSE;
    if (strong) flags |= V8_OBJECT_CREATION_FLAG_STRONG;
    object->js_context(context);
    object->js_class_template(this);
    // The native pointer crosses as void* and must be exactly a Tv8Object*, since
    // ObjectFreeCallback casts it straight back to that type.
    Tv8Handle h =
        v8_object_new(_isolate, context->Handle(), _class_data._template, _class_data._constructor,
                      static_cast<void*>(object), &_class_data, flags);
    // No script object: no reference for it either, or the native object would never go.
    if (!h) return;
    object->js_instance(static_cast<Tv8Object::Handle>(h));
    InstallHooks(object);
    object->_AddRef();
}

// The argument names the native object, not which of its script objects went, so the handle and
// the tie count together decide whether a reference is due. With neither, nothing is released.
void TClassTemplate::ObjectFreeCallback(void* object) {
    auto* obj = static_cast<Tv8Object*>(object);
    if (!obj) return;
    if (!obj->js_instance()) {
        if (TakeExtraTie(obj)) obj->_Release();
        return;
    }
    // Handle and hooks are cleared before the release, which may destroy the object. An object
    // that lives on then counts as unwrapped and can be wrapped again.
    obj->js_instance(Tv8Object::Handle(nullptr));
    obj->js_invoke_get(nullptr);
    obj->js_invoke_call(nullptr);
    obj->_Release();
}

// A function with a description shows it as it stands, one without shows as "name();". A property
// "Width" shows as "getWidth();", static or not.
String TClassTemplate::ToString() const {
    String s = u"class " + _name + u"{\r\n";
    if (_constructor && !_constructor->_desc.empty()) s += u"  " + _constructor->_desc + u";\r\n";
    for (const auto& f : _static_functions) {
        if (Hidden(f->_name)) continue;
        s += u"  static " + (f->_desc.empty() ? f->_name + u"();" : f->_desc + u";") + u"\r\n";
    }
    for (const auto& f : _functions) {
        if (Hidden(f->_name)) continue;
        s += u"  " + (f->_desc.empty() ? f->_name + u"();" : f->_desc + u";") + u"\r\n";
    }
    for (const auto* list : {&_static_properties, &_properties})
        for (const auto& p : *list)
            if (!p->_name.empty() && !Hidden(p->_name)) s += u"  get" + p->_name + u"();\r\n";
    return s + u"}";
}

// The return type comes from an unevaluated front(), so an empty list simply gives null. The first
// match wins, and the list keeps ownership of the result.
template <class L>
static auto FindByName(const L& list, const String& name) -> decltype(list.front().get()) {
    for (const auto& m : list)
        if (m->_name == name) return m.get();
    return nullptr;
}

TClassFunctionTemplate* TClassTemplate::GetFunction(const String& name) const {
    return FindByName(_functions, name);
}
TClassStaticFunctionTemplate* TClassTemplate::GetStaticFunction(const String& name) const {
    return FindByName(_static_functions, name);
}
TClassPropertyTemplate* TClassTemplate::GetProperty(const String& name) const {
    return FindByName(_properties, name);
}
TClassPropertyTemplate* TClassTemplate::GetStaticProperty(const String& name) const {
    return FindByName(_static_properties, name);
}

// Call after SetConstructor on both classes: it creates the templates used here and resets _base
// to null. The parent must not be null and must outlive this template, whose record keeps a plain
// pointer into it.
void TClassTemplate::InheritsFrom(TClassTemplate* parent) {
    v8_class_template_inherit(_isolate, _class_data._template, parent->_class_data._template);
    _class_data._base = &parent->_class_data;
}

// An unknown name gets an entry made from its name and description alone, which GetFunction then
// finds. An empty description makes ToString fall back to the bare name.
void TClassTemplate::SetFunctionDescription(const String& name, const String& desc) {
    if (TClassFunctionTemplate* f = GetFunction(name))
        f->_desc = desc;
    else
        _functions.push_back(Make<TClassFunctionTemplate>(name, desc));
}

void TClassTemplate::SetStaticFunctionDescription(const String& name, const String& desc) {
    if (TClassStaticFunctionTemplate* f = GetStaticFunction(name))
        f->_desc = desc;
    else
        _static_functions.push_back(Make<TClassStaticFunctionTemplate>(name, desc));
}

void TClassTemplate::AddConst(const String& name, const Tv8Value* cell) {
    v8_class_template_const(_isolate, _class_data._template, name.c_str(), cell);
}

void TClassTemplate::SetConstructor(std::unique_ptr<TClassConstructorTemplate> ctor,
                                    Tv8ObjectNewFunc entry, std::int32_t argsCount) {
    if (_class_data._template)
        AssertFailed(u"Exposed object can have only one constructor", __FILE__, __LINE__);
    _class_data._new = entry;
    // A negative count leaves the record's value as it was.
    if (argsCount >= 0) _class_data._new_args_count = argsCount;
    // Moving `ctor` into _constructor below does not change the object's address, so this pointer
    // stays valid.
    _class_data._data = ctor.get();
    _class_data._base = nullptr;
    _class_data._id = ++Tv8Engine::_next_class_id;
    _class_data._context_id = Tv8Engine::_next_context_id;
    // The library is given the whole record here, so entry, argument count, data and ids must be
    // in place before.
    _class_data._template = v8_class_template_new(_isolate, &_class_data);
    _class_data._constructor = nullptr;
    CreateDerivedClassRegistrationFunction();
    _constructor = std::move(ctor);
}

// For a class "Shape" the script function is "__register_class_derived_from_Shape". The callback
// captures this template unowned, which works because the template holds the function object and
// drops it first on destruction.
void TClassTemplate::CreateDerivedClassRegistrationFunction() {
    _derived_class_registration_function = Make<TDerivedClassRegistrationFunctionTemplate>(
        _engine, u"__register_class_derived_from_" + _name,
        [this](Tv8Context* context, const String& baseName, const String& className,
               Tv8ClassConstructor* constructor, Tv8Object* dataClass) {
            RegisterDerived(context, baseName, className, constructor, dataClass);
        });
}

void TClassTemplate::RegisterDerived(Tv8Context* context, const String& baseName,
                                     const String& className, Tv8ClassConstructor* constructor,
                                     Tv8Object* dataClass) {
    // An empty base name, or one for which no class is found, makes this class the base.
    TClassTemplate* base = baseName.empty() ? nullptr : _engine->GetClass(baseName);
    TClassTemplate* added = AddSameNativeClass(className);
    if (!added) throw Exception(u"The class " + _name + u" cannot have script-derived classes");
    // The new template takes over this class's ids, so a class with id 12 gives its script-derived
    // classes 12 as well.
    added->_class_data._context_id = _class_data._context_id;
    added->_class_data._id = _class_data._id;
    added->_class_data._base = base ? &base->_class_data : &_class_data;
    added->_js_class_constructor = constructor;
    added->_js_class_dataClass = dataClass;
    // NewV8AndWrap passes this handle to v8_object_new, so objects wrapped through the new
    // template are created with the script class's constructor.
    added->_class_data._constructor = constructor ? constructor->Handle() : nullptr;
    // Called last, so that the callback receives a completely filled template.
    if (_engine->_register_java_class_callback)
        _engine->_register_java_class_callback(context, className, added);
}

// ---- TDerivedClassRegistrationFunctionTemplate --------------------------------------------------

TDerivedClassRegistrationFunctionTemplate::TDerivedClassRegistrationFunctionTemplate(
    Tv8Engine* engine, const String& name, TCallback callback)
    : TFunctionTemplate(engine, name, String()), _callback(std::move(callback)) {
    _func_data._func = &FunctionCallback;
    _func_data._args_count = 4;
    // The order is a contract with FunctionCallback, which reads base name, class name,
    // constructor and data object by these indexes and codes.
    _func_data._args_types[0] = V8_TYPE_STRING;
    _func_data._args_types[1] = V8_TYPE_STRING;
    _func_data._args_types[2] = V8_TYPE_CLASS_CONSTRUCTOR;
    _func_data._args_types[3] = V8_TYPE_OBJECT_EXTERNAL;
    _func_data._result_type = V8_TYPE_NONE;
    _func_data._result_type_template = nullptr;
    _v8_template = v8_function_template_new(engine->Isolate(), &_func_data);
    v8_global_add_function(engine->Isolate(), engine->GlobalTemplate(), _name.c_str(),
                           _v8_template);
}

void TDerivedClassRegistrationFunctionTemplate::FunctionCallback(Tv8CallbackInfo info,
                                                                 void* contextData, void* data) {
    auto* context = static_cast<Tv8Context*>(contextData);
    auto* self = static_cast<TDerivedClassRegistrationFunctionTemplate*>(data);
    // Failed argument reads and RegisterDerived's refusal both arrive as Exception and become
    // script errors, rather than unwinding through the library that made the call.
    try {
        TArg<String> baseName, className;
        TArg<Ref<Tv8ClassConstructor>> constructor;
        TArg<Ref<Tv8Object>> dataClass;
        const std::int32_t* types = self->_func_data._args_types;
        TArg<String>::function_argument(context, info, 0, baseName, types[0]);
        TArg<String>::function_argument(context, info, 1, className, types[1]);
        TArg<Ref<Tv8ClassConstructor>>::function_argument(context, info, 2, constructor, types[2]);
        TArg<Ref<Tv8Object>>::function_argument(context, info, 3, dataClass, types[3]);
        // The pointers are borrowed from the cells, which release their references when the try
        // block ends; a callee that keeps them longer needs its own.
        self->_callback(context, baseName._v, className._v, constructor._v.get(),
                        dataClass._v.get());
    } catch (const Exception& e) {
        context->ThrowException(V8_ERROR, e.Message(), false);
    }
}

}  // namespace qz
