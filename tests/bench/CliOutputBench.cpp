// bench_cli_output [--rounds N] [--mib M...]: what one long line of `console.log` costs a whole
// program run whose standard output is a pipe to a reader that takes everything (`cat` into
// /dev/null), against its floor, Node's own `console.log` of the same line into the same kind of
// reader, measured in the same rounds. Starts the test server over a copy of the demo folder in
// which Demo.Greeting logs 'L'.repeat(-bytes) (one byte of UTF-8 per character) and answers an
// empty text; warms the local cache with one run, then N rounds (default 5), each running, in
// random order, for every size (default 16 and 32 MiB) and for an empty line, the program and
// `node -e "console.log('L'.repeat(bytes))"`, every one a fresh process, timed from its start to
// its end (the reader's too: the run is over when both are). Prints the medians, their ratio,
// and what the line adds to each one's run with an empty line. Goal: the program's run ends
// within twice Node's time for the same line. Exits 0 once every line is printed, met or
// not; non-zero only when a run fails. Never run by ctest.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/bench/TestServerProcess.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char kGreetingID[] = "D0C00000000000000000000000000010";
const char kLongLine[] =
    "export class Greeting extends App {\n"
    "  constructor(args) { super(); this.args = args; }\n"
    "  run() {\n"
    "    console.log('L'.repeat(Number(this.args?.bytes ?? 0)));\n"
    "    return '';\n"
    "  }\n"
    "}\n";

// Runs argv with its standard output on a pipe that `cat` reads into /dev/null, its standard
// error into `log`, HOME set to `home`; answers the seconds until both have ended. Fails unless
// both exit with 0.
double RunIntoReader(const std::vector<std::string>& argv, const std::string& home,
                     const std::string& log) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    const auto start = Clock::now();
    const pid_t reader = ::fork();
    if (reader < 0) throw std::runtime_error("fork failed");
    if (reader == 0) {
        ::dup2(pipe[0], 0);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 1);
        ::execlp("cat", "cat", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("TMPDIR", home.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        ::dup2(pipe[1], 1);
        std::FILE* err = std::fopen(log.c_str(), "w");
        if (err) ::dup2(::fileno(err), 2);
        std::FILE* in = std::fopen("/dev/null", "r");
        if (in) ::dup2(::fileno(in), 0);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipe[0]);
    ::close(pipe[1]);
    int status = 0, readerStatus = 0;
    if (::waitpid(pid, &status, 0) != pid || ::waitpid(reader, &readerStatus, 0) != reader)
        throw std::runtime_error("waitpid failed");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !WIFEXITED(readerStatus) ||
        WEXITSTATUS(readerStatus) != 0)
        throw std::runtime_error(argv[0] + std::string(" failed; see ") + log);
    return seconds;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    std::vector<long> sizes;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--mib") == 0)
            sizes.push_back(std::max(1L, std::atol(argv[i + 1])));
    }
    if (sizes.empty()) sizes = {16, 32};
    try {
        char pattern[] = "/tmp/bench-cli-output-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
        const fs::path dir = pattern;
        const fs::path data = dir / "data";
        fs::copy(QZ_DEMO_DIR, data, fs::copy_options::recursive);
        std::ofstream(data / "apps" / kGreetingID / "files" / "index.mjs", std::ios::trunc)
            << kLongLine;
        fs::create_directories(dir / "home");
        // The program in a folder of its own, with its definition files, so that its log stays
        // apart from the build's.
        const fs::path bin = dir / "bin";
        fs::create_directories(bin);
        fs::copy_file(QZ_QUORVANE_PATH, bin / "quorvane");
        for (const auto& entry : fs::directory_iterator(fs::path(QZ_QUORVANE_PATH).parent_path())) {
            const std::string name = entry.path().filename().string();
            if ((name.rfind("$", 0) == 0 && entry.path().extension() == ".def") ||
                entry.path().extension() == ".fields")
                fs::copy_file(entry.path(), bin / name);
        }
        qz::bench::TTestServerProcess server(QZ_TEST_SERVER_PATH,
                                             {"--data", data.string(), "--time-limit", "3600"},
                                             (dir / "server.txt").string());
        const std::string home = (dir / "home").string();
        const std::string log = (dir / "run.txt").string();
        auto program = [&](long bytes) {
            return RunIntoReader(
                {(bin / "quorvane").string(), "-host", "127.0.0.1:" + std::to_string(server.Port()),
                 "-user", "demo", "-password", "demo", "-app", "Demo.Greeting", "-bytes",
                 std::to_string(bytes), "-out", (dir / "r.txt").string()},
                home, log);
        };
        auto node = [&](long bytes) {
            return RunIntoReader(
                {QZ_NODE_PATH, "-e", "console.log('L'.repeat(" + std::to_string(bytes) + "))"},
                home, log);
        };
        program(0);  // fills the local cache: every measured run is a warm one
        // Index 0: the empty line; then one per size.
        std::vector<long> bytes = {0};
        for (long mib : sizes) bytes.push_back(mib * 1024 * 1024);
        std::vector<std::vector<double>> ours(bytes.size()), nodes(bytes.size());
        std::mt19937 order(std::random_device{}());
        for (int r = 0; r < rounds; ++r) {
            std::vector<std::size_t> sides;
            for (std::size_t i = 0; i < 2 * bytes.size(); ++i) sides.push_back(i);
            std::shuffle(sides.begin(), sides.end(), order);
            for (std::size_t side : sides) {
                const std::size_t i = side / 2;
                if (side % 2 == 0) {
                    ours[i].push_back(program(bytes[i]));
                } else {
                    nodes[i].push_back(node(bytes[i]));
                }
            }
        }
        std::printf("bench_cli_output: %d rounds, one console.log line into `| cat`\n", rounds);
        const double ourEmpty = Median(ours[0]), nodeEmpty = Median(nodes[0]);
        std::printf("  an empty line: the program %.3f s, Node %.3f s\n", ourEmpty, nodeEmpty);
        for (std::size_t i = 1; i < bytes.size(); ++i) {
            const double our = Median(ours[i]), theirs = Median(nodes[i]);
            const double ratio = our / theirs;
            std::printf(
                "  %3ld MiB line: the program %.3f s, Node %.3f s = %.2f x "
                "(goal: at most 2) %s\n",
                bytes[i] / (1024 * 1024), our, theirs, ratio, ratio <= 2.0 ? "met" : "NOT MET");
            std::printf("    above each one's empty line: the program %.3f s, Node %.3f s\n",
                        our - ourEmpty, theirs - nodeEmpty);
        }
        fs::remove_all(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_cli_output: %s\n", e.what());
        return 1;
    }
    return 0;
}
