// bench_node_floor [--replay HOST:PORT FILE] [--imports N DIR]: the least an embedded Node can
// do, the floor of the engine's start. Starts Node with kNoInitOpenSSL, makes one environment,
// runs an empty script, and tears everything down, once per run of the program (Node starts only
// once per process). bench_engine_start and the launch benchmarks time whole runs of it.
//
// With --replay it is also the floor of a whole command-line run (bench_cli): while the
// environment lives it opens, with OpenSSL alone, one TLS 1.3 session to HOST:PORT per
// connection that FILE holds (the test server's capture of a program run: each connection's
// handshake, then its request frames, as the program sent them), sends the handshake and reads
// the server's answer, then sends each frame and reads its whole answer before the next, as the
// program does; what the answers say is not looked at beyond where they end.
//
// With --imports it is also the module-loader floor of that run (bench_cli): it does what the
// floor does and, as the figure does, loads the built-ins that the module-resolver bootstrap
// requires and imports as many ES modules as the run through Node's ES module loader, minus what
// the modules hold (each exports one constant), our resolver and loader hooks, the engine's vm
// scripts that reach the loader, and the rest of our code. Its start, instead of the empty
// script, loads "module", "internal/url" and "internal/process/esm_loader" through Node's
// internal require, then imports DIR/module-0.mjs to DIR/module-(N-1).mjs one after the other
// through the loader's import (what each import() of a script turns into), and the event loop
// runs until they settle, before the replay. Each file must export `v` = 1; unless every import
// settles with it (their sum is N) the run fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <node.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One connection of a capture: its handshake text, then its frames in the order sent.
struct TCapturedConnection {
    std::string handshake;
    std::vector<std::string> frames;
};

std::uint32_t BigEndian(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// The capture's pieces are (connection, length, bytes) with both numbers 32-bit big-endian; the
// first piece of a connection is its handshake.
std::vector<TCapturedConnection> ReadCapture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::uint32_t, TCapturedConnection> byNumber;
    std::size_t at = 0;
    while (at < all.size()) {
        if (all.size() - at < 8) throw std::runtime_error(path + " ends inside a piece's head");
        const auto* head = reinterpret_cast<const unsigned char*>(all.data() + at);
        const std::uint32_t connection = BigEndian(head), length = BigEndian(head + 4);
        at += 8;
        if (all.size() - at < length) throw std::runtime_error(path + " ends inside a piece");
        TCapturedConnection& c = byNumber[connection];
        std::string bytes = all.substr(at, length);
        if (c.handshake.empty())
            c.handshake = std::move(bytes);
        else
            c.frames.push_back(std::move(bytes));
        at += length;
    }
    std::vector<TCapturedConnection> connections;
    for (auto& entry : byNumber) connections.push_back(std::move(entry.second));
    return connections;
}

class TTlsSession {
  public:
    TTlsSession(SSL_CTX* context, const std::string& hostPort) {
        const std::size_t colon = hostPort.rfind(':');
        if (colon == std::string::npos) throw std::runtime_error("HOST:PORT expected");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(hostPort.substr(colon + 1))));
        if (::inet_pton(AF_INET, hostPort.substr(0, colon).c_str(), &address.sin_addr) != 1)
            throw std::runtime_error("an IPv4 address expected in " + hostPort);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 ||
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to " + hostPort);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ssl_ = SSL_new(context);
        if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1 || SSL_connect(ssl_) != 1)
            throw std::runtime_error("the TLS handshake failed");
    }
    ~TTlsSession() {
        if (ssl_) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    TTlsSession(const TTlsSession&) = delete;
    TTlsSession& operator=(const TTlsSession&) = delete;

    void Write(const std::string& bytes) {
        std::size_t written = 0;
        if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) != 1 ||
            written != bytes.size())
            throw std::runtime_error("a write failed");
    }

    unsigned char Byte() {
        if (at_ == buffer_.size()) Fill();
        return static_cast<unsigned char>(buffer_[at_++]);
    }

    std::string Exact(std::size_t count) {
        std::string out;
        out.reserve(count);
        while (out.size() < count) {
            if (at_ == buffer_.size()) Fill();
            const std::size_t n = std::min(count - out.size(), buffer_.size() - at_);
            out.append(buffer_, at_, n);
            at_ += n;
        }
        return out;
    }

    // One unframed JSON object, its first byte already taken: a scan of braces that skips strings.
    void SkipObject() {
        int depth = 1;
        bool inString = false;
        while (depth > 0) {
            const unsigned char c = Byte();
            if (inString) {
                if (c == '\\')
                    Byte();
                else if (c == '"')
                    inString = false;
            } else if (c == '"') {
                inString = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}') {
                --depth;
            }
        }
    }

  private:
    void Fill() {
        buffer_.resize(64 * 1024);
        std::size_t got = 0;
        if (SSL_read_ex(ssl_, buffer_.data(), buffer_.size(), &got) != 1)
            throw std::runtime_error("the server closed the connection");
        buffer_.resize(got);
        at_ = 0;
    }

    int fd_ = -1;
    SSL* ssl_ = nullptr;
    std::string buffer_;
    std::size_t at_ = 0;
};

