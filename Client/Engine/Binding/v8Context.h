// One JavaScript context of an engine: evaluates scripts, reports script errors to its owner
// and pumps the engine's event loop (timers, module loading, promise continuations).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <thread>
#include <vector>

#include "Client/Engine/Binding/PendingCalls.h"
#include "Client/Engine/Library/CallContext.h"
#include "Client/Engine/Library/v8ErrorData.h"
#include "Client/Engine/Library/v8Handles.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

class Tv8Engine;
class Tv8Debugger;
class TClassTemplate;
template <class T>
class TClassTemplateT;
class Tv8Object;
class TErrorCallback;
template <class T>
class TSuccessCallback;

// Receives error reports; the record and its texts are valid only during the call. It may set
// `_handled` to tell the reporter that it has dealt with the error.
using Tv8ErrorCallback = std::function<void(Tv8ErrorData* error)>;

// A script value handed back to native code in its own form: `type` is the engine type code
// (V8_TYPE_NONE for undefined and null, V8_TYPE_BOOL, V8_TYPE_INT32, V8_TYPE_DOUBLE,
// V8_TYPE_INT64, V8_TYPE_UINT64, V8_TYPE_STRING, V8_TYPE_DATETIME in milliseconds, or the code of
// an object kind, whose value itself is not kept here).
struct Tv8ScriptValue {
    std::int32_t type = 0;
    bool boolean = false;
    std::int64_t integer = 0;
    double number = 0;
    String text;
};

class Tv8Context : public TObject {
  public:
    // The engine must outlive the context. Errors that no call reports otherwise (uncaught in
    // timers and callbacks, unhandled rejections, process.exit) go to `errorCallback`.
    Tv8Context(Tv8Engine* engine, bool developerMode, Tv8ErrorCallback errorCallback);
    ~Tv8Context() override;

    void Enter();
    void Leave();

    // One pass of the engine's event loop: up to 1000 loop passes when `highPriority` or while
    // `_high_priority` is above 0, else 10. Returns true while the loop has pending work.
    bool ProcessMessages(bool highPriority = false);
    // Emits the process's "beforeExit" event, as an engine host does each time its event loop
    // empties: a listener may start new work or settle a promise. False when the engine can no
    // longer run scripts. Main thread, with no script running.
    bool EmitBeforeExit();
    // Emits the process's "exit" event once, as an engine host does when its process ends, with
    // `code` as `process.exitCode`: the listeners run and what they print reaches the streams;
    // a listener's exception is a failure no script code handled unless a listener of the
    // script's takes it. False when the engine can no longer run scripts. Main thread, with no
    // script running.
    bool EmitExit(std::int32_t code);
    // Whether the process counts as exiting for the script: it called process.exit (whose
    // 'exit' listeners ran then), or the 'exit' event was emitted. Main thread.
    bool Exiting();
    // The budget ProcessMessages uses.
    std::int32_t MessageBudget(bool highPriority) const;
    // Sleeps until the engine's loop has work (a due timer, I/O, a task from another thread), a
    // call arrives on the main-thread queue, a signal arrives, or `maxWaitMs` have passed. Runs
    // nothing: the caller pumps with ProcessMessages and CheckSynchronize afterwards. Main thread.
    void WaitForEvents(std::int32_t maxWaitMs);
    // Whether the engine's loop has anything alive now that can still run script code (a timer,
    // an immediate, I/O): what the script did since the last ProcessMessages counts. Main thread.
    bool LoopAlive();
    // Lets go of what a host does not wait for once a run has ended: the timers and immediates
    // pending now no longer keep the loop alive (each still runs while other work keeps it
    // turning), and listening servers are closed. `timers` gets how many were let go, `servers`
    // the host's name and address of each server closed. False when the engine can no longer
    // run scripts. Main thread, with no script running.
    bool LetGo(std::int32_t& timers, std::vector<String>& servers);
    // How long a waiting loop sleeps at most when nothing wakes it: the bound on how late it
    // notices a condition nothing signals (a stop flag, a deadline, a dropped connection).
    static constexpr std::int32_t kIdleWaitCapMs = 20;

    // Evaluates a classic script synchronously and returns its completion value. A script error
    // goes with its full record to `onError` (when given, else to the context's callback) and is
    // raised as an Exception whose message is the engine's text.
    Tv8ScriptValue Eval(const String& name, const String& code, Tv8ErrorCallback onError = {});
    // Evaluates asynchronously: `onSuccess` receives the completion value, or the settled value
    // when it is a promise; `onError` (else the context's callback) a script error or rejection.
    // Both run on this thread, inside ProcessMessages or this call. An error known at once is
    // also raised.
    void EvalAsync(const String& name, const String& code,
                   std::function<void(const Tv8ScriptValue&)> onSuccess,
                   Tv8ErrorCallback onError = {});
    // Compiles without running; a syntax error raises with the engine's text.
    bool Compile(const String& name, const String& code);

