// bench_round_trip: request round trips over TLS 1.3 on loopback the way every request of the
// program goes, through the session's request and the connection's PostRequest (request lock,
// drain of pushed messages, frames, socket), each against a raw OpenSSL client that sends the
// same request bytes and reads the same answer. Two answers: a 2 KB text (a small request, a
// response of about 2 KB), and a record read answered with a result set of a few rows as the
// test server sends it (the rows in the binary form, as the frame's one attachment). Each kind
// of answer has a server of its own, bench_round_trip_server, a plain OpenSSL server in a
// process of its own that answers every frame with the same bytes, so the figures are this
// process's CPU time, the client's alone. Run it pinned to one core (./build.sh bench does); the
// servers go to the next core (BENCH_SERVER_CORE chooses another).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <rapidjson/document.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Foundation/Runtime/StartUp.h"
#include "Common/Model/Data.h"
#include "Common/Model/ModelStartUp.h"
#include "Communication/LargeDataList.h"
#include "Communication/MemoryChannel.h"
#include "Communication/SessionRequest.h"
#include "Communication/SocketClientConnection.h"
#include "Communication/SocketRequest.h"
#include "Communication/SocketRequestIds.h"
#include "Communication/SocketResponse.h"
#include "Communication/TransportStartUp.h"
#include "Communication/TransportWarning.h"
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

// The text answer's frame, prefix included, as a server writes it.
std::string TextResponseBytes() {
    auto [server, client] = TMemoryChannel::MakePair();
    TSocketResponse response(server.get(), nullptr);
    response.SetTransactionID(kTransactionID);
    response.SetServerTime(45000.5);
    response.AddResult(u"success", Variant(true));
    response.AddResult(u"TEXT", Variant(String(1940, u'r')));
    response.Send();
    return client->ReadAvailable(0ms);
}

// A record read's rows as the test server sends them: a result set in the binary form, here
// nine records of a document class (identifiers, names, a type, dates, an editor, a size).
std::string RecordSetBytes() {
    Ref<TData> data = Make<TData>();
    data->SetFields({u"ID", u"CLS", u"NAME", u"TYP", u"CREATED", u"EDITOR", u"SIZE"});
    constexpr int kRecords = 9;
    data->SetRecordsCount(kRecords);
    const TDateTime created = EncodeDate(2024, 3, 15) + EncodeTime(9, 30, 0, 0);
    for (int r = 0; r < kRecords; ++r) {
        data->SetValue(r, 0, Variant(String(u"DOC-00") + String(1, char16_t(u'1' + r))));
        data->SetValue(r, 1, Variant(u"DOCS"));
        data->SetValue(r, 2, Variant(String(u"Quarterly report ") + String(1, char16_t(u'A' + r))));
        data->SetValue(r, 3, Variant(std::int32_t(1)));
        data->SetValue(r, 4, Variant::FromDate(created + r));
        data->SetValue(r, 5, Variant(u"demo"));
        data->SetValue(r, 6, Variant(std::int32_t(20480 + 512 * r)));
    }
    TMemoryStream out;
    data->SaveToStream(out, dsfBinary);
    return out.Bytes();
}

// A client connection identifier as connections take them (the first one of a process is
// random, so it has nine or ten digits mostly).
constexpr std::int64_t kClientConnectionID = 2876543210;

// The record read's answer as the test server writes it: the request's identifiers back,
// "success" and the result set as the one attachment.
std::string RecordReadResponseBytes() {
    auto [server, client] = TMemoryChannel::MakePair();
    TSocketResponse response(server.get(), nullptr);
    response.SetTransactionID(kTransactionID);
    response.SetClientConnectionID(kClientConnectionID);
    response.SetServerConnectionID(kServerConnectionID);
    response.SetServerTime(45000.5);
    response.AddResult(u"success", Variant(true));
    TMemoryStream rows(RecordSetBytes());
    response.GetData()->Add(&rows, false);
    response.Send();
    return client->ReadAvailable(0ms);
}

// The requests' parameters as the program adds them.
void AddTextRequest(TSocketRequest& request) {
    request.AddParam(u"CLS", Variant(u"DOCS"));
    request.AddParam(u"TEXT", Variant(RequestText()));
}
void AddRecordReadRequest(TSocketRequest& request) {
    request.AddParam(u"CLS", Variant(u"DOCS"));
    request.AddParam(u"includeArchive", Variant(false));
    request.AddParam(u"security", Variant(true));
}

