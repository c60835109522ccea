/*
 * Ties native objects to script objects, and script values to native wrappers. A native object
 * gets its script object on first need: a class template is looked up for it, a handle the engine
 * has already collected is given back first, and strong holds are counted in the object itself. In
 * the other direction a wrapper takes over an engine handle, travels in variants as a counted
 * reference, and forwards calls to the engine library, turning outcome codes into enums or
 * exceptions. Each wrapper remembers its engine's liveness token and thread when made, because its
 * last release may come later and from elsewhere.
 */
#include "Client/Engine/Binding/v8JsObject.h"

#include <mutex>
#include <thread>

#include "Client/Engine/Binding/v8Arg.h"
#include "Client/Engine/Binding/v8Context.h"
#include "Client/Engine/Binding/v8Engine.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Runtime/MainThread.h"

namespace qz {

// ---- Class templates of native objects ------------------------------------------------------

TClassTemplate* Tv8Context::GetClassTemplate(Tv8Object* object, TClassTemplate* defaultTemplate) {
    // The callback is asked before the class table, so its answer wins over a registered template;
    // a null answer falls through to the table.
    if (_engine->_resolve_java_class_template_callback)
        if (TClassTemplate* t = _engine->_resolve_java_class_template_callback(this, object))
            return t;
    // Walks from the object's own class towards its ancestors, so the nearest entry wins. With
    // entries only for a grandparent class, the first two lookups miss and the third answers; with
    // none at all the loop ends at the null Parent and the default is returned.
    for (const ClassInfo* c = object->ClassType(); c; c = c->Parent) {
        auto it = _engine->_classes_cache_c.find(c);
        if (it != _engine->_classes_cache_c.end()) return it->second;
    }
    return defaultTemplate;
}

namespace detail {

void RaiseLibraryError(char16_t* error) {
    // The text is copied before the library's buffer is given back, since the exception outlives
    // that buffer. A null error becomes an empty message.
    String text(error ? error : u"");
    v8_error_clear(error);
    throw Exception(text);
}

void InitCall(TCallContext& call, Tv8Context* context) {
    call.Init(IsolateOf(context), context->Handle(), false, nullptr, nullptr, nullptr);
}

// Every kind that Tv8JsObject::Create has a case for is listed here, along with the external,
// internal and interface objects. Codes not listed answer false, so a new wrapper kind needs its
// case in both switches.
bool IsObjectCode(std::int32_t code) {
    switch (code) {
        case V8_TYPE_OBJECT_EXTERNAL:
        case V8_TYPE_OBJECT_INTERNAL:
        case V8_TYPE_CLASS_CONSTRUCTOR:
        case V8_TYPE_INTERFACE:
        case V8_TYPE_PROMISE:
        case V8_TYPE_PROMISE_RESOLVER:
        case V8_TYPE_FUNCTION:
        case V8_TYPE_MODULE_NAMESPACE:
        case V8_TYPE_ARRAY:
            return true;
        default:
            return false;
    }
}

// Takes the file and line from the caller so that the assertion points at the place that needed
// the template, not at this helper.
[[noreturn]] void NotPublished(Tv8Object* obj, const char* file, int line) {
    AssertFailed(obj->ClassName() + u" class is not published to javascript environment.", file,
                 line);
}

// Answers null when there is nothing to give back: no handle, a handle still in use, or no context
// to reach the engine through. A caller must hold the answer in a local for as long as it uses
// `obj`, because it may be the last reference.
Ref<Tv8Object> DropCollectedWrapper(Tv8Object* obj) {
    auto handle = static_cast<Tv8Handle>(obj->js_instance());
    if (!handle || !v8_handle_gone(handle) || !obj->js_context()) return nullptr;
    // The script object was collected a moment ago and the engine has not given the native
    // object back yet: it is given back now (which clears its handle), so that a new script
    // object is made instead of the empty handle being used. The answer keeps the object alive
    // for the caller even when the script object held its last reference.
    Ref<Tv8Object> keep(obj);
    v8_object_give_back_collected(IsolateOf(obj->js_context()), handle);
    return keep;
}

// `tmpl` goes in as the fallback and comes out as the template chosen, or null just before the
// assertion. It stays untouched when the object already has a script object.
void WrapObject(Tv8Context* context, Tv8Object* obj, TClassTemplate*& tmpl) {
    const Ref<Tv8Object> keep = DropCollectedWrapper(obj);
    // Tested only after the collected handle was dropped, since until then a dead handle would
    // look like an existing script object and nothing new would be made.
    if (obj->js_instance()) return;
    tmpl = context->GetClassTemplate(obj, tmpl);
    if (!tmpl) NotPublished(obj, __FILE__, __LINE__);
    tmpl->NewV8AndWrap(context, obj, obj->IsStrong(), true);
}

}  // namespace detail

// ---- Tv8ObjectHelper ------------------------------------------------------------------------

void Tv8ObjectHelper::EnsureV8Object(Tv8Object* obj) {
    const Ref<Tv8Object> keep = detail::DropCollectedWrapper(obj);
    if (obj->js_instance()) return;
    Tv8Context* context = obj->js_context();
    if (!context)
        AssertFailed(obj->ClassName() +
                         u" instance does not have JS equivalent and no class template or js "
                         u"context, therefore js calls are not possible",
                     __FILE__, __LINE__);
    // The template remembered in the object is tried first, so the callback and the class walk run
    // only while none is stored. Null is passed as the default, which makes a null answer mean
    // that no template serves the class.
    auto* tmpl = static_cast<TClassTemplate*>(obj->js_class_template());
    if (!tmpl) {
        tmpl = context->GetClassTemplate(obj, nullptr);
        obj->js_class_template(tmpl);
    }
    if (!tmpl) detail::NotPublished(obj, __FILE__, __LINE__);
    // Holds counted while there was no script object made no engine call, so the counter is
    // consulted here and the new script object starts out strong when it is above 0.
    tmpl->NewV8AndWrap(context, obj, obj->js_strong_counter() > 0, true);
}

bool Tv8ObjectHelper::FunctionExists(Tv8Object* obj, const String& name) {
    // Read as a variant: a member that is there but no function answers false instead of
    // failing the read as a function would.
    const Variant member = Get<Variant>(obj, name);
    return TTypeHelper::VariantIsObject<Tv8Callable>(member);
}

void Tv8ObjectHelper::MakeStrong(Tv8Object* obj) {
    // Only the step from 0 to 1 reaches the engine; further holds just count. Two MakeStrong calls
    // take the counter to 2 with one engine call, and of the two matching MakeWeak calls only the
    // second, from 1 to 0, makes the handle weak again.
    if (obj->js_strong_counter() == 0 && obj->js_instance()) {
        Tv8Context* context = obj->js_context();
        v8_object_make_weak(detail::IsolateOf(context), context->Handle(),
                            static_cast<Tv8Handle>(obj->js_instance()), false);
    }
    obj->js_strong_counter(obj->js_strong_counter() + 1);
}

void Tv8ObjectHelper::MakeWeak(Tv8Object* obj) {
    // A release without a matching hold is ignored, so the counter does not fall below 0 here and
    // a later MakeStrong still sees the step from 0 to 1.
    if (obj->js_strong_counter() <= 0) return;
    obj->js_strong_counter(obj->js_strong_counter() - 1);
    if (obj->js_strong_counter() == 0 && obj->js_instance()) {
        Tv8Context* context = obj->js_context();
        v8_object_make_weak(detail::IsolateOf(context), context->Handle(),
                            static_cast<Tv8Handle>(obj->js_instance()), true);
    }
}

void Tv8ObjectHelper::Seal(Tv8Object* obj) {
    if (!obj->js_instance()) return;
    Tv8Context* context = obj->js_context();
    v8_object_seal(detail::IsolateOf(context), context->Handle(),
                   static_cast<Tv8Handle>(obj->js_instance()));
}

TSessionHandle Tv8ObjectHelper::js_session(const Tv8Object* obj) {
    Tv8Context* context = obj->js_context();
    return context ? context->Session() : TSessionHandle();
}

// ---- The wrappers -----------------------------------------------------------------------------

namespace {

// The handlers each wrapper class keeps once the types are registered.
Tv8CustomVariantType* _VariantType[varArrayObject - varJsObject + 1] = {};
// Set by the first wrapper whose constructor completes the registration. If registering throws,
// the flag stays unset and the next constructor tries again.
std::once_flag registerOnce;

}  // namespace

void Tv8JsObject::RegisterVariantTypes() {
    for (TVarType code = varJsObject; code <= varArrayObject; ++code) {
        // The cast gives null both when no handler is registered for the code and when the handler
        // is of another class; either way a new one is registered. A handler found from an earlier
        // call is reused, so repeated calls register nothing twice.
        auto* found = dynamic_cast<Tv8CustomVariantType*>(FindCustomVariantType(code));
        if (!found) {
            auto made = std::make_unique<Tv8CustomVariantType>(code);
            // The plain pointer is taken before ownership moves to the registry, as `made` is
            // empty afterwards.
            found = made.get();
            RegisterCustomVariantType(code, std::move(made));
        }
        // The table is indexed by distance from the first code: 512 goes to slot 0 and 518 to slot
        // 6.
        _VariantType[code - varJsObject] = found;
    }
}

void Tv8JsObject::ClearVariantTypes() {
    // The table does not own the handlers, so dropping the pointers destroys nothing.
    for (auto& t : _VariantType) t = nullptr;
}

Tv8JsObject::Tv8JsObject(Tv8Context* context, Tv8Handle handle, std::int32_t type)
    : Tv8BoundObject(context, handle), _v8_type(type) {
    // Token and thread are copied now because the destructor may run on another thread or after
    // the engine has gone, when the context can no longer be asked.
    if (Tv8Engine* engine = context ? context->Engine() : nullptr) {
        _engine_alive = engine->Liveness();
        _engine_thread = engine->Thread();
    }
    std::call_once(registerOnce, RegisterVariantTypes);
}

Tv8Callable::Tv8Callable(Tv8Context* context, Tv8Handle handle, std::int32_t type)
    : Tv8JsObject(context, handle, type) {
    Tv8Engine* engine = context ? context->Engine() : nullptr;
    // Making the resource calls into the isolate, so it happens only on the engine's own thread. A
    // function wrapped elsewhere keeps a null resource.
    if (engine && engine->Thread() == std::this_thread::get_id())
        _resource = v8_async_resource_new(engine->Isolate(), context->Handle());
}

Tv8Callable::~Tv8Callable() {
    // This runs before the base destructor, so the liveness token and thread that ReleaseOwned
    // reads still exist. The resource is therefore released ahead of the function's own handle.
    if (_resource) ReleaseOwned(_resource);
}

namespace {

// Releases a wrapper's handle: on the engine's thread at once; from another thread through the
// main-thread queue (the engine's thread), since the engine's handles may only be touched there;
// once the engine is gone, without any call into it.
void ReleaseHandle(const TWeakRef<Tv8Engine>& engine, std::thread::id engineThread,
                   Tv8Handle handle, std::int32_t type, bool queued) {
    Tv8Value cell;
    cell._v8VType = type;
    cell._v8Data = handle;
    // Checked before the thread, since with the engine gone no thread may call into it.
    if (!engine.TryGet()) return v8_value_forget(&cell);
    if (std::this_thread::get_id() == engineThread) return v8_value_clear(&cell);
    // An engine on a thread that is not the main thread cannot be reached through the queue:
    // its handle is dropped as if the engine had gone.
    if (queued) return v8_value_forget(&cell);
    // Everything is captured by value because the wrapper is being destroyed and will not exist
    // when the task runs. The task checks the engine again, as it may go while the task waits.
    // Passing true for `queued` ends the chain after one hop: a handle dropped on a pool thread is
    // queued once, then either cleared on the engine's thread or forgotten.
    Queue([engine, engineThread, handle, type] {
        ReleaseHandle(engine, engineThread, handle, type, true);
    });
}

}  // namespace

void Tv8JsObject::ReleaseOwned(Tv8Handle handle) const {
    // The handle is released under the plain object code, since `_v8_type` describes only the
    // wrapper's own handle.
    ReleaseHandle(_engine_alive, _engine_thread, handle, V8_TYPE_OBJECT_INTERNAL, false);
}

Tv8JsObject::~Tv8JsObject() {
    if (void* handle = js_instance()) {
        // The field is emptied before the handle is given away, so the object never shows a handle
        // that is already released. Tv8Object::Handle needs its qualifier because the Handle()
        // method of this class hides the name.
        js_instance(Tv8Object::Handle(nullptr));
        ReleaseHandle(_engine_alive, _engine_thread, static_cast<Tv8Handle>(handle), _v8_type,
                      false);
    }
}

Ref<Tv8JsObject> Tv8JsObject::Create(Tv8Context* context, Tv8Handle handle, std::int32_t type) {
    switch (type) {
        case V8_TYPE_CLASS_CONSTRUCTOR:
            return Make<Tv8ClassConstructor>(context, handle, type);
        case V8_TYPE_PROMISE:
            return Make<Tv8Promise>(context, handle, type);
        case V8_TYPE_PROMISE_RESOLVER:
            return Make<Tv8PromiseResolver>(context, handle, type);
        case V8_TYPE_FUNCTION:
            return Make<Tv8Function>(context, handle, type);
        case V8_TYPE_MODULE_NAMESPACE:
            return Make<Tv8ModuleNamespace>(context, handle, type);
        case V8_TYPE_ARRAY:
            return Make<TV8Array>(context, handle, type);
        // Plain objects and codes without a case of their own get the base wrapper, which still
        // records the code it was given.
        default:
            return Make<Tv8JsObject>(context, handle, type);
    }
}

Ref<Tv8JsObject> Tv8JsObject::New(Tv8Context* context) {
    Tv8Handle h = v8_object_new(detail::IsolateOf(context), context->Handle(), nullptr, nullptr,
                                nullptr, nullptr, 0);
    return Make<Tv8JsObject>(context, h, V8_TYPE_OBJECT_INTERNAL);
}

Variant Tv8JsObject::AsVariant() {
    // The variant's payload owns one reference, which Tv8CustomVariantType::Clear releases later,
    // so it is counted before the variant exists. If building the variant throws, nothing else
    // would release it, hence the catch. The payload has to be exactly a Tv8JsObject pointer,
    // because the handler casts the untyped pointer back to that type.
    _AddRef();
    try {
        return Variant::FromCustom(VariantCode(), static_cast<Tv8JsObject*>(this));
    } catch (...) {
        _Release();
        throw;
    }
}

// ---- Tv8Callable --------------------------------------------------------------------------

namespace {

// The runtime's rule for results handed to OLE-minded callers.
Variant OleCompatible(const Variant& v) {
    // Arrays are returned whole before the type switch; their elements are not converted.
    if (v.IsArray()) return v;
    switch (v.BaseType()) {
        case varString:
        case varUString:
            return Variant::FromOleStr(v.AsString());
        case varShortInt:
        case varByte:
        case varWord:
            return Variant(v.AsInt32());
        // An unsigned value is narrowed only where it fits: 2147483647 becomes a 32-bit integer,
        // while 2147483648 would turn negative and is returned as it came.
        case varLongWord: {
            const std::int64_t n = v.AsInt64();
            if (n <= INT32_MAX) return Variant(static_cast<std::int32_t>(n));
            return v;
        }
        default:
            // Script wrappers leave as interface variants, for callers that know nothing of the
            // custom codes.
            if (v.IsCustom()) return v.ChangeType(varUnknown);
            return v;
    }
}

}  // namespace

Variant Tv8Callable::Call(const TVariantArray& args) {
    // Call0 to Call5 all pack their arguments and come through here, so the result conversion is
    // applied in one place.
    return OleCompatible(CallAsFunctionArray<Variant, Variant>(this, args));
}
Variant Tv8Callable::Call0() {
    return Call(TVariantArray{});
}
Variant Tv8Callable::Call1(const Variant& a1) {
    return Call(TVariantArray{a1});
}
Variant Tv8Callable::Call2(const Variant& a1, const Variant& a2) {
    return Call(TVariantArray{a1, a2});
}
Variant Tv8Callable::Call3(const Variant& a1, const Variant& a2, const Variant& a3) {
    return Call(TVariantArray{a1, a2, a3});
}
Variant Tv8Callable::Call4(const Variant& a1, const Variant& a2, const Variant& a3,
                           const Variant& a4) {
    return Call(TVariantArray{a1, a2, a3, a4});
}
Variant Tv8Callable::Call5(const Variant& a1, const Variant& a2, const Variant& a3,
                           const Variant& a4, const Variant& a5) {
    return Call(TVariantArray{a1, a2, a3, a4, a5});
}

Tv8Callable::TListenerCall Tv8Callable::CallAsListener(Tv8Object* this_, TListenerThrow road,
                                                       Variant* answer,
                                                       Tv8PromiseResolver* resolver,
                                                       const std::vector<Variant>& args) {
    Tv8Context* context = js_context();
    // The receiver's script object must exist before its handle is read for the call below; a null
    // handle there would make `this` undefined.
    if (this_) Tv8ObjectHelper::EnsureV8Object(this_);
    // Checked before anything crosses to the engine, so the function has not run when this is
    // raised.
    if (road == TListenerThrow::rejects && !resolver)
        throw Exception(u"A listener whose exception rejects a promise needs its resolver");
    TArgCells<Variant> cells(context, args);
    TArg<Variant> result;
    // The cell is set up only when an answer is wanted; otherwise the library is given null and
    // the function's value is dropped.
    if (answer) result.init(context, TTypeHelper::GetV8Type<Variant>(), true);
    TCallContext call;
    detail::InitCall(call, context);
    call._resource = _resource;
    const std::int32_t how = road == TListenerThrow::toCaller  ? V8_LISTENER_THROW_TO_CALLER
                             : road == TListenerThrow::rejects ? V8_LISTENER_THROW_REJECTS
                                                               : V8_LISTENER_THROW_FROM_LOOP;
    const std::int32_t outcome = v8_function_call_as_listener(
        &call, this_ ? static_cast<Tv8Handle>(this_->js_instance()) : nullptr, Handle(),
        answer ? &result : nullptr, cells.Count(), cells.Data(), how,
        resolver ? resolver->Handle() : nullptr);
    switch (outcome) {
        case V8_LISTENER_CALL_RETURNED:
            // `answer` is written only on this outcome. After threw, handled or uncaught it keeps
            // what the caller had in it.
            if (answer) {
                result.get(context);
                *answer = std::move(result._v);
            }
            return TListenerCall::returned;
        case V8_LISTENER_CALL_THREW:
            return TListenerCall::threw;
        case V8_LISTENER_CALL_HANDLED:
            return TListenerCall::handled;
        case V8_LISTENER_CALL_UNCAUGHT:
            return TListenerCall::uncaught;
        default:
            // Any other outcome means that the call failed. CheckError raises the library's own
            // error if it recorded one, and the general message below covers the case where it did
            // not.
            call.CheckError();
            throw Exception(u"The script function could not be called");
    }
}

Tv8Callable::TLoopCall Tv8Callable::CallFromLoop(Tv8Object* this_,
                                                 const std::vector<Variant>& args) {
    Tv8Context* context = js_context();
    // Prepared as in CallAsListener, but with no result cell, road or resolver: the caller learns
    // only which of the three outcomes occurred.
    if (this_) Tv8ObjectHelper::EnsureV8Object(this_);
    TArgCells<Variant> cells(context, args);
    TCallContext call;
    detail::InitCall(call, context);
    call._resource = _resource;
    const std::int32_t outcome = v8_function_call_from_loop(
        &call, this_ ? static_cast<Tv8Handle>(this_->js_instance()) : nullptr, Handle(),
        cells.Count(), cells.Data());
    switch (outcome) {
        case V8_LOOP_CALL_RETURNED:
            return TLoopCall::returned;
        case V8_LOOP_CALL_HANDLED:
            return TLoopCall::handled;
        case V8_LOOP_CALL_UNCAUGHT:
            return TLoopCall::uncaught;
        default:
            call.CheckError();
            throw Exception(u"The script function could not be called");
    }
}

// ---- Promise resolvers and arrays -------------------------------------------------------------

Ref<Tv8PromiseResolver> Tv8PromiseResolver::New(Tv8Context* context) {
    Tv8Handle h = v8_promise_resolver_new(detail::IsolateOf(context), context->Handle());
    return Make<Tv8PromiseResolver>(context, h, V8_TYPE_PROMISE_RESOLVER);
}

Ref<Tv8Promise> Tv8PromiseResolver::GetPromise() {
    Tv8Context* context = js_context();
    Tv8Handle h = v8_promise_resolver_get(detail::IsolateOf(context), context->Handle(), Handle());
    return Make<Tv8Promise>(context, h, V8_TYPE_PROMISE);
}

void Tv8PromiseResolver::Reject(const String& message) {
    Tv8Context* context = js_context();
    // An error from the library is given back without being raised, so the caller is not told when
    // the rejection failed.
    if (char16_t* e = v8_promise_reject(detail::IsolateOf(context), context->Handle(), Handle(),
                                        message.c_str(), false))
        v8_error_clear(e);
}

Ref<TV8Array> TV8Array::New(Tv8Context* context, std::int32_t type, std::int32_t length) {
    Tv8Handle h = v8_array_new(detail::IsolateOf(context), context->Handle(), length);
    return Make<TV8Array>(context, h, type);
}

std::int32_t TV8Array::Count() {
    Tv8Context* context = js_context();
    // Asked of the engine on each call and not cached, so a length changed by script is seen.
    return v8_array_length(detail::IsolateOf(context), context->Handle(), Handle());
}

namespace {

using TWriteText = char16_t* (*)(Tv8Isolate, Tv8ContextHandle, Tv8Handle, Tv8Handle, Tv8Utf8Sink,
                                 void*, bool*);

// Through `write`, the text of `function` (of `context`, while its engine `live`) for `argument`.
bool WriteText(TWriteText write, Tv8Context* context, bool live, Tv8Handle function,
               Tv8JsObject* argument, const std::function<bool(std::string_view)>& sink) {
    // Comes before the context is touched in any way, since a wrapper may outlive its engine. The
    // callers work out `live` from the liveness token.
    if (!context || !live) throw Exception(u"The script function is gone: its context was freed.");
    bool answered = false;
    char16_t* error = write(
        detail::IsolateOf(context), context->Handle(), function,
        argument ? argument->Handle() : nullptr,
        [](void* data, const char* bytes, std::size_t count) {
            // The lambda captures nothing, so that it can convert to the library's plain function
            // pointer; the sink travels through `data`. The const_cast at the call only fits the
            // untyped parameter, and the sink is cast back to const here. Its false answer is
            // passed on to stop the writing.
            return (*static_cast<const std::function<bool(std::string_view)>*>(data))(
                std::string_view(bytes, count));
        },
        const_cast<std::function<bool(std::string_view)>*>(&sink), &answered);
    // RaiseLibraryError throws, so `answered` is returned only for a call without an error. Pieces
    // may already have reached the sink by then.
    if (error) detail::RaiseLibraryError(error);
    return answered;
}

}  // namespace

bool Tv8Callable::CallWritingText(Tv8JsObject* argument,
                                  const std::function<bool(std::string_view)>& sink) {
    // Differs from WriteResultText only in the library function handed to WriteText, so the
    // liveness check and error handling are the same for both.
    return WriteText(v8_function_call_write_text, js_context(), LiveEngine() != nullptr, Handle(),
                     argument, sink);
}

bool Tv8Callable::WriteResultText(Tv8JsObject* argument,
                                  const std::function<bool(std::string_view)>& sink) {
    return WriteText(v8_result_write_text, js_context(), LiveEngine() != nullptr, Handle(),
                     argument, sink);
}

// ---- Tv8CustomVariantType ----------------------------------------------------------------

void* Tv8CustomVariantType::Copy(void* data) {
    if (data) static_cast<Tv8JsObject*>(data)->_AddRef();
    return data;  // copies share the wrapper
}

void Tv8CustomVariantType::Clear(void* data) noexcept {
    // This may drop the last reference and so run the wrapper's destructor on whichever thread
    // clears the variant; ReleaseHandle then sends the handle to the right thread.
    if (data) static_cast<Tv8JsObject*>(data)->_Release();
}

String Tv8CustomVariantType::ToText(void*) {
    throw EVariantError(u"Invalid variant type conversion");
}

Ref<IInterface> Tv8CustomVariantType::CastToInterface(void* data) {
    // Goes through the exact payload type first: the step up to the interface base may shift the
    // address, which a direct cast from the untyped pointer would miss.
    auto* w = static_cast<Tv8JsObject*>(data);
    return Ref<IInterface>(static_cast<IBaseInterface*>(w));
}

}  // namespace qz
