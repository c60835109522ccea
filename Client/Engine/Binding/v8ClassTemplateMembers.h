// The member families behind the class builder (v8ClassTemplateT.h): the templates of
// methods, static methods, global functions, constructors and the four kinds of property, the
// argument cells and call frame of one call, and the entry points that the engine library calls.
// Class authors read the builder; this header is its machinery.
//
// Every entry point starts the same way (detail::Enter): the calling context and the member's
// template come from the library's data, the receiver is taken as a T (a script Error when it
// wraps none), and a native Exception raised by the member becomes a script Error with its
// message, not reported. Everything here runs on the engine's thread, the main thread, except the
// native function of an asynchronous member, which runs on the task pool.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Client/Engine/Binding/Async.h"
#include "Client/Engine/Binding/v8Arg.h"
#include "Client/Engine/Binding/v8ClassTemplate.h"
#include "Client/Engine/Binding/v8Context.h"
#include "Client/Engine/Binding/v8Engine.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Runtime/MainThread.h"

namespace qz {

// The rest of a script call's arguments, as the last parameter of a native function.
template <class E>
struct TOpenArray {
    std::vector<E> items;
    std::size_t size() const { return items.size(); }
    // The highest index; -1 when empty.
    std::int32_t High() const { return static_cast<std::int32_t>(items.size()) - 1; }
    const E& operator[](std::size_t i) const { return items[i]; }
    auto begin() const { return items.begin(); }
    auto end() const { return items.end(); }
};

namespace detail {

template <class A>
struct ArgCell {
    static constexpr bool kTail = false;
    using Elem = A;
    using Type = TArg<A>;
};
template <class E>
struct ArgCell<TOpenArray<E>> {
    static constexpr bool kTail = true;
    using Elem = E;
    struct Type {
        std::unique_ptr<TArg<E>[]> cells;
        TOpenArray<E> _v;
        void _op_Finalize() {
            cells.reset();
            _v.items.clear();
        }
    };
};

template <class... A>
struct LastIsTail : std::false_type {};
template <class A>
struct LastIsTail<A> : std::bool_constant<ArgCell<A>::kTail> {};
template <class A, class B, class... Rest>
struct LastIsTail<A, B, Rest...> : LastIsTail<B, Rest...> {};

// The argument cells of one call, read in script order.
template <class... A>
struct TArgs {
    static constexpr std::int32_t kCount = static_cast<std::int32_t>(sizeof...(A));
    static constexpr bool kTail = LastIsTail<A...>::value;
    static constexpr std::int32_t kFixed = kTail ? kCount - 1 : kCount;
    static_assert(kCount <= 10, "the engine records hold ten argument types");

    std::tuple<typename ArgCell<A>::Type...> cells;

    // The record's argument count (-1 with a tail) and type codes (the tail's element last).
    static void Describe(std::int32_t& count, std::int32_t* types) {
        count = kTail ? -1 : kCount;
        std::int32_t i = 0;
        ((types[i++] = TTypeHelper::GetV8Type<typename ArgCell<A>::Elem>()), ...);
        (void)i;
        (void)types;
    }

    // Reads the script's arguments. Without a tail each fixed argument is read whether passed
    // or not (undefined converts like any undefined); with a tail nothing is read when none was
    // passed, and fewer than the fixed ones is a "Range check error".
    void Read(Tv8Context* context, Tv8CallbackInfo info, const std::int32_t* types) {
        std::int32_t count = 0;
        if constexpr (kTail) {
            count = v8_function_argument_count(info);
            if (count <= 0) return;
            if (count - kFixed < 0) throw Exception(u"Range check error");
        }
        ReadAll(context, info, types, count, std::index_sequence_for<A...>{});
    }

    // Calls `f` with `pre...` followed by the converted arguments.
    template <class F, class... Pre>
    decltype(auto) Apply(F& f, Pre... pre) {
        return std::apply([&](auto&... c) -> decltype(auto) { return f(pre..., c._v...); }, cells);
    }

    void Clear() {
        std::apply([](auto&... c) { (c._op_Finalize(), ...); }, cells);
    }

    // The first argument when it is a text (the path of a file member, the program of an
    // execAsync), which names the call in the log and in a failure's text; else empty.
    String FirstText() const {
        if constexpr (sizeof...(A) > 0) {
            using First = std::decay_t<std::tuple_element_t<0, std::tuple<A...>>>;
            if constexpr (std::is_same_v<First, String>) return String(std::get<0>(cells)._v);
        }
        return String();
    }

  private:
    template <std::size_t... I>
    void ReadAll(Tv8Context* context, Tv8CallbackInfo info, const std::int32_t* types,
                 std::int32_t count, std::index_sequence<I...>) {
        (ReadOne<I>(context, info, types, count), ...);
        (void)context, (void)info, (void)types, (void)count;
    }

