// bench_round_trip: one request round trip over TLS 1.3 on loopback (a small request, a response
// of about 2 KB) the way every request of the program goes, through the session's request and
// the connection's PostRequest (request lock, drain of pushed messages, frames, socket), against
// a raw OpenSSL client sending the same request bytes and reading the same response. Both talk
// to bench_round_trip_server, a plain OpenSSL server in a process of its own that answers every
// frame with the same bytes, so the figures are this process's CPU time, the client's alone.
// Run it pinned to one core (./build.sh bench does); the server goes to the next core
// (BENCH_SERVER_CORE chooses another).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Foundation/Runtime/StartUp.h"
#include "Common/Model/ModelStartUp.h"
#include "Communication/MemoryChannel.h"
#include "Communication/SessionRequest.h"
#include "Communication/SocketClientConnection.h"
#include "Communication/SocketRequest.h"
#include "Communication/SocketRequestIds.h"
#include "Communication/SocketResponse.h"
#include "Communication/TransportStartUp.h"
#include "tests/support/ScratchKnownServers.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kTransactionID = 7;
// The identifier the server's handshake answer gives every connection.
constexpr std::int64_t kServerConnectionID = 1;

const String& RequestText() {
    static const String text(40, u'q');
    return text;
}

// The response frame the server answers with, prefix included, as a server writes it.
std::string ResponseBytes() {
    auto [server, client] = TMemoryChannel::MakePair();
    TSocketResponse response(server.get(), nullptr);
    response.SetTransactionID(kTransactionID);
    response.SetServerTime(45000.5);
    response.AddResult(u"success", Variant(true));
    response.AddResult(u"TEXT", Variant(String(1940, u'r')));
    response.Send();
    return client->ReadAvailable(0ms);
}

// The request frame as the connection sends it for a connection with `clientConnectionID`.
std::string RequestBytes(std::int64_t clientConnectionID) {
    auto [client, server] = TMemoryChannel::MakePair();
    TSocketRequest request(client.get(), nullptr);
    request.SetRequestID(rqDocumentAdd);
    request.SetTransactionID(kTransactionID);
    request.SetClientConnectionID(clientConnectionID);
    request.SetServerConnectionID(kServerConnectionID);
    request.AddParam(u"CLS", Variant(u"DOCS"));
    request.AddParam(u"TEXT", Variant(RequestText()));
    request.Send();
    return server->ReadAvailable(0ms);
}

// The core the server runs on: BENCH_SERVER_CORE, or the one after the core this process is
// pinned to, or anywhere when this process is not pinned to one core.
int ServerCore() {
    if (const char* core = std::getenv("BENCH_SERVER_CORE")) return std::atoi(core);
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) != 1) return -1;
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &set)) return static_cast<int>((i + 1) % (cores > 0 ? cores : 1));
    }
    return -1;
}

// bench_round_trip_server, started once for every benchmark of the program.
class TServer {
  public:
    TServer() {
        char path[] = "/tmp/bench_round_trip_response.XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0) throw std::runtime_error("no temporary file");
        const std::string response = ResponseBytes();
        if (::write(fd, response.data(), response.size()) != static_cast<ssize_t>(response.size()))
            throw std::runtime_error("cannot write the response file");
        ::close(fd);
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("no pipe");
        const std::string core = std::to_string(ServerCore());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            // The server pins itself to its core; a negative one leaves it unpinned.
            const bool pin = core[0] != '-';
            ::execl(QZ_ROUND_TRIP_SERVER_PATH, QZ_ROUND_TRIP_SERVER_PATH, path,
                    pin ? core.c_str() : static_cast<char*>(nullptr), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::FILE* in = ::fdopen(out[0], "r");
        if (!in || std::fscanf(in, "%d", &port_) != 1) port_ = 0;
        if (in) std::fclose(in);
        ::unlink(path);
        if (port_ <= 0) throw std::runtime_error("bench_round_trip_server did not start");
    }
    ~TServer() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    int Port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

TServer& Server() {
    static TServer server;
    return server;
}

void BM_RequestRoundTrip(benchmark::State& state) {
    TSocketClientConnectionOptions options;
    options.socket.useTls = true;
    options.socket.knownServers = test::ScratchKnownServers();
    TSocketClientConnection connection(options);
    connection.SetHost(u"127.0.0.1");
    connection.SetPort(Server().Port());
    connection.Connect();
    if (!connection.GetTCPSocket()->Encrypted()) {
        state.SkipWithError("no TLS");
        return;
    }
    std::int64_t bytes = 0;
    for (auto _ : state) {
        TSessionRequest request(connection, rqDocumentAdd, kTransactionID);
        request.Param(u"CLS", Variant(u"DOCS")).Param(u"TEXT", Variant(RequestText()));
        request.Post();
        bytes = request.Request().GetSize() + request.Response().GetSize();
    }
    state.counters["frame_bytes"] = static_cast<double>(bytes);
    state.SetLabel("floor=BM_RawOpenSslRoundTrip");
}
BENCHMARK(BM_RequestRoundTrip)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// The floor: sends the request's bytes and reads the response to its announced length over TLS
// 1.3, as the figure does, minus making the request and writing it, the request lock, the drain
// of pushed messages and reading the response into its results (blocking OpenSSL calls on a
// plain socket, the request in one SSL_write).
void BM_RawOpenSslRoundTrip(benchmark::State& state) {
    const std::string request = RequestBytes(TSocketClientConnection().GetClientConnectionID());
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(Server().Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("connect failed");
        ::close(fd);
        return;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) {
        state.SkipWithError("TLS handshake failed");
    } else {
        static char buffer[64 * 1024];
        for (auto _ : state) {
            std::size_t n = 0;
            if (SSL_write_ex(ssl, request.data(), request.size(), &n) != 1) {
                state.SkipWithError("write failed");
                break;
            }
            std::size_t have = 0, want = 4;
            while (have < want) {
                if (SSL_read_ex(ssl, buffer + have, sizeof buffer - have, &n) != 1) {
                    state.SkipWithError("read failed");
                    break;
                }
                have += n;
                if (want == 4 && have >= 4) {
                    const auto* p = reinterpret_cast<unsigned char*>(buffer);
                    want = 4 + ((std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                                (std::size_t{p[2]} << 8) | std::size_t{p[3]});
                }
            }
            benchmark::DoNotOptimize(buffer[0]);
        }
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
}
BENCHMARK(BM_RawOpenSslRoundTrip)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qz

int main(int argc, char** argv) {
    qz::SetMainThread();
    qz::FoundationStartUp();
    qz::ModelStartUp();
    qz::TransportStartUp();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qz::TransportShutDown();
    qz::ModelShutDown();
    qz::FoundationShutDown();
    return 0;
}
