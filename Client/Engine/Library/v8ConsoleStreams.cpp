// Engine library: a script's standard output and error. `process.stdout` and `process.stderr`
// (and so `console.log`, `console.error` and the rest) write through the program's console
// writer (WriteConsole) rather than through the engine's own streams: the program's log echo
// and the script's output then share one queue per stream and keep their order, a reader is
// waited for however slowly or late it reads (a pager, a parent that reads later), as the
// engine's own streams wait for a pipe or a file, a reader that has gone never fails the run
// (what it does not get is counted in the log), and what is still queued at the end goes out
// as the reader takes it (0.5 s at most after a signal). The engine's own streams would write a
// pipe through its event loop, losing what waits there when the environment goes, and raise
// EPIPE into the script when the reader has gone.
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "Client/Engine/Library/v8Internal.h"
#include "Common/Foundation/Runtime/Log.h"

namespace qz {
namespace lib {
namespace {

// Receives Node's internal `require`, the process object and the two native functions below;
// puts streams of its own in place of `process.stdout` and `process.stderr`, made on first use
// as the engine's are. A stream on a terminal offers what the engine's terminal stream offers:
// its colours, its window size with the 'resize' event, and the cursor and clearing methods.
// Closing one never closes the descriptor.
constexpr char kConsoleStreamsSource[] = R"JS(
(function (require, process, write, windowSize) {
  'use strict';
  const { Writable } = require('stream');
  const { Buffer } = require('buffer');
  const tty = require('tty');
  function keepOpen(error, callback) {
    callback(error);
    this._undestroy();
  }
  function stdio(fd) {
    const stream = new Writable({
      decodeStrings: false,
      write(chunk, encoding, callback) {
        if (typeof chunk === 'string' && encoding !== 'utf8' && encoding !== 'utf-8')
          chunk = Buffer.from(chunk, encoding);
        write(fd, chunk);
        callback();
      },
    });
    stream.fd = fd;
    stream._isStdio = true;
    stream._destroy = keepOpen;
    stream.destroySoon = stream.destroy;
    if (tty.isatty(fd)) {
      // What the engine's terminal stream offers, written through the same queue, so that a
      // progress line keeps its place among the other output.
      const readline = require('readline');
      stream._type = 'tty';
      stream.isTTY = true;
      // As the engine's terminal stream: the size the terminal reports, 0x0 included (a serial
      // line, a terminal nobody sized); none when it cannot be asked.
      const size = windowSize(fd);
      if (size) [stream.columns, stream.rows] = size;
      stream.getColorDepth = tty.WriteStream.prototype.getColorDepth;
      stream.hasColors = tty.WriteStream.prototype.hasColors;
      stream.getWindowSize = function () { return [this.columns, this.rows]; };
      stream.clearLine = function (dir, callback) {
        return readline.clearLine(this, dir, callback);
      };
      stream.clearScreenDown = function (callback) {
        return readline.clearScreenDown(this, callback);
      };
      stream.cursorTo = function (x, y, callback) {
        return readline.cursorTo(this, x, y, callback);
      };
      stream.moveCursor = function (dx, dy, callback) {
        return readline.moveCursor(this, dx, dy, callback);
      };
      // The terminal's new size comes with SIGWINCH; the listener keeps no run alive.
      stream._refreshSize = function () {
        const size = windowSize(fd);
        if (!size || (size[0] === this.columns && size[1] === this.rows)) return;
        [this.columns, this.rows] = size;
        this.emit('resize');
      };
      process.on('SIGWINCH', () => stream._refreshSize());
    } else {
      stream._type = 'pipe';
    }
    return stream;
  }
  let stdout, stderr;
  Object.defineProperty(process, 'stdout', {
    __proto__: null, configurable: true, enumerable: true,
    get() { return stdout ??= stdio(1); },
  });
  Object.defineProperty(process, 'stderr', {
    __proto__: null, configurable: true, enumerable: true,
    get() { return stderr ??= stdio(2); },
  });
  return true;
})
)JS";

// write(fd, text or bytes): queues them for standard output (1) or error (2). Text is written
// as UTF-8, a lone surrogate as U+FFFD.
void WriteCallback(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    const int fd = info[0]->Int32Value(isolate->GetCurrentContext()).FromMaybe(0);
    if (fd != STDOUT_FILENO && fd != STDERR_FILENO) return;
    v8::Local<v8::Value> chunk = info[1];
    if (chunk->IsString()) {
        v8::Local<v8::String> text = chunk.As<v8::String>();
        std::string bytes(static_cast<std::size_t>(text->Utf8Length(isolate)), '\0');
        text->WriteUtf8(isolate, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                        v8::String::NO_NULL_TERMINATION | v8::String::REPLACE_INVALID_UTF8);
        WriteConsole(fd, bytes);
    } else if (chunk->IsArrayBufferView()) {
        v8::Local<v8::ArrayBufferView> view = chunk.As<v8::ArrayBufferView>();
        std::string bytes(view->ByteLength(), '\0');
        view->CopyContents(bytes.data(), bytes.size());
        WriteConsole(fd, bytes);
    }
}

// windowSize(fd): [columns, rows] of the terminal on `fd` as it reports them, or undefined when
// it cannot be asked.
void WindowSizeCallback(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    const int fd = info[0]->Int32Value(context).FromMaybe(-1);
    winsize size{};
    if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &size) != 0) return;
    v8::Local<v8::Value> both[] = {v8::Integer::New(isolate, size.ws_col),
                                   v8::Integer::New(isolate, size.ws_row)};
    info.GetReturnValue().Set(v8::Array::New(isolate, both, 2));
}

}  // namespace

bool InstallConsoleStreams(v8::Local<v8::Context> context, v8::Local<v8::Value> require,
                           v8::Local<v8::Value> process, const char* scriptName) {
    v8::Isolate* isolate = context->GetIsolate();
    v8::ScriptOrigin origin(isolate, v8::String::NewFromUtf8(isolate, scriptName).ToLocalChecked());
    v8::ScriptCompiler::Source source(
        v8::String::NewFromUtf8(isolate, kConsoleStreamsSource).ToLocalChecked(), origin);
    v8::Local<v8::Script> script;
    v8::Local<v8::Value> factory;
    v8::Local<v8::Function> write, windowSize;
    if (!v8::ScriptCompiler::Compile(context, &source).ToLocal(&script) ||
        !script->Run(context).ToLocal(&factory) || !factory->IsFunction() ||
        !v8::Function::New(context, WriteCallback).ToLocal(&write) ||
        !v8::Function::New(context, WindowSizeCallback).ToLocal(&windowSize))
        return false;
    v8::Local<v8::Value> argv[] = {require, process, write, windowSize};
    v8::Local<v8::Value> done;
    return factory.As<v8::Function>()->Call(context, context->Global(), 4, argv).ToLocal(&done);
}

}  // namespace lib
}  // namespace qz
