// Evaluation objects. Native code that evaluates or compiles source text, calls a script
// function (by its handle or by a member name of a script object) or a script constructor, or
// reads or writes a property of a script object does so through one Tv8Eval<T> per operation.
// `T` is the native type of the expected result (Void: none); the object turns the engine's
// result cell into a T (v8Arg.h), carries the caller's success and error callbacks and keeps the
// details of the last error reported to it.
//
// Giving a success callback makes an operation asynchronous: it returns the empty value of T at
// once, and the engine reports the outcome later, on the context's thread, through exactly one
// of the two entry points. Until then the object keeps itself alive (one reference of its own).
//
// Everything here runs on the context's thread, except Tv8Context::ThreadSafeEval, which may be
// called from any thread. Callers hold an evaluation object through a TSmartPointer or a Ref.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Client/Engine/Binding/v8Arg.h"
#include "Common/Foundation/Core/ScriptError.h"
#include "Common/Foundation/Core/SmartPointer.h"
#include "Common/Foundation/Core/Void.h"
#include "Common/Foundation/Runtime/MainThread.h"

namespace qz {

namespace detail {

// Hands an engine error record to an error callback as the runtime's error record (texts and
// frames copied); a `_handled` the callback sets is written back into the engine's record.
void InvokeErrorCallback(TErrorCallback* callback, Tv8ErrorData* error);
// The message of the exception being handled; call only inside a catch block.
String CurrentExceptionMessage();

// The cell an evaluation reads its result from: a value cell of T, or for Void a bare header
// that asks the library for nothing.
template <class T>
struct TResultCell {
    TArg<T> cell;
    void init(Tv8Context* context, bool owner) {
        cell.init(context, TTypeHelper::GetV8Type<T>(), owner);
    }
    Tv8Value* header() { return &cell; }
    T get(Tv8Context* context) {
        cell.get(context);
        // Moved: a text may be hundreds of megabytes, and the cell is done with it.
        return std::move(cell._v);
    }
};

template <>
struct TResultCell<Void> {
    Tv8Value cell;
    void init(Tv8Context*, bool) { cell = Tv8Value{}; }
    Tv8Value* header() { return &cell; }
    Void get(Tv8Context*) { return Void{}; }
};

}  // namespace detail

template <class T>
class Tv8Eval : public TInterfacedObject {
  public:
    using TOnSuccess = Ref<TSuccessCallback<T>>;
    using TOnError = Ref<TErrorCallback>;

    // The context must outlive the object (and any asynchronous operation still under way).
    explicit Tv8Eval(Tv8Context* context_) : _context(context_) {}
    // The engine may still hold an outcome for this object (a second asynchronous call made
    // while the first one was pending): it is forgotten, so it never reaches a freed object.
    ~Tv8Eval() override {
        if (_async_begun) v8_call_abandon(this);
    }

    // Gives up on every outcome still to come: the engine reports none, the callbacks (and what
    // they hold) go now, and the object no longer keeps itself alive. A waiter whose wait ended
    // before the outcome calls this; without it a promise that never settles would keep them
    // until the context goes.
    void Abandon() {
        Ref<Tv8Eval> hold(this);
        if (_async_begun) v8_call_abandon(this);
        _success_callback = nullptr;
        _error_callback = nullptr;
        DropKeepAlive();
    }

    // Compiles without running. A syntax error raises a plain Exception with the engine's text
    // (and reaches the context's error callback).
    bool Compile(const String& name_, const String& code_) {
        FillCallContext(false, false);
        const bool compiled = v8_compile(&_call_context, name_.c_str(), code_.c_str());
        _call_context.CheckError();
        return compiled;
    }

    // Runs `code_` as a script loaded from `name_` (relative imports resolve against its
    // folder; the binding reads no file of that name). With `success_callback_` the call is
    // asynchronous: it returns the empty value and the callback later receives the completion
    // value (a promise's settled value). A script error goes to `error_callback_` (when given)
    // and, when the engine knows it during the call, raises a plain Exception with its text.
    T Run(const String& name_, const String& code_, TOnSuccess success_callback_ = nullptr,
          TOnError error_callback_ = nullptr) {
        detail::TResultCell<T> result;
        result.init(_context, false);
        const bool async = Begin(std::move(success_callback_), std::move(error_callback_));
        FillCallContext(async, true);
        v8_eval_script(&_call_context, name_.c_str(), code_.c_str(),
                       async ? nullptr : result.header());
        return Finish(async, result);
    }

