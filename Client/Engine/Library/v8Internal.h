// Inside of the engine library: the records behind the opaque handles and the helpers the
// library's sources share. Only the library's own sources include it (it pulls in Node and V8).
#pragma once

#include <node.h>
#include <uv.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "Client/Engine/Library/v8Library.h"

namespace qz {

// Everything the library allocates for a cell or hands out as a value handle derives from this,
// so v8_value_clear frees any of it the same way.
struct TLibAllocation {
    virtual ~TLibAllocation() = default;
    // Frees the allocation without calling into the engine (its isolate is gone).
    virtual void Forget() { delete this; }
};

struct TLibText : TLibAllocation {
    std::u16string text;
};

struct TLibBytes : TLibAllocation {
    std::string bytes;
};

// Handle records alive in the process (v8_value_handle_count).
extern std::atomic<std::int64_t> g_liveHandles;

struct Tv8HandleRec : TLibAllocation {
    // Constructed and destroyed by hand: a handle whose isolate is gone is forgotten, and its
    // destructor would reach into that isolate.
    union {
        v8::Global<v8::Value> value;
    };
    Tv8HandleRec(v8::Isolate* isolate, v8::Local<v8::Value> v) {
        new (&value) v8::Global<v8::Value>(isolate, v);
        g_liveHandles.fetch_add(1, std::memory_order_relaxed);
    }
    ~Tv8HandleRec() override {
        if (!forgotten_) value.~Global();
        g_liveHandles.fetch_sub(1, std::memory_order_relaxed);
    }
    Tv8HandleRec(const Tv8HandleRec&) = delete;
    Tv8HandleRec& operator=(const Tv8HandleRec&) = delete;
    void Forget() override {
        forgotten_ = true;
        delete this;
    }
    // A weak plain handle just empties when its value is collected.
    virtual void MakeWeak(bool weak) {
        if (weak)
            value.SetWeak();
        else
            value.ClearWeak();
    }