    template <std::size_t I>
    void ReadOne(Tv8Context* context, Tv8CallbackInfo info, const std::int32_t* types,
                 std::int32_t count) {
        using A_ = std::tuple_element_t<I, std::tuple<A...>>;
        auto& cell = std::get<I>(cells);
        if constexpr (ArgCell<A_>::kTail) {
            using E = typename ArgCell<A_>::Elem;
            const std::int32_t n = count - kFixed;
            cell.cells = std::make_unique<TArg<E>[]>(static_cast<std::size_t>(n));
            cell._v.items.clear();
            for (std::int32_t i = 0; i < n; ++i) {
                TArg<E>::function_argument(context, info, kFixed + i, cell.cells[i], types[kFixed]);
                cell._v.items.push_back(cell.cells[i]._v);
            }
        } else {
            TArg<A_>::function_argument(context, info, static_cast<std::int32_t>(I), cell,
                                        types[I]);
        }
    }
};

template <class T, class = void>
struct HasClassInfo : std::false_type {};
template <class T>
struct HasClassInfo<T, std::void_t<decltype(T::StaticClassInfo())>> : std::true_type {};

// The template registered for the native class a value type names, or null.
template <class V>
TClassTemplate* TemplateOfType(Tv8Engine* engine) {
    if constexpr (!std::is_void_v<V>) {
        using P = typename Pointee<V>::Type;
        if constexpr (!std::is_void_v<P> && HasClassInfo<P>::value)
            return engine->GetClassByImplName(P::StaticClassInfo().Name);
    }
    (void)engine;
    return nullptr;
}

// The result cell of a call.
template <class R>
struct TMemberResult {
    TArg<R> cell;
    R value{};
    // Converts `v` with the record's result type; the template the writer chooses for an
    // object stays in the record.
    void Set(Tv8Context* context, Tv8FunctionData& data, R v) {
        auto* tmpl = static_cast<TClassTemplate*>(data._result_type_template);
        cell.set(context, data._result_type, tmpl, std::move(v));
        data._result_type_template = tmpl;
    }
    Tv8Value* Cell() { return &cell; }
    void Clear() {
        cell._op_Finalize();
        value = R{};
    }
};
// A variant result handed over by reference is read where the member keeps it, not copied: the
// member answers a value its receiver holds, which stays unchanged until the call has returned.
// An asynchronous call keeps its own copy.
template <>
struct TMemberResult<const Variant&> {
    TArg<Variant> cell;
    Variant value;
    void Set(Tv8Context* context, Tv8FunctionData& data, const Variant& v) {
        auto* tmpl = static_cast<TClassTemplate*>(data._result_type_template);
        cell.borrow(context, data._result_type, tmpl, v);
        data._result_type_template = tmpl;
    }
    Tv8Value* Cell() { return &cell; }
    void Clear() {
        cell._op_Finalize();
        value.Clear();
    }
};
template <>
struct TMemberResult<void> {
    Tv8Value cell;  // V8_TYPE_NONE: undefined
    Tv8Value* Cell() { return &cell; }
    void Clear() {}
};

// Frees an error text whose content nobody needs.
inline void DropError(char16_t* error) {
    if (error) v8_error_clear(error);
}

// The state of one call of a class member, shared with the task of an asynchronous one.
template <class R, class... A>
class TCallFrame : public TInterfacedObject {
  public:
    TArgs<A...> a_;
    TMemberResult<R> r_;
    Tv8Context* ctx_ = nullptr;
    Tv8FunctionData* data_ = nullptr;
    Tv8Handle promise = nullptr;
    Ref<TInterfacedObject> obj_;  // the receiver, kept while the work runs
    // The call among its context's calls under way, from its promise until that settles.
    std::shared_ptr<TPendingCalls::TCall> pending_;

    // The call settles (rejected with `failure` when not null), before its promise does: the
    // continuations that settling the promise runs (a script's `catch`, the end of the run) find
    // it settled. Answers the call's number for the rejection's error (0: none).
    std::uint64_t SettleCall(const String* failure = nullptr) {
        if (!pending_) return 0;
        const std::uint64_t id = pending_->Id();
        pending_->Settle(failure);
        pending_ = nullptr;
        return id;
    }
    // Rejects the promise with `message`, the call settled first.
    void Reject(const String& message, bool runCallbacks) {
        const std::uint64_t id = SettleCall(&message);
        DropError(v8_promise_reject(IsolateOf(ctx_), ctx_->Handle(), promise, message.c_str(),
                                    runCallbacks, id));
    }
    // Resolves the promise with the result cell, the call settled first.
    void Resolve() {
        SettleCall();
        DropError(v8_promise_resolve(IsolateOf(ctx_), ctx_->Handle(), promise, r_.Cell(), true));
    }

