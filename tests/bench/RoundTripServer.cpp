// bench_round_trip_server: the smallest server a client's round trip can be measured against,
// in a process of its own so that none of its work is counted with the client's. Plain OpenSSL,
// none of our code: a TLS 1.3 listener on a free loopback port with a key made at start, taking
// one connection at a time. An unframed JSON object (the connection handshake) gets a fixed
// answer; every frame (its JSON block; attachments are not expected) gets the same canned
// response, the bytes of a file read once at start.
//
//   bench_round_trip_server RESPONSE_FILE [CORE]
//
// Prints the port on its first line of output, then serves until its parent ends (or it is
// killed). CORE, when given, pins it to that processor.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The handshake answer: the server's identifier of the connection, nothing refused.
constexpr char kHandshakeAnswer[] = R"({"serverConnectionID":1})";

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "bench_round_trip_server: %s\n", what);
    std::exit(1);
}

SSL_CTX* MakeContext() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) Fail("no key");
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    if (X509_sign(cert, key, EVP_sha256()) == 0) Fail("cannot sign");
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_read_ahead(ctx, 1);
    // No session tickets: a client that does not read them would find them ahead of its
    // first response.
    SSL_CTX_set_num_tickets(ctx, 0);
    if (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
        Fail("cannot use the key");
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

// Reads from one TLS connection through a buffer of its own.
class Reader {
  public:
    explicit Reader(SSL* ssl) : ssl_(ssl) {}
    bool Byte(unsigned char& c) {
        if (at_ == size_ && !Fill()) return false;
        c = static_cast<unsigned char>(buffer_[at_++]);
        return true;
    }
    bool Skip(std::size_t count) {
        while (count > 0) {
            if (at_ == size_ && !Fill()) return false;
            const std::size_t n = std::min(count, size_ - at_);
            at_ += n;
            count -= n;
        }
        return true;
    }

  private:
    bool Fill() {
        std::size_t n = 0;
        if (SSL_read_ex(ssl_, buffer_, sizeof buffer_, &n) != 1) return false;
        at_ = 0;
        size_ = n;
        return true;
    }
    SSL* ssl_;
    char buffer_[64 * 1024];
    std::size_t at_ = 0, size_ = 0;
};

// The rest of a JSON object whose "{" was read: braces are counted outside strings.
bool SkipJsonObject(Reader& in) {
    int depth = 1;
    bool inString = false, escaped = false;
    unsigned char c = 0;
    while (depth > 0) {
        if (!in.Byte(c)) return false;
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            --depth;
        }
    }
    return true;
}

bool WriteAll(SSL* ssl, const std::string& bytes) {
    std::size_t n = 0;
    return SSL_write_ex(ssl, bytes.data(), bytes.size(), &n) == 1 && n == bytes.size();
}

void Serve(SSL* ssl, const std::string& response) {
    Reader in(ssl);
    unsigned char c = 0;
    while (in.Byte(c)) {
        if (c == '{') {
            if (!SkipJsonObject(in) || !WriteAll(ssl, kHandshakeAnswer)) return;
            continue;
        }
        std::size_t length = c;
        for (int i = 0; i < 3; ++i) {
            if (!in.Byte(c)) return;
            length = (length << 8) | c;
        }
        if (!in.Skip(length) || !WriteAll(ssl, response)) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) Fail("usage: bench_round_trip_server RESPONSE_FILE [CORE]");
    // Ends with the benchmark that started it, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::signal(SIGPIPE, SIG_IGN);
    if (argc > 2) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(std::atoi(argv[2]), &set);
        ::sched_setaffinity(0, sizeof set, &set);
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string response{std::istreambuf_iterator<char>(file),
                               std::istreambuf_iterator<char>()};
    if (response.empty()) Fail("no response to answer with");

    SSL_CTX* ctx = MakeContext();
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        Fail("cannot listen");
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            Serve(ssl, response);
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(fd);
    }
}