  private:
    bool forgotten_ = false;
};

struct TObjectRec;

struct Tv8IsolateRec {
    uv_loop_t loop{};
    std::unique_ptr<node::ArrayBufferAllocator> allocator;
    v8::Isolate* isolate = nullptr;
    node::IsolateData* isolateData = nullptr;
    std::vector<std::unique_ptr<v8::Locker>> lockers;  // one per nested enter
    std::vector<Tv8ContextRec*> contexts;              // live contexts of this isolate
    // The class templates behind the global template's lazy class properties, one entry per
    // template; each property's getter reaches its entry through its address, which stays
    // fixed until the isolate goes (the entries are emptied while the isolate still exists).
    std::vector<std::unique_ptr<v8::Global<v8::FunctionTemplate>>> globalClasses;
    // Script objects of native objects that were collected and whose native objects the engine
    // has not given back yet (it does after the collection, in a task of its own); meanwhile
    // their handles are empty (see v8_object_give_back_collected).
    std::vector<TObjectRec*> collected;
    // Set by v8_terminate_all and never cleared: a termination may end a script at any safe
    // point, even one no call of ours waits for (an asynchronous continuation), so what the
    // scripts left is unknown and clean-up runs none of them.
    std::atomic<bool> terminated{false};
};

struct TObjectRec;

struct Tv8ContextRec {
    Tv8IsolateRec* owner = nullptr;
    std::int32_t id = 0;
    v8::Global<v8::Context> context;
    node::Environment* env = nullptr;
    Tv8ErrorFunc errorFunc = nullptr;
    void* data = nullptr;
    v8::Global<v8::Function> run;      // (code, filename) -> completion value
    v8::Global<v8::Function> compile;  // (code, filename) -> true
    v8::Global<v8::Function> flush;    // () -> keeps the code compiled for the cache
    // (error) -> true when a script's listener took the uncaught exception; else it was reported
    v8::Global<v8::Function> uncaught;
    int exitCode = 0;               // of the last process.exit a script called
    std::set<TObjectRec*> objects;  // script objects of native objects made here
    // The program's store of scope flows (an AsyncLocalStorage of the engine host): (id, parent)
    // enters a flow, () answers the store's value (v8_scope_flow_enter, v8_scope_flow_current).
    v8::Global<v8::Function> scopeEnter;
    v8::Global<v8::Function> scopeStore;
    // () -> [timers let go, names of the servers closed] (v8_let_go)
    v8::Global<v8::Function> letGo;
    // () empties the host's stack of async contexts (after a termination met a reaction)
    v8::Global<v8::Function> unwind;
    // The host's process object, whatever the script's global `process` names later.
    v8::Global<v8::Object> process;
    bool scopeEntered = false;  // a flow was entered here: until then every question answers none
    // Async resources taken here and not released (v8_async_resource_new): each forgets the
    // environment once the context frees it.
    std::set<struct TAsyncResourceRec*> asyncResources;
};

// An async resource a native holder keeps for a callback (v8_async_resource_new): the object
// the engine host's stores live on, with its ids. Released on the engine's thread, it tells the
// host's destroy hooks, while its context lives.
struct TAsyncResourceRec : Tv8HandleRec {
    node::async_context ids{0, 0};
    Tv8ContextRec* context = nullptr;  // null once the context is freed
    TAsyncResourceRec(v8::Isolate* isolate, v8::Local<v8::Object> resource)
        : Tv8HandleRec(isolate, resource) {}
    ~TAsyncResourceRec() override;
    void Forget() override {
        context = nullptr;
        Tv8HandleRec::Forget();
    }
};

// The script object of a native object of a class template: the handle the native side keeps.
// While weak, collecting the script object gives the native object back (`free`); freeing the
// context gives back every object still alive.
struct TObjectRec : Tv8HandleRec {
    void* native = nullptr;
    Tv8ObjectFreeFunc free = nullptr;  // null when the script object does not own the native one
    Tv8ContextRec* context = nullptr;  // null once collected or released
    Tv8IsolateRec* isolateRec = nullptr;
    TObjectRec(v8::Isolate* isolate, v8::Local<v8::Value> v) : Tv8HandleRec(isolate, v) {}
    ~TObjectRec() override {
        if (context) context->objects.erase(this);
        // A record goes with the engine's second pass after its collection, which may run while
        // v8_object_give_back_collected gives others back: it leaves the list first.
        if (isolateRec) {
            auto& list = isolateRec->collected;
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
        }
    }
    void MakeWeak(bool weak) override;
};

struct Tv8ObjectTemplateRec {
    v8::Global<v8::ObjectTemplate> tmpl;
};

struct Tv8ClassTemplateRec {
    v8::Global<v8::FunctionTemplate> tmpl;
};

namespace lib {

extern node::MultiIsolatePlatform* platform;

// Opens what an entry point that runs in a context needs: the isolate lock and scope, a handle
// scope and the context (`rec`'s, else the isolate's current one).
struct TScope {
    v8::Locker locker;
    v8::Isolate::Scope isolateScope;
    v8::HandleScope handles;
    v8::Local<v8::Context> context;
    v8::Context::Scope contextScope;
    TScope(v8::Isolate* isolate, Tv8ContextHandle rec)
        : locker(isolate),
          isolateScope(isolate),
          handles(isolate),
          context(rec ? rec->context.Get(isolate) : isolate->GetCurrentContext()),
          contextScope(context) {}
};

// The value a handle holds. A handle may outlive its value: a weak one whose object was
// collected, the script object of a native object whose context was freed. Such a handle, like
// no handle, reads as undefined, so no caller meets an empty value; the entry points that need an
// object refuse it first with the error of Gone.
inline v8::Local<v8::Value> Get(v8::Isolate* isolate, Tv8Handle h) {
    if (!h || h->value.IsEmpty()) return v8::Undefined(isolate);
    return h->value.Get(isolate);
}
inline bool Gone(Tv8Handle h) {
    return h && h->value.IsEmpty();
}
// "TypeError: the script object is gone: it was collected or its context was freed".
char16_t* GoneError();

// A new error text for the caller (freed with v8_error_clear).
char16_t* NewError(const std::u16string& text);
char16_t* NewError(v8::Isolate* isolate, v8::Local<v8::Value> exception);

// A script text of native text. The engine refuses a text longer than its longest string
// (v8::String::kMaxLength UTF-16 units); these conversions then throw a RangeError into the
// isolate ("A text of N characters is longer than the longest text a script can hold") and answer
// nothing, so that no caller can mistake the refusal for an empty text. `length` counts UTF-16
// units / UTF-8 bytes; a negative length reads up to the terminating zero.
v8::MaybeLocal<v8::String> NewText(v8::Isolate* isolate, const char16_t* text,
                                   std::ptrdiff_t length = -1);
v8::MaybeLocal<v8::String> NewTextUtf8(v8::Isolate* isolate, const char* text,
                                       std::ptrdiff_t length = -1);
// The same for a text the program declares itself (class, member and helper names, fixed
// messages): its length is known to fit, and a refusal is a fault of ours that stops the process.
v8::Local<v8::String> ToV8(v8::Isolate* isolate, const char16_t* text);
// Throws an error of `kind` (V8_ERROR_*) with `text` into the isolate; a text too long to be a
// message throws the RangeError of NewText in its place.
void ThrowText(v8::Isolate* isolate, std::int32_t kind, const char16_t* text,
               std::ptrdiff_t length = -1);
void ThrowTextUtf8(v8::Isolate* isolate, std::int32_t kind, const char* text);
std::u16string FromV8(v8::Isolate* isolate, v8::Local<v8::Value> value);

// The library's record of an isolate (null when it is not ours). Any thread.
Tv8IsolateRec* IsolateRecOf(v8::Isolate* isolate);

// The library's record of a context given the V8 context (null when it is not ours).
Tv8ContextRec* FindContext(v8::Isolate* isolate, v8::Local<v8::Context> context);

// Writes `value` into an output cell as `_v8VType` asks; an error text when it does not fit.
char16_t* FillCell(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Value> value,
                   Tv8Value* cell);
// The script value an input cell describes.
v8::MaybeLocal<v8::Value> ReadCell(v8::Isolate* isolate, v8::Local<v8::Context> context,
                                   const Tv8Value* cell);

// Reports a caught script error: builds the full record (text, position, frames) and hands it
// to `call`'s error entry point, or the context's error function when the call has none; sets
// the call's error text when `setText`.
void ReportException(Tv8ContextRec* rec, v8::TryCatch& tryCatch, TCallContext* call, bool setText);
// The same for an error value that reached no TryCatch (uncaught in a callback, unhandled
// rejection, a warning of kind 1): always to the context's error function. `unhandled` marks a
// failure no script code handled (its record names the call whose rejection it was, when an
// asynchronous call's: CallTag).
void ReportValue(Tv8ContextRec* rec, v8::Local<v8::Value> error, std::int32_t kind,
                 bool unhandled = false);

// The key under which a rejection's error keeps the number of the asynchronous call that made it
// (v8_promise_reject), out of the script's sight.
v8::Local<v8::Private> CallTag(v8::Isolate* isolate);

// Runs `body` inside a callback scope (so ticks and microtasks run when it closes) with a
// TryCatch; returns false when the script raised or was terminated, after reporting it.
// `onSyntaxError`, when given, is asked first about a SyntaxError the body raised; when it
// answers true it has reported the error itself. With `async`, a promise that the body answers
// gets its settlement handlers inside the scope (see DeliverAsync), before the scope's tick
// processing could call its rejection unhandled. `onUncaught`, when given, receives an exception
// the body raised (a termination aside) instead of the report, inside the scope, as the engine
// host hands an exception escaping its own callbacks to the process's handler there.
bool CallIntoScript(Tv8ContextRec* rec, TCallContext* call,
                    const std::function<v8::MaybeLocal<v8::Value>()>& body,
                    v8::Local<v8::Value>* out, const std::function<bool()>& onSyntaxError = nullptr,
                    bool async = false,
                    const std::function<void(v8::Local<v8::Value>)>& onUncaught = nullptr);

// The async resource a call into script runs in (v8Library.h, "Async context"): the call's own
// when it has one, else one made for it, destroyed for the host's hooks as the call ends. Lives
// on the stack around the call's callback scope.
class TCallResource {
  public:
    TCallResource(Tv8ContextRec* rec, TCallContext* call);
    ~TCallResource();
    TCallResource(const TCallResource&) = delete;
    TCallResource& operator=(const TCallResource&) = delete;