    // Gives back on the main thread what refers to the engine; the promise has settled (or is
    // let go: the call stops counting).
    void Finish() {
        SettleCall();
        a_.Clear();
        r_.Clear();
        obj_ = nullptr;
        if (promise) {
            Tv8Value cell;
            cell._v8VType = V8_TYPE_PROMISE_RESOLVER;
            cell._v8Data = promise;
            promise = nullptr;
            v8_value_clear(&cell);
        }
    }
};

// What an asynchronous call is, in the log and in a failure's text: the member's name, with what
// it works on when its first argument is a text ("readAsync of /data/in.txt"), that text cut to
// a line's length.
inline String CallName(const Tv8FunctionData& data, const String& first) {
    String name = data._name ? String(data._name) : String();
    if (first.empty() || name.empty()) return name;
    constexpr std::size_t kLongest = 240;
    if (first.size() <= kLongest) return name + u" of " + first;
    std::size_t cut = kLongest;
    // Never between the halves of a surrogate pair.
    if (first[cut - 1] >= 0xD800 && first[cut - 1] <= 0xDBFF) --cut;
    return name + u" of " + first.substr(0, cut) + u"\u2026";
}

// Steps of a script call of a member: read the arguments, call `fn` (TArgs& -> R), hand the
// result (or a promise) to the script; a native exception becomes a script Error, unreported.
template <class R, class... A, class Fn>
void CallMember(Tv8Context* ctx, Tv8CallbackInfo info, Tv8FunctionData& data, bool async,
                TInterfacedObject* receiver, Fn fn) {
    if (!async) {
        // A synchronous call keeps its arguments and result on the stack: the script's call
        // holds the receiver while the member runs, and nothing outlives the call.
        TArgs<A...> args;
        TMemberResult<R> result;
        try {
            args.Read(ctx, info, data._args_types);
            if constexpr (std::is_void_v<R>)
                fn(args);
            else
                result.Set(ctx, data, fn(args));
            DropError(v8_function_result_set(IsolateOf(ctx), ctx->Handle(), info, result.Cell()));
        } catch (const Exception& e) {
            args.Clear();
            result.Clear();
            ctx->ThrowException(V8_ERROR, e.Message(), false);
        }
        return;
    }
    using Frame = TCallFrame<R, A...>;
    Ref<Frame> frame = Make<Frame>();
    try {
        frame->ctx_ = ctx;
        frame->data_ = &data;
        frame->obj_ = receiver;
        frame->a_.Read(ctx, info, data._args_types);
        frame->promise = v8_function_result_promise_resolver(info);
        frame->pending_ = ctx->Calls().Begin(CallName(data, frame->a_.FirstText()));
        // Not started once the run has ended for the script: the promise stays pending, as the
        // engine host leaves it, and its handle is given back now.
        const bool started = TAsync::Run(
            ctx,
            [frame, fn]() mutable {
                if constexpr (std::is_void_v<R>)
                    fn(frame->a_);
                else
                    frame->r_.value = fn(frame->a_);
            },
            [frame]() {
                Tv8Context* c = frame->ctx_;
                try {
                    // The result is handed over, not copied: it may be a 2 GiB byte value.
                    if constexpr (!std::is_void_v<R>)
                        frame->r_.Set(c, *frame->data_, std::move(frame->r_.value));
                } catch (const Exception& e) {
                    // A result that cannot be converted must not leave the promise pending.
                    frame->Reject(e.Message(), true);
                    c->Error(kErrorKindError, e.Message());
                    frame->Finish();
                    return;
                }
                frame->Resolve();
                frame->Finish();
            },
            [frame](const String& message) {
                frame->Reject(message, true);
                frame->Finish();
            });
        if (!started) frame->Finish();
    } catch (const Exception& e) {
        frame->Finish();
        ctx->ThrowException(V8_ERROR, e.Message(), false);
    }
}

// The exchange of a staged call on the task pool, then its completion on the main thread and
// the promise settled; `inScript` while the script call is still running.
template <class R, class Frame, class Fail>
void StartStagedExchange(Tv8Context* ctx, const Ref<Frame>& frame, TAsync::TProc exchange,
                         std::shared_ptr<std::function<R()>> complete, const Fail& fail,
                         bool inScript) {
    try {
        const bool started = TAsync::Run(
            ctx, std::move(exchange),
            [frame, complete, fail]() {
                Tv8Context* c = frame->ctx_;
                try {
                    if constexpr (std::is_void_v<R>) {
                        if (*complete) (*complete)();
                    } else {
                        frame->r_.Set(c, *frame->data_, *complete ? (*complete)() : R{});
                    }
                } catch (const Exception& e) {
                    fail(e.Message(), false);
                    return;
                } catch (const std::exception& e) {
                    fail(Utf8ToString(e.what()), false);
                    return;
                }
                frame->Resolve();
                frame->Finish();
            },
            // TAsync reports the exchange's failure itself.
            [frame](const String& message) {
                frame->Reject(message, true);
                frame->Finish();
            });
        // Not started once the run has ended for the script: left pending, its handle given back.
        if (!started) frame->Finish();
    } catch (const Exception& e) {
        fail(e.Message(), inScript);  // the pool has been shut down
    }
}

// Steps of a script call of a staged asynchronous member (TAsyncStages): the promise is made
// first and returned to the script; then, on the main thread, the arguments are read and
// `prepare` (TArgs& -> TAsyncStages<R>) runs. Nothing is thrown into the script from here on: a
// failure of those steps, of the exchange (on the task pool) or of the completion (on the main
// thread) rejects the promise with its message and is reported once on the error channel.
template <class R, class... A, class Fn>
void CallStagedMember(Tv8Context* ctx, Tv8CallbackInfo info, Tv8FunctionData& data,
                      TInterfacedObject* receiver, Fn prepare) {
    using Frame = TCallFrame<R, A...>;
    Ref<Frame> frame = Make<Frame>();
    frame->ctx_ = ctx;
    frame->data_ = &data;
    frame->obj_ = receiver;
    frame->promise = v8_function_result_promise_resolver(info);
    frame->pending_ = ctx->Calls().Begin(data._name ? String(data._name) : String());
    // Rejects and reports; `inScript` while the script call is still running.
    auto fail = [frame](const String& message, bool inScript) {
        Tv8Context* c = frame->ctx_;
        frame->Reject(message, !inScript);
        c->Error(kErrorKindError, message);
        frame->Finish();
    };
    TAsyncStages<R> stages;
    try {
        frame->a_.Read(ctx, info, data._args_types);
        stages = prepare(frame->a_);
    } catch (const Exception& e) {
        fail(e.Message(), true);
        return;
    } catch (const std::exception& e) {
        fail(Utf8ToString(e.what()), true);
        return;
    }
    if (!stages.what.empty()) frame->pending_->Describe(std::move(stages.what));
    auto complete = std::make_shared<std::function<R()>>(std::move(stages.complete));
    TAsync::TProc exchange = stages.exchange ? std::move(stages.exchange) : TAsync::TProc([] {});
    if (!stages.wait) {
        StartStagedExchange<R>(ctx, frame, std::move(exchange), std::move(complete), fail, true);
        return;
    }
    const std::uint64_t serial = ctx->Serial();
    // A start let go without being called (the run ends with its turn not come) gives back the
    // promise's handle on the main thread, while the context lives: unsettled, as nothing ran.
    struct TUnstarted {
        Tv8Context* ctx = nullptr;
        std::uint64_t serial = 0;
        Ref<Frame> frame;
        ~TUnstarted() {
            if (frame && IsMainThread() && Tv8Context::IsAlive(ctx, serial)) frame->Finish();
        }
    };
    // Made in place: a temporary's destructor would finish the call at once.
    auto unstarted = std::make_shared<TUnstarted>();
    unstarted->ctx = ctx;
    unstarted->serial = serial;
    unstarted->frame = frame;
    auto start = [ctx, serial, frame, exchange = std::move(exchange), complete, fail,
                  unstarted]() mutable {
        unstarted->frame = nullptr;
        if (!Tv8Context::IsAlive(ctx, serial)) return;
        StartStagedExchange<R>(ctx, frame, std::move(exchange), std::move(complete), fail, false);
    };
    try {
        stages.wait(std::move(start));
    } catch (const Exception& e) {
        fail(e.Message(), true);
    }
}

// The native object behind a receiver, as a T; a script Error when it is none or another class.
template <class T>
T* ReceiverAs(Tv8Context* ctx, void* obj) {
    T* o = dynamic_cast<T*>(static_cast<Tv8Object*>(obj));
    if (!o) ctx->ThrowException(V8_ERROR, u"Illegal invocation", false);
    return o;
}

inline bool HiddenName(const String& name) {
    return name.size() >= 2 && name[0] == u'_' && name[1] == u'_';
}

// Writes a property value for the script.
template <class V>
void PropertyReturn(Tv8Context* ctx, Tv8CallbackInfo info, std::int32_t type, void*& typeTemplate,
                    const V& v) {
    TArg<V> cell;
    auto* tmpl = static_cast<TClassTemplate*>(typeTemplate);
    cell.set(ctx, type, tmpl, v);
    typeTemplate = tmpl;
    DropError(v8_property_value_set(IsolateOf(ctx), ctx->Handle(), info, &cell));
}

// Runs `body`, turning a native exception into a script Error (not reported).
template <class F>
void Guarded(Tv8Context* ctx, F&& body) {
    try {
        body();
    } catch (const Exception& e) {
        ctx->ThrowException(V8_ERROR, e.Message(), false);
    }
}

// The prologue of every entry point: the calling context (`contextData`) and the member's
// template (`data`, a Self), the receiver as a T for members of instances (T void: none), then
// `body(ctx, self)` or `body(ctx, self, receiver)` guarded. A receiver that wraps no T throws
// "Illegal invocation" in the script and the body does not run.
template <class Self, class T, class Body>
void Enter(void* contextData, void* data, void* receiver, Body&& body) {
    auto* ctx = static_cast<Tv8Context*>(contextData);
    auto* self = static_cast<Self*>(data);
    if constexpr (std::is_void_v<T>) {
        (void)receiver;
        Guarded(ctx, [&] { body(ctx, self); });
    } else {
        T* obj = ReceiverAs<T>(ctx, receiver);
        if (!obj) return;
        Guarded(ctx, [&] { body(ctx, self, obj); });
    }
}

}  // namespace detail

// ---- Instance and static methods --------------------------------------------------------------

namespace detail {

// Fills the engine's method data of an instance-method template (its callback already set) and,
// when it has a callback, registers the method with the class.
template <class R, class... A, class TTemplate>
void RegisterInstanceMethod(TTemplate& t, TClassTemplate* classTemplate, const String& name,
                            const String& desc, Tv8NativeFunc func) {
    t._classTemplate = classTemplate;
    t._name = name;
    t._desc = desc;
    TClassTemplateFunctionData& d = t._func_data;
    d._reserved = nullptr;
    d._name = t._name.c_str();
    d._func = func;
    d._data = &t;
    TArgs<A...>::Describe(d._args_count, d._args_types);
    d._result_type = TTypeHelper::GetV8Type<std::decay_t<R>>();
    d._result_type_template = TemplateOfType<std::decay_t<R>>(classTemplate->_engine);
    if (t._callback)
        v8_class_template_method(classTemplate->_isolate, classTemplate->_class_data._template, &d,
                                 HiddenName(t._name));
}

}  // namespace detail

// Instance method of T with result R and script arguments A... (a last TOpenArray<E> is a tail).
template <class T, class R, class... A>
class TClassFunctionTemplateT : public TClassFunctionTemplate {
  public:
    using TCallback = std::function<R(Tv8Context*, T*, A...)>;

