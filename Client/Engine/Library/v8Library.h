// The engine library: a flat interface over the embedded JavaScript engine (Node.js with V8).
// Every other part of the script binding reaches the engine only through these functions, so no
// engine header leaks into the rest of the program.
//
// Conventions:
// - A call that can fail returns an error text (null on success) or leaves it in the `_error`
//   slot of its TCallContext. The caller copies the text and frees it with v8_error_clear. The
//   text is the engine's own description of the error ("SyntaxError: Unexpected end of input").
// - Values cross in value cells (Tv8Value, below). A cell prepared for output names in
//   `_v8VType` the type wanted and in `_v8VPtr` where to write; the library writes scalars in
//   place (native width) and pointers (texts, buffers, handles) as one pointer at `_v8VPtr`.
//   Memory the library allocates for a cell is named by `_v8Data` and freed by v8_value_clear.
//   Handles written for object types belong to the receiver (release them with v8_value_clear
//   on a cell whose `_v8Data` is the handle); inside a variant cell (501) an array handle is also
//   named by `_v8Data`.
// - Every function is called on the thread of its isolate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Client/Engine/Library/CallContext.h"
#include "Client/Engine/Library/v8ErrorData.h"
#include "Client/Engine/Library/v8Handles.h"

namespace qz {

// Script error kinds.
enum : std::int32_t {
    V8_ERROR = 0,
    V8_ERROR_RANGE = 1,
    V8_ERROR_REFERENCE = 2,
    V8_ERROR_SYNTAX = 3,
    V8_ERROR_TYPE = 4,
};

constexpr int V8_MAX_NAME = 100;
constexpr int V8_MAX_URL = 260;

// Value type codes of a cell.
enum : std::int32_t {
    V8_TYPE_NONE = 0,
    V8_TYPE_BOOL = 1,
    V8_TYPE_INT8 = 2,
    V8_TYPE_UINT8 = 3,
    V8_TYPE_INT16 = 4,
    V8_TYPE_UINT16 = 5,
    V8_TYPE_INT32 = 6,
    V8_TYPE_UINT32 = 7,
    V8_TYPE_INT64 = 8,
    V8_TYPE_UINT64 = 9,
    V8_TYPE_FLOAT = 10,
    V8_TYPE_DOUBLE = 11,
    V8_TYPE_DATETIME = 12,  // int64 milliseconds since 1970-01-01 UTC
    V8_TYPE_PTR = 100,
    V8_TYPE_STRING_PTR = 101,
    V8_TYPE_STRING_UTF8_PTR = 102,
    V8_TYPE_TRANSFORM = 200,
    V8_TYPE_STRING = 201,
    V8_TYPE_STRING_UTF8 = 202,
    V8_TYPE_OBJECT_EXTERNAL = 301,
    V8_TYPE_OBJECT_INTERNAL = 302,
    V8_TYPE_CLASS_CONSTRUCTOR = 303,
    V8_TYPE_INTERFACE = 304,
    V8_TYPE_PROMISE = 305,
    V8_TYPE_PROMISE_RESOLVER = 306,
    V8_TYPE_FUNCTION = 307,
    V8_TYPE_MODULE_NAMESPACE = 308,
    V8_TYPE_VARIANT = 501,
    // An output cell read as a variant whose reader only makes text of the value: a string is
    // its text, null and undefined none; anything else stays the script's own value, unread (a
    // handle of type V8_TYPE_OBJECT_INTERNAL, whatever the value is).
    V8_TYPE_VARIANT_FOR_TEXT = 502,
    V8_TYPE_ARRAY = 600,
    V8_TYPE_ARRAY_BUFFER = 601,
    V8_TYPE_ARRAY_BUFFER_VIEW = 602,
    V8_TYPE_TYPED_ARRAY = 0x100000,
    V8_TYPE_TYPED_ARRAY_MASK = 0xFFFFF,
    V8_TYPE_TYPED_ARRAY_FIRST = 0x100000,
    V8_TYPE_TYPED_ARRAY_LAST_SIMPLE = 0x10000C,
    V8_TYPE_TYPED_ARRAY_LAST = 0x1001F5,
};

// The header of a value cell; the native side embeds it at the start of its cells.
struct Tv8Value {
    std::int32_t _v8VType = 0;
    void* _v8VPtr = nullptr;
    std::int32_t _v8VSize = -1;
    void* _v8Data = nullptr;
};

// The process-wide start-up record. `_argc`/`_argv` are the program's arguments without the
// program itself; scripts see them in process.argv after the program name. They are never parsed
// as engine switches. v8_init writes the engine version into `_version`.
struct Tv8Platform {
    void* _alloc = nullptr;
    void* _free = nullptr;
    std::int32_t _argc = 0;
    char** _argv = nullptr;
    char _version[50] = {};
};

// Native entry point of a function template: call information, the context data given to
// v8_context_new and the record's `_data`.
using Tv8NativeFunc = void (*)(Tv8CallbackInfo info, void* contextData, void* data);

// The description of a native function; its address is handed to the library and must stay
// fixed while the template lives.
struct Tv8FunctionData {
    void* _reserved = nullptr;
    const char16_t* _name = nullptr;
    Tv8NativeFunc _func = nullptr;
    void* _data = nullptr;
    std::int32_t _result_type = 0;
    void* _result_type_template = nullptr;
    std::int32_t _args_count = 0;
    std::int32_t _args_types[10] = {};
};

// Instance methods store a Tv8ObjectFunc in `_func` (cast to Tv8NativeFunc); the library calls it
// with the receiver's native object first. Static methods and global functions use Tv8NativeFunc.
using Tv8ObjectFunc = void (*)(void* object, Tv8CallbackInfo info, void* contextData, void* data);
inline Tv8NativeFunc AsNativeFunc(Tv8ObjectFunc f) {
    return reinterpret_cast<Tv8NativeFunc>(reinterpret_cast<void (*)()>(f));
}
inline Tv8ObjectFunc AsObjectFunc(Tv8NativeFunc f) {
    return reinterpret_cast<Tv8ObjectFunc>(reinterpret_cast<void (*)()>(f));
}
using TFunctionData = Tv8FunctionData;
using TClassTemplateFunctionData = Tv8FunctionData;
using TClassTemplateStaticFunctionData = Tv8FunctionData;

// Entry points of class templates. `object` is the native object given when the script object
// was made; `info` is the call or property information, valid only during the call; `value` is
// the script value being assigned (a handle valid only during the call); `contextData` is the
// data given to v8_context_new; `data` the record's `_data`.
// Script `new`: returns the new native object, or null: after throwing a script exception, or
// after making an object that scripts already hold the call's result (v8_function_result_set),
// which `new` then answers in place of `v8obj`.
// `v8obj` is the new script object's handle; it belongs to the library, which keeps it until the
// object is collected, and may be stored by the native object (made strong or weak with
// v8_object_make_weak, never released with v8_value_clear).
using Tv8ObjectNewFunc = void* (*)(Tv8Handle v8obj, Tv8CallbackInfo info, const char16_t* className,
                                   void* contextData, void* data);
// The script object of a native object was collected (or its context freed): the native side
// takes its object back.
using Tv8ObjectFreeFunc = void (*)(void* object);
using Tv8PropertyGetFunc = Tv8ObjectFunc;
using Tv8PropertySetFunc = void (*)(void* object, Tv8CallbackInfo info, Tv8Handle value,
                                    void* contextData, void* data);
using Tv8StaticPropertyGetFunc = Tv8NativeFunc;
using Tv8StaticPropertySetFunc = void (*)(Tv8CallbackInfo info, Tv8Handle value, void* contextData,
                                          void* data);
using Tv8NamedPropertyGetFunc = void (*)(void* object, const char16_t* name, Tv8CallbackInfo info,
                                         void* contextData, void* data);
using Tv8NamedPropertySetFunc = void (*)(void* object, const char16_t* name, Tv8CallbackInfo info,
                                         Tv8Handle value, void* contextData, void* data);
using Tv8NamedPropertyEnumFunc = Tv8ObjectFunc;
using Tv8IndexedPropertyGetFunc = void (*)(void* object, std::int32_t index, Tv8CallbackInfo info,
                                           void* contextData, void* data);
using Tv8IndexedPropertySetFunc = void (*)(void* object, std::int32_t index, Tv8CallbackInfo info,
                                           Tv8Handle value, void* contextData, void* data);
using Tv8IndexedPropertyDeleteFunc = Tv8IndexedPropertyGetFunc;
using Tv8IndexedPropertyLengthFunc = std::int32_t (*)(void* object, Tv8CallbackInfo info,
                                                      void* contextData, void* data);

// The description of a script class. Its address is handed to v8_class_template_new and
// v8_object_new and must stay fixed while the class template lives.
struct TClassTemplateClassData {
    void* _reserved = nullptr;
    Tv8ClassTemplate _template = nullptr;  // null until the class has a constructor
    Tv8Handle _constructor = nullptr;      // the script class of a class derived in script
    TClassTemplateClassData* _base = nullptr;
    std::int32_t _context_id = 0;
    std::int32_t _id = 0;
    const char16_t* _name = nullptr;
    Tv8ObjectNewFunc _new = nullptr;  // null: scripts cannot construct the class
    Tv8ObjectFreeFunc _free = nullptr;
    std::int32_t _flags = 0;
    Tv8Isolate _isolate = nullptr;
    void* _data = nullptr;
    std::int32_t _new_args_count = 0;  // -1: any number of arguments of `_new_args_types[0]`
    std::int32_t _new_args_types[10] = {};
};

// Instance and static properties (an entry point left null is not installed: a property without
// setter cannot be assigned).
struct TClassTemplatePropertyData {
    void* _reserved = nullptr;
    const char16_t* _name = nullptr;
    Tv8PropertyGetFunc _get = nullptr;
    Tv8PropertySetFunc _set = nullptr;
    std::int32_t _type = 0;
    void* _type_template = nullptr;
    void* _data = nullptr;
};

struct TClassTemplateStaticPropertyData {
    void* _reserved = nullptr;
    const char16_t* _name = nullptr;
    Tv8StaticPropertyGetFunc _get = nullptr;
    Tv8StaticPropertySetFunc _set = nullptr;
    std::int32_t _type = 0;
    void* _type_template = nullptr;
    void* _data = nullptr;
};

// Access by any member name that the object and its class do not have themselves.
struct TClassTemplateNamedPropertyData {
    void* _reserved = nullptr;
    Tv8NamedPropertyGetFunc _get = nullptr;
    Tv8NamedPropertySetFunc _set = nullptr;
    Tv8NamedPropertyEnumFunc _enum = nullptr;
    std::int32_t _type = 0;
    void* _type_template = nullptr;
    void* _data = nullptr;
};

// Access by element index; `length` reads `_length`, and with it the object enumerates its
// indices and is iterable.
struct TClassTemplateIndexedPropertyData {
    void* _reserved = nullptr;
    Tv8IndexedPropertyGetFunc _get = nullptr;
    Tv8IndexedPropertySetFunc _set = nullptr;
    Tv8IndexedPropertyDeleteFunc _delete = nullptr;
    Tv8IndexedPropertyLengthFunc _length = nullptr;
    std::int32_t _type = 0;
    void* _type_template = nullptr;
    void* _data = nullptr;
};

// Flags of v8_object_new. Without LOOSE the script object owns the native object: `_free` of
// the class data is called when the script object goes. Without STRONG the script object is
// collectable once no script refers to it.
enum : std::int32_t {
    V8_OBJECT_CREATION_FLAG_SHALOW = 2,
    V8_OBJECT_CREATION_FLAG_LOOSE = 4,
    V8_OBJECT_CREATION_FLAG_STRONG = 8,
};

// ---- Isolates -----------------------------------------------------------------------------
// Starts the engine once per process; fills `_version`. A second call does nothing; a call
// after v8_cleanup returns an error text (the engine cannot be restarted).
char16_t* v8_init(Tv8Platform* platform);
// Shuts the engine down for the rest of the process (every isolate must be freed before).
void v8_cleanup();
// A new isolate with its own event loop; null (and nothing made) when the engine is not started.
Tv8Isolate v8_isolate_new();
void v8_isolate_free(Tv8Isolate isolate);
// Enter and leave nest; the isolate is locked to the calling thread while entered.
void v8_isolate_enter(Tv8Isolate isolate);
void v8_isolate_leave(Tv8Isolate isolate);
// Any thread: ends the script that runs on every isolate of the process at its next safe point,
// as an uncatchable termination (a call into script reports "Script execution was terminated");
// an isolate that runs no script meets it when it next enters one. Isolates being freed are
// skipped, so the call may race with their end.
void v8_terminate_all();
// Whether v8_terminate_all has reached the isolate since it was made. Any thread.
bool v8_isolate_terminated(Tv8Isolate isolate);

// ---- Async context: Node's own -------------------------------------------------------------
// What follows script code into everything it starts is the engine host's own async context,
// which carries every AsyncLocalStorage store (the program's and the scripts') into awaits,
// promise reactions, timers, immediates, ticks, microtasks and the host's I/O callbacks. Calls
// the program makes into script run, as the host runs its own callbacks, inside a callback scope
// with an async resource: the one a native holder took where the callback was registered
// (v8_async_resource_new, TCallContext::_resource); else, for a call made while script code runs
// (a native member calling back), a new resource that takes the store of that code; else (the
// program's own call: a run, an event of its own loop) a new resource with no store. So what a
// call enters reaches what the call starts, never the code around it or the next call. A
// listener a script fires (an emitter's road) runs in its own resource as well, in a callback
// scope nested in the script's run.
//
// A resource for a callback a native holder keeps, taken now: it holds the stores of the code
// running now, as the host's resources of its own callbacks do. Released with v8_value_clear
// (which tells the host's destroy hooks); null outside a context. Main thread.
Tv8Handle v8_async_resource_new(Tv8Isolate isolate, Tv8ContextHandle context);

// The program's own store of scope flows: one AsyncLocalStorage of each context's engine host.
// A flow is a chain of entries, each naming a scope by its number, innermost first.
//
// The store is in use from the context's start, so every await has a resource of its own.
//
// Enters, as AsyncLocalStorage.enterWith enters a store, a flow whose innermost entry names
// `id`, followed by the entries of the flow current now from the one naming `parent` outward
// (none when `parent` is 0 or not among them): the rest of the synchronous run of the code
// running now and everything it starts carry it; once the callback running now ends, its
// resource has the store it had before back, so the resource's next callback starts without
// it. False (nothing entered) where no context of the library is current. Main thread.
bool v8_scope_flow_enter(Tv8Isolate isolate, std::uint64_t id, std::uint64_t parent);
// The numbers of the flow the store names in the code running now, innermost first, into `ids`
// (emptied first); empty where none was entered, and at once (no call into script) in a context
// that never entered one. Main thread.
void v8_scope_flow_current(Tv8Isolate isolate, std::vector<std::uint64_t>& ids);

// ---- Compiled code kept between runs ------------------------------------------------------
// Where the engine keeps the compiled code of scripts and modules between processes (see
// Client/Engine/Binding/CodeCache.md). `get` fills `data` with the code stored under a 32-byte
// key and answers true; `put` stores code under a key. Both are best effort and raise nothing.
// Empty functions (the default) keep nothing. Any thread; contexts made afterwards use it.
struct Tv8CodeCacheStore {
    std::function<bool(std::string_view key, std::string& data)> get;
    std::function<void(std::string_view key, std::string_view data)> put;
};
void v8_code_cache_set(Tv8CodeCacheStore store);

// ---- Contexts -----------------------------------------------------------------------------
// An object template; `constructor` null gives a plain template (the global template),
// otherwise the instance template of that function template.
Tv8ObjectTemplate v8_object_template_new(Tv8Isolate isolate, Tv8FunctionTemplate constructor);
void v8_object_template_free(Tv8ObjectTemplate objectTemplate);
// A new context whose global object follows `globalTemplate` (may be null). `errorFunc` receives
// with `data` every error that no call reports otherwise (uncaught exceptions in timers and
// callbacks, unhandled promise rejections, process.exit). Null and an error text in `error` when
// the context cannot be made.
Tv8ContextHandle v8_context_new(Tv8Isolate isolate, std::int32_t id,
                                Tv8ObjectTemplate globalTemplate, Tv8ErrorFunc errorFunc,
                                void* data, char16_t** error = nullptr);
void v8_context_free(Tv8Isolate isolate, Tv8ContextHandle context);
// Forgets every asynchronous call of `callData` still waiting for its promise: neither entry
// point is called for them any more, not even when their context goes. Any thread.
void v8_call_abandon(void* callData);
// How many asynchronous calls of `context` still wait for their promise.
std::size_t v8_call_pending_count(Tv8ContextHandle context);
void v8_context_enter(Tv8Isolate isolate, Tv8ContextHandle context);
void v8_context_leave(Tv8Isolate isolate, Tv8ContextHandle context);
// Runs up to `budget` passes of the context's event loop without waiting (timers, I/O
// completions, module loading), then the engine's pending tasks, ticks and microtasks. Returns
// true while the loop still has pending work.
bool v8_process_messages(Tv8Isolate isolate, Tv8ContextHandle context, std::int32_t budget);
// Emits the process's "beforeExit" event in `context`, as a host does when its event loop has
// emptied: its listeners run, then the ticks and microtasks they queued; what they start (a
// timer, a call) makes the loop or the caller's work alive again. False when the environment
// can no longer run scripts (it is stopping, or the engine was terminated). Main thread.
bool v8_emit_before_exit(Tv8Isolate isolate, Tv8ContextHandle context);
// Emits the process's "exit" event in `context`, as a host does once when its process ends:
// `process.exitCode` is set to `code` first, so the listeners get the code the run ends with; a
// listener's exception goes where any callback's does. After it the environment counts as
// exiting. False when the environment can no longer run scripts. Main thread.
bool v8_emit_exit(Tv8Isolate isolate, Tv8ContextHandle context, std::int32_t code);
// Whether the process counts as exiting for the script (`process._exiting`: the script called
// process.exit, or the "exit" event was emitted): the engine host runs nothing a script starts
// from then on. Main thread.
bool v8_context_exiting(Tv8Isolate isolate, Tv8ContextHandle context);
// What the event loop needs of a caller that wants to sleep until it has work: returns the
// milliseconds until its next timer (0: work is ready now; -1: no timer) and sets `*fd` to the
// descriptor that becomes readable when I/O, a thread-pool completion or a task posted from
// another thread is ready (-1 when the loop has nothing alive). Main thread, after
// v8_process_messages.
std::int32_t v8_loop_wait_hint(Tv8Isolate isolate, int* fd);
// Whether the event loop has anything alive now that can still run a callback (a referenced
// timer, immediate, I/O, child process, server or worker), as a host asks before it judges that
// its process has nothing left. Main thread.
bool v8_loop_alive(Tv8Isolate isolate);
// Lets go of what a host does not wait for once a run has ended: every timer and immediate
// pending now is unreferenced (it still runs while other work keeps the loop turning; one made
// later counts as the host counts it), and every listening server is closed. `*timers` gets how
// many timers were let go, `servers` the host's resource name of each server closed with its
// address ("TCPServerWrap 127.0.0.1:4000"). False when the environment can no longer run
// scripts. Main thread, with no script running.
bool v8_let_go(Tv8Isolate isolate, Tv8ContextHandle context, std::int32_t* timers,
               std::vector<std::u16string>* servers);

// ---- Templates (global functions; class templates come with the class registry) -----------
// A script class whose `new` calls `classData->_new`; members, constants and the parent are
// added before the first context that uses it is made.
Tv8ClassTemplate v8_class_template_new(Tv8Isolate isolate, TClassTemplateClassData* classData);
void v8_class_template_free(Tv8ClassTemplate classTemplate);
void v8_class_template_inherit(Tv8Isolate isolate, Tv8ClassTemplate child, Tv8ClassTemplate parent);
// `hidden` (names beginning with "__") members are not enumerable.
void v8_class_template_method(Tv8Isolate isolate, Tv8ClassTemplate classTemplate,
                              Tv8FunctionData* function, bool hidden);
void v8_class_template_static_method(Tv8Isolate isolate, Tv8ClassTemplate classTemplate,
                                     Tv8FunctionData* function, bool hidden);
void v8_class_template_property(Tv8Isolate isolate, Tv8ClassTemplate classTemplate,
                                TClassTemplatePropertyData* property, bool hidden);
void v8_class_template_static_property(Tv8Isolate isolate, Tv8ClassTemplate classTemplate,
                                       TClassTemplateStaticPropertyData* property);
void v8_class_template_named_property(Tv8Isolate isolate, Tv8ClassTemplate classTemplate,
                                      TClassTemplateNamedPropertyData* property);
void v8_class_template_indexed_property(Tv8Isolate isolate, Tv8ClassTemplate classTemplate,
                                        TClassTemplateIndexedPropertyData* property);
// A read-only member of the class and its instances; only plain values (numbers, booleans,
// texts) can be constants.
void v8_class_template_const(Tv8Isolate isolate, Tv8ClassTemplate classTemplate,
                             const char16_t* name, const Tv8Value* value);
// A function template whose calls reach `function->_func` with `function->_data`.
Tv8FunctionTemplate v8_function_template_new(Tv8Isolate isolate, Tv8FunctionData* function);
// Adds a global function / class to the global template (contexts made afterwards have it).
void v8_global_add_function(Tv8Isolate isolate, Tv8ObjectTemplate globalTemplate,
                            const char16_t* name, Tv8FunctionTemplate function);
void v8_global_add_class(Tv8Isolate isolate, Tv8ObjectTemplate globalTemplate, const char16_t* name,
                         Tv8ClassTemplate classTemplate);

// ---- Callbacks (inside a native entry point) ------------------------------------------------
std::int32_t v8_function_argument_count(Tv8CallbackInfo info);
// Fills `cell` with argument `index` (undefined beyond the arguments passed).
char16_t* v8_function_argument_get(Tv8Isolate isolate, Tv8ContextHandle context,
                                   Tv8CallbackInfo info, std::int32_t index, Tv8Value* cell);
char16_t* v8_function_this_get(Tv8Isolate isolate, Tv8ContextHandle context, Tv8CallbackInfo info,
                               Tv8Value* cell);
// The receiver of a property entry point.
char16_t* v8_property_this_get(Tv8Isolate isolate, Tv8ContextHandle context, Tv8CallbackInfo info,
                               Tv8Value* cell);
char16_t* v8_function_result_set(Tv8Isolate isolate, Tv8ContextHandle context, Tv8CallbackInfo info,
                                 const Tv8Value* cell);
// Makes a new promise the call's result and returns its resolver (released by the caller).
Tv8Handle v8_function_result_promise_resolver(Tv8CallbackInfo info);
char16_t* v8_property_value_get(Tv8Isolate isolate, Tv8ContextHandle context, Tv8CallbackInfo info,
                                Tv8Handle value, Tv8Value* cell);
char16_t* v8_property_value_set(Tv8Isolate isolate, Tv8ContextHandle context, Tv8CallbackInfo info,
                                const Tv8Value* cell);
char16_t* v8_property_enums_set(Tv8Isolate isolate, Tv8ContextHandle context, Tv8CallbackInfo info,
                                const char16_t* const* names, std::int32_t count);

// ---- Objects --------------------------------------------------------------------------------
// The script object of a native `object` of a class (`classTemplate`, or for a class derived in
// script its `constructor`, which runs without arguments and does not call `_new`); with neither,
// a new empty script object (released by the receiver with v8_value_clear). The handle of a
// class object belongs to the library (see Tv8ObjectNewFunc). Null when the object cannot be
// made.
Tv8Handle v8_object_new(Tv8Isolate isolate, Tv8ContextHandle context,
                        Tv8ClassTemplate classTemplate, Tv8Handle constructor, void* object,
                        TClassTemplateClassData* classData, std::int32_t flags);
// True when `handle` no longer holds its value: a weak handle whose object was collected, the
// script object of a native object after its context was freed. Entry points refuse such a
// handle with the error "TypeError: the script object is gone: it was collected or its context
// was freed", as they refuse a value of the wrong kind.
bool v8_handle_gone(Tv8Handle handle);
// The engine gives a native object back (its class's `_free`) only after the collection of its
// script object, in a task of its own; until then the native object's handle is gone. This gives
// back at once the native object of `handle` when its script object was collected (and does
// nothing otherwise), so that the native side can make a new script object instead of using the
// empty handle. Other collected objects wait for the engine's task.
void v8_object_give_back_collected(Tv8Isolate isolate, Tv8Handle handle);
// A weak handle no longer keeps its object alive; `weak` false makes it strong again.
void v8_object_make_weak(Tv8Isolate isolate, Tv8ContextHandle context, Tv8Handle object, bool weak);
void v8_object_seal(Tv8Isolate isolate, Tv8ContextHandle context, Tv8Handle object);
char16_t* v8_object_get(TCallContext* call, Tv8Handle object, const char16_t* name,
                        Tv8Value* result);
bool v8_object_set(TCallContext* call, Tv8Handle object, const char16_t* name,
                   const Tv8Value* value);
// Calls `function` with `receiver` (null: undefined). With `result` null the call is
// asynchronous: the outcome goes to the call context's entry points (a promise result when it
// settles). `args` points to `argc` cells (null when 0).
bool v8_object_function_call(TCallContext* call, Tv8Handle object, const char16_t* name,
                             Tv8Value* result, std::int32_t argc, Tv8Value* const* args);
bool v8_function_call(TCallContext* call, Tv8Handle receiver, Tv8Handle function, Tv8Value* result,
                      std::int32_t argc, Tv8Value* const* args);
// What became of a call the program makes from the event loop (v8_function_call_from_loop).
enum : std::int32_t {
    V8_LOOP_CALL_RETURNED = 0,  // the function returned
    V8_LOOP_CALL_HANDLED = 1,   // it threw, and a script's own process listener took it
    // It threw and nothing of the script's took it: reported to the context's error function as
    // a failure no script code handled.
    V8_LOOP_CALL_UNCAUGHT = 2,
    // Not called (a value gone, no function), or the engine was terminated meanwhile: the error
    // text is in the call (a termination of the function itself is reported as any call's is).
    V8_LOOP_CALL_REFUSED = 3,
};
// Calls `function` with `receiver` (null: undefined) as the engine host calls its own callbacks
// from its event loop (a timer's, an I/O completion's): the result is dropped, and an exception
// escaping the function is an uncaught exception of the process: the script's own
// 'uncaughtException' listeners (or its capture callback) decide, and what none takes is
// reported as unhandled. Main thread, with no script of the context on the stack below but a
// waiting one.
std::int32_t v8_function_call_from_loop(TCallContext* call, Tv8Handle receiver, Tv8Handle function,
                                        std::int32_t argc, Tv8Value* const* args);
// What became of a call of a listener (v8_function_call_as_listener).
enum : std::int32_t {
    V8_LISTENER_CALL_RETURNED = 0,  // the function returned (its value in the result cell)
    // It threw, and its exception took the road asked for: on its way to the script below (the
    // caller must return to it at once, running no script code meanwhile, as after
    // v8::TryCatch::ReThrow), or the promise rejected with it.
    V8_LISTENER_CALL_THREW = 1,
    V8_LISTENER_CALL_HANDLED = 2,   // from the loop: it threw, a script's process listener took it
    V8_LISTENER_CALL_UNCAUGHT = 3,  // from the loop: it threw, nothing of the script's took it
    // Not called (a value gone, no function), or the engine was terminated: the error text is in
    // the call.
    V8_LISTENER_CALL_REFUSED = 4,
};
// Where the exception of a listener goes (v8_function_call_as_listener).
enum : std::int32_t {
    // To the script whose call of a native member fires the event, the same value, as an
    // emitter's listener's exception goes to the code that called `emit`.
    V8_LISTENER_THROW_TO_CALLER = 0,
    // It rejects the promise of `resolver`, the same value, as a throw inside a promise's
    // executor does; for a member that answers the event's outcome with a promise.
    V8_LISTENER_THROW_REJECTS = 1,
    // No script fired the event: as an exception escaping the host's own callbacks (see
    // v8_function_call_from_loop).
    V8_LISTENER_THROW_FROM_LOOP = 2,
};
// Calls `function` with `receiver` (null: undefined) as an event emitter calls its listener:
// its value is left to the script (an async function's promise that rejects is an unhandled
// rejection by the host's rule unless the script handles it). `result`, when given, receives the
// value; a promise comes as one that fulfils with its value, or with undefined where it rejects,
// its rejection going on as a new one, the same reason, that nothing handles. An exception
// escaping the function is not reported here: it takes `road`.
// Main thread; for the first two roads inside a native member the script called.
std::int32_t v8_function_call_as_listener(TCallContext* call, Tv8Handle receiver,
                                          Tv8Handle function, Tv8Value* result, std::int32_t argc,
                                          Tv8Value* const* args, std::int32_t road,
                                          Tv8Handle resolver);
bool v8_constructor_call(TCallContext* call, Tv8Handle constructor, Tv8Value* result,
                         std::int32_t argc, Tv8Value* const* args);

// ---- Values ---------------------------------------------------------------------------------
// Fills `cell` (prepared for output) from `value`. `reserved` must be null.
char16_t* v8_value_get(Tv8Isolate isolate, Tv8ContextHandle context, void* reserved,
                       Tv8Handle value, Tv8Value* cell);
// Frees what `_v8Data` names and clears it.
void v8_value_clear(Tv8Value* cell);
// Moves the bytes the library wrote into a byte cell (601, 602) into `bytes` without copying
// them, and frees the cell's memory: the cell names no bytes afterwards. False (nothing moved)
// for any other cell.
bool v8_value_take_bytes(Tv8Value* cell, std::string* bytes);
// The same for a text cell (201) the library filled: moves its UTF-16 text into `text` without
// copying it (a text may be hundreds of megabytes) and frees the cell's memory. False (nothing
// moved) for any other cell.
bool v8_value_take_text(Tv8Value* cell, std::u16string* text);
// The same once the isolate that made a handle is gone: frees the library's memory without any
// call into the engine (a handle is not released, its isolate took its slot with it). May be
// called on any thread.
void v8_value_forget(Tv8Value* cell);
// How many value handles the library holds at this moment, over all isolates (a diagnostic: a
// handle is counted from its making until v8_value_clear or v8_value_forget frees it).
std::int64_t v8_value_handle_count();
Tv8Handle v8_array_new(Tv8Isolate isolate, Tv8ContextHandle context, std::int32_t count);
std::int32_t v8_array_length(Tv8Isolate isolate, Tv8ContextHandle context, Tv8Handle array);
char16_t* v8_array_get(Tv8Isolate isolate, Tv8ContextHandle context, Tv8Handle array,
                       std::int32_t index, Tv8Value* cell);
char16_t* v8_array_set(Tv8Isolate isolate, Tv8ContextHandle context, Tv8Handle array,
                       std::int32_t index, const Tv8Value* cell);
// Where v8_function_call_write_text puts its text: `count` bytes of UTF-8 at a time. Answers
// false to stop the writing (the sink keeps its own error).
using Tv8Utf8Sink = bool (*)(void* data, const char* bytes, std::size_t count);
// Calls `function` (a function of the context, with `this` undefined) with the script value of
// `argument` (null: undefined) and writes the text it answers into `sink` as UTF-8, a piece at a
// time, straight from the engine's string: the text is never copied whole. An answer that is no
// string is made one by the engine (its toString), null and undefined are no text (nothing is
// written, `answered` false). Null once the call answered (the sink may have stopped the
// writing); else the error text (a script's exception as "TypeError: …", or "Script execution
// was terminated"), which reaches neither the context's error function nor its log.
char16_t* v8_function_call_write_text(Tv8Isolate isolate, Tv8ContextHandle context,
                                      Tv8Handle function, Tv8Handle argument, Tv8Utf8Sink sink,
                                      void* data, bool* answered);
// Writes the text of a run's result `argument` into `sink` as v8_function_call_write_text writes
// the text `function` answers: a string, or a String object (its string), is its own text,
// written straight from the engine's string and told by the engine's own type checks, which run
// no script code (no proxy trap, prototype walk or Symbol.hasInstance); anything else is what
// `function` answers for it, called and written as v8_function_call_write_text calls and writes.
char16_t* v8_result_write_text(Tv8Isolate isolate, Tv8ContextHandle context, Tv8Handle function,
                               Tv8Handle argument, Tv8Utf8Sink sink, void* data, bool* answered);
Tv8Handle v8_promise_resolver_new(Tv8Isolate isolate, Tv8ContextHandle context);
Tv8Handle v8_promise_resolver_get(Tv8Isolate isolate, Tv8ContextHandle context, Tv8Handle resolver);
// Settles the promise. `runCallbacks` true (native code outside any script, e.g. the main loop)
// runs the promise's continuations before returning; false (inside a script call) leaves them
// to the engine.
char16_t* v8_promise_resolve(Tv8Isolate isolate, Tv8ContextHandle context, Tv8Handle resolver,
                             const Tv8Value* value, bool runCallbacks);
// `call`, when not 0, is the number of the asynchronous call whose promise this is: the error
// keeps it out of the script's sight, so that a report of the rejection as unhandled names the
// call (Tv8ErrorData::_call).
char16_t* v8_promise_reject(Tv8Isolate isolate, Tv8ContextHandle context, Tv8Handle resolver,
                            const char16_t* message, bool runCallbacks, std::uint64_t call = 0);

// ---- Scripts --------------------------------------------------------------------------------
// Runs `code` as a classic script loaded from `name` (relative import() specifiers resolve
// against its folder). With `result` the call is synchronous: the completion value is written
// to the cell; a script error goes with its full record to the call's `_on_error` (else to the
// context's error function) and its text into `_error`. Without `result` the outcome goes to the
// call's entry points (a promise completion when it settles).
bool v8_eval_script(TCallContext* call, const char16_t* name, const char16_t* code,
                    Tv8Value* result);
// Compiles without running; a syntax error leaves its text in `_error`.
bool v8_compile(TCallContext* call, const char16_t* name, const char16_t* code);
// Throws a script exception of `kind` (V8_ERROR_*) in the running script.
void v8_throw_exception(Tv8Isolate isolate, std::int32_t kind, const char16_t* message);
void v8_error_clear(char16_t* error);
// Fills up to `count` frames of the running script's stack (top first); returns how many.
std::int32_t v8_stack_info_get(Tv8Isolate isolate, std::int32_t count, Tv8StackFrameInfo* frames);
void v8_stack_info_clear(std::int32_t count, Tv8StackFrameInfo* frames);
// The name (or source URL) / the file path of the running script, zero-terminated into a buffer
// of V8_MAX_URL characters (truncated); empty when no script runs.
void v8_function_script_name_or_source_url(Tv8Isolate isolate, Tv8ContextHandle context,
                                           char16_t* buffer);
void v8_function_script_name_or_source_path(Tv8Isolate isolate, Tv8ContextHandle context,
                                            char16_t* buffer);

// ---- Inspector (the DevTools debugger) --------------------------------------------------------
// Contexts are made without Node's built-in inspector; the debugger attaches this one instead.
// Front-end sessions are numbered by the caller. Messages from a front end may be handed over on
// any thread: the library queues them and dispatches them on the isolate's thread, in the order
// given, from v8_process_messages, from the main-thread queue (CheckSynchronize), from an
// interrupt of a running script, and while the script is paused or waits for a front end.

// Receives every message the inspector sends to a front end: `length` UTF-16 code units at
// `message` (not terminated; valid only during the call) for session `session_id`; `data` is
// the pointer given to v8_debugger_new. Called on the isolate's thread.
using Tv8DebuggerCallback = void (*)(std::int32_t session_id, const char16_t* message,
                                     std::int32_t length, void* data);

// An inspector attached to `context` (on the isolate's thread).
Tv8Inspector v8_debugger_new(Tv8Isolate isolate, Tv8ContextHandle context,
                             Tv8DebuggerCallback callback, void* data);
// Detaches and frees the inspector with its sessions and queued messages (on the isolate's
// thread); no callback follows. The handle must not be used afterwards from any thread.
void v8_debugger_free(Tv8Isolate isolate, Tv8ContextHandle context, Tv8Inspector inspector);
// Any thread: opens / closes the front-end session `session_id` (in queue order with messages).
void v8_debugger_session_new(Tv8Inspector inspector, std::int32_t session_id);
void v8_debugger_session_free(Tv8Inspector inspector, std::int32_t session_id);
// Any thread: queues one message (`length` UTF-16 code units) of session `session_id`. Messages
// of a session that does not exist when their turn comes are dropped.
void v8_debugger_on_front_message(Tv8Inspector inspector, std::int32_t session_id,
                                  const char16_t* message, std::int32_t length);
// `wait` true (on the isolate's thread): dispatches front-end messages until a front end asks the
// program to run (Runtime.runIfWaitingForDebugger; true at once when an open session already
// has) or until the wait is cancelled (false). `wait` false (any thread): cancels a wait that is
// under way or about to begin; returns false.
bool v8_debugger_wait_for_debugger_client(Tv8Inspector inspector, bool wait);

}  // namespace qz