// A request's frame as the connection sends it for a connection with `clientConnectionID`.
std::string RequestBytes(std::int32_t requestId, std::int64_t clientConnectionID,
                         void (*fill)(TSocketRequest&)) {
    auto [client, server] = TMemoryChannel::MakePair();
    TSocketRequest request(client.get(), nullptr);
    request.SetRequestID(requestId);
    request.SetTransactionID(kTransactionID);
    request.SetClientConnectionID(clientConnectionID);
    request.SetServerConnectionID(kServerConnectionID);
    fill(request);
    request.Send();
    return server->ReadAvailable(0ms);
}

// The core the servers run on: BENCH_SERVER_CORE, or the one after the core this process is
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

// bench_round_trip_server answering every frame with `response`, started on first use and
// stopped when the program ends.
class TServer {
  public:
    explicit TServer(const std::string& response) {
        char path[] = "/tmp/bench_round_trip_response.XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0) throw std::runtime_error("no temporary file");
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

TServer& TextServer() {
    static TServer server(TextResponseBytes());
    return server;
}

TServer& RecordServer() {
    static TServer server(RecordReadResponseBytes());
    return server;
}

// One round trip through the program's connection: `fill` adds the request's parameters, as
// the session's request adds them (TSessionRequest::Param). Answers the bytes of both frames, or
// -1 when the answer's attachments are not the `attachments` sent. A function of its own, so a
// profile shows one round trip's cost (callgrind: its inclusive cost over its calls).
[[gnu::noinline]] std::int64_t ConnectionRoundTrip(TSocketClientConnection& connection,
                                                   std::int32_t requestId,
                                                   void (*fill)(TSocketRequest&),
                                                   std::int32_t attachments) {
    TSessionRequest request(connection, requestId, kTransactionID);
    fill(request.Request());
    request.Post();
    if (request.Response().GetData()->Count() != attachments) return -1;
    return request.Request().GetSize() + request.Response().GetSize();
}

void ConnectionRoundTrips(benchmark::State& state, TServer& server, std::int32_t requestId,
                          void (*fill)(TSocketRequest&), std::int32_t attachments) {
    // Every run meets its server for the first time in a known-servers file of its own: the
    // notice that says so would only crowd the figures.
    SetTransportNoticeHook([](const String&) {});
    TSocketClientConnectionOptions options;
    options.socket.useTls = true;
    options.socket.knownServers = test::ScratchKnownServers();
    TSocketClientConnection connection(options);
    connection.SetHost(u"127.0.0.1");
    connection.SetPort(server.Port());
    connection.Connect();
    if (!connection.GetTCPSocket()->Encrypted()) {
        state.SkipWithError("no TLS");
        return;
    }
    std::int64_t bytes = 0;
    for (auto _ : state) {
        bytes = ConnectionRoundTrip(connection, requestId, fill, attachments);
        if (bytes < 0) {
            state.SkipWithError("the answer's attachments are not as sent");
            break;
        }
    }
    state.counters["frame_bytes"] = static_cast<double>(bytes);
}

void BM_RequestRoundTrip(benchmark::State& state) {
    ConnectionRoundTrips(state, TextServer(), rqDocumentAdd, AddTextRequest, 0);
    state.SetLabel("floor=BM_RawOpenSslRoundTrip");
}
BENCHMARK(BM_RequestRoundTrip)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_RecordReadRoundTrip(benchmark::State& state) {
    TServer& server = RecordServer();
    ConnectionRoundTrips(state, server, rqRecordRead, AddRecordReadRequest, 1);
    state.SetLabel("floor=BM_RawOpenSslRecordRead");
}
BENCHMARK(BM_RecordReadRoundTrip)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// The raw client of the floors: blocking OpenSSL calls on a plain socket, TLS 1.3 with read
// ahead, the request in one SSL_write, the answer read into one buffer as it arrives.
class TRawClient {
  public:
    explicit TRawClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            error_ = "connect failed";
            return;
        }
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
        SSL_CTX_set_read_ahead(ctx_, 1);
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        if (SSL_connect(ssl_) != 1) error_ = "TLS handshake failed";
    }
    ~TRawClient() {
        if (ssl_) {
            if (!error_) SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        if (ctx_) SSL_CTX_free(ctx_);
        ::close(fd_);
    }
    const char* Error() const { return error_; }

    bool Write(const std::string& bytes) {
        std::size_t n = 0;
        if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &n) == 1) return true;
        error_ = "write failed";
        return false;
    }
    // Starts reading an answer: what is left in the buffer belongs to no answer.
    void BeginAnswer() { have_ = 0; }
    // Reads until the buffer holds `count` bytes of the answer.
    bool ReadTo(std::size_t count) {
        while (have_ < count) {
            std::size_t n = 0;
            if (count > sizeof buffer_ ||
                SSL_read_ex(ssl_, buffer_ + have_, sizeof buffer_ - have_, &n) != 1) {
                error_ = "read failed";
                return false;
            }
            have_ += n;
        }
        return true;
    }
    // The block length at `at` of the buffer (read there already).
    std::size_t LengthAt(std::size_t at) const {
        const auto* p = reinterpret_cast<const unsigned char*>(buffer_ + at);
        return (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) |
               std::size_t{p[3]};
    }
    const char* Buffer() const { return buffer_; }
    // One read of the socket that does not wait: true when it found bytes or the end.
    bool Look() {
        char byte = 0;
        return ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK) >= 0;
    }

  private:
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    const char* error_ = nullptr;
    char buffer_[64 * 1024];
    std::size_t have_ = 0;
};