    static std::unique_ptr<TClassFunctionTemplateT> Create(TClassTemplate* classTemplate_,
                                                           const String& name_, const String& desc_,
                                                           bool async_, TCallback callback_) {
        auto t = Make<TClassFunctionTemplateT>();
        t->_async = async_;
        t->_callback = std::move(callback_);
        detail::RegisterInstanceMethod<R, A...>(*t, classTemplate_, name_, desc_,
                                                AsNativeFunc(&ObjectFunctionCallback));
        return t;
    }

    static void ObjectFunctionCallback(void* obj_, Tv8CallbackInfo info_, void* context_data_,
                                       void* data_) {
        detail::Enter<TClassFunctionTemplateT, T>(
            context_data_, data_, obj_, [info_](Tv8Context* ctx, auto* self, T* obj) {
                detail::CallMember<R, A...>(ctx, info_, self->_func_data, self->_async, obj,
                                            [self, obj, ctx](detail::TArgs<A...>& a) -> R {
                                                return a.Apply(self->_callback, ctx, obj);
                                            });
            });
    }

    TClassTemplate* _classTemplate = nullptr;
    TCallback _callback;
};

template <class T, class R, class... A>
class TClassStaticFunctionTemplateT : public TClassStaticFunctionTemplate {
  public:
    using TCallback = std::function<R(Tv8Context*, A...)>;

