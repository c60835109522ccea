// bench_cli [--pairs N]: the whole program against its floor. Starts the test server over the
// demo folder, recording and capturing requests, fills a cache with one run of the program,
// counts the ES modules that a run with that warm cache imports (Node's own debug lines of its
// module map, NODE_DEBUG=esm), then captures the frames of one run with that warm cache. Then N
// rounds (default 21), each running these four in random order, every one a fresh process (wall
// time; and CPU time of all its threads, peak memory and minor page faults from wait4):
//   cold   quorvane -app Demo.Greeting with an empty home folder (no local cache);
//   warm   the same with the home folder of the earlier runs (the local cache as it left it);
//   floor  bench_node_floor --replay: does what the program does, as the figure does, minus our
//          code: starts Node with kNoInitOpenSSL and one environment, opens one TLS 1.3 session
//          with OpenSSL to the same server, sends the same handshake and request frames (the
//          captured bytes of the warm run) and reads the same answers to their ends, and exits;
//          without our transport, session, object model, engine binding, prelude, launcher or
//          result file.
//   loader bench_node_floor --replay --imports M: does what the floor does and, as the figure
//          does, loads the built-ins that the module-resolver bootstrap requires and imports as
//          many ES modules as the warm run (M, counted above) one after the other through Node's
//          ES module loader before the requests, minus what the modules hold (each file
//          exports one constant), our resolver and loader hooks, the engine's vm scripts
//          that reach the loader, and the rest of our code.
// Prints the medians and, for each cache, "time ratio" and "memory ratio" against the floor (with
// the CPU time's ratio after them);
// then the module-loader floor's ratios against the floor, and the warm run's against it: what
// of the warm run's cost above the floor is Node's ES module loader, which class and application
// modules load through by design.
// Goal for the warm run: both at most 1.15 against the floor. Exits 0 once every line is
// printed, met or not; non-zero only when a run fails. Never run by ctest.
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
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/bench/TestServerProcess.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct TMeasure {
    double seconds = 0;
    double cpuSeconds = 0;
    long maxRssKb = 0;
    long minorFaults = 0;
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
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    m.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    m.maxRssKb = usage.ru_maxrss;
    m.minorFaults = usage.ru_minflt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + std::string(" failed; see ") + log);
    return m;
}

std::size_t CountLines(const std::string& path) {
    std::ifstream in(path);
    return static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

std::uintmax_t FileSize(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// The bytes of `path` from `offset` on, written to `to`.
void CopyTail(const std::string& path, std::uintmax_t offset, const std::string& to) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    if (!out) throw std::runtime_error("cannot write " + to);
}

// The distinct file URLs that Node's ES module loader stored in its module map, from the lines
// NODE_DEBUG=esm writes to stderr: "ESM <pid>: Storing <url> (<type>) in ModuleLoadMap".
std::size_t CountImportedModules(const std::string& log) {
    std::ifstream in(log);
    std::set<std::string> urls;
    const std::string storing = ": Storing ";
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find(storing + "file://");
        if (line.rfind("ESM ", 0) != 0 || at == std::string::npos ||
            line.find(" in ModuleLoadMap") == std::string::npos)
            continue;
        const std::size_t start = at + storing.size(), end = line.find(" (", start);
        urls.insert(line.substr(start, end == std::string::npos ? end : end - start));
    }
    return urls.size();
}

// N files DIR/module-<i>.mjs, each exporting `v` = 1, for bench_node_floor --imports.
void WriteModules(const fs::path& dir, std::size_t count) {
    fs::create_directories(dir);
    for (std::size_t i = 0; i < count; ++i) {
        std::ofstream out(dir / ("module-" + std::to_string(i) + ".mjs"), std::ios::trunc);
        out << "export const v = 1;\n";
        if (!out) throw std::runtime_error("cannot write the modules in " + dir.string());
    }
}

template <class T>
T Median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The medians of one kind of run.
struct TSummary {
    double ms = 0, cpuMs = 0;
    long rssKb = 0, faults = 0;
};

