// What one request round trip costs in system calls over TLS: the client's TLS session reads
// and writes the socket through a counting filter, and every read or write that would block is
// followed by one poll, so reads + writes + would-blocks bound the system calls of the client.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

#include "Common/Model/Parameters.h"
#include "Communication/SessionRequest.h"
#include "Communication/SocketClient.h"
#include "Communication/SocketClientConnection.h"
#include "Communication/SocketInternals.h"
#include "Communication/SocketRequest.h"
#include "Communication/SocketRequestIds.h"
#include "Communication/SocketResponse.h"
#include "tests/support/Patience.h"
#include "tests/support/ScratchKnownServers.h"
#include "tests/support/TestProtocolServer.h"
#include "tests/support/TestServer.h"

// Every recv of the one descriptor being watched, counted where the process makes it: the
// connection's look peeks at the socket itself, beside its TLS session.
std::atomic<int> gWatchedFd{-1};
std::atomic<int> gRecvCalls{0};
std::atomic<int> gRecvEmpty{0};

extern "C" ssize_t recv(int fd, void* buffer, size_t size, int flags) {
    using TRecv = ssize_t (*)(int, void*, size_t, int);
    static const TRecv next = reinterpret_cast<TRecv>(::dlsym(RTLD_NEXT, "recv"));
    const ssize_t n = next(fd, buffer, size, flags);
    if (fd == gWatchedFd.load()) {
        const int saved = errno;
        ++gRecvCalls;
        if (n < 0 && (saved == EAGAIN || saved == EWOULDBLOCK)) ++gRecvEmpty;
        errno = saved;
    }
    return n;
}

namespace qz {
namespace {

using namespace std::chrono_literals;

struct TCounts {
    int reads = 0, writes = 0, wouldBlock = 0;
    int SystemCalls() const { return reads + writes + wouldBlock; }
};

int CountingRead(BIO* b, char* out, int len) {
    auto* counts = static_cast<TCounts*>(BIO_get_data(b));
    BIO* next = BIO_next(b);
    ++counts->reads;
    const int n = BIO_read(next, out, len);
    BIO_clear_retry_flags(b);
    BIO_copy_next_retry(b);
    if (n <= 0 && BIO_should_retry(next)) ++counts->wouldBlock;
    return n;
}

int CountingWrite(BIO* b, const char* in, int len) {
    auto* counts = static_cast<TCounts*>(BIO_get_data(b));
    BIO* next = BIO_next(b);
    ++counts->writes;
    const int n = BIO_write(next, in, len);
    BIO_clear_retry_flags(b);
    BIO_copy_next_retry(b);
    if (n <= 0 && BIO_should_retry(next)) ++counts->wouldBlock;
    return n;
}

long CountingCtrl(BIO* b, int cmd, long larg, void* parg) {
    return BIO_ctrl(BIO_next(b), cmd, larg, parg);
}

// Puts the counting filter between the TLS session and its socket.
void CountSocketCalls(SSL* ssl, TCounts* counts) {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_FILTER, "counting filter");
        BIO_meth_set_read(m, CountingRead);
        BIO_meth_set_write(m, CountingWrite);
        BIO_meth_set_ctrl(m, CountingCtrl);
        return m;
    }();
    BIO* socket = SSL_get_rbio(ssl);
    ASSERT_EQ(socket, SSL_get_wbio(ssl));
    BIO_up_ref(socket);  // the filter's chain keeps it once the session lets go of it
    BIO* filter = BIO_new(method);
    BIO_set_data(filter, counts);
    BIO_set_init(filter, 1);
    BIO_push(filter, socket);
    SSL_set_bio(ssl, filter, filter);
}

struct TRoundTripCase {
    const char* name;
    std::size_t requestText;   // bytes of one parameter's text
    std::size_t responseText;  // bytes of one result's text
    std::size_t attachment;    // bytes of one request attachment (0: none)
};

