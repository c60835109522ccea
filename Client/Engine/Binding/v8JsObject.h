// The native side of script values. Tv8ObjectHelper gives every script-visible native object its
// script object on first need and lets native code hold it strong, seal it and reach its
// members. The Tv8JsObject family wraps one engine handle to a value that lives in the script
// world; a variant carries such a wrapper under the custom codes 512 to 518, sharing it by
// counted reference.
//
// Everything here runs on the thread of the object's context, except the last release of a
// wrapper, which may come from any thread; nothing is locked.
// The member templates (Get, Set, Call, CallAsFunction, Resolve, TV8Array::Get) are defined in
// v8Arg.h with the value cells they use.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>

#include "Client/Engine/Binding/v8ClassTemplate.h"
#include "Client/Engine/Binding/v8TypeHelper.h"
#include "Client/Engine/Library/v8Handles.h"
#include "Common/Foundation/Core/V8Object.h"
#include "Common/Foundation/Core/WeakRef.h"

namespace qz {

class Tv8Context;
class Tv8Engine;

// Operations on any Tv8Object; none of them owns the object.
class Tv8ObjectHelper {
  public:
    // Creates the script object when there is none: the class template comes from the
    // engine's resolve callback or the nearest class of the object's ancestry that a template
    // serves, and is remembered in the object. Fails with an assertion when the object has no
    // context or no template serves its class.
    static void EnsureV8Object(Tv8Object* obj);
    // Whether the script object has a member function `name` (creates the script object).
    static bool FunctionExists(Tv8Object* obj, const String& name);
    // Counted strong holds: while above 0 the script object is not collected.
    static void MakeStrong(Tv8Object* obj);
    static void MakeWeak(Tv8Object* obj);
    // Seals the script object; nothing (and no script object made) when there is none.
    static void Seal(Tv8Object* obj);
    static Tv8Context* js_context(const Tv8Object* obj) { return obj->js_context(); }
    // The session on top of the context's engine stack; an empty handle without a context.
    static TSessionHandle js_session(const Tv8Object* obj);

    // Member read and write; a script error raises a plain Exception with the engine's text.
    // `type` is the value's code, the one of T unless given (a TDateTime crosses as a Date).
    template <class T>
    static T Get(Tv8Object* obj, const String& name,
                 std::int32_t type = TTypeHelper::GetV8Type<T>());
    template <class T>
    static void Set(Tv8Object* obj, const String& name, const T& v,
                    std::int32_t type = TTypeHelper::GetV8Type<T>());
    // Calls member function `name_` with the object as receiver and the arguments in order.
    template <class T, class A = Variant>
    static T Call(Tv8Object* obj, const String& name_, const std::vector<A>& a_ = {});
};

// The base of the native classes that scripts see: the script-object operations each of them
// offers, forwarded to Tv8ObjectHelper. Deriving from it instead of Tv8Object adds no state.
class Tv8BoundObject : public Tv8Object {
  public:
    using Tv8Object::Tv8Object;

    // The session of the object's context (an empty handle without a context).
    TSessionHandle js_session() const { return Tv8ObjectHelper::js_session(this); }
    // Whether the script object has a member function `name` (creates the script object).
    bool FunctionExists(const String& name) { return Tv8ObjectHelper::FunctionExists(this, name); }
    // A counted strong hold on the script object, and its release.
    void MakeStrong() { Tv8ObjectHelper::MakeStrong(this); }
    void MakeWeak() { Tv8ObjectHelper::MakeWeak(this); }
    // Seals the script object, when there is one.
    void Seal() { Tv8ObjectHelper::Seal(this); }
};

// A script value held by native code: one engine handle and its type code.
//
// The handle is released on the engine's thread: a last reference dropped on another thread (an
// asynchronous member's frame, a resolver kept by a pool task) queues the release to the main
// thread. A wrapper outliving its engine drops the handle without calling into the engine.
class Tv8JsObject : public Tv8BoundObject {
  public:
    // Takes over `handle` (released when the wrapper goes).
    Tv8JsObject(Tv8Context* context, Tv8Handle handle, std::int32_t type);
    ~Tv8JsObject() override;

    // A wrapper of the kind `type` names (302, 303, 305 to 308, 600); takes over `handle`.
    static Ref<Tv8JsObject> Create(Tv8Context* context, Tv8Handle handle, std::int32_t type);
    // A new empty script object of the context (type 302).
    static Ref<Tv8JsObject> New(Tv8Context* context);

