// bench_round_trip: one request round trip over TLS 1.3 on loopback (a small request, a
// response of about 2 KB) through the client's frames and socket, against a raw OpenSSL client
// sending the same request bytes to the same test server and reading the same response. Both
// figures are the process's CPU time (client and server thread), so run it pinned to one core
// (./build.sh bench does).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Foundation/Runtime/StartUp.h"
#include "Common/Model/ModelStartUp.h"
#include "Common/Model/Parameters.h"
#include "Communication/FrameBlock.h"
#include "Communication/MemoryChannel.h"
#include "Communication/SocketClient.h"
#include "Communication/SocketError.h"
#include "Communication/SocketRequest.h"
#include "Communication/SocketRequestIds.h"
#include "Communication/SocketResponse.h"
#include "Communication/TransportStartUp.h"
#include "tests/support/ScratchKnownServers.h"
#include "tests/support/TestServer.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

void FillRequest(TSocketRequest& request) {
    request.SetRequestID(rqDocumentAdd);
    request.SetTransactionID(7);
    request.AddParam(u"CLS", Variant(u"DOCS"));
    request.AddParam(u"TEXT", Variant(String(40, u'q')));
}

// The server answers every request with the same response until the client leaves.
std::unique_ptr<test::TTestServer> StartServer() {
    test::TTestServerOptions options;
    options.lifetime = 600000ms;
    return std::make_unique<test::TTestServer>(
        test::TTestServerMode::Tls,
        [](TSocketStream& stream) {
            try {
                for (;;) {
                    TSocketRequest request(&stream, nullptr);
                    request.Receive(0);
                    TSocketResponse response(&stream, nullptr);
                    response.SetTransactionID(request.TTransferBase::GetTransactionID());
                    response.SetServerTime(45000.5);
                    response.AddResult(u"success", Variant(true));
                    response.AddResult(u"TEXT", Variant(String(1940, u'r')));
                    response.Send();
                }
            } catch (const ESocketDisconnected&) {
            }
        },
        options);
}

// The request's bytes as the client sends them.
Bytes RequestBytes() {
    auto [client, server] = TMemoryChannel::MakePair();
    TSocketRequest request(client.get(), nullptr);
    FillRequest(request);
    request.Send();
    return server->ReadAvailable(0ms);
}

void BM_RequestRoundTrip(benchmark::State& state) {
    auto server = StartServer();
    TSocketClientOptions options;
    options.useTls = true;
    options.knownServers = test::ScratchKnownServers();
    TSocketClient client(options);
    client.SetHost(u"127.0.0.1");
    client.SetPort(server->Port());
    client.Connect();
    std::int64_t bytes = 0;
    for (auto _ : state) {
        TSocketRequest request(&client, nullptr);
        FillRequest(request);
        request.Send();
        TSocketResponse response(&client, nullptr);
        response.Receive(5000);
        bytes = request.GetSize() + response.GetSize();
    }
    state.counters["frame_bytes"] = static_cast<double>(bytes);
    state.SetLabel("floor=BM_RawOpenSslRoundTrip");
}
BENCHMARK(BM_RequestRoundTrip)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// The floor: blocking OpenSSL calls on a plain socket, the request written with one
// SSL_write, the response read to its announced length.
void BM_RawOpenSslRoundTrip(benchmark::State& state) {
    auto server = StartServer();
    const Bytes request = RequestBytes();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(server->Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("connect failed");
        return;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) {
        state.SkipWithError("TLS handshake failed");
        return;
    }
    char buffer[64 * 1024];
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
    }
    SSL_shutdown(ssl);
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