    static std::unique_ptr<TClassStaticFunctionTemplateT> Create(TClassTemplate* classTemplate_,
                                                                 const String& name_,
                                                                 const String& desc_, bool async_,
                                                                 TCallback callback_) {
        auto t = Make<TClassStaticFunctionTemplateT>();
        t->_classTemplate = classTemplate_;
        t->_name = name_;
        t->_desc = desc_;
        t->_async = async_;
        t->_callback = std::move(callback_);
        TClassTemplateStaticFunctionData& d = t->_func_data;
        d._reserved = nullptr;
        d._name = t->_name.c_str();
        d._func = &ObjectStaticFunctionCallback;
        d._data = t.get();
        detail::TArgs<A...>::Describe(d._args_count, d._args_types);
        d._result_type = TTypeHelper::GetV8Type<std::decay_t<R>>();
        d._result_type_template = detail::TemplateOfType<std::decay_t<R>>(classTemplate_->_engine);
        v8_class_template_static_method(classTemplate_->_isolate,
                                        classTemplate_->_class_data._template, &d,
                                        detail::HiddenName(t->_name));
        return t;
    }

    static void ObjectStaticFunctionCallback(Tv8CallbackInfo info_, void* context_data_,
                                             void* data_) {
        detail::Enter<TClassStaticFunctionTemplateT, void>(
            context_data_, data_, nullptr, [info_](Tv8Context* ctx, auto* self) {
                if (!self->_callback) {
                    ctx->ThrowException(V8_ERROR, self->_name + u" is not implemented", false);
                    return;
                }
                detail::CallMember<R, A...>(ctx, info_, self->_func_data, self->_async, nullptr,
                                            [self, ctx](detail::TArgs<A...>& a) -> R {
                                                return a.Apply(self->_callback, ctx);
                                            });
            });
    }

    TClassTemplate* _classTemplate = nullptr;
    TCallback _callback;
};

// ---- Global functions ---------------------------------------------------------------------------

template <class R, class... A>
class TFunctionTemplateT : public TFunctionTemplate {
  public:
    using TCallback = std::function<R(Tv8Context*, A...)>;

    TFunctionTemplateT(Tv8Engine* engine_, const String& name_, const String& desc_,
                       TCallback callback_)
        : TFunctionTemplate(engine_, name_, desc_), _callback(std::move(callback_)) {
        _func_data._func = &FunctionCallback;
        detail::TArgs<A...>::Describe(_func_data._args_count, _func_data._args_types);
        _func_data._result_type = TTypeHelper::GetV8Type<std::decay_t<R>>();
        _func_data._result_type_template = detail::TemplateOfType<std::decay_t<R>>(_engine);
        _v8_template = v8_function_template_new(_engine->Isolate(), &_func_data);
        if (_callback)
            v8_global_add_function(_engine->Isolate(), _engine->GlobalTemplate(), _name.c_str(),
                                   _v8_template);
    }

    static void FunctionCallback(Tv8CallbackInfo info_, void* context_data_, void* data_) {
        detail::Enter<TFunctionTemplateT, void>(
            context_data_, data_, nullptr, [info_](Tv8Context* ctx, auto* self) {
                detail::CallMember<R, A...>(ctx, info_, self->_func_data, false, nullptr,
                                            [self, ctx](detail::TArgs<A...>& a) -> R {
                                                return a.Apply(self->_callback, ctx);
                                            });
            });
    }

    TCallback _callback;
};

// ---- Constructors -------------------------------------------------------------------------------

template <class T, class... A>
class TClassConstructorTemplateT : public TClassConstructorTemplate {
  public:
    // The native constructor: (context, class name, script object, arguments) -> new object.
    using TCallback = std::function<Ref<T>(Tv8Context*, const String&, Tv8Handle, A...)>;

    TClassConstructorTemplateT(TClassTemplate* classTemplate, TCallback callback, String desc)
        : _callback(std::move(callback)) {
        _desc = std::move(desc);
        _class_data = &classTemplate->_class_data;
        detail::TArgs<A...>::Describe(_class_data->_new_args_count, _class_data->_new_args_types);
    }

    static std::int32_t ArgsCount() {
        return detail::TArgs<A...>::kTail ? -1 : static_cast<std::int32_t>(sizeof...(A));
    }

    static void* ObjectNewCallback(Tv8Handle v8obj, Tv8CallbackInfo info,
                                   const char16_t* class_name, void* context_data, void* data) {
        void* made = nullptr;
        detail::Enter<TClassConstructorTemplateT, void>(
            context_data, data, nullptr, [&](Tv8Context* ctx, auto* self) {
                detail::TArgs<A...> a;
                a.Read(ctx, info, self->_class_data->_new_args_types);
                const String className = class_name ? String(class_name) : String();
                Ref<T> result = a.Apply(self->_callback, ctx, className, v8obj);
                if (!result) return;
                if (self->AnswerExisting(ctx, info, result.get())) return;
                // The script object's reference keeps the object once `result` goes.
                Init(ctx, result.get(), v8obj);
                made = static_cast<void*>(static_cast<Tv8Object*>(result.get()));
            });
        return made;
    }

    TCallback _callback;
};

// ---- Properties ---------------------------------------------------------------------------------

template <class T, class V>
class TClassPropertyTemplateT : public TClassPropertyTemplate {
  public:
    using TPropertyGetCallback = std::function<V(Tv8Context*, T*)>;
    using TPropertySetCallback = std::function<void(Tv8Context*, T*, const V&)>;

    TClassPropertyTemplateT(TClassTemplate* classTemplate, const String& name,
                            TPropertyGetCallback get, TPropertySetCallback set, const String& desc)
        : _classTemplate(classTemplate),
          _get_callback(std::move(get)),
          _set_callback(std::move(set)) {
        _name = name;
        _desc = desc;
        _prop_data._name = _name.c_str();
        if (_get_callback) _prop_data._get = &ObjectPropertyGetCallback;
        _read_only = !_set_callback;
        if (_set_callback) _prop_data._set = &ObjectPropertySetCallback;
        _prop_data._type = TTypeHelper::GetV8Type<V>();
        _prop_data._type_template = detail::TemplateOfType<V>(classTemplate->_engine);
        _prop_data._data = this;
        v8_class_template_property(classTemplate->_isolate, classTemplate->_class_data._template,
                                   &_prop_data, detail::HiddenName(_name));
    }

