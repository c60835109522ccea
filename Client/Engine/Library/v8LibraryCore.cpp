// Engine library: process start-up, isolates, contexts, the event loop, script
// evaluation and error reports.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <mutex>

#include "Client/Engine/Library/v8Internal.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {
namespace lib {

node::MultiIsolatePlatform* platform = nullptr;

namespace {

std::unique_ptr<node::MultiIsolatePlatform> g_platform;
bool g_started = false;
bool g_stopped = false;
std::vector<std::string> g_scriptArgs;  // what scripts see in process.argv after the program

// Blocking flags of fds 0..2 as they were when the engine started (-1: not open).
int g_stdioFlags[3] = {-1, -1, -1};

// Name under which the library's own helper script runs; its frames are left out of reports.
constexpr char kHelperName[] = "quorvane:engine";

// The helper installed in every context. It receives Node's internal `require`, the process
// object, the native error reporter and the code cache (v8CodeCache.cpp), and returns the
// functions the library calls: `run` evaluates a classic script whose import() goes to the ES
// module loader, relative to the script's own location; `compile` only compiles; `flush` keeps
// the compiled code of the scripts that the cache did not have when the context ends;
// `uncaught` takes an exception that escaped a function the program called from the event loop
// to the process's handler.
//
// Compiled code is kept only for texts that cannot start an import(): code compiled from a
// cache has lost its host-defined options on this engine, so an import() in it, or in a direct
// eval or a Function made by it, fails with "Invalid host defined options". A text that names
// import( (comments between allowed), eval or Function is therefore always compiled from its
// source. Short texts compile faster than a cache is read, and are left out too. Modules of the
// ES module loader get their code through its translator for source text modules.
constexpr char kHelperSource[] = R"JS(
(function (require, process, report, codeCache) {
  'use strict';
  // The module-resolver bootstrap that a context runs first reaches the engine's own modules
  // (the module loaders it patches) through a global require; it puts a public one in its place.
  Object.defineProperty(globalThis, 'require', { value: require, writable: true, configurable: true });
  const vm = require('vm');
  const path = require('path');
  const { pathToFileURL } = require('internal/url');
  const { esmLoader } = require('internal/process/esm_loader');
  const { translators } = require('internal/modules/esm/translators');
  const { ModuleWrap } = require('internal/bootstrap/realm').internalBinding('module_wrap');
  const { registerModule } = require('internal/modules/esm/utils');
  const { maybeCacheSourceMap } = require('internal/source_map/source_map_cache');
  function parentURL(filename) {
    if (/^[a-zA-Z][a-zA-Z0-9+.-]+:/.test(filename)) return filename;
    if (filename && path.isAbsolute(filename)) return pathToFileURL(filename).href;
    return pathToFileURL(path.join(process.cwd(), filename || '[eval]')).href;
  }
  function cacheable(code) {
    return typeof code === 'string' && code.length >= 1024 &&
      !/\bimport\s*(?:\(|\/[/*])|\beval\b|\bFunction\b/.test(code);
  }
  const unsaved = [];  // [text, script] of scripts compiled without a usable cache
  function script(code, filename) {
    const parent = parentURL(filename);
    const keep = cacheable(code);
    const cachedData = keep ? codeCache.get('script', code) : undefined;
    const compiled = new vm.Script(code, {
      filename,
      cachedData,
      importModuleDynamically(specifier, _script, attributes) {
        return esmLoader.import(specifier, parent, attributes || {});
      },
    });
    // Bounded: a context that evaluates text after text keeps the code of its first ones only.
    if (keep && (cachedData === undefined || compiled.cachedDataRejected) && unsaved.length < 64)
      unsaved.push([code, compiled]);
    return compiled;
  }
  // Source text modules as Node's own translator makes them, with their code from the cache.
  // A module's code can only be taken before it is evaluated, so it holds the top level only.
  const moduleStrategy = translators.get('module');
  let decoder;  // made at the first module read from a file: the encoding module loads late
  translators.set('module', async function cachedModuleStrategy(url, body, isMain) {
    const source = typeof body === 'string' ? body :
      (ArrayBuffer.isView(body) || body instanceof ArrayBuffer) ? (decoder ??= new TextDecoder()).decode(body) : undefined;
    if (!cacheable(source)) return Reflect.apply(moduleStrategy, this, [url, body, isMain]);
    maybeCacheSourceMap(url, source);
    let cachedData = codeCache.get('module', source);
    let module;
    try {
      module = new ModuleWrap(url, undefined, source, 0, 0, cachedData);
    } catch (error) {
      if (cachedData === undefined || error?.code !== 'ERR_VM_MODULE_CACHED_DATA_REJECTED') throw error;
      cachedData = undefined;
      module = new ModuleWrap(url, undefined, source, 0, 0);
    }
    if (cachedData === undefined) codeCache.put('module', source, module.createCachedData());
    registerModule(module, {
      __proto__: null,
      initializeImportMeta: (meta, wrap) => this.importMetaInitialize(meta, { url }),
      importModuleDynamically: (specifier, { url: referrer }, attributes) =>
        esmLoader.import(specifier, referrer, attributes),
    });
    return module;
  });
  // A failure no script code handled is reported as such once per reason (a rejection that
  // reaches two unhandled promises, `p.then(f); p.then(g)`, is one failure); the host decides
  // what it means for its run.
  const unhandledSeen = new WeakSet();
  function firstTime(reason) {
    if (reason === null || (typeof reason !== 'object' && typeof reason !== 'function')) return true;
    if (unhandledSeen.has(reason)) return false;
    unhandledSeen.add(reason);
    return true;
  }
  // Whether a failure is handled is the engine host's own rule, the script's listeners included:
  // an 'unhandledRejection' listener receives a rejection no handler took, else it becomes an
  // uncaught exception, which an 'uncaughtException' listener (or a capture callback, as the
  // domain module sets) receives; what none receives is the host's to report. The host's own
  // end of the process (a report on stderr, then exit) would throw into no script here and leave
  // the engine's async bookkeeping unwound, so every failure is decided here and never goes on
  // to it.
  const { hasUncaughtExceptionCaptureCallback } = require('internal/process/execution');
  const asyncHooks = require('internal/async_hooks');
  const { noSideEffectsToString } = require('internal/bootstrap/realm').internalBinding('errors');
  const { listeners: listenersOf } = require('events').prototype;
  const hostFatal = process._fatalException;
  function noop() {}
  // What the host's own road does after a failure it took as handled: the frames the exception
  // unwound never left their async contexts, so the stack of them is emptied. An 'after' hook of
  // the script's that throws is one more failure, never an end of the engine. After a
  // termination no hook of the script's runs (`withHooks` false): the stack is only emptied.
  function unwindAsyncStack(withHooks) {
    try {
      if (withHooks && asyncHooks.afterHooksExist()) {
        do {
          const asyncId = asyncHooks.executionAsyncId();
          if (asyncId === 0) asyncHooks.popAsyncContext(0);
          else asyncHooks.emitAfter(asyncId);
        } while (asyncHooks.hasAsyncIdStack());
      }
    } catch (thrown) {
      report(thrown, 2, firstTime(thrown));
    } finally {
      asyncHooks.clearAsyncIdStack();
    }
  }
  // `error` reaches the script's listeners; `reason` is what the report names when none takes
  // it. True when a script's listener took it; a listener that throws is the failure then.
  function decide(error, fromPromise, reason) {
    const type = fromPromise ? 'unhandledRejection' : 'uncaughtException';
    let failure = reason;
    try {
      asyncHooks.clearDefaultTriggerAsyncId();
      if (hasUncaughtExceptionCaptureCallback()) return hostFatal(error, fromPromise);
      process.emit('uncaughtExceptionMonitor', error, type);
      if (process.emit('uncaughtException', error, type)) {
        // As the host does: the next turn runs the ticks the failure left.
        require('timers').setImmediate(noop);
        return true;
      }
    } catch (thrown) {
      failure = thrown;
    }
    report(failure, 2, firstTime(failure));
    return false;
  }
  // The host's road for an uncaught exception: the script's listeners decide, then the async
  // contexts the exception unwound are left. True when a script's listener took it.
  function uncaught(error, fromPromise) {
    const handled = decide(error, fromPromise, error);
    unwindAsyncStack(true);
    return handled;
  }
  // The host's handler of every uncaught exception (and of a rejection that no
  // 'unhandledRejection' listener received); fixed, so that no script can put back the road to
  // the process's end.
  Object.defineProperty(process, '_fatalException', {
    value: function fatalException(error, fromPromise) {
      uncaught(error, fromPromise);
      return true;
    },
    writable: false,
    configurable: false,
    enumerable: false,
  });
  // The host's error for a rejection whose reason is no error, as its listeners receive it.
  function rejectionError(reason) {
    if (typeof reason === 'object' && reason !== null && Object.prototype.hasOwnProperty.call(reason, 'stack'))
      return reason;
    const error = new Error('This error originated either by throwing inside of an async function ' +
      'without a catch block, or by rejecting a promise which was not handled with .catch(). The ' +
      `promise rejected with the reason "${noSideEffectsToString(reason)}".`);
    Object.defineProperty(error, 'name', { value: 'UnhandledPromiseRejection', writable: true, configurable: true });
    error.code = 'ERR_UNHANDLED_REJECTION';
    return error;
  }
  // Only to name a rejection by its own reason (a Symbol, an object without a prototype) rather
  // than by the host's error about it; a script that removes this listener loses nothing but
  // that name. Called inside the host's processing of rejections, whose async context stays
  // whole.
  function onUnhandledRejection(reason, promise) {
    const others = Reflect.apply(listenersOf, process, ['unhandledRejection']);
    if (others.some((listener) => listener !== onUnhandledRejection)) return;
    decide(rejectionError(reason), true, reason);
  }
  process.on('unhandledRejection', onUnhandledRejection);
  // As process.exit, process.abort ends the running script, never the program (whose core dump
  // would take the log-out and the error file with it).
  process.abort = function abort() {
    throw new Error('Script called process.abort()');
  };
  // A warning goes to standard error in the host's own form, `(node:PID) [CODE] Name: text` and
  // its detail on the next line, as the host's default writer puts it (which the engine's start
  // turns off, with its notes about the engine's own experimental switches); never to the log,
  // whose echo would put it inside the script's standard output. The host's switches for it hold
  // as they hold for the host: NODE_NO_WARNINGS=1 or --no-warnings in NODE_OPTIONS leave the
  // writer out (a script's own 'warning' listeners still hear every warning), --no-deprecation,
  // --trace-deprecation and --trace-warnings there set what the script may set itself
  // (`process.noDeprecation`, `process.traceDeprecation`, `process.traceProcessWarnings`), and a
  // traced warning is written with its stack. The host's hint of a switch to trace warnings is
  // left out: this program takes no such switch.
  const hostOptions = String(process.env.NODE_OPTIONS || '').split(/\s+/).filter(Boolean);
  if (hostOptions.includes('--no-deprecation')) process.noDeprecation = true;
  if (hostOptions.includes('--trace-deprecation')) process.traceDeprecation = true;
  if (hostOptions.includes('--trace-warnings')) process.traceProcessWarnings = true;
  if (process.env.NODE_NO_WARNINGS !== '1' && !hostOptions.includes('--no-warnings')) {
    process.on('warning', (warning) => {
      if (!(warning instanceof Error)) return;
      const deprecation = warning.name === 'DeprecationWarning';
      if (deprecation && process.noDeprecation) return;
      const trace = process.traceProcessWarnings || (deprecation && process.traceDeprecation);
      let text = `(node:${process.pid}) `;
      if (warning.code) text += `[${warning.code}] `;
      try {
        if (trace && warning.stack) text += `${warning.stack}`;
        else text += typeof warning.toString === 'function' ? `${warning.toString()}` : Error.prototype.toString.call(warning);
      } catch {
        text += `${warning.name}: ${warning.message}`;
      }
      if (typeof warning.detail === 'string') text += `\n${warning.detail}`;
      process.stderr.write(`${text}\n`);
    });
  }
  // `child_process.fork` starts `process.execPath` with the module, which here is this program,
  // not a host that runs modules: it would print its usage text into the script's output and
  // wait for a key. So the module runs under the host's own program, `node`, found on PATH (or
  // where Debian puts it) as the host would be; without one the call fails at once with an error
  // saying so. An `execPath` the script gives is its own choice.
  const childProcess = require('child_process');
  const hostFork = childProcess.fork;
  let nodeProgram;
  function findNode() {
    if (nodeProgram !== undefined) return nodeProgram;
    const fs = require('fs');
    const self = (() => { try { return fs.realpathSync(process.execPath); } catch { return process.execPath; } })();
    const folders = String(process.env.PATH || '').split(path.delimiter).filter(Boolean);
    const candidates = [];
    for (const folder of folders) candidates.push(path.join(folder, 'node'), path.join(folder, 'nodejs'));
    candidates.push('/usr/bin/node', '/usr/bin/nodejs', '/usr/local/bin/node');
    nodeProgram = null;
    for (const candidate of candidates) {
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        if (!fs.statSync(candidate).isFile() || fs.realpathSync(candidate) === self) continue;
        nodeProgram = candidate;
        break;
      } catch {}
    }
    return nodeProgram;
  }
  childProcess.fork = function fork(modulePath, args, options) {
    if (args == null) {
      args = [];
    } else if (typeof args === 'object' && !Array.isArray(args)) {
      options = args;
      args = [];
    }
    if (options == null || typeof options !== 'object' || !options.execPath) {
      const node = findNode();
      if (!node) {
        const error = new Error('child_process.fork() needs the Node.js program to run ' +
          `${modulePath}, and none was found on PATH; give it as options.execPath`);
        error.code = 'ENOENT';
        throw error;
      }
      options = { ...(options && typeof options === 'object' ? options : {}), execPath: node };
    }
    return Reflect.apply(hostFork, this, [modulePath, args, options]);
  };
  // What the host lets go of once a run has ended, as it waits for nothing else of the loop:
  // every timer and immediate pending now is unreferenced (it still runs while other work keeps
  // the loop turning), and every listening server is closed. The answer counts the timers and
  // names each server by the host's own resource name and its address.
  const { timerListMap, immediateQueue } = require('internal/timers');
  const net = require('net');
  function letGo() {
    let timers = 0;
    for (const duration of Object.keys(timerListMap)) {
      const list = timerListMap[duration];
      for (let t = list._idleNext; t && t !== list; t = t._idleNext) {
        if (typeof t.hasRef === 'function' && t.hasRef()) { t.unref(); ++timers; }
      }
    }
    for (let i = immediateQueue.head; i; i = i._idleNext) {
      if (typeof i.hasRef === 'function' && i.hasRef()) { i.unref(); ++timers; }
    }
    const servers = [];
    for (const handle of process._getActiveHandles()) {
      if (!(handle instanceof net.Server) || !handle.listening) continue;
      let name = 'TCPServerWrap';
      try {
        const a = handle.address();
        if (typeof a === 'string') name = `PipeServerWrap ${a}`;
        else if (a) name += ` ${a.address}:${a.port}`;
      } catch {}
      servers.push(name);
      try {
        handle.close();
        if (typeof handle.closeIdleConnections === 'function') handle.closeIdleConnections();
      } catch {}
    }
    return [timers, ...servers];
  }
  // The program's scope flows: one store of the engine host, entered as `enterWith` enters it,
  // so that the host carries it wherever it carries a store. An entry names its scope and the
  // entry of the scope it was opened in; entries are frozen and have no prototype, so reading
  // them runs no script code.
  const { AsyncLocalStorage, createHook, executionAsyncId, executionAsyncResource } = require('async_hooks');
  const scopes = new AsyncLocalStorage();
  // In use from the context's start, as any store once entered: the host turns its promise hooks
  // on with it, so every await has a resource of its own from the first one on. Entered later,
  // the first scope would land on the resource of whatever callback ran the continuation it
  // opened in, and every other continuation of an await made before it there would find it.
  scopes.enterWith(undefined);
  // A scope opened in a callback holds the rest of that callback's synchronous run and what it
  // starts (whose resources take the store as they are made); the callback's own resource gets
  // back the store it had before once that run ends, so the same resource's next callback (an
  // interval's next run, the next request of a connection, the next event) starts as it would
  // have. By async id: the resource and the store it had before the callback's first scope.
  // The hook is on only while such a callback runs.
  const opened = new Map();
  const ends = createHook({
    after(asyncId) {
      const before = opened.get(asyncId);
      if (before === undefined) return;
      opened.delete(asyncId);
      if (opened.size === 0) ends.disable();
      if (executionAsyncResource() === before.resource) scopes.enterWith(before.store);
    },
  });
  return {
    run(code, filename) { return script(code, filename).runInThisContext({ displayErrors: false }); },
    compile(code, filename) { script(code, filename); return true; },
    flush() {
      for (const [code, compiled] of unsaved.splice(0)) codeCache.put('script', code, compiled.createCachedData());
    },
    // An exception escaping a function the program called from the event loop (a library
    // Timer's) takes the road of one escaping the host's own timers.
    uncaught(error) { return uncaught(error, false); },
    scopeEnter(id, parent) {
      const store = scopes.getStore();
      let outer = store;
      while (outer !== undefined && outer.id !== parent) outer = outer.parent;
      // A call of the program's own with no async id runs in a resource made for it alone,
      // which nothing runs in again.
      const asyncId = executionAsyncId();
      if (asyncId !== 0 && !opened.has(asyncId)) {
        if (opened.size === 0) ends.enable();
        opened.set(asyncId, { resource: executionAsyncResource(), store });
      }
      scopes.enterWith(Object.freeze({ __proto__: null, id, parent: outer }));
    },
    scopeStore() { return scopes.getStore(); },
    letGo,
    // After a termination met a promise's reaction: the host's stack of async contexts is left
    // as the reaction's before hook pushed it, and is emptied as the host empties it after a
    // failure it took as handled.
    unwind() { unwindAsyncStack(false); },
  };
})
)JS";

void SaveStdio() {
    for (int fd = 0; fd < 3; ++fd) g_stdioFlags[fd] = fcntl(fd, F_GETFL);
}

// Program arguments without the program itself, from the kernel's copy of the command line.
std::vector<std::string> ProcessArguments() {
    std::vector<std::string> args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    if (!args.empty()) args.erase(args.begin());
    return args;
}

struct TErrorStore {
    std::u16string error, url, sourceLine;
    std::list<std::u16string> texts;  // frame texts; a list keeps their addresses fixed
    std::vector<Tv8StackFrameInfo> frames;
    Tv8ErrorData record;

    char16_t* Keep(std::u16string text) {
        texts.push_back(std::move(text));
        return texts.back().data();
    }
};

bool IsOwnFrame(const std::u16string& script) {
    static const std::u16string helper(kHelperName, kHelperName + sizeof(kHelperName) - 1);
    return script == helper || script.rfind(u"node:", 0) == 0;
}

void FillFrames(v8::Isolate* isolate, v8::Local<v8::StackTrace> trace, TErrorStore& store) {
    if (trace.IsEmpty()) return;
    for (int i = 0; i < trace->GetFrameCount(); ++i) {
        v8::Local<v8::StackFrame> frame = trace->GetFrame(isolate, i);
        std::u16string script = FromV8(isolate, frame->GetScriptNameOrSourceURL());
        if (IsOwnFrame(script)) continue;
        Tv8StackFrameInfo info;
        info._frame = static_cast<std::int32_t>(store.frames.size());
        info._line = frame->GetLineNumber();
        info._column = frame->GetColumn();
        info._source_url = store.Keep(script);
        info._source = store.Keep(FromV8(isolate, frame->GetFunctionName()));
        store.frames.push_back(info);
    }
}

// The text of a thrown value or a rejection's reason, as `String(reason)` gives it: a Symbol
// (whose conversion to text throws) by its description, "Symbol(why)"; a value whose conversion
// throws (an object without a prototype, a `toString` that throws) by what it is.
std::u16string ReasonText(v8::Isolate* isolate, v8::Local<v8::Context> context,
                          v8::Local<v8::Value> reason) {
    if (reason->IsSymbol()) {
        v8::Local<v8::Value> description = reason.As<v8::Symbol>()->Description(isolate);
        return u"Symbol(" +
               (description->IsUndefined() ? std::u16string() : FromV8(isolate, description)) +
               u")";
    }
    if (reason->IsString()) return FromV8(isolate, reason);
    v8::TryCatch tc(isolate);
    v8::Local<v8::String> text;
    if (!reason->ToString(context).ToLocal(&text)) return u"a rejection whose reason is no text";
    return FromV8(isolate, text);
}

void BuildRecord(v8::Isolate* isolate, v8::Local<v8::Context> context,
                 v8::Local<v8::Value> exception, v8::Local<v8::Message> message,
                 TErrorStore& store) {
    store.record._kind = kErrorKindError;
    if (exception.IsEmpty() && message.IsEmpty()) {
        // Nothing to describe: a message made from no value would crash the engine.
        store.error = u"Unknown script error";
        store.record._error = store.error.data();
        store.record._source_url = store.url.data();
        return;
    }
    if (exception.IsEmpty()) exception = v8::Undefined(isolate);
    store.error = ReasonText(isolate, context, exception);
    if (message.IsEmpty()) message = v8::Exception::CreateMessage(isolate, exception);
    v8::Local<v8::StackTrace> trace = message->GetStackTrace();
    if (trace.IsEmpty()) trace = v8::Exception::GetStackTrace(exception);
    FillFrames(isolate, trace, store);
    // An exception made outside any script (a refusal native code rejected a promise with) has
    // no script resource: its message would name a script "undefined" at line 0.
    const v8::Local<v8::Value> resource = message->GetScriptResourceName();
    const bool inScript = resource->IsString();
    std::u16string url = inScript ? FromV8(isolate, resource) : std::u16string();
    Tv8ErrorData& r = store.record;
    r._kind = kErrorKindError;
    if (inScript && !IsOwnFrame(url)) {
        store.url = url;
        r._line = message->GetLineNumber(context).FromMaybe(-1);
        int column = message->GetStartColumn(context).FromMaybe(-2);
        r._column = column + 1;
        v8::Local<v8::String> line;
        if (message->GetSourceLine(context).ToLocal(&line))
            store.sourceLine = FromV8(isolate, line);
    } else if (!store.frames.empty()) {
        store.url = store.frames[0]._source_url;
        r._line = store.frames[0]._line;
        r._column = store.frames[0]._column;
    }
    for (auto& f : store.frames)
        if (!store.sourceLine.empty() && store.url == f._source_url && f._line == r._line)
            f._source_line = store.sourceLine.data();
    r._error = store.error.data();
    r._source_url = store.url.data();
    r._source_line = store.sourceLine.empty() ? nullptr : store.sourceLine.data();
    r._call_stack = store.frames.empty() ? nullptr : store.frames.data();
    r._call_stack_size = static_cast<std::int32_t>(store.frames.size());
}

void Deliver(Tv8ContextRec* rec, TCallContext* call, Tv8ErrorData* record, bool setText) {
    if (setText && call) {
        call->ClearError();
        call->_error = NewError(record->_error ? std::u16string(record->_error) : u"");
    }
    if (call && call->_on_error)
        call->_on_error(record, call->_call_data);
    else if (rec && rec->errorFunc)
        rec->errorFunc(record, rec->data);
}

void ReportText(Tv8ContextRec* rec, TCallContext* call, const std::u16string& text, bool setText) {
    TErrorStore store;
    store.error = text;
    store.record._kind = kErrorKindError;
    store.record._error = store.error.data();
    Deliver(rec, call, &store.record, setText);
}

std::u16string ExitText(int code) {
    std::string s = "Script called process.exit(" + std::to_string(code) + ")";
    return std::u16string(s.begin(), s.end());
}

void ReportCallback(const v8::FunctionCallbackInfo<v8::Value>& info) {
    auto* rec = static_cast<Tv8ContextRec*>(info.Data().As<v8::External>()->Value());
    ReportValue(rec, info[0],
                info[1]->Int32Value(info.GetIsolate()->GetCurrentContext()).FromMaybe(2),
                info[2]->IsTrue());
}

// One pending asynchronous outcome: the entry points of the call that waits for a promise.
// The promise's handlers find it by `id`, never by address: a call its caller abandoned is gone
// from the list while the handlers may still run.
struct TPendingCall {
    std::uint64_t id;
    Tv8ContextRec* rec;
    Tv8SuccessFunc onSuccess;
    Tv8ErrorFunc onError;
    void* callData;
};

// Guards the list: a caller may abandon its calls from another thread than the context's.
std::mutex g_pendingLock;
std::uint64_t g_nextPendingId = 1;  // guarded by g_pendingLock

std::list<TPendingCall>& PendingCalls() {
    static std::list<TPendingCall> pending;
    return pending;
}

// Takes the call out of the list; false when it is no longer there (abandoned, or its context
// went).
bool TakePendingCall(std::uint64_t id, TPendingCall& call) {
    std::lock_guard<std::mutex> guard(g_pendingLock);
    auto& pending = PendingCalls();
    auto it = std::find_if(pending.begin(), pending.end(),
                           [id](const TPendingCall& c) { return c.id == id; });
    if (it == pending.end()) return false;
    call = *it;
    pending.erase(it);
    return true;
}

void SettleCallback(const v8::FunctionCallbackInfo<v8::Value>& info, bool fulfilled) {
    v8::Isolate* isolate = info.GetIsolate();
    const auto id = static_cast<std::uint64_t>(
        reinterpret_cast<std::uintptr_t>(info.Data().As<v8::External>()->Value()));
    TPendingCall call{};
    // Nobody waits any more: the outcome has nowhere to go.
    if (!TakePendingCall(id, call)) return;
    if (fulfilled) {
        Tv8HandleRec handle(isolate, info[0]);
        if (call.onSuccess) call.onSuccess(&handle, call.callData);
        return;
    }
    TErrorStore store;
    BuildRecord(isolate, isolate->GetCurrentContext(), info[0], v8::Local<v8::Message>(), store);
    if (call.onError)
        call.onError(&store.record, call.callData);
    else if (call.rec->errorFunc)
        call.rec->errorFunc(&store.record, call.rec->data);
}

}  // namespace

char16_t* NewError(const std::u16string& text) {
    char16_t* copy = new char16_t[text.size() + 1];
    std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
    copy[text.size()] = 0;
    return copy;
}

char16_t* NewError(v8::Isolate* isolate, v8::Local<v8::Value> exception) {
    return NewError(FromV8(isolate, exception));
}

namespace {

// The engine's longest string, in UTF-16 code units (2^29 - 24 on 64-bit machines).
constexpr std::size_t kMaxText = static_cast<std::size_t>(v8::String::kMaxLength);

void ThrowTooLong(v8::Isolate* isolate, std::size_t length) {
    const std::string text = "A text of " + std::to_string(length) +
                             " characters is longer than the longest text a script can hold (" +
                             std::to_string(kMaxText) + " characters)";
    // Short and plain: it fits whatever was refused.
    isolate->ThrowException(v8::Exception::RangeError(
        v8::String::NewFromUtf8(isolate, text.c_str(), v8::NewStringType::kNormal,
                                static_cast<int>(text.size()))
            .ToLocalChecked()));
}

}  // namespace

v8::MaybeLocal<v8::String> NewText(v8::Isolate* isolate, const char16_t* text,
                                   std::ptrdiff_t length) {
    if (!text) return v8::String::Empty(isolate);
    // The length is measured here: given none, the engine would read the text before its own
    // check and stop the process on a text too long.
    const std::size_t size =
        length >= 0 ? static_cast<std::size_t>(length) : std::char_traits<char16_t>::length(text);
    if (size > kMaxText) {
        ThrowTooLong(isolate, size);
        return {};
    }
    v8::MaybeLocal<v8::String> made =
        v8::String::NewFromTwoByte(isolate, reinterpret_cast<const uint16_t*>(text),
                                   v8::NewStringType::kNormal, static_cast<int>(size));
    if (made.IsEmpty()) ThrowTooLong(isolate, size);
    return made;
}

v8::MaybeLocal<v8::String> NewTextUtf8(v8::Isolate* isolate, const char* text,
                                       std::ptrdiff_t length) {
    if (!text) return v8::String::Empty(isolate);
    const std::size_t size =
        length >= 0 ? static_cast<std::size_t>(length) : std::char_traits<char>::length(text);
    if (size > kMaxText) {
        // The engine measures UTF-8 by its bytes; a text of multi-byte characters may still fit
        // in UTF-16 units, so it is decoded here and measured again.
        const String units = Utf8ToString(std::string_view(text, size));
        return NewText(isolate, units.data(), static_cast<std::ptrdiff_t>(units.size()));
    }
    v8::MaybeLocal<v8::String> made =
        v8::String::NewFromUtf8(isolate, text, v8::NewStringType::kNormal, static_cast<int>(size));
    if (made.IsEmpty()) ThrowTooLong(isolate, size);
    return made;
}

v8::Local<v8::String> ToV8(v8::Isolate* isolate, const char16_t* text) {
    return NewText(isolate, text).ToLocalChecked();
}

namespace {

v8::Local<v8::Value> ErrorOf(std::int32_t kind, v8::Local<v8::String> text) {
    switch (kind) {
        case V8_ERROR_RANGE:
            return v8::Exception::RangeError(text);
        case V8_ERROR_REFERENCE:
            return v8::Exception::ReferenceError(text);
        case V8_ERROR_SYNTAX:
            return v8::Exception::SyntaxError(text);
        case V8_ERROR_TYPE:
            return v8::Exception::TypeError(text);
        default:
            return v8::Exception::Error(text);
    }
}

}  // namespace

void ThrowText(v8::Isolate* isolate, std::int32_t kind, const char16_t* message,
               std::ptrdiff_t length) {
    v8::Local<v8::String> text;
    if (!NewText(isolate, message, length).ToLocal(&text)) return;  // its RangeError is thrown
    isolate->ThrowException(ErrorOf(kind, text));
}

void ThrowTextUtf8(v8::Isolate* isolate, std::int32_t kind, const char* message) {
    v8::Local<v8::String> text;
    if (!NewTextUtf8(isolate, message).ToLocal(&text)) return;  // its RangeError is thrown
    isolate->ThrowException(ErrorOf(kind, text));
}

std::u16string FromV8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
    if (value.IsEmpty()) return {};
    v8::Local<v8::String> s;
    if (value->IsString()) {
        s = value.As<v8::String>();
    } else {
        v8::TryCatch tc(isolate);  // a toString that throws gives an empty text
        if (!value->ToString(isolate->GetCurrentContext()).ToLocal(&s)) return {};
    }
    std::u16string out(static_cast<std::size_t>(s->Length()), u'\0');
    s->Write(isolate, reinterpret_cast<uint16_t*>(out.data()), 0, s->Length(),
             v8::String::NO_NULL_TERMINATION);
    return out;
}

namespace {
std::mutex g_isolatesLock;
std::map<v8::Isolate*, Tv8IsolateRec*> g_isolates;  // guarded by g_isolatesLock
// Counts the changes of g_isolates (written under g_isolatesLock), so that a thread may keep the
// record of the isolate it found last until the map changes: every script call looks it up.
std::atomic<std::uint64_t> g_isolatesGeneration{0};

Tv8IsolateRec* FindIsolate(v8::Isolate* isolate) {
    thread_local v8::Isolate* lastIsolate = nullptr;
    thread_local Tv8IsolateRec* lastOwner = nullptr;
    thread_local std::uint64_t lastGeneration = ~std::uint64_t(0);
    const std::uint64_t generation = g_isolatesGeneration.load(std::memory_order_acquire);
    if (isolate == lastIsolate && generation == lastGeneration) return lastOwner;
    Tv8IsolateRec* owner = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_isolatesLock);
        auto it = g_isolates.find(isolate);
        if (it != g_isolates.end()) owner = it->second;
        lastGeneration = g_isolatesGeneration.load(std::memory_order_relaxed);
    }
    lastIsolate = isolate;
    lastOwner = owner;
    return owner;
}
}  // namespace

Tv8IsolateRec* IsolateRecOf(v8::Isolate* isolate) {
    return FindIsolate(isolate);
}

Tv8ContextRec* FindContext(v8::Isolate* isolate, v8::Local<v8::Context> context) {
    Tv8IsolateRec* owner = FindIsolate(isolate);
    if (!owner) return nullptr;
    for (Tv8ContextRec* rec : owner->contexts)
        if (rec->context.Get(isolate) == context) return rec;
    return nullptr;
}

void ReportException(Tv8ContextRec* rec, v8::TryCatch& tryCatch, TCallContext* call, bool setText) {
    v8::Isolate* isolate = rec->owner->isolate;
    // A termination (the program asked the scripts to stop) carries no exception to describe:
    // a call learns of it as text, and what the termination met outside a call (a script object
    // made for a native object the script was given) is no error of its own.
    if (tryCatch.HasTerminated()) {
        if (call) ReportText(rec, call, u"Script execution was terminated", setText);
        return;
    }
    TErrorStore store;
    BuildRecord(isolate, isolate->GetCurrentContext(), tryCatch.Exception(), tryCatch.Message(),
                store);
    Deliver(rec, call, &store.record, setText);
}

v8::Local<v8::Private> CallTag(v8::Isolate* isolate) {
    return v8::Private::ForApi(
        isolate, v8::String::NewFromUtf8Literal(isolate, "quorvane:asynchronous-call"));
}

void ReportValue(Tv8ContextRec* rec, v8::Local<v8::Value> error, std::int32_t kind,
                 bool unhandled) {
    v8::Isolate* isolate = rec->owner->isolate;
    v8::HandleScope scope(isolate);
    TErrorStore store;
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    BuildRecord(isolate, context, error, v8::Local<v8::Message>(), store);
    store.record._kind = kind;
    store.record._unhandled = unhandled;
    if (unhandled && error->IsObject()) {
        v8::Local<v8::Value> call;
        if (error.As<v8::Object>()->GetPrivate(context, CallTag(isolate)).ToLocal(&call) &&
            call->IsNumber())
            store.record._call = static_cast<std::uint64_t>(call.As<v8::Number>()->Value());
    }
    if (rec->errorFunc) rec->errorFunc(&store.record, rec->data);
}

namespace {
void AttachSettlement(Tv8ContextRec* rec, TCallContext* call, v8::Local<v8::Value> value);
}  // namespace

bool CallIntoScript(Tv8ContextRec* rec, TCallContext* call,
                    const std::function<v8::MaybeLocal<v8::Value>()>& body,
                    v8::Local<v8::Value>* out, const std::function<bool()>& onSyntaxError,
                    bool async, const std::function<void(v8::Local<v8::Value>)>& onUncaught) {
    v8::Isolate* isolate = rec->owner->isolate;
    v8::Local<v8::Context> context = rec->context.Get(isolate);
    bool ok = false;
    {
        v8::Context::Scope contextScope(context);
        TCallResource resource(rec, call);
        node::CallbackScope scope(isolate, resource.resource, resource.ids);
        v8::TryCatch tryCatch(isolate);
        v8::MaybeLocal<v8::Value> result = body();
        // A termination that met a script no call of ours waited for (an asynchronous
        // continuation run by the microtask queue) may leave the isolate terminating: the next
        // call then comes back with neither a value nor an exception, which is that termination.
        const bool terminated =
            tryCatch.HasTerminated() ||
            (result.IsEmpty() && !tryCatch.HasCaught() && isolate->IsExecutionTerminating());
        if (terminated) {
            isolate->CancelTerminateExecution();
            ReportText(rec, call, u"Script execution was terminated", true);
        } else if (result.IsEmpty() && !tryCatch.HasCaught()) {
            // No exception to describe: the engine refused the call (an environment that can no
            // longer run scripts). Reported as text, never as an exception record.
            ReportText(rec, call,
                       rec->owner->terminated.load()
                           ? u"Script execution was terminated"
                           : u"The script engine ended the call without a value or an exception",
                       true);
        } else if (onUncaught && tryCatch.HasCaught()) {
            v8::Local<v8::Value> exception = tryCatch.Exception();
            tryCatch.Reset();
            onUncaught(exception);
        } else if (tryCatch.HasCaught() || result.IsEmpty()) {
            const bool syntax =
                onSyntaxError && tryCatch.HasCaught() && tryCatch.Exception()->IsNativeError() &&
                tryCatch.Exception()->IsObject() &&
                FromV8(isolate, tryCatch.Exception().As<v8::Object>()->GetConstructorName()) ==
                    u"SyntaxError";
            if (!syntax || !onSyntaxError()) ReportException(rec, tryCatch, call, true);
        } else {
            ok = result.ToLocal(out);
            if (ok && async && (*out)->IsPromise()) AttachSettlement(rec, call, *out);
        }
    }
    RestoreStdio();
    return ok;
}

void DeliverAsync(Tv8ContextRec* rec, TCallContext* call, v8::Local<v8::Value> value) {
    v8::Isolate* isolate = rec->owner->isolate;
    if (value->IsPromise()) return;  // settles through the handlers CallIntoScript attached
    Tv8HandleRec handle(isolate, value);
    if (call->_on_success) call->_on_success(&handle, call->_call_data);
}

namespace {
void AttachSettlement(Tv8ContextRec* rec, TCallContext* call, v8::Local<v8::Value> value) {
    v8::Isolate* isolate = rec->owner->isolate;
    v8::Local<v8::Context> context = rec->context.Get(isolate);
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> guard(g_pendingLock);
        id = g_nextPendingId++;
        PendingCalls().push_back({id, rec, call->_on_success, call->_on_error, call->_call_data});
    }
    static_assert(sizeof(std::uintptr_t) >= sizeof(std::uint64_t), "ids travel as pointers");
    v8::Local<v8::External> data =
        v8::External::New(isolate, reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)));
    auto onFulfilled = v8::Function::New(
        context, [](const v8::FunctionCallbackInfo<v8::Value>& i) { SettleCallback(i, true); },
        data);
    auto onRejected = v8::Function::New(
        context, [](const v8::FunctionCallbackInfo<v8::Value>& i) { SettleCallback(i, false); },
        data);
    v8::Local<v8::Function> f, r;
    if (!onFulfilled.ToLocal(&f) || !onRejected.ToLocal(&r) ||
        value.As<v8::Promise>()->Then(context, f, r).IsEmpty()) {
        TPendingCall unused{};
        TakePendingCall(id, unused);
        ReportText(rec, call, u"Cannot wait for the script's promise", true);
    }
}
}  // namespace

void RestoreStdio() {
    for (int fd = 0; fd < 3; ++fd) {
        if (g_stdioFlags[fd] < 0) continue;
        int now = fcntl(fd, F_GETFL);
        if (now >= 0 && (now & O_NONBLOCK) != (g_stdioFlags[fd] & O_NONBLOCK))
            fcntl(fd, F_SETFL, (now & ~O_NONBLOCK) | (g_stdioFlags[fd] & O_NONBLOCK));
    }
}

void DropPendingCalls(Tv8ContextRec* rec) {
    // Taken out first: an entry point may start or drop other calls while it runs.
    std::list<TPendingCall> abandoned;
    {
        std::lock_guard<std::mutex> guard(g_pendingLock);
        auto& pending = PendingCalls();
        for (auto it = pending.begin(); it != pending.end();) {
            auto next = std::next(it);
            if (it->rec == rec) abandoned.splice(abandoned.end(), pending, it);
            it = next;
        }
    }
    // A promise that never settles never calls back, so its caller learns here that no outcome
    // will come and can let go of what it keeps for it.
    for (const TPendingCall& call : abandoned)
        if (call.onError) call.onError(nullptr, call.callData);
}

}  // namespace lib

using namespace lib;

// ---- Isolates -------------------------------------------------------------------------------

char16_t* v8_init(Tv8Platform* record) {
    if (g_stopped) return NewError(u"The script engine was shut down and cannot start again");
    if (!g_started) {
        SaveStdio();
        // Node's own switches only: the program's arguments are never parsed as engine options
        // (an unknown one would end start-up), and NODE_OPTIONS cannot change the host.
        std::vector<std::string> args{"quorvane", "--expose-gc", "--experimental-vm-modules",
                                      "--no-warnings"};
        // OpenSSL is the program's: it initialises itself on first use, with its own
        // configuration. Node would otherwise load that configuration a second time and parse
        // the bundle named by NODE_EXTRA_CA_CERTS on every start; a script's TLS still trusts
        // the system store (OpenSSL's default paths, SSL_CERT_FILE and SSL_CERT_DIR honoured).
        // The standard streams and the terminal are the host's: Node would otherwise record the
        // terminal's settings and put them back from an exit handler, which aborts the process
        // when the terminal has hung up by then (the put-back fails with EIO).
        auto result = node::InitializeOncePerProcess(
            args, {node::ProcessInitializationFlags::kNoStdioInitialization,
                   node::ProcessInitializationFlags::kNoInitOpenSSL,
                   node::ProcessInitializationFlags::kNoInitializeV8,
                   node::ProcessInitializationFlags::kNoInitializeNodeV8Platform,
                   node::ProcessInitializationFlags::kDisableNodeOptionsEnv,
                   node::ProcessInitializationFlags::kNoDefaultSignalHandling,
                   node::ProcessInitializationFlags::kNoPrintHelpOrVersionOutput});
        if (result->early_return() || result->exit_code() != 0) {
            std::string text = "The script engine did not start";
            for (const std::string& e : result->errors()) text += ": " + e;
            return NewError(std::u16string(text.begin(), text.end()));
        }
        // Writes to a closed pipe or socket must fail with EPIPE, not end the program.
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            signal(SIGPIPE, SIG_IGN);
        g_platform = node::MultiIsolatePlatform::Create(4);
        platform = g_platform.get();
        v8::V8::InitializePlatform(platform);
        v8::V8::Initialize();
        g_started = true;
        g_scriptArgs = ProcessArguments();
    }
    if (record) {
        if (record->_argv) {
            g_scriptArgs.clear();
            for (int i = 0; i < record->_argc; ++i)
                g_scriptArgs.emplace_back(record->_argv[i] ? record->_argv[i] : "");
        }
        std::memset(record->_version, 0, sizeof(record->_version));
        std::strncpy(record->_version, v8::V8::GetVersion(), sizeof(record->_version) - 1);
    }
    return nullptr;
}

void v8_cleanup() {
    if (!g_started || g_stopped) return;
    g_stopped = true;
    v8::V8::Dispose();
    v8::V8::DisposePlatform();
    node::TearDownOncePerProcess();
    platform = nullptr;
    g_platform.reset();
    RestoreStdio();
}

namespace {
// A termination that met a promise's reaction (a continuation no call of ours waited for) leaves
// the engine host's stack of async contexts as the reaction's before hook pushed it: its after
// hook never runs. Once the microtasks end the host checks that stack is empty whenever an async
// hook is on, which the program's store always is, and would abort the process. So the stack
// of every context is emptied here, as the host empties it after a failure it took as handled,
// and the termination is asked for again for whatever script runs next.
void UnwindAfterTermination(v8::Isolate* isolate, void* data) {
    if (!isolate->IsExecutionTerminating()) return;
    auto* owner = static_cast<Tv8IsolateRec*>(data);
    isolate->CancelTerminateExecution();
    {
        v8::HandleScope handles(isolate);
        for (Tv8ContextRec* rec : owner->contexts) {
            if (rec->unwind.IsEmpty()) continue;
            v8::Local<v8::Context> context = rec->context.Get(isolate);
            v8::Context::Scope contextScope(context);
            v8::TryCatch tryCatch(isolate);
            v8::Local<v8::Value> ignored;
            if (!rec->unwind.Get(isolate)
                     ->Call(context, v8::Undefined(isolate), 0, nullptr)
                     .ToLocal(&ignored))
                tryCatch.Reset();
        }
    }
    isolate->TerminateExecution();
}
}  // namespace

Tv8Isolate v8_isolate_new() {
    if (!g_started || g_stopped) return nullptr;
    auto rec = std::make_unique<Tv8IsolateRec>();
    if (uv_loop_init(&rec->loop) != 0) return nullptr;
    rec->allocator = node::ArrayBufferAllocator::Create();
    rec->isolate = node::NewIsolate(rec->allocator.get(), &rec->loop, platform);
    if (!rec->isolate) {
        uv_loop_close(&rec->loop);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(g_isolatesLock);
        g_isolates[rec->isolate] = rec.get();
        g_isolatesGeneration.fetch_add(1, std::memory_order_release);
    }
    rec->isolate->SetCaptureStackTraceForUncaughtExceptions(true, 10, v8::StackTrace::kDetailed);
    {
        v8::Locker locker(rec->isolate);
        v8::Isolate::Scope scope(rec->isolate);
        rec->isolateData =
            node::CreateIsolateData(rec->isolate, &rec->loop, platform, rec->allocator.get());
        rec->isolate->AddMicrotasksCompletedCallback(UnwindAfterTermination, rec.get());
    }
    return rec.release();
}

void v8_isolate_free(Tv8Isolate rec) {
    if (!rec) return;
    v8::Isolate* isolate = rec->isolate;
    {
        v8::Locker locker(isolate);
        v8::Isolate::Scope scope(isolate);
        while (!rec->contexts.empty()) v8_context_free(rec, rec->contexts.back());
        isolate->RemoveMicrotasksCompletedCallback(UnwindAfterTermination, rec);
        // Objects collected whose second pass has not run would otherwise name this record
        // after it has gone.
        GiveBackAllCollected(rec);
        rec->globalClasses.clear();
        node::FreeIsolateData(rec->isolateData);
        rec->isolateData = nullptr;
    }
    while (!rec->lockers.empty()) v8_isolate_leave(rec);
    bool finished = false;
    platform->AddIsolateFinishedCallback(
        isolate, [](void* done) { *static_cast<bool*>(done) = true; }, &finished);
    platform->UnregisterIsolate(isolate);
    {
        std::lock_guard<std::mutex> guard(g_isolatesLock);
        g_isolates.erase(isolate);
        g_isolatesGeneration.fetch_add(1, std::memory_order_release);
    }
    isolate->Dispose();
    while (!finished) uv_run(&rec->loop, UV_RUN_ONCE);
    if (uv_loop_close(&rec->loop) == UV_EBUSY) {
        uv_walk(
            &rec->loop,
            [](uv_handle_t* h, void*) {
                if (!uv_is_closing(h)) uv_close(h, nullptr);
            },
            nullptr);
        uv_run(&rec->loop, UV_RUN_DEFAULT);
        uv_loop_close(&rec->loop);
    }
    delete rec;
}

void v8_terminate_all() {
    // An isolate leaves the map under this lock before it is disposed of.
    std::lock_guard<std::mutex> guard(g_isolatesLock);
    for (const auto& entry : g_isolates) {
        entry.second->terminated = true;
        entry.first->TerminateExecution();
    }
}

bool v8_isolate_terminated(Tv8Isolate rec) {
    return rec && rec->terminated.load();
}

void v8_isolate_enter(Tv8Isolate rec) {
    rec->lockers.push_back(std::make_unique<v8::Locker>(rec->isolate));
    rec->isolate->Enter();
}

void v8_isolate_leave(Tv8Isolate rec) {
    if (rec->lockers.empty()) return;
    rec->isolate->Exit();
    rec->lockers.pop_back();
}

// ---- Contexts -------------------------------------------------------------------------------

Tv8ObjectTemplate v8_object_template_new(Tv8Isolate rec, Tv8FunctionTemplate constructor) {
    v8::Isolate* isolate = rec->isolate;
    v8::HandleScope scope(isolate);
    auto* t = new Tv8ObjectTemplateRec;
    if (constructor)
        t->tmpl.Reset(isolate, constructor->tmpl.Get(isolate)->InstanceTemplate());
    else
        t->tmpl.Reset(isolate, v8::ObjectTemplate::New(isolate));
    return t;
}

void v8_object_template_free(Tv8ObjectTemplate t) {
    delete t;
}

Tv8ContextHandle v8_context_new(Tv8Isolate owner, std::int32_t id, Tv8ObjectTemplate globalTemplate,
                                Tv8ErrorFunc errorFunc, void* data, char16_t** error) {
    v8::Isolate* isolate = owner->isolate;
    v8::Locker locker(isolate);
    v8::Isolate::Scope isolateScope(isolate);
    v8::HandleScope scope(isolate);
    auto fail = [&](const std::u16string& text) -> Tv8ContextHandle {
        if (error) *error = NewError(text);
        return nullptr;
    };
    v8::Local<v8::ObjectTemplate> global;
    if (globalTemplate) global = globalTemplate->tmpl.Get(isolate);
    v8::Local<v8::Context> context = node::NewContext(isolate, global);
    if (context.IsEmpty()) return fail(u"The script context could not be created");
    v8::Context::Scope contextScope(context);

    auto rec = std::make_unique<Tv8ContextRec>();
    rec->owner = owner;
    rec->id = id;
    rec->errorFunc = errorFunc;
    rec->data = data;
    rec->context.Reset(isolate, context);
    std::vector<std::string> args{"quorvane"};
    args.insert(args.end(), g_scriptArgs.begin(), g_scriptArgs.end());
    rec->env = node::CreateEnvironment(
        owner->isolateData, context, args, {},
        static_cast<node::EnvironmentFlags::Flags>(node::EnvironmentFlags::kDefaultFlags |
                                                   node::EnvironmentFlags::kNoCreateInspector));
    if (!rec->env) return fail(u"The script environment could not be created");
    Tv8ContextRec* raw = rec.get();
    node::SetProcessExitHandler(rec->env, [raw](node::Environment*, int code) {
        // process.exit ends the running script, never the program: it throws where it was
        // called, so the script unwinds like for any other error and the engine's own
        // bookkeeping (async contexts, ticks) stays intact.
        v8::Isolate* isolate = raw->owner->isolate;
        raw->exitCode = code;
        ThrowText(isolate, V8_ERROR, ExitText(code).c_str());
    });
    owner->contexts.push_back(raw);

    v8::TryCatch tryCatch(isolate);
    v8::MaybeLocal<v8::Value> loaded = node::LoadEnvironment(
        rec->env, [&](const node::StartExecutionCallbackInfo& info) -> v8::MaybeLocal<v8::Value> {
            v8::EscapableHandleScope inner(isolate);
            v8::ScriptOrigin origin(isolate, v8::String::NewFromUtf8Literal(isolate, kHelperName));
            v8::ScriptCompiler::Source source(
                v8::String::NewFromUtf8(isolate, kHelperSource).ToLocalChecked(), origin);
            v8::Local<v8::Script> script;
            v8::Local<v8::Value> factory;
            if (!v8::ScriptCompiler::Compile(context, &source).ToLocal(&script) ||
                !script->Run(context).ToLocal(&factory) || !factory->IsFunction())
                return {};
            v8::Local<v8::Function> report;
            if (!v8::Function::New(context, ReportCallback, v8::External::New(isolate, raw))
                     .ToLocal(&report))
                return {};
            if (!InstallConsoleStreams(context, info.native_require, info.process_object,
                                       kHelperName))
                return {};
            raw->process.Reset(isolate, info.process_object);
            v8::Local<v8::Value> argv[] = {info.native_require, info.process_object, report,
                                           NewCodeCacheObject(context)};
            v8::Local<v8::Value> helper;
            if (!factory.As<v8::Function>()
                     ->Call(context, context->Global(), 4, argv)
                     .ToLocal(&helper))
                return {};
            return inner.Escape(helper);
        });
    v8::Local<v8::Value> helper;
    v8::Local<v8::Value> run, compile, flush, uncaught, scopeEnter, scopeStore, unwind;
    if (!loaded.ToLocal(&helper) || !helper->IsObject() ||
        !helper.As<v8::Object>()->Get(context, ToV8(isolate, u"run")).ToLocal(&run) ||
        !helper.As<v8::Object>()->Get(context, ToV8(isolate, u"compile")).ToLocal(&compile) ||
        !helper.As<v8::Object>()->Get(context, ToV8(isolate, u"flush")).ToLocal(&flush) ||
        !helper.As<v8::Object>()->Get(context, ToV8(isolate, u"uncaught")).ToLocal(&uncaught) ||
        !helper.As<v8::Object>()->Get(context, ToV8(isolate, u"scopeEnter")).ToLocal(&scopeEnter) ||
        !helper.As<v8::Object>()->Get(context, ToV8(isolate, u"scopeStore")).ToLocal(&scopeStore) ||
        !helper.As<v8::Object>()->Get(context, ToV8(isolate, u"unwind")).ToLocal(&unwind) ||
        !run->IsFunction() || !compile->IsFunction() || !flush->IsFunction() ||
        !uncaught->IsFunction() || !scopeEnter->IsFunction() || !scopeStore->IsFunction() ||
        !unwind->IsFunction()) {
        std::u16string text = u"The script environment could not be started";
        if (tryCatch.HasCaught()) text += u": " + FromV8(isolate, tryCatch.Exception());
        tryCatch.Reset();
        v8_context_free(owner, rec.release());
        return fail(text);
    }
    rec->run.Reset(isolate, run.As<v8::Function>());
    rec->compile.Reset(isolate, compile.As<v8::Function>());
    rec->flush.Reset(isolate, flush.As<v8::Function>());
    rec->uncaught.Reset(isolate, uncaught.As<v8::Function>());
    rec->scopeEnter.Reset(isolate, scopeEnter.As<v8::Function>());
    rec->scopeStore.Reset(isolate, scopeStore.As<v8::Function>());
    v8::Local<v8::Value> letGo;
    if (helper.As<v8::Object>()->Get(context, ToV8(isolate, u"letGo")).ToLocal(&letGo) &&
        letGo->IsFunction())
        rec->letGo.Reset(isolate, letGo.As<v8::Function>());
    rec->unwind.Reset(isolate, unwind.As<v8::Function>());
    RestoreStdio();
    return rec.release();
}

void v8_context_free(Tv8Isolate owner, Tv8ContextHandle rec) {
    if (!rec) return;
    v8::Isolate* isolate = owner->isolate;
    v8::Locker locker(isolate);
    v8::Isolate::Scope isolateScope(isolate);
    {
        v8::HandleScope scope(isolate);
        v8::Local<v8::Context> context = rec->context.Get(isolate);
        v8::Context::Scope contextScope(context);
        // The code compiled in this context goes to the cache while its scripts still exist;
        // a context that is being terminated keeps nothing.
        if (!rec->flush.IsEmpty() && !isolate->IsExecutionTerminating() &&
            !owner->terminated.load()) {
            v8::TryCatch tryCatch(isolate);
            v8::Local<v8::Value> ignored;
            if (!rec->flush.Get(isolate)
                     ->Call(context, context->Global(), 0, nullptr)
                     .ToLocal(&ignored))
                tryCatch.Reset();
        }
        // Native objects go back to their owners while their classes still exist.
        ReleaseObjects(rec);
        // Resources still held name an environment that is going: they forget it.
        for (TAsyncResourceRec* resource : rec->asyncResources) resource->context = nullptr;
        rec->asyncResources.clear();
        if (rec->env) {
            node::FreeEnvironment(rec->env);
            rec->env = nullptr;
        }
    }
    DropPendingCalls(rec);
    rec->run.Reset();
    rec->compile.Reset();
    rec->flush.Reset();
    rec->uncaught.Reset();
    rec->scopeEnter.Reset();
    rec->scopeStore.Reset();
    rec->letGo.Reset();
    rec->unwind.Reset();
    rec->process.Reset();
    rec->context.Reset();
    auto& list = owner->contexts;
    list.erase(std::remove(list.begin(), list.end(), rec), list.end());
    delete rec;
    RestoreStdio();
}

void v8_call_abandon(void* callData) {
    std::lock_guard<std::mutex> guard(g_pendingLock);
    PendingCalls().remove_if([callData](const TPendingCall& c) { return c.callData == callData; });
}

std::size_t v8_call_pending_count(Tv8ContextHandle rec) {
    std::lock_guard<std::mutex> guard(g_pendingLock);
    const auto& pending = PendingCalls();
    return static_cast<std::size_t>(std::count_if(
        pending.begin(), pending.end(), [rec](const TPendingCall& c) { return c.rec == rec; }));
}

void v8_context_enter(Tv8Isolate owner, Tv8ContextHandle rec) {
    v8::HandleScope scope(owner->isolate);
    rec->context.Get(owner->isolate)->Enter();
}

void v8_context_leave(Tv8Isolate owner, Tv8ContextHandle rec) {
    v8::HandleScope scope(owner->isolate);
    rec->context.Get(owner->isolate)->Exit();
}

bool v8_process_messages(Tv8Isolate owner, Tv8ContextHandle rec, std::int32_t budget) {
    v8::Isolate* isolate = owner->isolate;
    const TScope scope(isolate, rec);
    // Further passes only while the loop has work ready now (an immediate, a closing handle, a
    // deferred callback): a loop kept alive by a future timer would otherwise be spun through
    // the whole budget on every call, burning the core while a script waits.
    for (std::int32_t pass = 0; pass < std::max(budget, 1); ++pass) {
        if (uv_run(&owner->loop, UV_RUN_NOWAIT) == 0 || uv_backend_timeout(&owner->loop) != 0)
            break;
    }
    platform->DrainTasks(isolate);
    ServiceInspectors(owner);
    {
        // Closing a callback scope runs the pending ticks and microtasks.
        // A resource of its own: what runs here enters no store another call would find.
        node::CallbackScope tick(isolate, v8::Object::New(isolate), {0, 0});
    }
    RestoreStdio();
    return uv_loop_alive(&owner->loop) != 0;
}

bool v8_emit_before_exit(Tv8Isolate owner, Tv8ContextHandle rec) {
    if (owner->terminated.load() || !rec->env) return false;
    const TScope scope(owner->isolate, rec);
    // The host's own emission: the event gets the exit code the script set, and a listener's
    // exception goes where any callback's does (reported as no script code handled it).
    const v8::Maybe<bool> emitted = node::EmitProcessBeforeExit(rec->env);
    RestoreStdio();
    return emitted.FromMaybe(false);
}

bool v8_emit_exit(Tv8Isolate owner, Tv8ContextHandle rec, std::int32_t code) {
    if (owner->terminated.load() || !rec->env) return false;
    const TScope scope(owner->isolate, rec);
    v8::Isolate* isolate = owner->isolate;
    v8::Local<v8::Context> context = rec->context.Get(isolate);
    // The listeners get the code the run ends with, whatever the script set before.
    if (rec->process.IsEmpty()) return false;
    {
        v8::TryCatch tryCatch(isolate);
        // Once only, as in the host: a script that called process.exit has had the event
        // emitted then, with its own code.
        v8::Local<v8::Value> exiting;
        if (rec->process.Get(isolate)->Get(context, ToV8(isolate, u"_exiting")).ToLocal(&exiting) &&
            exiting->IsTrue()) {
            RestoreStdio();
            return true;
        }
        if (rec->process.Get(isolate)
                ->Set(context, ToV8(isolate, u"exitCode"), v8::Integer::New(isolate, code))
                .IsNothing())
            return false;
    }
    // The host's own emission: a listener's exception goes where any callback's does (reported
    // as no script code handled it, unless an 'uncaughtException' listener takes it).
    const v8::Maybe<int> emitted = node::EmitProcessExit(rec->env);
    RestoreStdio();
    return emitted.IsJust();
}

bool v8_context_exiting(Tv8Isolate owner, Tv8ContextHandle rec) {
    if (owner->terminated.load() || !rec->env || rec->process.IsEmpty()) return false;
    const TScope scope(owner->isolate, rec);
    v8::Isolate* isolate = owner->isolate;
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Value> exiting;
    return rec->process.Get(isolate)
               ->Get(scope.context, ToV8(isolate, u"_exiting"))
               .ToLocal(&exiting) &&
           exiting->IsTrue();
}

std::int32_t v8_loop_wait_hint(Tv8Isolate owner, int* fd) {
    uv_loop_t* loop = &owner->loop;
    if (!uv_loop_alive(loop)) {
        // Nothing of the loop can wake the thread; only the caller's own sources can.
        *fd = -1;
        return -1;
    }
    *fd = uv_backend_fd(loop);
    return uv_backend_timeout(loop);
}

bool v8_loop_alive(Tv8Isolate owner) {
    return uv_loop_alive(&owner->loop) != 0;
}

bool v8_let_go(Tv8Isolate owner, Tv8ContextHandle rec, std::int32_t* timers,
               std::vector<std::u16string>* servers) {
    if (owner->terminated.load() || !rec->env || rec->letGo.IsEmpty()) return false;
    const TScope scope(owner->isolate, rec);
    v8::Isolate* isolate = owner->isolate;
    v8::Local<v8::Context> context = rec->context.Get(isolate);
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Value> answer;
    if (!rec->letGo.Get(isolate)
             ->Call(context, v8::Undefined(isolate), 0, nullptr)
             .ToLocal(&answer) ||
        !answer->IsArray()) {
        RestoreStdio();
        return false;
    }
    v8::Local<v8::Array> items = answer.As<v8::Array>();
    for (std::uint32_t i = 0; i < items->Length(); ++i) {
        v8::Local<v8::Value> item;
        if (!items->Get(context, i).ToLocal(&item)) break;
        if (i == 0) {
            if (timers) *timers = item->Int32Value(context).FromMaybe(0);
        } else if (servers) {
            servers->push_back(FromV8(isolate, item));
        }
    }
    RestoreStdio();
    return true;
}

// ---- Scripts --------------------------------------------------------------------------------

namespace {

bool RunHelper(TCallContext* call, v8::Global<v8::Function> Tv8ContextRec::*which,
               const char16_t* name, const char16_t* code, Tv8Value* result) {
    Tv8ContextRec* rec = call->_context;
    v8::Isolate* isolate = rec->owner->isolate;
    v8::Locker locker(isolate);
    v8::Isolate::Scope isolateScope(isolate);
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = rec->context.Get(isolate);
    v8::Context::Scope contextScope(context);
    call->ClearError();
    const bool async = result == nullptr && which == &Tv8ContextRec::run;
    // One compile, module-aware, so that DevTools sees each script once and a breakpoint has one
    // place to bind. Its syntax errors come from inside Node's vm module; only then does a plain
    // compile give them the script's own name, line and column.
    auto positionSyntaxError = [&]() -> bool {
        v8::TryCatch tryCatch(isolate);
        v8::Local<v8::String> scriptName, text;
        if (!NewText(isolate, name).ToLocal(&scriptName) || !NewText(isolate, code).ToLocal(&text))
            return false;  // the run itself has met the same refusal
        v8::ScriptOrigin origin(isolate, scriptName);
        v8::ScriptCompiler::Source source(text, origin);
        if (!v8::ScriptCompiler::Compile(context, &source).IsEmpty() || !tryCatch.HasCaught())
            return false;  // a syntax error of the module-aware road alone, or one thrown at run
        ReportException(rec, tryCatch, call, true);
        return true;
    };
    v8::Local<v8::Value> value;
    bool ok = CallIntoScript(
        rec, call,
        [&]() -> v8::MaybeLocal<v8::Value> {
            v8::Local<v8::String> text, scriptName;
            if (!NewText(isolate, code).ToLocal(&text) ||
                !NewText(isolate, name).ToLocal(&scriptName))
                return {};
            v8::Local<v8::Value> argv[] = {text, scriptName};
            return (rec->*which).Get(isolate)->Call(context, v8::Undefined(isolate), 2, argv);
        },
        &value, positionSyntaxError, async);
    if (!ok) return false;
    if (async) {
        DeliverAsync(rec, call, value);
    } else if (result) {
        if (char16_t* error = FillCell(isolate, context, value, result)) {
            call->_error = error;
            return false;
        }
    }
    return true;
}

}  // namespace

bool v8_eval_script(TCallContext* call, const char16_t* name, const char16_t* code,
                    Tv8Value* result) {
    return RunHelper(call, &Tv8ContextRec::run, name, code, result);
}

bool v8_compile(TCallContext* call, const char16_t* name, const char16_t* code) {
    return RunHelper(call, &Tv8ContextRec::compile, name, code, nullptr);
}

void v8_throw_exception(Tv8Isolate owner, std::int32_t kind, const char16_t* message) {
    v8::Isolate* isolate = owner->isolate;
    // With no script running there is nothing to throw into (and no context to make the error
    // object in): the caller's report is all that remains of it.
    if (!isolate->InContext()) return;
    v8::HandleScope scope(isolate);
    ThrowText(isolate, kind, message);
}

void v8_error_clear(char16_t* error) {
    delete[] error;
}

std::int32_t v8_stack_info_get(Tv8Isolate owner, std::int32_t count, Tv8StackFrameInfo* frames) {
    if (count <= 0 || !frames) return 0;
    v8::Isolate* isolate = owner->isolate;
    v8::HandleScope scope(isolate);
    v8::Local<v8::StackTrace> trace =
        v8::StackTrace::CurrentStackTrace(isolate, count + 8, v8::StackTrace::kDetailed);
    std::int32_t filled = 0;
    for (int i = 0; i < trace->GetFrameCount() && filled < count; ++i) {
        v8::Local<v8::StackFrame> frame = trace->GetFrame(isolate, i);
        std::u16string script = FromV8(isolate, frame->GetScriptNameOrSourceURL());
        if (IsOwnFrame(script)) continue;
        Tv8StackFrameInfo& f = frames[filled];
        f = Tv8StackFrameInfo{};
        f._frame = filled;
        f._line = frame->GetLineNumber();
        f._column = frame->GetColumn();
        f._source_url = NewError(script);
        f._source = NewError(FromV8(isolate, frame->GetFunctionName()));
        ++filled;
    }
    return filled;
}

void v8_stack_info_clear(std::int32_t count, Tv8StackFrameInfo* frames) {
    for (std::int32_t i = 0; i < count && frames; ++i) {
        delete[] frames[i]._source_line;
        delete[] frames[i]._source_url;
        delete[] frames[i]._source;
        frames[i] = Tv8StackFrameInfo{};
    }
}

namespace {

void CopyToBuffer(const std::u16string& text, char16_t* buffer) {
    std::size_t n = std::min<std::size_t>(text.size(), V8_MAX_URL - 1);
    std::memcpy(buffer, text.data(), n * sizeof(char16_t));
    buffer[n] = 0;
}

std::u16string RunningScript(Tv8Isolate owner) {
    v8::Isolate* isolate = owner->isolate;
    v8::HandleScope scope(isolate);
    v8::Local<v8::StackTrace> trace =
        v8::StackTrace::CurrentStackTrace(isolate, 16, v8::StackTrace::kScriptName);
    for (int i = 0; i < trace->GetFrameCount(); ++i) {
        std::u16string script =
            FromV8(isolate, trace->GetFrame(isolate, i)->GetScriptNameOrSourceURL());
        if (!IsOwnFrame(script)) return script;
    }
    return {};
}

}  // namespace

void v8_function_script_name_or_source_url(Tv8Isolate owner, Tv8ContextHandle, char16_t* buffer) {
    CopyToBuffer(RunningScript(owner), buffer);
}

void v8_function_script_name_or_source_path(Tv8Isolate owner, Tv8ContextHandle, char16_t* buffer) {
    std::u16string script = RunningScript(owner);
    const std::u16string scheme = u"file://";
    if (script.rfind(scheme, 0) == 0) {
        // file:///dir/a%20b.js -> /dir/a b.js
        std::string path;
        const std::string utf8 = StringToUtf8(script);
        script = Utf8ToString(utf8);
        for (std::size_t i = scheme.size(); i < utf8.size(); ++i) {
            auto hex = [](char16_t c) -> int {
                if (c >= u'0' && c <= u'9') return c - u'0';
                if (c >= u'a' && c <= u'f') return c - u'a' + 10;
                if (c >= u'A' && c <= u'F') return c - u'A' + 10;
                return -1;
            };
            if (utf8[i] == '%' && i + 2 < utf8.size() && hex(utf8[i + 1]) >= 0 &&
                hex(utf8[i + 2]) >= 0) {
                path += static_cast<char>(hex(utf8[i + 1]) * 16 + hex(utf8[i + 2]));
                i += 2;
            } else {
                path += utf8[i];
            }
        }
        script = Utf8ToString(path);
    }
    CopyToBuffer(script, buffer);
}

}  // namespace qz
