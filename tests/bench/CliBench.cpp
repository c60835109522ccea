// bench_cli [--pairs N]: the whole program against its floor. Starts the test server over the
// demo folder, warms the cache with one run of the program, then runs N interleaved pairs
// (default 21):
//   A  quorvane -app Demo.Greeting (wall time, and peak memory from wait4's ru_maxrss);
//   B  bench_node_floor (a bare embedded Node: one environment, an empty script, tear-down),
//      plus one TLS 1.3 handshake and K round trips to the same server, K being the requests
//      the server recorded for one run of A.
// Prints the medians, "time ratio R" (A / B) and "memory ratio M" (A against the bare embedded
// Node alone). Goals: R <= 1.3, M <= 1.2. Exits 0 once both lines are printed, met or not;
// non-zero only when a run fails. Never run by ctest.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Crypto/Cipher.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Foundation/Runtime/StartUp.h"
#include "Common/Model/ModelStartUp.h"
#include "Communication/ClientSession.h"
#include "Communication/TransportStartUp.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct TMeasure {
    double seconds = 0;
    long maxRssKb = 0;
};

// Runs argv to its end with the environment entries added; its output goes to `log`.
TMeasure RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& log) {
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::FILE* out = std::fopen(log.c_str(), "w");
        if (out) {
            ::dup2(::fileno(out), 1);
            ::dup2(::fileno(out), 2);
        }
        std::FILE* in = std::fopen("/dev/null", "r");
        if (in) ::dup2(::fileno(in), 0);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait4 failed");
    TMeasure m;
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.maxRssKb = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + std::string(" failed; see ") + log);
    return m;
}

// The test server over the demo folder, recording requests; its port is its first line.
class TServer {
  public:
    TServer(const std::string& record, const std::string& out) {
        pid_ = ::fork();
        if (pid_ == 0) {
            std::FILE* f = std::fopen(out.c_str(), "w");
            if (f) ::dup2(::fileno(f), 1);
            ::execl(QZ_TEST_SERVER_PATH, QZ_TEST_SERVER_PATH, "--data", QZ_DEMO_DIR, "--record",
                    record.c_str(), "--time-limit", "3600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 300 && port_ == 0; ++i) {
            std::ifstream in(out);
            std::string line;
            if (std::getline(in, line) && !line.empty() && in.good())
                port_ = std::atoi(line.c_str());
            if (port_ == 0) ::usleep(50000);
        }
        if (port_ == 0) throw std::runtime_error("the test server did not start");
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

std::size_t CountLines(const std::string& path) {
    std::ifstream in(path);
    return static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// One TLS 1.3 handshake and K round trips through the client's own transport: the log-in, then
// K - 1 reads of the grantees.
double HandshakeAndRoundTrips(const std::string& host, std::size_t k) {
    const auto start = Clock::now();
    {
        qz::Ref<qz::ISession> session = qz::CreateSession();
        session->GranteeLogin(qz::Utf8ToString(host), u"demo", qz::CryptPassword(u"demo"), u"bench",
                              u"quor.vane.cmd");
        for (std::size_t i = 1; i < k; ++i) session->GranteesRead();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class T>
T Median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int pairs = 21;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc) {
            pairs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_cli [--pairs N]\n");
            return 2;
        }
    }
    if (pairs < 1) pairs = 1;
    qz::SetMainThread();
    qz::FoundationStartUp();
    qz::ModelStartUp();
    qz::TransportStartUp();
    int rc = 0;
    try {
        char pattern[] = "/tmp/bench_cli-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        const fs::path work(pattern);
        fs::create_directories(work / "home");
        const std::string record = (work / "requests.jsonl").string();
        TServer server(record, (work / "server.out").string());
        const std::string host = "127.0.0.1:" + std::to_string(server.Port());
        const std::vector<std::string> program = {QZ_QUORVANE_PATH,
                                                  "-host",
                                                  host,
                                                  "-user",
                                                  "demo",
                                                  "-password",
                                                  "demo",
                                                  "-app",
                                                  "Demo.Greeting",
                                                  "-out",
                                                  (work / "r.txt").string()};
        const std::vector<std::string> env = {"HOME=" + (work / "home").string()};
        const std::string log = (work / "run.log").string();

        // Warm the cache; then one run whose requests count K.
        RunChild(program, env, log);
        const std::size_t before = CountLines(record);
        RunChild(program, env, log);
        const std::size_t k = CountLines(record) - before;

        std::vector<double> timeA, timeB;
        std::vector<long> memA, memNode;
        for (int i = 0; i < pairs; ++i) {
            const TMeasure a = RunChild(program, env, log);
            const TMeasure node = RunChild({QZ_NODE_FLOOR_PATH}, env, log);
            const double net = HandshakeAndRoundTrips(host, k);
            timeA.push_back(a.seconds);
            memA.push_back(a.maxRssKb);
            timeB.push_back(node.seconds + net);
            memNode.push_back(node.maxRssKb);
        }
        const double a = Median(timeA), b = Median(timeB);
        const long ma = Median(memA), mn = Median(memNode);
        std::printf("pairs %d, round trips K %zu\n", pairs, k);
        std::printf("A quorvane -app Demo.Greeting: median %.1f ms, max RSS %ld KiB\n", a * 1000,
                    ma);
        std::printf(
            "B node floor + TLS handshake + %zu round trips: median %.1f ms; node max RSS "
            "%ld KiB\n",
            k, b * 1000, mn);
        std::printf("time ratio %.3f\n", a / b);
        std::printf("memory ratio %.3f\n", static_cast<double>(ma) / static_cast<double>(mn));
        std::error_code ec;
        fs::remove_all(work, ec);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_cli: %s\n", e.what());
        rc = 1;
    }
    qz::TransportShutDown();
    qz::ModelShutDown();
    qz::FoundationShutDown();
    return rc;
}