    // ---- The FunctionCall family: obj first, on_success_ and on_error_ last ------------------
    // By callable: calls `func` with `obj`'s script object as receiver (undefined for null).
    // By name: calls member function `name` of `obj`'s script object (obj required). Script
    // objects of native receivers are made on demand. Arguments cross in cells of their own
    // types; the array forms pass every element as one argument.
    T FunctionCall(Tv8Object* obj, Tv8Callable* func, TOnSuccess on_success_, TOnError on_error_) {
        return CallWith<>(obj, func, nullptr, std::move(on_success_), std::move(on_error_));
    }
    T FunctionCall(Tv8Object* obj, const String& name, TOnSuccess on_success_, TOnError on_error_) {
        return CallWith<>(obj, nullptr, &name, std::move(on_success_), std::move(on_error_));
    }
    template <class A1>
    T FunctionCall(Tv8Object* obj, Tv8Callable* func, const A1& a1_, TOnSuccess on_success_,
                   TOnError on_error_) {
        return CallWith<A1>(obj, func, nullptr, std::move(on_success_), std::move(on_error_), a1_);
    }
    template <class A1, class A2>
    T FunctionCall(Tv8Object* obj, Tv8Callable* func, const A1& a1_, const A2& a2_,
                   TOnSuccess on_success_, TOnError on_error_) {
        return CallWith<A1, A2>(obj, func, nullptr, std::move(on_success_), std::move(on_error_),
                                a1_, a2_);
    }
    template <class A1, class A2, class A3>
    T FunctionCall(Tv8Object* obj, Tv8Callable* func, const A1& a1_, const A2& a2_, const A3& a3_,
                   TOnSuccess on_success_, TOnError on_error_) {
        return CallWith<A1, A2, A3>(obj, func, nullptr, std::move(on_success_),
                                    std::move(on_error_), a1_, a2_, a3_);
    }
    template <class A1, class A2, class A3, class A4>
    T FunctionCall(Tv8Object* obj, Tv8Callable* func, const A1& a1_, const A2& a2_, const A3& a3_,
                   const A4& a4_, TOnSuccess on_success_, TOnError on_error_) {
        return CallWith<A1, A2, A3, A4>(obj, func, nullptr, std::move(on_success_),
                                        std::move(on_error_), a1_, a2_, a3_, a4_);
    }
    template <class A1, class A2, class A3, class A4, class A5>
    T FunctionCall(Tv8Object* obj, Tv8Callable* func, const A1& a1_, const A2& a2_, const A3& a3_,
                   const A4& a4_, const A5& a5_, TOnSuccess on_success_, TOnError on_error_) {
        return CallWith<A1, A2, A3, A4, A5>(obj, func, nullptr, std::move(on_success_),
                                            std::move(on_error_), a1_, a2_, a3_, a4_, a5_);
    }
    template <class A>
    T FunctionCall(Tv8Object* obj, Tv8Callable* func, const std::vector<A>& a_,
                   TOnSuccess on_success_, TOnError on_error_) {
        return CallArray(obj, func, nullptr, a_, std::move(on_success_), std::move(on_error_));
    }
    template <class A>
    T FunctionCall(Tv8Object* obj, const String& name, const std::vector<A>& a_,
                   TOnSuccess on_success_, TOnError on_error_) {
        return CallArray(obj, nullptr, &name, a_, std::move(on_success_), std::move(on_error_));
    }

    // Constructs a new object of the script class `func` without arguments (synchronous).
    T ConstructorCall(Tv8Callable* func) {
        detail::TResultCell<T> result;
        result.init(_context, false);
        FillCallContext(false, false);
        v8_constructor_call(&_call_context, func ? func->Handle() : nullptr, result.header(), 0,
                            nullptr);
        _call_context.CheckError();
        return result.get(_context);
    }

    // Reads property `name_` of the script object `v8_obj_`.
    T Get(Tv8Handle v8_obj_, const char16_t* name_) {
        detail::TResultCell<T> result;
        result.init(_context, false);
        FillCallContext(static_cast<bool>(_success_callback), true);
        if (char16_t* error = v8_object_get(&_call_context, v8_obj_, name_, result.header()))
            detail::RaiseLibraryError(error);
        return result.get(_context);
    }

    // Writes property `name_` of the script object `v8_obj_`.
    void Set(Tv8Handle v8_obj_, const char16_t* name_, const T& valeu_) {
        static_assert(!std::is_same_v<T, Void>, "a property takes a value");
        TArg<T> cell;
        TClassTemplate* tmpl = nullptr;
        cell.set(_context, TTypeHelper::GetV8Type<T>(), tmpl, valeu_);
        FillCallContext(static_cast<bool>(_success_callback), true);
        v8_object_set(&_call_context, v8_obj_, name_, &cell);
        _call_context.CheckError();
    }

    // Variant results only: the value delivered to the success callback is made text alone, so
    // anything but null or undefined arrives as the script's own value, unread (a variant of its
    // wrapper, V8_TYPE_VARIANT_FOR_TEXT): no getter, toJSON or proxy trap runs before the one
    // call that makes its text, a date keeps its instant, and a string is not copied.
    void ForTextOnly() { _for_text_only = true; }

