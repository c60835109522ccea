// Base of every object scripts can see. It carries the handles that tie the native object to
// its script-side wrapper, and forwards IInvokable calls to the two hooks the script engine
// binding installs when it wraps the object. Handles and hooks are used on the thread that runs
// the script context only; they are not locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/Variant.h"
#include "Common/Foundation/Core/WeakRef.h"

namespace qz {

class Tv8Object;

// Arguments of a script call; the highest index is size() - 1 (-1 for no arguments).
using TVariantArray = std::vector<Variant>;

// Calls members of a script-side object by name; every result is a variant value.
class IInvokable : public virtual IInterface {
  public:
    virtual Variant Get(StringView name) = 0;
    virtual Variant Call(StringView name, const TVariantArray& args) = 0;
    virtual Variant Call0(StringView name) = 0;
    virtual Variant Call1(StringView name, const Variant& a1) = 0;
    virtual Variant Call2(StringView name, const Variant& a1, const Variant& a2) = 0;
    virtual Variant Call3(StringView name, const Variant& a1, const Variant& a2,
                          const Variant& a3) = 0;
    virtual Variant Call4(StringView name, const Variant& a1, const Variant& a2, const Variant& a3,
                          const Variant& a4) = 0;
    virtual Variant Call5(StringView name, const Variant& a1, const Variant& a2, const Variant& a3,
                          const Variant& a4, const Variant& a5) = 0;
};

// A script function object itself; implemented by the script engine binding.
class ICallable : public virtual IInterface {
  public:
    virtual Variant Call(const TVariantArray& args) = 0;
    virtual Variant Call0() = 0;
    virtual Variant Call1(const Variant& a1) = 0;
    virtual Variant Call2(const Variant& a1, const Variant& a2) = 0;
    virtual Variant Call3(const Variant& a1, const Variant& a2, const Variant& a3) = 0;
    virtual Variant Call4(const Variant& a1, const Variant& a2, const Variant& a3,
                          const Variant& a4) = 0;
    virtual Variant Call5(const Variant& a1, const Variant& a2, const Variant& a3,
                          const Variant& a4, const Variant& a5) = 0;
};

// Hook that reads the script member `name` of obj's wrapper.
class Tv8InvokeGetProc : public TInterfacedObject {
  public:
    using Fn = std::function<Variant(Tv8Object* obj, const String& name)>;
    explicit Tv8InvokeGetProc(Fn fn) : fn_(std::move(fn)) {}
    Variant Invoke(Tv8Object* obj, const String& name) const { return fn_(obj, name); }

  private:
    Fn fn_;
};

// Hook that calls the script member `name` of obj's wrapper with args.
class Tv8InvokeCallProc : public TInterfacedObject {
  public:
    using Fn =
        std::function<Variant(Tv8Object* obj, const String& name, const TVariantArray& args)>;
    explicit Tv8InvokeCallProc(Fn fn) : fn_(std::move(fn)) {}
    Variant Invoke(Tv8Object* obj, const String& name, const TVariantArray& args) const {
        return fn_(obj, name, args);
    }

  private:
    Fn fn_;
};

class Tv8Object : public TInterfacedObject, public IInvokable {
  public:
    // Opaque handles of the script engine binding (its wrapper object and class template).
    using Handle = void*;

    // Context, wrapper and class template null, strong counter 0, no hooks.
    Tv8Object() = default;
    // Context and wrapper given; neither is owned.
    Tv8Object(Tv8Context* jsContext, Handle jsInstance)
        : _js_context(jsContext), _js_instance(jsInstance) {}
    // The context of the session (an empty or closed handle: no context).
    explicit Tv8Object(const TSessionHandle& session) : _js_context(ContextOfSession(session)) {}

    Tv8Context* js_context() const { return _js_context; }
    void js_context(Tv8Context* context) { _js_context = context; }
    Handle js_instance() const { return _js_instance; }
    void js_instance(Handle instance) { _js_instance = instance; }
    // The wrapper handle of obj; null for a null obj.
    static Handle js_instance(const Tv8Object* obj) { return obj ? obj->_js_instance : nullptr; }
    // Where the binding may store the wrapper handle in place.
    Handle* js_instance_ptr() { return &_js_instance; }
    Handle js_class_template() const { return _js_class_template; }
    void js_class_template(Handle classTemplate) { _js_class_template = classTemplate; }
    std::int32_t js_strong_counter() const { return _js_strong_counter; }
    // The binding keeps the count of strong holds; above 0 the wrapper keeps this object alive.
    void js_strong_counter(std::int32_t count) { _js_strong_counter = count; }
    bool IsStrong() const { return _js_strong_counter > 0; }
    // Replace the stored hooks (null clears).
    void js_invoke_get(Ref<Tv8InvokeGetProc> hook) { _js_invoke_get = std::move(hook); }
    void js_invoke_call(Ref<Tv8InvokeCallProc> hook) { _js_invoke_call = std::move(hook); }

    using TInterfacedObject::AsVariant;

    // A reference that does not keep this object alive and answers null once it is destroyed;
    // for back links to an owner that may go first (a command's owner, a view's parent). Made
    // on first ask; main thread only.
    TWeakRef<Tv8Object> WeakSelf() {
        if (!_weak_self) _weak_self = std::make_unique<TWeakTarget<Tv8Object>>(this);
        return _weak_self->Weak();
    }

    // IInvokable. Without the hook installed (no wrapper) each raises Exception "Object of
    // class %s do not support IInvokable interface calls".
    Variant Get(StringView name) override;
    Variant Call(StringView name, const TVariantArray& args) override;
    Variant Call0(StringView name) override;
    Variant Call1(StringView name, const Variant& a1) override;
    Variant Call2(StringView name, const Variant& a1, const Variant& a2) override;
    Variant Call3(StringView name, const Variant& a1, const Variant& a2,
                  const Variant& a3) override;
    Variant Call4(StringView name, const Variant& a1, const Variant& a2, const Variant& a3,
                  const Variant& a4) override;
    Variant Call5(StringView name, const Variant& a1, const Variant& a2, const Variant& a3,
                  const Variant& a4, const Variant& a5) override;

  private:
    [[noreturn]] void NotInvokable() const;
    static Tv8Context* ContextOfSession(const TSessionHandle& session) {
        TSessionBase* s = session.TryGet();
        return s ? s->_js_context : nullptr;
    }

    Tv8Context* _js_context = nullptr;  // not owned
    Handle _js_instance = nullptr;
    Handle _js_class_template = nullptr;  // not owned
    std::int32_t _js_strong_counter = 0;
    Ref<Tv8InvokeGetProc> _js_invoke_get;
    Ref<Tv8InvokeCallProc> _js_invoke_call;
    std::unique_ptr<TWeakTarget<Tv8Object>> _weak_self;  // cleared when this object goes
};

}  // namespace qz