    // Evaluates through an evaluation object (Tv8Eval<T>, v8Eval.h, which defines both): with
    // `on_success_` asynchronously, else returning the completion value as a T; script errors
    // go to `on_error_` only, and a failure known during the call raises.
    template <class T>
    T Eval(const String& name_, const String& code_, Ref<TSuccessCallback<T>> on_success_ = nullptr,
           Ref<TErrorCallback> on_error_ = nullptr);
    // The same, synchronous, from any thread: on another thread than the context's the caller
    // blocks until the main thread (whose loop must service its queue) has run it; an exception
    // is raised again in the caller.
    template <class T>
    T ThreadSafeEval(const String& name_, const String& code_);

    // Hands a record to the error callback (nothing when there is none).
    void Error(Tv8ErrorData* error);
    // Reports `text` as an error (severity 2 whatever `kind`) positioned at the running script's
    // top frame, with up to 5 frames.
    void Error(std::int32_t kind, const String& text);
    // Throws a script exception of `kind` (V8_ERROR_*) into the running script; reports it as
    // well when `report`.
    void ThrowException(std::int32_t kind, const String& text, bool report);

    // The top `count` frames of the running script.
    Tv8StackFrames GetStackFrames(std::int32_t count);
    String CurrentScriptURL();
    String CurrentScriptPath();

    // The context's DevTools debugger: made on the first call, then (re)started with
    // `wait_timeout` (milliseconds to wait for a front end; 0 or less: no wait). Raises when the
    // debugger endpoint cannot listen.
    Tv8Debugger* DebuggerStart(std::int32_t wait_timeout);
    // Stops and frees the debugger.
    void DebuggerStop();
    bool IsDebugging() const { return _debugger != nullptr; }

    // Session stack of the engine.
    TSessionHandle Session() const;
    void SessionStackPush(TSessionHandle session);
    void SessionStackPop(const TSessionHandle& session);

    // The template that wraps `object`: the engine's resolve callback's choice, else the one
    // serving the nearest class of the object's ancestry, else `defaultTemplate`.
    TClassTemplate* GetClassTemplate(Tv8Object* object, TClassTemplate* defaultTemplate);

    // The engine's template of that script name for native class T, or null (defined with the
    // builder, v8ClassTemplateT.h).
    template <class T>
    TClassTemplateT<T>* GetClass(const String& name) const;
    // A new native T (a Tv8Object) made with its parameterless constructor and tied to this
    // context; no script object yet.
    template <class T>
    Ref<T> New() {
        Ref<T> object = Make<T>();
        object->js_context(this);
        return object;
    }

    Tv8Engine* Engine() const { return _engine; }
    Tv8ContextHandle Handle() const { return _context; }
    std::thread::id Thread() const { return _thread; }

    // The library's error function for this context (data: the context).
    static void ErrorCallback(Tv8ErrorData* error, void* data);
    // True while `context` exists and is the same context that had `serial` (contexts may be
    // freed while work for them is queued).
    static bool IsAlive(const Tv8Context* context, std::uint64_t serial);
    std::uint64_t Serial() const { return _serial; }

    // The asynchronous calls of this context's scripts under way and their tasks on the pool
    // (PendingCalls.h); shared with the calls, which may outlive the context.
    TPendingCalls& Calls() const { return *_calls; }
    const std::shared_ptr<TPendingCalls>& SharedCalls() const { return _calls; }

    std::int32_t _high_priority = 0;

  private:
    struct TPendingEval;

    Tv8Engine* _engine;
    Tv8ContextHandle _context = nullptr;
    // The debugger lives in the debugger layer above this one; its deleter is defined there.
    struct TDebuggerDeleter {
        void operator()(Tv8Debugger* debugger) const;
    };
    std::unique_ptr<Tv8Debugger, TDebuggerDeleter> _debugger;
    Tv8ErrorCallback _error_callback;
    std::thread::id _thread;
    bool _developer_mode;
    std::uint64_t _serial;
    std::list<std::unique_ptr<TPendingEval>> _pending;  // asynchronous evaluations under way
    std::shared_ptr<TPendingCalls> _calls = std::make_shared<TPendingCalls>();
};

}  // namespace qz