// How many attachment blocks follow a frame's JSON block: the elements of its top-level "data".
std::size_t CountAttachments(const std::string& json) {
    int depth = 0;
    bool inString = false, inData = false;
    std::size_t count = 0, keyStart = 0;
    std::string lastString;
    char lastToken = 0;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
                lastString = json.substr(keyStart, i - keyStart);
                lastToken = '"';
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                keyStart = i + 1;
                break;
            case '{':
            case '[':
                if (inData && depth == 2) ++count;
                if (c == '[' && depth == 1 && lastToken == ':' && lastString == "data")
                    inData = true;
                ++depth;
                break;
            case '}':
            case ']':
                --depth;
                if (depth < 2) inData = false;
                break;
            default:
                break;
        }
        if (c != ' ' && c != '"') lastToken = c;
    }
    return count;
}

std::size_t BlockLength(TTlsSession& session, unsigned char first) {
    unsigned char rest[3];
    for (unsigned char& b : rest) b = session.Byte();
    const unsigned char prefix[4] = {first, rest[0], rest[1], rest[2]};
    const std::uint32_t length = BigEndian(prefix);
    if (length > 0x7fffffffu) throw std::runtime_error("a negative block length");
    return length;
}

// Reads one whole response frame, and any pushed message the server sends before it.
void ReadAnswer(TTlsSession& session) {
    unsigned char first = session.Byte();
    while (first == '{') {
        session.SkipObject();
        first = session.Byte();
    }
    const std::string json = session.Exact(BlockLength(session, first));
    for (std::size_t n = CountAttachments(json); n > 0; --n)
        session.Exact(BlockLength(session, session.Byte()));
}

void Replay(const std::string& hostPort, const std::string& capture) {
    const std::vector<TCapturedConnection> connections = ReadCapture(capture);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) throw std::runtime_error("SSL_CTX_new failed");
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    try {
        for (const TCapturedConnection& c : connections) {
            TTlsSession session(context, hostPort);
            session.Write(c.handshake);
            if (session.Byte() != '{') throw std::runtime_error("no handshake answer");
            session.SkipObject();
            for (const std::string& frame : c.frames) {
                session.Write(frame);
                ReadAnswer(session);
            }
        }
    } catch (...) {
        SSL_CTX_free(context);
        throw;
    }
    SSL_CTX_free(context);
}

// The start of the module-loader floor: called with Node's internal require, the count and the
// folder; returns the promise of the imports, which settles with the sum of the modules' `v`.
constexpr char kImportSource[] = R"JS(
(function (require, count, dir) {
  'use strict';
  require('module');
  const { pathToFileURL } = require('internal/url');
  const { esmLoader } = require('internal/process/esm_loader');
  const parent = pathToFileURL(dir + '/').href;
  const imports = (async () => {
    let sum = 0;
    for (let i = 0; i < count; ++i) {
      const url = pathToFileURL(`${dir}/module-${i}.mjs`).href;
      sum += (await esmLoader.import(url, parent, { __proto__: null })).v;
    }
    return sum;
  })();
  imports.catch(() => {});  // read by the caller once the loop ends, not an unhandled rejection
  return imports;
})
)JS";

// Compiles and calls kImportSource; the promise it returns, or nothing when the start failed.
v8::MaybeLocal<v8::Value> StartImports(const node::StartExecutionCallbackInfo& info,
                                       v8::Local<v8::Context> context, int count,
                                       const std::string& dir) {
    v8::Isolate* isolate = context->GetIsolate();
    v8::EscapableHandleScope scope(isolate);
    v8::Local<v8::String> source, folder;
    v8::Local<v8::Script> script;
    v8::Local<v8::Value> function, promise;
    if (!v8::String::NewFromUtf8(isolate, kImportSource).ToLocal(&source) ||
        !v8::String::NewFromUtf8(isolate, dir.c_str()).ToLocal(&folder) ||
        !v8::Script::Compile(context, source).ToLocal(&script) ||
        !script->Run(context).ToLocal(&function) || !function->IsFunction())
        return {};
    v8::Local<v8::Value> argv[] = {info.native_require, v8::Integer::New(isolate, count), folder};
    if (!function.As<v8::Function>()->Call(context, context->Global(), 3, argv).ToLocal(&promise))
        return {};
    return scope.Escape(promise);
}