    std::int32_t _v8_type;
    Tv8Handle Handle() const { return static_cast<Tv8Handle>(js_instance()); }
    // The custom variant code of the wrapper's kind (512 to 518).
    virtual TVarType VariantCode() const { return varJsObject; }
    // A variant of VariantCode() holding one counted reference to this wrapper.
    Variant AsVariant();

    // Registers the seven custom variant types (once; later calls find them registered).
    static void RegisterVariantTypes();
    // Forgets the handlers kept by the classes (the variant support keeps them registered).
    static void ClearVariantTypes();

    // The engine of the wrapper's context, or null once it has gone.
    Tv8Engine* LiveEngine() const { return _engine_alive.TryGet(); }
    template <class T>
    T Get(const String& name, std::int32_t type = TTypeHelper::GetV8Type<T>()) {
        return Tv8ObjectHelper::Get<T>(this, name, type);
    }
    template <class T>
    void Set(const String& name, const T& v, std::int32_t type = TTypeHelper::GetV8Type<T>()) {
        Tv8ObjectHelper::Set<T>(this, name, v, type);
    }

  protected:
    // Releases another handle the wrapper owns, by the same road as its own.
    void ReleaseOwned(Tv8Handle handle) const;

  private:
    TWeakRef<Tv8Engine> _engine_alive;  // the liveness token of the context's engine
    std::thread::id _engine_thread;     // where the handle must be released
};

class Tv8PromiseResolver;

// A script function: callable from native code, also through ICallable.
class Tv8Callable : public Tv8JsObject, public ICallable {
  public:
    // Takes an async resource where it is made (on the engine's thread while script hands the
    // function over): every call runs the function in it, as the engine host runs a callback in
    // the resource taken where it was registered, so it carries the stores of the code that
    // handed it over (v8_async_resource_new).
    Tv8Callable(Tv8Context* context, Tv8Handle handle, std::int32_t type);
    ~Tv8Callable() override;
    // Calls the function with `this_` (null: undefined) and up to five arguments in order, each
    // crossing as its own type.
    template <class T, class... A>
    T CallAsFunction(Tv8Object* this_, const A&... args);
    template <class T, class A>
    T CallAsFunctionArray(Tv8Object* this_, const std::vector<A>& args);

    // What became of a call from the event loop.
    enum class TLoopCall {
        returned,
        handled,   // the function threw and a script's own process listener took it
        uncaught,  // it threw and nothing of the script's took it: a failure no script handled
    };
    // Calls the function with `this_` (null: undefined) and `args` as the engine host calls its
    // own callbacks from its event loop (a timer's): the result is dropped, and an exception
    // escaping the function is an uncaught exception of the process, which the script's own
    // 'uncaughtException' listeners decide on as they do for the host's timers; what none takes
    // reaches the context's error callback and its pending calls as unhandled. For native code
    // that no script called (a tick, an event of the host). Raises a plain Exception, with no
    // report of its own, when the call cannot be made or the engine was terminated.
    TLoopCall CallFromLoop(Tv8Object* this_, const std::vector<Variant>& args = {});

    // What became of a call as a listener.
    enum class TListenerCall {
        returned,
        threw,     // it threw, and the exception took the road asked for
        handled,   // from the loop: it threw, and a script's own process listener took it
        uncaught,  // from the loop: it threw, and nothing of the script's took it
    };
    // Where a listener's exception goes.
    enum class TListenerThrow {
        // On to the script that called the native member firing the event, the very value, as
        // an emitter's listener's exception goes to the code that called `emit`. After `threw`
        // the member must return to the script at once, running no script code meanwhile (its
        // result is ignored).
        toCaller,
        // It rejects the promise of the resolver given, the very value, as a throw inside a
        // promise's executor does: for a member that answers with a promise.
        rejects,
        // No script fired the event: as an exception escaping a function the program calls
        // from its loop (CallFromLoop).
        fromLoop,
    };
    // Calls the function with `this_` (null: undefined) and `args` as an event emitter calls a
    // listener. `answer`, when given, receives the function's value (a promise as one
    // that fulfils with its value, or with undefined where it rejects); otherwise it is dropped.
    // Either way the value is left to the script: an async function's rejection is an unhandled
    // rejection by the host's rule unless script code handles it. Raises a plain
    // Exception when the call cannot be made or the engine was terminated.
    TListenerCall CallAsListener(Tv8Object* this_, TListenerThrow road, Variant* answer = nullptr,
                                 Tv8PromiseResolver* resolver = nullptr,
                                 const std::vector<Variant>& args = {});