TSummary Summarize(const std::vector<TMeasure>& runs) {
    std::vector<double> t, c;
    std::vector<long> m, f;
    for (const TMeasure& r : runs) {
        t.push_back(r.seconds * 1000);
        c.push_back(r.cpuSeconds * 1000);
        m.push_back(r.maxRssKb);
        f.push_back(r.minorFaults);
    }
    return {Median(t), Median(c), Median(m), Median(f)};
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
    try {
        char pattern[] = "/tmp/bench_cli-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        const fs::path work(pattern);
        const fs::path warmHome = work / "home", coldHome = work / "cold-home";
        fs::create_directories(warmHome);
        const std::string record = (work / "requests.jsonl").string();
        const std::string capture = (work / "capture.bin").string();
        const std::string frames = (work / "frames.bin").string();
        qz::bench::TTestServerProcess server(QZ_TEST_SERVER_PATH,
                                             {"--data", QZ_DEMO_DIR, "--record", record,
                                              "--capture", capture, "--time-limit", "3600"},
                                             (work / "server.out").string());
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
        const std::vector<std::string> warmEnv = {"HOME=" + warmHome.string()};
        const std::vector<std::string> coldEnv = {"HOME=" + coldHome.string()};
        const std::vector<std::string> floor = {QZ_NODE_FLOOR_PATH, "--replay", host, frames};
        const std::string log = (work / "run.log").string();

        // Fill the cache; count the modules a run with it imports; then capture the frames of
        // one run with it, which the floors replay.
        RunChild(program, warmEnv, log);
        std::vector<std::string> countEnv = warmEnv;
        countEnv.push_back("NODE_DEBUG=esm");
        RunChild(program, countEnv, log);
        const std::size_t modules = CountImportedModules(log);
        if (modules == 0)
            throw std::runtime_error("no imported module seen in the run's debug lines; see " +
                                     log);
        WriteModules(work / "modules", modules);
        std::vector<std::string> loaderFloor = floor;
        loaderFloor.insert(loaderFloor.end(),
                           {"--imports", std::to_string(modules), (work / "modules").string()});
        const std::size_t linesBefore = CountLines(record);
        const std::uintmax_t captureBefore = FileSize(capture);
        RunChild(program, warmEnv, log);
        const std::size_t k = CountLines(record) - linesBefore;
        CopyTail(capture, captureBefore, frames);
        const std::uintmax_t frameBytes = FileSize(frames);

        enum { kCold, kWarm, kFloor, kLoader };
        std::vector<TMeasure> runs[4];
        std::mt19937 random(20261213);
        for (int i = 0; i < pairs; ++i) {
            int order[4] = {kCold, kWarm, kFloor, kLoader};
            std::shuffle(std::begin(order), std::end(order), random);
            for (int kind : order) {
                if (kind == kCold) {
                    std::error_code ec;
                    fs::remove_all(coldHome, ec);
                    fs::create_directories(coldHome);
                    runs[kind].push_back(RunChild(program, coldEnv, log));
                } else if (kind == kWarm) {
                    runs[kind].push_back(RunChild(program, warmEnv, log));
                } else if (kind == kFloor) {
                    runs[kind].push_back(RunChild(floor, warmEnv, log));
                } else {
                    runs[kind].push_back(RunChild(loaderFloor, warmEnv, log));
                }
            }
        }
        const TSummary cold = Summarize(runs[kCold]), warm = Summarize(runs[kWarm]),
                       base = Summarize(runs[kFloor]), loader = Summarize(runs[kLoader]);
        std::printf("rounds %d; the warm run sends %zu requests (%ju bytes captured)\n", pairs, k,
                    frameBytes);
        auto line = [](const char* name, const TSummary& s) {
            std::printf(
                "%-6s median %.1f ms, max RSS %ld KiB, %ld minor page faults, CPU %.1f ms\n", name,
                s.ms, s.rssKb, s.faults, s.cpuMs);
        };
        line("cold", cold);
        line("warm", warm);
        line("floor", base);
        line("loader", loader);
        for (const auto& [name, s] : {std::make_pair("cold", cold), std::make_pair("warm", warm)}) {
            std::printf(
                "%s cache: time ratio %.3f, memory ratio %.3f, page faults %+ld, CPU ratio %.3f\n",
                name, s.ms / base.ms,
                static_cast<double>(s.rssKb) / static_cast<double>(base.rssKb),
                s.faults - base.faults, s.cpuMs / base.cpuMs);
        }
        auto ratio = [](const char* name, const TSummary& s, const TSummary& against) {
            std::printf(
                "%s: time ratio %.3f, memory ratio %.3f, page faults %+ld, CPU ratio %.3f\n", name,
                s.ms / against.ms,
                static_cast<double>(s.rssKb) / static_cast<double>(against.rssKb),
                s.faults - against.faults, s.cpuMs / against.cpuMs);
        };
        std::printf("the warm run imports %zu ES modules; the module-loader floor as many\n",
                    modules);
        ratio("module-loader floor", loader, base);
        ratio("warm cache against the module-loader floor", warm, loader);
        std::printf("goal: the warm run at most 1.15 in time and memory\n");
        std::error_code ec;
        fs::remove_all(work, ec);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_cli: %s\n", e.what());
        return 1;
    }
    return 0;
}