    static void ObjectPropertyGetCallback(void* obj, Tv8CallbackInfo info, void* context_data,
                                          void* data) {
        detail::Enter<TClassPropertyTemplateT, T>(
            context_data, data, obj, [&](Tv8Context* ctx, auto* self, T* o) {
                const V v = self->_get_callback(ctx, o);
                detail::PropertyReturn<V>(ctx, info, self->_prop_data._type,
                                          self->_prop_data._type_template, v);
            });
    }

    static void ObjectPropertySetCallback(void* obj, Tv8CallbackInfo info, Tv8Handle value,
                                          void* context_data, void* data) {
        detail::Enter<TClassPropertyTemplateT, T>(
            context_data, data, obj, [&](Tv8Context* ctx, auto* self, T* o) {
                TArg<V> cell;
                TArg<V>::property_value(ctx, info, value, cell, self->_prop_data._type);
                self->_set_callback(ctx, o, cell._v);
            });
    }

    TClassTemplatePropertyData _prop_data;
    TClassTemplate* _classTemplate;
    TPropertyGetCallback _get_callback;
    TPropertySetCallback _set_callback;
};

template <class T, class V>
class TClassStaticPropertyTemplateT : public TClassPropertyTemplate {
  public:
    using TStaticPropertyGetCallback = std::function<V(Tv8Context*)>;
    using TStaticPropertySetCallback = std::function<void(Tv8Context*, const V&)>;

    TClassStaticPropertyTemplateT(TClassTemplate* classTemplate, const String& name,
                                  TStaticPropertyGetCallback get, TStaticPropertySetCallback set,
                                  const String& desc)
        : _classTemplate(classTemplate),
          _get_callback(std::move(get)),
          _set_callback(std::move(set)) {
        _name = name;
        _desc = desc;
        _prop_data._name = _name.c_str();
        if (_get_callback) _prop_data._get = &ObjectStaticPropertyGetCallback;
        _read_only = !_set_callback;
        if (_set_callback) _prop_data._set = &ObjectStaticPropertySetCallback;
        _prop_data._type = TTypeHelper::GetV8Type<V>();
        _prop_data._type_template = detail::TemplateOfType<V>(classTemplate->_engine);
        _prop_data._data = this;
        v8_class_template_static_property(classTemplate->_isolate,
                                          classTemplate->_class_data._template, &_prop_data);
    }

    static void ObjectStaticPropertyGetCallback(Tv8CallbackInfo info, void* context_data,
                                                void* data) {
        detail::Enter<TClassStaticPropertyTemplateT, void>(
            context_data, data, nullptr, [&](Tv8Context* ctx, auto* self) {
                const V v = self->_get_callback(ctx);
                detail::PropertyReturn<V>(ctx, info, self->_prop_data._type,
                                          self->_prop_data._type_template, v);
            });
    }

    static void ObjectStaticPropertySetCallback(Tv8CallbackInfo info, Tv8Handle value,
                                                void* context_data, void* data) {
        detail::Enter<TClassStaticPropertyTemplateT, void>(
            context_data, data, nullptr, [&](Tv8Context* ctx, auto* self) {
                TArg<V> cell;
                TArg<V>::property_value(ctx, info, value, cell, self->_prop_data._type);
                self->_set_callback(ctx, cell._v);
            });
    }

    TClassTemplate* _classTemplate;
    TClassTemplateStaticPropertyData _prop_data;
    TStaticPropertyGetCallback _get_callback;
    TStaticPropertySetCallback _set_callback;
};

template <class T, class V>
class TClassNamedPropertyTemplateT : public TClassPropertyTemplate {
  public:
    using TNamedPropertyGetCallback = std::function<V(Tv8Context*, T*, const String&)>;
    using TNamedPropertySetCallback = std::function<void(Tv8Context*, T*, const String&, const V&)>;
    using TNamedPropertyEnumCallback = std::function<std::vector<String>(Tv8Context*, T*)>;

    TClassNamedPropertyTemplateT(TClassTemplate* classTemplate, TNamedPropertyGetCallback get,
                                 TNamedPropertySetCallback set,
                                 TNamedPropertyEnumCallback enumerate, const String& desc)
        : _classTemplate(classTemplate),
          _get_callback(std::move(get)),
          _set_callback(std::move(set)),
          _enum_callback(std::move(enumerate)) {
        _desc = desc;
        if (_get_callback) _prop_data._get = &ObjectNamedPropertyGetCallback;
        _read_only = !_set_callback;
        if (_set_callback) _prop_data._set = &ObjectNamedPropertySetCallback;
        if (_enum_callback) _prop_data._enum = &ObjectNamedPropertyEnumCallback;
        _prop_data._type = TTypeHelper::GetV8Type<V>();
        _prop_data._type_template = detail::TemplateOfType<V>(classTemplate->_engine);
        _prop_data._data = this;
        v8_class_template_named_property(classTemplate->_isolate,
                                         classTemplate->_class_data._template, &_prop_data);
    }

    static void ObjectNamedPropertyGetCallback(void* obj, const char16_t* name,
                                               Tv8CallbackInfo info, void* context_data,
                                               void* data) {
        detail::Enter<TClassNamedPropertyTemplateT, T>(
            context_data, data, obj, [&](Tv8Context* ctx, auto* self, T* o) {
                const V v = self->_get_callback(ctx, o, name ? String(name) : String());
                detail::PropertyReturn<V>(ctx, info, self->_prop_data._type,
                                          self->_prop_data._type_template, v);
            });
    }