// The floor of the text answer: sends the request's bytes and reads the response to its
// announced length over TLS 1.3, as the figure does, minus making the request and writing it,
// the request lock, the drain of pushed messages and reading the response into its results.
[[gnu::noinline]] bool RawTextRoundTrip(TRawClient& client, const std::string& request) {
    client.BeginAnswer();
    return client.Write(request) && client.ReadTo(4) && client.ReadTo(4 + client.LengthAt(0));
}

// Round trips of the raw client with the text answer; with `look`, each request preceded by
// the connection's look (one read of the socket that does not wait and finds nothing).
void RawTextRoundTrips(benchmark::State& state, bool look) {
    const std::string request = RequestBytes(
        rqDocumentAdd, TSocketClientConnection().GetClientConnectionID(), AddTextRequest);
    auto client = std::make_unique<TRawClient>(TextServer().Port());
    if (client->Error()) {
        state.SkipWithError(client->Error());
        return;
    }
    for (auto _ : state) {
        if ((look && client->Look()) || !RawTextRoundTrip(*client, request)) {
            state.SkipWithError(client->Error() ? client->Error() : "bytes ahead of the answer");
            break;
        }
        benchmark::DoNotOptimize(client->Buffer()[0]);
    }
}

void BM_RawOpenSslRoundTrip(benchmark::State& state) {
    RawTextRoundTrips(state, false);
}
BENCHMARK(BM_RawOpenSslRoundTrip)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// The text answer's floor with the connection's look added, minus OpenSSL's and our code around
// it. Printed against the floor, it shows what that third system call alone costs.
void BM_RawOpenSslRoundTripWithLook(benchmark::State& state) {
    RawTextRoundTrips(state, true);
    state.SetLabel("floor=BM_RawOpenSslRoundTrip");
}
BENCHMARK(BM_RawOpenSslRoundTripWithLook)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// The floor of the record read: the same request frame and answer as the figure's; the answer's
// JSON block parsed with RapidJSON into a document of its own, and each attachment its "data"
// announces copied once, out of the read buffer into memory of its own; minus our objects (the
// request's, the response's results and attachment list, the connection's look and lock).
[[gnu::noinline]] bool RawRecordRead(TRawClient& client, const std::string& request) {
    client.BeginAnswer();
    if (!client.Write(request) || !client.ReadTo(4) || !client.ReadTo(4 + client.LengthAt(0)))
        return false;
    const std::size_t jsonLength = client.LengthAt(0);
    rapidjson::Document json;
    json.Parse(client.Buffer() + 4, jsonLength);
    const auto data = json.IsObject() ? json.FindMember("data") : json.MemberEnd();
    if (data == json.MemberEnd() || !data->value.IsArray() || data->value.Empty()) return false;
    std::size_t at = 4 + jsonLength;
    for (rapidjson::SizeType i = 0; i < data->value.Size(); ++i) {
        if (!client.ReadTo(at + 4) || !client.ReadTo(at + 4 + client.LengthAt(at))) return false;
        const std::size_t length = client.LengthAt(at);
        std::string attachment(client.Buffer() + at + 4, length);
        benchmark::DoNotOptimize(attachment.data());
        at += 4 + length;
    }
    return true;
}

void BM_RawOpenSslRecordRead(benchmark::State& state) {
    TServer& server = RecordServer();
    const std::string request = RequestBytes(
        rqRecordRead, TSocketClientConnection().GetClientConnectionID(), AddRecordReadRequest);
    auto client = std::make_unique<TRawClient>(server.Port());
    if (client->Error()) {
        state.SkipWithError(client->Error());
        return;
    }
    for (auto _ : state) {
        if (!RawRecordRead(*client, request)) {
            state.SkipWithError(client->Error() ? client->Error() : "the answer is not as sent");
            break;
        }
    }
}
BENCHMARK(BM_RawOpenSslRecordRead)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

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