// Whether the imports' promise settled with `count`; otherwise says why on stderr.
bool ImportsDone(v8::Isolate* isolate, v8::Local<v8::Value> value, int count) {
    if (!value->IsPromise()) {
        std::fprintf(stderr, "bench_node_floor: the imports did not start\n");
        return false;
    }
    const v8::Local<v8::Promise> promise = value.As<v8::Promise>();
    if (promise->State() == v8::Promise::kPending) {
        std::fprintf(stderr, "bench_node_floor: the imports never settled\n");
        return false;
    }
    const v8::Local<v8::Value> result = promise->Result();
    if (promise->State() == v8::Promise::kRejected) {
        const v8::String::Utf8Value text(isolate, result);
        std::fprintf(stderr, "bench_node_floor: an import failed: %s\n",
                     *text ? *text : "(no text)");
        return false;
    }
    if (!result->IsNumber() || result.As<v8::Number>()->Value() != count) {
        const v8::String::Utf8Value text(isolate, result);
        std::fprintf(stderr, "bench_node_floor: the imports gave %s, not %d\n",
                     *text ? *text : "(no text)", count);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string replayHost, replayFile, importDir;
    int imports = 0;
    std::vector<std::string> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--replay" && i + 2 < argc) {
            replayHost = argv[++i];
            replayFile = argv[++i];
        } else if (std::string(argv[i]) == "--imports" && i + 2 < argc) {
            imports = std::atoi(argv[++i]);
            importDir = argv[++i];
            if (imports < 1) {
                std::fprintf(stderr, "bench_node_floor: --imports wants a count of at least 1\n");
                return 2;
            }
        } else {
            args.emplace_back(argv[i]);
        }
    }
    auto init = node::InitializeOncePerProcess(
        args, {node::ProcessInitializationFlags::kNoInitOpenSSL,
               node::ProcessInitializationFlags::kNoInitializeV8,
               node::ProcessInitializationFlags::kNoInitializeNodeV8Platform});
    if (init->early_return() || init->exit_code() != 0) {
        for (const std::string& e : init->errors()) std::fprintf(stderr, "%s\n", e.c_str());
        return 1;
    }
    std::unique_ptr<node::MultiIsolatePlatform> platform = node::MultiIsolatePlatform::Create(4);
    v8::V8::InitializePlatform(platform.get());
    v8::V8::Initialize();
    int rc = 0;
    {
        std::vector<std::string> errors;
        std::unique_ptr<node::CommonEnvironmentSetup> setup = node::CommonEnvironmentSetup::Create(
            platform.get(), &errors, init->args(), init->exec_args());
        if (!setup) {
            for (const std::string& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
            rc = 1;
        } else {
            v8::Isolate* isolate = setup->isolate();
            v8::Locker locker(isolate);
            v8::Isolate::Scope isolateScope(isolate);
            v8::HandleScope handleScope(isolate);
            v8::Context::Scope contextScope(setup->context());
            v8::MaybeLocal<v8::Value> started;
            if (imports > 0) {
                v8::Local<v8::Context> context = setup->context();
                started = node::LoadEnvironment(
                    setup->env(), [&](const node::StartExecutionCallbackInfo& info) {
                        return StartImports(info, context, imports, importDir);
                    });
            } else {
                started = node::LoadEnvironment(setup->env(), "");
            }
            v8::Local<v8::Value> startValue;
            if (!started.ToLocal(&startValue))
                rc = 1;
            else if (node::SpinEventLoop(setup->env()).FromMaybe(1) != 0)
                rc = 1;
            else if (imports > 0 && !ImportsDone(isolate, startValue, imports))
                rc = 1;
            if (rc == 0 && !replayFile.empty()) {
                try {
                    Replay(replayHost, replayFile);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "bench_node_floor: %s\n", e.what());
                    ERR_print_errors_fp(stderr);
                    rc = 1;
                }
            }
            node::Stop(setup->env());
        }
    }
    v8::V8::Dispose();
    v8::V8::DisposePlatform();
    node::TearDownOncePerProcess();
    return rc;
}