    static void ObjectNamedPropertySetCallback(void* obj, const char16_t* name,
                                               Tv8CallbackInfo info, Tv8Handle value,
                                               void* context_data, void* data) {
        detail::Enter<TClassNamedPropertyTemplateT, T>(
            context_data, data, obj, [&](Tv8Context* ctx, auto* self, T* o) {
                TArg<V> cell;
                TArg<V>::property_value(ctx, info, value, cell, self->_prop_data._type);
                self->_set_callback(ctx, o, name ? String(name) : String(), cell._v);
            });
    }

    static void ObjectNamedPropertyEnumCallback(void* obj, Tv8CallbackInfo info, void* context_data,
                                                void* data) {
        detail::Enter<TClassNamedPropertyTemplateT, T>(
            context_data, data, obj, [&](Tv8Context* ctx, auto* self, T* o) {
                const std::vector<String> names = self->_enum_callback(ctx, o);
                std::vector<const char16_t*> texts;
                for (const String& n : names) texts.push_back(n.c_str());
                detail::DropError(v8_property_enums_set(detail::IsolateOf(ctx), ctx->Handle(), info,
                                                        texts.empty() ? nullptr : texts.data(),
                                                        static_cast<std::int32_t>(texts.size())));
            });
    }

    TClassTemplate* _classTemplate;
    TClassTemplateNamedPropertyData _prop_data;
    TNamedPropertyGetCallback _get_callback;
    TNamedPropertySetCallback _set_callback;
    TNamedPropertyEnumCallback _enum_callback;
};

template <class T, class V>
class TClassIndexedPropertyTemplateT : public TClassPropertyTemplate {
  public:
    using TIndexedPropertyGetCallback = std::function<V(Tv8Context*, T*, std::int32_t)>;
    using TIndexedPropertySetCallback =
        std::function<void(Tv8Context*, T*, std::int32_t, const V&)>;
    using TIndexedPropertyLengthCallback = std::function<std::int32_t(Tv8Context*, T*)>;
    // Whatever a delete gives back is dropped unused.
    using TIndexedPropertyDeleteCallback = std::function<void(Tv8Context*, T*, std::int32_t)>;

    TClassIndexedPropertyTemplateT(TClassTemplate* classTemplate, TIndexedPropertyGetCallback get,
                                   TIndexedPropertySetCallback set,
                                   TIndexedPropertyLengthCallback length,
                                   TIndexedPropertyDeleteCallback del, const String& desc)
        : _classTemplate(classTemplate),
          _get_callback(std::move(get)),
          _set_callback(std::move(set)),
          _length_callback(std::move(length)),
          _delete_callback(std::move(del)) {
        _desc = desc;
        if (_get_callback) _prop_data._get = &ObjectIndexedPropertyGetCallback;
        _read_only = !_set_callback;
        if (_set_callback) _prop_data._set = &ObjectIndexedPropertySetCallback;
        if (_delete_callback) _prop_data._delete = &ObjectIndexedPropertyDeleteCallback;
        if (_length_callback) _prop_data._length = &ObjectIndexedPropertyLengthCallback;
        _prop_data._type = TTypeHelper::GetV8Type<V>();
        _prop_data._type_template = detail::TemplateOfType<V>(classTemplate->_engine);
        _prop_data._data = this;
        v8_class_template_indexed_property(classTemplate->_isolate,
                                           classTemplate->_class_data._template, &_prop_data);
    }

    static void ObjectIndexedPropertyGetCallback(void* obj, std::int32_t idx, Tv8CallbackInfo info,
                                                 void* context_data, void* data) {
        detail::Enter<TClassIndexedPropertyTemplateT, T>(
            context_data, data, obj, [&](Tv8Context* ctx, auto* self, T* o) {
                const V v = self->_get_callback(ctx, o, idx);
                detail::PropertyReturn<V>(ctx, info, self->_prop_data._type,
                                          self->_prop_data._type_template, v);
            });
    }

    static void ObjectIndexedPropertySetCallback(void* obj, std::int32_t idx, Tv8CallbackInfo info,
                                                 Tv8Handle value, void* context_data, void* data) {
        detail::Enter<TClassIndexedPropertyTemplateT, T>(
            context_data, data, obj, [&](Tv8Context* ctx, auto* self, T* o) {
                TArg<V> cell;
                TArg<V>::property_value(ctx, info, value, cell, self->_prop_data._type);
                self->_set_callback(ctx, o, idx, cell._v);
            });
    }

    static void ObjectIndexedPropertyDeleteCallback(void* obj, std::int32_t idx, Tv8CallbackInfo,
                                                    void* context_data, void* data) {
        detail::Enter<TClassIndexedPropertyTemplateT, T>(
            context_data, data, obj,
            [&](Tv8Context* ctx, auto* self, T* o) { self->_delete_callback(ctx, o, idx); });
    }

    static std::int32_t ObjectIndexedPropertyLengthCallback(void* obj, Tv8CallbackInfo,
                                                            void* context_data, void* data) {
        std::int32_t length = 0;
        detail::Enter<TClassIndexedPropertyTemplateT, T>(
            context_data, data, obj,
            [&](Tv8Context* ctx, auto* self, T* o) { length = self->_length_callback(ctx, o); });
        return length;
    }