    // The value last delivered through the success entry point (empty until then).
    const T& Result() const { return _result; }
    // The text of the last recorded error; empty when there is none.
    String Error() const {
        return _error_details ? Tv8ErrorData::Text(_error_details->_error) : String();
    }
    // The details of the last error report; null before the first one.
    Tv8ErrorData* ErrorData() const { return _error_details.get(); }

    // Records an engine error: the error callback sees the engine's record first; unless it
    // marks it handled, the details keep a copy. Without an error callback the details stay
    // cleared.
    void Error(Tv8ErrorData* error_data_) {
        PrepareDetails();
        if (!error_data_ || !_error_callback) return;
        detail::InvokeErrorCallback(_error_callback.get(), error_data_);
        if (!error_data_->_handled) _error_details->Takeover(error_data_);
    }
    // Records an error of the binding itself (severity 2) and hands it to the error callback.
    // The details refer to a copy of the text that this object keeps.
    void Error(const String& error_) {
        PrepareDetails();
        _error_text = error_;
        _error_details->_own_data = false;
        _error_details->_kind = kErrorKindError;
        _error_details->_error = _error_text.data();
        if (_error_callback)
            detail::InvokeErrorCallback(_error_callback.get(), _error_details.get());
    }

    // The engine's success entry point (`eval_data_` is the evaluation object).
    static void EvalSuccessCallback(Tv8Handle result_, void* eval_data_) {
        auto* self = static_cast<Tv8Eval*>(eval_data_);
        if (result_) {
            // Nothing may unwind into the engine: a failure becomes an error report.
            try {
                Tv8Context* context = self->_context;
                std::optional<detail::TResultCell<T>> cell;
                cell.emplace();
                cell->init(context, static_cast<bool>(self->_success_callback));
                if constexpr (std::is_same_v<T, Variant>)
                    if (self->_for_text_only) cell->cell._v8VType = V8_TYPE_VARIANT_FOR_TEXT;
                if constexpr (!std::is_same_v<T, Void>)
                    TArg<T>::check_report_exception(
                        context, v8_value_get(context->Engine()->Isolate(), context->Handle(),
                                              nullptr, result_, cell->header()));
                self->_result = cell->get(context);
                // A value that holds its own text (or wrapper) no longer needs the cell: it goes,
                // with the engine's copy of a text, before the callback runs, so that a large
                // result is held once less while it is used. A plain pointer lives in the cell.
                if constexpr (std::is_same_v<T, Variant> || std::is_same_v<T, String>) cell.reset();
                if (self->_success_callback) self->_success_callback->Invoke(self->_result);
            } catch (...) {
                self->ReportSafely(u"Error getting javascript evaluation result value: " +
                                   detail::CurrentExceptionMessage());
            }
        }
        // May destroy the object: the last step.
        if (self->_call_context._async) self->DropKeepAlive();
    }

    // The engine's error entry point.
    static void EvalErrorCallback(Tv8ErrorData* error_data_, void* eval_data_) {
        auto* self = static_cast<Tv8Eval*>(eval_data_);
        if (error_data_ && !error_data_->_handled) {
            try {
                self->Error(error_data_);
            } catch (...) {
                // An error callback that raises cannot hand its failure back to the engine.
                self->_context->Error(kErrorKindError, detail::CurrentExceptionMessage());
            }
        }
        if (self->_call_context._async) self->DropKeepAlive();
    }

  private:
    // Takes the callbacks (null replaces an earlier one); with a success callback the call is
    // asynchronous and the object keeps itself alive until the engine reports the outcome.
    bool Begin(TOnSuccess success, TOnError error) {
        _success_callback = std::move(success);
        _error_callback = std::move(error);
        const bool async = static_cast<bool>(_success_callback);
        if (async) _async_begun = true;
        if (async && !_keep_alive) {
            _keep_alive = true;
            _AddRef();
        }
        return async;
    }

    void DropKeepAlive() {
        if (!_keep_alive) return;
        _keep_alive = false;
        _Release();
    }

    void FillCallContext(bool async, bool entryPoints) {
        _call_context.Init(_context->Engine()->Isolate(), _context->Handle(), async,
                           entryPoints ? &Tv8Eval::EvalSuccessCallback : nullptr,
                           entryPoints ? &Tv8Eval::EvalErrorCallback : nullptr, this);
        _call_context._resource = nullptr;
    }

    // After the engine call: a text in the error slot raises; otherwise the result is read
    // (never filled for an asynchronous call, whose result is the empty value).
    T Finish(bool async, detail::TResultCell<T>& result) {
        if (_call_context._error) {
            // The engine reports nothing more for a call that failed at once.
            Ref<Tv8Eval> hold(this);
            DropKeepAlive();
            _call_context.CheckError();
        }
        if (async) return T{};
        return result.get(_context);
    }