    v8::Local<v8::Object> resource;
    node::async_context ids{0, 0};

  private:
    node::Environment* made_ = nullptr;  // the environment of a resource made for the call
};

// Delivers the outcome of an asynchronous call: a promise reports when it settles (its handlers
// were attached by CallIntoScript), any other value at once.
void DeliverAsync(Tv8ContextRec* rec, TCallContext* call, v8::Local<v8::Value> value);

// The native object behind a script object of a class template (null for any other value).
void* NativeObjectOf(v8::Local<v8::Value> value);

// Gives every native object still held by a script object of `rec` back to its owner.
void ReleaseObjects(Tv8ContextRec* rec);

// Gives back at once the native objects of `owner` whose script objects were collected and whose
// second pass has not run; the records stay for that pass (if it ever runs) and no longer name
// `owner`. Called before the isolate goes.
void GiveBackAllCollected(Tv8IsolateRec* owner);

// Dispatches the front-end messages queued for the inspectors of the isolate (outside scripts).
void ServiceInspectors(Tv8IsolateRec* owner);

// The helper's view of the code cache: an object with `get(kind, text)` (the stored code as a
// Uint8Array, or undefined) and `put(kind, text, code)`.
v8::Local<v8::Object> NewCodeCacheObject(v8::Local<v8::Context> context);

// Puts the script's standard output and error in place in a context being started: they write
// through the program's console writer (v8ConsoleStreams.cpp). `scriptName` names the script that
// does it, whose frames reports leave out. False when the engine refused (an exception may be
// pending).
bool InstallConsoleStreams(v8::Local<v8::Context> context, v8::Local<v8::Value> require,
                           v8::Local<v8::Value> process, const char* scriptName);

// Restores the blocking flags of standard input, output and error that the event loop changes.
void RestoreStdio();

}  // namespace lib
}  // namespace qz