TEST(RoundTripSystemCalls, OneRequestAndItsResponseCostAtMostFour) {
    const TRoundTripCase cases[] = {
        {"small request, 2 KB response", 60, 1900, 0},
        {"request with an attachment", 60, 1900, 3000},
        {"small request, 12 KB response", 60, 12000, 0},
    };
    for (const TRoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int kRounds = 5;
        test::TTestServer server(test::TTestServerMode::Tls, [&](TSocketStream& stream) {
            for (int i = 0; i <= kRounds; ++i) {
                TSocketRequest request(&stream, nullptr);
                request.Receive(5000);
                TSocketResponse response(&stream, nullptr);
                response.SetTransactionID(request.TTransferBase::GetTransactionID());
                response.AddResult(u"success", Variant(true));
                response.AddResult(u"TEXT", Variant(String(c.responseText, u'r')));
                response.Send();
            }
        });
        TSocketClientOptions options;
        options.useTls = true;
        options.knownServers = test::ScratchKnownServers();
        options.connectTimeout = test::Patience(30s);
        options.handshakeTimeout = test::Patience(30s);
        TSocketClient client(options);
        client.SetHost(u"127.0.0.1");
        client.SetPort(server.Port());
        client.Connect();

        TCounts counts;
        for (int i = 0; i <= kRounds; ++i) {
            // The first round trip also takes the server's session tickets; the rest count.
            if (i == 1) CountSocketCalls(client.Stream()->impl().ssl.get(), &counts);
            const TCounts before = counts;
            TSocketRequest request(&client, nullptr);
            request.SetRequestID(rqDocumentAdd);
            request.SetTransactionID(100 + i);
            request.AddParam(u"TEXT", Variant(String(c.requestText, u'q')));
            TMemoryStream body(Bytes(c.attachment, 'a'));
            if (c.attachment) request.GetData()->Add(&body, false);
            request.Send();
            TSocketResponse response(&client, nullptr);
            response.Receive(5000);
            ASSERT_EQ(response.Result(u"TEXT").AsString().size(), c.responseText);
            ASSERT_EQ(response.TTransferBase::GetTransactionID(), 100 + i);
            if (i == 0) continue;
            EXPECT_EQ(counts.writes - before.writes, 1) << "round trip " << i;
            EXPECT_LE(counts.SystemCalls() - before.SystemCalls(), 4) << "round trip " << i;
            // The read for the answer waits in the socket: none comes back empty.
            EXPECT_EQ(counts.wouldBlock - before.wouldBlock, 0) << "round trip " << i;
        }
        EXPECT_TRUE(server.Failures().empty());
    }
}

// Every request of the program goes through the connection, which looks once, without waiting,
// for what the server pushed or whether it closed; that look is the only read that comes back
// empty, and TLS itself never reads in vain.
TEST(RoundTripSystemCalls, TheConnectionLooksAtTheSocketOnceBeforeEachRequest) {
    test::TTestProtocolServer server(test::TTestServerMode::Tls);
    server.On(u"/document/add", [](const test::TTestRequest&) {
        return test::TTestAnswer::Success({{u"TEXT", Variant(String(1900, u'r'))}});
    });
    TSocketClientConnectionOptions options;
    options.socket.useTls = true;
    options.socket.knownServers = test::ScratchKnownServers();
    options.socket.connectTimeout = test::Patience(30s);
    options.socket.handshakeTimeout = test::Patience(30s);
    options.handshakeAnswerTimeout = test::Patience(30s);
    TSocketClientConnection connection(options);
    connection.SetHost(u"127.0.0.1");
    connection.SetPort(server.Port());
    connection.Connect();
    ASSERT_TRUE(connection.GetTCPSocket()->Encrypted());

    TCounts counts;
    constexpr int kRounds = 5;
    for (int i = 0; i <= kRounds; ++i) {
        // The first round trip also takes the server's session tickets; the rest count.
        if (i == 1) {
            CountSocketCalls(connection.GetTCPSocket()->Stream()->impl().ssl.get(), &counts);
            gWatchedFd = connection.GetTCPSocket()->Stream()->impl().fd;
        }
        const TCounts before = counts;
        const int recvBefore = gRecvCalls, emptyBefore = gRecvEmpty;
        TSessionRequest request(connection, rqDocumentAdd, 100 + i);
        request.Param(u"TEXT", Variant(String(60, u'q')));
        ASSERT_TRUE(request.Post());
        ASSERT_EQ(request.Result(u"TEXT").AsString().size(), 1900u);
        if (i == 0) continue;
        EXPECT_EQ(counts.writes - before.writes, 1) << "round trip " << i;
        EXPECT_EQ(counts.wouldBlock - before.wouldBlock, 0) << "round trip " << i;
        EXPECT_EQ(gRecvEmpty - emptyBefore, 1) << "round trip " << i;
        // The look is a call of its own beside the answer's read.
        EXPECT_GE(gRecvCalls - recvBefore, 2) << "round trip " << i;
    }
    gWatchedFd = -1;
    ASSERT_EQ(server.Requests().size(), std::size_t{kRounds + 1});
    EXPECT_EQ(server.Requests().back().tid, 100 + kRounds);
    EXPECT_TRUE(server.Failures().empty());
}

}  // namespace
}  // namespace qz