    // ICallable: synchronous calls with the function itself as `this`; the result is
    // OLE-compatible (texts as OLE strings, script values as interface variants).
    using Tv8Object::Call;
    using Tv8Object::Call0;
    using Tv8Object::Call1;
    using Tv8Object::Call2;
    using Tv8Object::Call3;
    using Tv8Object::Call4;
    using Tv8Object::Call5;
    Variant Call(const TVariantArray& args) override;
    Variant Call0() override;
    Variant Call1(const Variant& a1) override;
    Variant Call2(const Variant& a1, const Variant& a2) override;
    Variant Call3(const Variant& a1, const Variant& a2, const Variant& a3) override;
    Variant Call4(const Variant& a1, const Variant& a2, const Variant& a3,
                  const Variant& a4) override;
    Variant Call5(const Variant& a1, const Variant& a2, const Variant& a3, const Variant& a4,
                  const Variant& a5) override;

    // Calls the function (`this` undefined) with the script value `argument` wraps (null:
    // undefined) and gives `sink` the text it answers as UTF-8, a piece at a time straight from
    // the engine's string, which is never copied whole (v8_function_call_write_text); `sink`
    // answers false to stop. False when the answer is no text (null or undefined). The script's
    // error, or the termination, is raised as a plain Exception with its text and reaches no
    // log.
    bool CallWritingText(Tv8JsObject* argument, const std::function<bool(std::string_view)>& sink);
    // The same for the text of a run's result: a string or a String object (told by the
    // engine's own checks, which run no script code) is its own text; anything else is what
    // this function answers for it (v8_result_write_text).
    bool WriteResultText(Tv8JsObject* argument, const std::function<bool(std::string_view)>& sink);

    // The async resource taken where the function was handed over, which every call of it runs
    // in (null: the library's rule); owned by the function.
    Tv8Handle AsyncResource() const { return _resource; }

  private:
    template <class T>
    T Invoke(Tv8Object* this_, Tv8Value* const* args, std::int32_t count);

    Tv8Handle _resource = nullptr;  // taken at the hand-over; null: the library's rule
};

class Tv8ClassConstructor : public Tv8Callable {
  public:
    using Tv8Callable::Tv8Callable;
    TVarType VariantCode() const override { return varConstructor; }
};

class Tv8Function : public Tv8Callable {
  public:
    using Tv8Callable::Tv8Callable;
    TVarType VariantCode() const override { return varFunction; }
};

class Tv8Promise : public Tv8JsObject {
  public:
    using Tv8JsObject::Tv8JsObject;
    TVarType VariantCode() const override { return varPromise; }
};

class Tv8PromiseResolver : public Tv8JsObject {
  public:
    using Tv8JsObject::Tv8JsObject;
    TVarType VariantCode() const override { return varPromiseResolver; }
    static Ref<Tv8PromiseResolver> New(Tv8Context* context);
    // A new wrapper of the resolver's promise on every call.
    Ref<Tv8Promise> GetPromise();
    template <class T>
    void Resolve(const T& value);
    void Reject(const String& message);
};

class Tv8ModuleNamespace : public Tv8JsObject {
  public:
    using Tv8JsObject::Tv8JsObject;
    TVarType VariantCode() const override { return varModuleNamespace; }
};

class TV8Array : public Tv8JsObject {
  public:
    using Tv8JsObject::Tv8JsObject;
    TVarType VariantCode() const override { return varArrayObject; }
    // A new script array of `length` elements carrying type code `type`.
    static Ref<TV8Array> New(Tv8Context* context, std::int32_t type, std::int32_t length);
    std::int32_t Count();
    template <class T>
    T Get(std::int32_t index);
};

// A script value inside a variant: the payload is the wrapper with one counted reference,
// shared by copies and released when the variant is cleared.
class Tv8CustomVariantType : public TCustomVariantType {
  public:
    explicit Tv8CustomVariantType(TVarType code) : _code(code) {}
    void* Copy(void* data) override;
    void Clear(void* data) noexcept override;
    // Script values have no text form: the runtime's cast error.
    String ToText(void* data) override;
    Ref<IInterface> CastToInterface(void* data) override;
    TVarType Code() const { return _code; }

  private:
    TVarType _code;
};

}  // namespace qz