    TClassTemplate* _classTemplate;
    TClassTemplateIndexedPropertyData _prop_data;
    TIndexedPropertyGetCallback _get_callback;
    TIndexedPropertySetCallback _set_callback;
    TIndexedPropertyLengthCallback _length_callback;
    TIndexedPropertyDeleteCallback _delete_callback;
};

// Staged asynchronous method of T (TAsyncStages<R>): preparation and completion on the main
// thread, only the exchange on the task pool.
template <class T, class S, class... A>
class TClassStagedFunctionTemplateT;
template <class T, class R, class... A>
class TClassStagedFunctionTemplateT<T, TAsyncStages<R>, A...> : public TClassFunctionTemplate {
  public:
    using TCallback = std::function<TAsyncStages<R>(Tv8Context*, T*, A...)>;

    static std::unique_ptr<TClassStagedFunctionTemplateT> Create(TClassTemplate* classTemplate_,
                                                                 const String& name_,
                                                                 const String& desc_,
                                                                 TCallback callback_) {
        auto t = Make<TClassStagedFunctionTemplateT>();
        t->_async = true;
        t->_callback = std::move(callback_);
        detail::RegisterInstanceMethod<R, A...>(*t, classTemplate_, name_, desc_,
                                                AsNativeFunc(&ObjectFunctionCallback));
        return t;
    }

    static void ObjectFunctionCallback(void* obj_, Tv8CallbackInfo info_, void* context_data_,
                                       void* data_) {
        detail::Enter<TClassStagedFunctionTemplateT, T>(
            context_data_, data_, obj_, [info_](Tv8Context* ctx, auto* self, T* obj) {
                detail::CallStagedMember<R, A...>(
                    ctx, info_, self->_func_data, obj,
                    [self, obj, ctx](detail::TArgs<A...>& a) -> TAsyncStages<R> {
                        return a.Apply(self->_callback, ctx, obj);
                    });
            });
    }

    TClassTemplate* _classTemplate = nullptr;
    TCallback _callback;
};

namespace detail {
// The staged family of a method's family.
template <class F>
struct StagedFamily;
template <class T, class S, class... A>
struct StagedFamily<TClassFunctionTemplateT<T, S, A...>> {
    using Type = TClassStagedFunctionTemplateT<T, S, A...>;
};
}  // namespace detail

// ---- The native functions the builder accepts --------------------------------------------------

namespace detail {

// An instance method of T: a member function of T or of a base of T, or a function taking the
// calling context and the native object first.
template <class T, class F>
struct TMethod {
    static_assert(
        sizeof(F) == 0,
        "a method is a member function of T or a function (Tv8Context*, T*, arguments...)");
};
template <class T, class C, class R, class... Args>
struct TMethod<T, R (C::*)(Args...)> {
    using Family = TClassFunctionTemplateT<T, R, std::decay_t<Args>...>;
    static typename Family::TCallback Callback(R (C::*f)(Args...)) {
        return [f](Tv8Context*, T* o, std::decay_t<Args>... a) -> R { return (o->*f)(a...); };
    }
};
template <class T, class C, class R, class... Args>
struct TMethod<T, R (C::*)(Args...) const> {
    using Family = TClassFunctionTemplateT<T, R, std::decay_t<Args>...>;
    static typename Family::TCallback Callback(R (C::*f)(Args...) const) {
        return [f](Tv8Context*, T* o, std::decay_t<Args>... a) -> R { return (o->*f)(a...); };
    }
};
template <class T, class R, class... Args>
struct TMethod<T, R (*)(Tv8Context*, T*, Args...)> {
    using Family = TClassFunctionTemplateT<T, R, std::decay_t<Args>...>;
    static typename Family::TCallback Callback(R (*f)(Tv8Context*, T*, Args...)) {
        return [f](Tv8Context* c, T* o, std::decay_t<Args>... a) -> R { return f(c, o, a...); };
    }
};

// A static method of T: a function of the script's arguments, or of the calling context and
// the script's arguments.
template <class T, class F>
struct TStaticMethod {
    static_assert(sizeof(F) == 0,
                  "a static method is a function (arguments...) or (Tv8Context*, arguments...)");
};
template <class T, class R, class... Args>
struct TStaticMethod<T, R (*)(Args...)> {
    using Family = TClassStaticFunctionTemplateT<T, R, std::decay_t<Args>...>;
    static typename Family::TCallback Callback(R (*f)(Args...)) {
        return [f](Tv8Context*, std::decay_t<Args>... a) -> R { return f(a...); };
    }
};
template <class T, class R, class... Args>
struct TStaticMethod<T, R (*)(Tv8Context*, Args...)> {
    using Family = TClassStaticFunctionTemplateT<T, R, std::decay_t<Args>...>;
    static typename Family::TCallback Callback(R (*f)(Tv8Context*, Args...)) {
        return [f](Tv8Context* c, std::decay_t<Args>... a) -> R { return f(c, a...); };
    }
};

// A global function: (arguments...) or (Tv8Context*, arguments...).
template <class F>
struct GlobalFunction;
template <class R, class... Args>
struct GlobalFunction<R (*)(Tv8Context*, Args...)> {
    static std::unique_ptr<TFunctionTemplate> Create(Tv8Engine* e, const String& name,
                                                     R (*f)(Tv8Context*, Args...),
                                                     const String& desc) {
        return Make<TFunctionTemplateT<R, std::decay_t<Args>...>>(
            e, name, desc, [f](Tv8Context* c, std::decay_t<Args>... a) -> R { return f(c, a...); });
    }
};
template <class R, class... Args>
struct GlobalFunction<R (*)(Args...)> {
    static std::unique_ptr<TFunctionTemplate> Create(Tv8Engine* e, const String& name,
                                                     R (*f)(Args...), const String& desc) {
        return Make<TFunctionTemplateT<R, std::decay_t<Args>...>>(
            e, name, desc, [f](Tv8Context*, std::decay_t<Args>... a) -> R { return f(a...); });
    }
};

}  // namespace detail

}  // namespace qz