    void ReportSafely(const String& text) {
        try {
            Error(text);
        } catch (...) {
            _context->Error(kErrorKindError, detail::CurrentExceptionMessage());
        }
    }

    void PrepareDetails() {
        if (_error_details)
            _error_details->Clear();
        else
            _error_details = std::make_unique<Tv8ErrorData>();
    }

    Tv8Handle Receiver(Tv8Object* obj) {
        return obj ? static_cast<Tv8Handle>(obj->js_instance()) : nullptr;
    }

    T Invoke(Tv8Object* obj, Tv8Callable* func, const String* name, detail::TResultCell<T>& result,
             bool async, std::int32_t argc, Tv8Value* const* args) {
        FillCallContext(async, true);
        // A function runs in the resource taken where script handed it over; a member called by
        // name is the program's own call and starts with no store.
        _call_context._resource = func && !name ? func->AsyncResource() : nullptr;
        Tv8Value* out = async ? nullptr : result.header();
        if (name)
            v8_object_function_call(&_call_context, Receiver(obj), name->c_str(), out, argc, args);
        else
            v8_function_call(&_call_context, Receiver(obj), func ? func->Handle() : nullptr, out,
                             argc, args);
        return Finish(async, result);
    }

    void Prepare(Tv8Object* obj, const String* name) {
        if (name && !obj) throw Exception(u"A member function call needs a receiver object");
        if (obj) Tv8ObjectHelper::EnsureV8Object(obj);
    }

    template <class... A>
    T CallWith(Tv8Object* obj, Tv8Callable* func, const String* name, TOnSuccess on_success_,
               TOnError on_error_, const A&... a) {
        Prepare(obj, name);
        detail::TResultCell<T> result;
        result.init(_context, false);
        // One cell per argument, each of its own type, converted first to last.
        std::tuple<TArg<A>...> cells;
        Tv8Value* pointers[sizeof...(A) + 1] = {};
        TClassTemplate* tmpl = nullptr;
        std::size_t n = 0;
        std::apply(
            [&](auto&... cell) {
                ((cell.set(_context, TTypeHelper::GetV8Type<A>(), tmpl, a), pointers[n++] = &cell),
                 ...);
            },
            cells);
        const bool async = Begin(std::move(on_success_), std::move(on_error_));
        return Invoke(obj, func, name, result, async, static_cast<std::int32_t>(sizeof...(A)),
                      sizeof...(A) ? pointers : nullptr);
    }

    template <class A>
    T CallArray(Tv8Object* obj, Tv8Callable* func, const String* name, const std::vector<A>& a_,
                TOnSuccess on_success_, TOnError on_error_) {
        Prepare(obj, name);
        detail::TResultCell<T> result;
        result.init(_context, false);
        std::vector<TArg<A>> cells(a_.size());
        std::vector<Tv8Value*> pointers(a_.size());
        TClassTemplate* tmpl = nullptr;
        for (std::size_t i = 0; i < a_.size(); ++i) {
            cells[i].set(_context, TTypeHelper::GetV8Type<A>(), tmpl, a_[i]);
            pointers[i] = &cells[i];
        }
        const bool async = Begin(std::move(on_success_), std::move(on_error_));
        return Invoke(obj, func, name, result, async, static_cast<std::int32_t>(a_.size()),
                      a_.empty() ? nullptr : pointers.data());
    }

    TCallContext _call_context;
    Tv8Context* _context;  // not owned
    T _result{};
    std::unique_ptr<Tv8ErrorData> _error_details;
    TOnSuccess _success_callback;
    TOnError _error_callback;
    bool _keep_alive = false;     // the object holds one reference to itself
    bool _async_begun = false;    // an asynchronous call was made: the engine may hold this object
    bool _for_text_only = false;  // ForTextOnly
    String _error_text;           // what the details of a binding error refer to
};

// ---- The generic evaluations of the context ----------------------------------------------------

template <class T>
T Tv8Context::Eval(const String& name_, const String& code_, Ref<TSuccessCallback<T>> on_success_,
                   Ref<TErrorCallback> on_error_) {
    TSmartPointer<Tv8Eval<T>> eval(Make<Tv8Eval<T>>(this));
    return eval->Run(name_, code_, std::move(on_success_), std::move(on_error_));
}

template <class T>
T Tv8Context::ThreadSafeEval(const String& name_, const String& code_) {
    TSmartPointer<Tv8Eval<T>> eval(Make<Tv8Eval<T>>(this));
    T slot{};
    auto work = [&] { slot = eval->Run(name_, code_); };
    if (std::this_thread::get_id() == _thread)
        work();
    else
        Synchronize(work);  // the main thread, where the context lives, runs it
    return slot;
}

}  // namespace qz
