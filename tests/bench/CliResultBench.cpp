// bench_cli_result [--rounds N] [--mib M]: the peak memory of a whole program run whose result
// is M MiB of text (default 64), of one whose result is an array whose JSON text is M MiB, of one
// whose result is an object { rows: [...] } of the same array, and of one whose result is an
// array of records of four fields whose JSON text is M MiB, against their floor, the same run
// with an empty result, measured in the same rounds. Starts the test server over a copy of the
// demo folder in which Demo.Greeting answers 'x'.repeat(-bytes) (one byte of UTF-8 per
// character), or with -array an array of distinct strings of five characters ("00000" to base-36
// numbers) whose JSON text is -bytes long, or with -object that array as the object's "rows", or
// with -rows the records; warms the local cache with one run, then N rounds (default 5), each
// running every kind in random order as fresh processes with the result going to a file (peak
// memory from wait4). A run which makes the same array and answers an empty text shows what the
// script's own array costs; one which makes it, makes its JSON text inside the script with one
// JSON.stringify and answers an empty text, shows what the engine's own making of the text costs
// on top (the text, and the two handles per element the engine holds until JSON.stringify
// returns), so that what the program adds to that is plain. Prints the medians, each difference
// and its ratio to the result's size. Goal: each difference at most 6 times the result (for
// text: the engine's string and the bytes of the piece being written;
// for the arrays and the object: the script's own value, the engine's JSON.stringify of it, its
// text going to the file a piece at a time from the engine's string; no whole copy besides).
// Beside the text result, in the same rounds, Node itself (the `node` on the PATH) makes the
// same text and writes it with fs.writeFileSync(out, text), and again with an empty text, its
// floor: the text result's peak and time above the program's floor are printed against Node's
// above its own (goal: at most 1 in both, the program costing no more than Node's own write of
// the text).
// Exits 0 once every line is printed, met or not; non-zero only when a run fails. Never run by
// ctest.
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
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/bench/TestServerProcess.h"

namespace {

namespace fs = std::filesystem;

const char kGreetingID[] = "D0C00000000000000000000000000010";
// -array: elements of 8 bytes each in the JSON text ("xxxxx" and a comma), the brackets and
// the comma the last one lacks making up the rest: -bytes = 8 * n + 1. -rows: records as a
// script reads them, each {"id":"xxxxxxx","name":"Customer xxxxxxx","amount":dddd,"active":true}
// and a comma, 71 bytes: -bytes = 71 * n + 1.
const char kSizedResult[] =
    "export class Greeting extends App {\n"
    "  constructor(args) { super(); this.args = args; }\n"
    "  run() {\n"
    "    const bytes = Number(this.args?.bytes ?? 0);\n"
    "    if (this.args?.rows) {\n"
    "      const n = Math.max(0, Math.floor((bytes - 1) / 71));\n"
    "      const rows = [];\n"
    "      for (let i = 0; i < n; ++i) {\n"
    "        const id = i.toString(36).padStart(7, '0');\n"
    "        rows.push({ id, name: 'Customer ' + id, amount: 1000 + (i % 9000), active: true });\n"
    "      }\n"
    "      return rows;\n"
    "    }\n"
    "    if (!this.args?.array) return 'x'.repeat(bytes);\n"
    "    const n = Math.max(0, Math.floor((bytes - 1) / 8));\n"
    "    const a = new Array(n);\n"
    "    for (let i = 0; i < n; ++i) a[i] = i.toString(36).padStart(5, '0');\n"
    "    if (this.args?.stringify) return JSON.stringify(a).length > 0 ? '' : 'none';\n"
    "    return this.args?.discard ? '' : this.args?.object ? { rows: a } : a;\n"
    "  }\n"
    "}\n";

// Runs argv to its end with HOME set; its output goes to `log`. Answers the peak resident set in
// KiB and fails unless it exited with 0.
long RunChild(const std::vector<std::string>& argv, const std::string& home,
              const std::string& log) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("TMPDIR", home.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + std::string(" failed; see ") + log);
    return usage.ru_maxrss;
}

// The program of that name on the PATH, for execv.
std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const fs::path candidate = fs::path(dirs.substr(at, end - at)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        at = end + 1;
    }
    throw std::runtime_error("no " + name + " on the PATH");
}

// Node's own road for a text: the script's string, written whole by Node's file write.
const char kNodeWrite[] =
    "const t = 'x'.repeat(Number(process.argv[1]));"
    "require('fs').writeFileSync(process.argv[2], t);";

long Median(std::vector<long> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    long mib = 64;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--mib") == 0) mib = std::max(1L, std::atol(argv[i + 1]));
    }
    try {
        char pattern[] = "/tmp/bench-cli-result-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
        const fs::path dir = pattern;
        const fs::path data = dir / "data";
        fs::copy(QZ_DEMO_DIR, data, fs::copy_options::recursive);
        std::ofstream(data / "apps" / kGreetingID / "files" / "index.mjs", std::ios::trunc)
            << kSizedResult;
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
        const std::string bytes = std::to_string(mib * 1024 * 1024);
        // The array's JSON text: the largest 8 * n + 1 within the size asked for; the object's
        // adds {"rows": and }.
        const std::uintmax_t arrayBytes = (mib * 1024 * 1024 - 1) / 8 * 8 + 1;
        const std::uintmax_t objectBytes = arrayBytes + 9;
        const std::uintmax_t rowsBytes = (mib * 1024 * 1024 - 1) / 71 * 71 + 1;
        auto run = [&](const std::string& size, const std::vector<std::string>& more = {},
                       std::uintmax_t expected = 0) {
            std::vector<std::string> args = {(bin / "quorvane").string(),
                                             "-host",
                                             "127.0.0.1:" + std::to_string(server.Port()),
                                             "-user",
                                             "demo",
                                             "-password",
                                             "demo",
                                             "-app",
                                             "Demo.Greeting",
                                             "-bytes",
                                             size,
                                             "-out",
                                             (dir / "r.txt").string()};
            args.insert(args.end(), more.begin(), more.end());
            const long kb = RunChild(args, (dir / "home").string(), (dir / "run.txt").string());
            const std::uintmax_t written = fs::file_size(dir / "r.txt");
            if (written != (more.empty() ? std::stoull(size) : expected) + 3)
                throw std::runtime_error("the result file has " + std::to_string(written) +
                                         " bytes");
            return kb;
        };
        const std::string node = OnPath("node");
        // Node's write of a text of `size` bytes: its peak; `ms` gets its wall time.
        auto runNode = [&](const std::string& size, std::vector<long>& ms) {
            const auto start = std::chrono::steady_clock::now();
            const long kb = RunChild({node, "-e", kNodeWrite, size, (dir / "n.txt").string()},
                                     (dir / "home").string(), (dir / "node.txt").string());
            ms.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count()));
            if (fs::file_size(dir / "n.txt") != std::stoull(size))
                throw std::runtime_error("Node's file has the wrong size");
            return kb;
        };
        // The same for a run of the program.
        auto timed = [&](const std::string& size, std::vector<long>& ms) {
            const auto start = std::chrono::steady_clock::now();
            const long kb = run(size);
            ms.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count()));
            return kb;
        };
        run("0");  // fills the local cache: every measured run is a warm one
        std::vector<long> empty, large, array, arrayOnly, object, stringified, rows;
        std::vector<long> nodeEmpty, nodeLarge, emptyMs, largeMs, nodeEmptyMs, nodeLargeMs;
        std::mt19937 order(std::random_device{}());
        for (int r = 0; r < rounds; ++r) {
            std::vector<int> sides = {0, 1, 2, 3, 4, 5, 6, 7, 8};
            std::shuffle(sides.begin(), sides.end(), order);
            for (int side : sides) {
                if (side == 0) empty.push_back(timed("0", emptyMs));
                if (side == 1) large.push_back(timed(bytes, largeMs));
                if (side == 7) nodeEmpty.push_back(runNode("0", nodeEmptyMs));
                if (side == 8) nodeLarge.push_back(runNode(bytes, nodeLargeMs));
                if (side == 2) array.push_back(run(bytes, {"-array", "1"}, arrayBytes));
                if (side == 3) arrayOnly.push_back(run(bytes, {"-array", "1", "-discard", "1"}, 0));
                if (side == 4)
                    object.push_back(run(bytes, {"-array", "1", "-object", "1"}, objectBytes));
                if (side == 5)
                    stringified.push_back(run(bytes, {"-array", "1", "-stringify", "1"}, 0));
                if (side == 6) rows.push_back(run(bytes, {"-rows", "1"}, rowsBytes));
            }
        }
        const long floorKb = Median(empty), peakKb = Median(large);
        const long arrayKb = Median(array), arrayOnlyKb = Median(arrayOnly);
        const long objectKb = Median(object), stringifiedKb = Median(stringified);
        const long rowsKb = Median(rows);
        const double resultKb = static_cast<double>(mib) * 1024;
        const double ratio = static_cast<double>(peakKb - floorKb) / resultKb;
        const double arrayRatio =
            static_cast<double>(arrayKb - floorKb) / (static_cast<double>(arrayBytes) / 1024);
        const double objectRatio =
            static_cast<double>(objectKb - floorKb) / (static_cast<double>(objectBytes) / 1024);
        std::printf("bench_cli_result: %d rounds, a result of %ld MiB\n", rounds, mib);
        std::printf("  floor (an empty result)  peak %8.1f MiB\n", floorKb / 1024.0);
        std::printf("  %3ld MiB result            peak %8.1f MiB\n", mib, peakKb / 1024.0);
        std::printf("  above the floor: %.1f MiB = %.2f x the result (goal: at most 6) %s\n",
                    (peakKb - floorKb) / 1024.0, ratio, ratio <= 6.0 ? "met" : "NOT MET");
        // The text against Node's own write of it, each above its own floor.
        const long nodeFloorKb = Median(nodeEmpty), nodePeakKb = Median(nodeLarge);
        const double nodeRatio = static_cast<double>(nodePeakKb - nodeFloorKb) / resultKb;
        const double peakAgainstNode = static_cast<double>(peakKb - floorKb) /
                                       static_cast<double>(std::max(1L, nodePeakKb - nodeFloorKb));
        const long textMs = Median(largeMs) - Median(emptyMs);
        const long nodeMs = Median(nodeLargeMs) - Median(nodeEmptyMs);
        const double timeAgainstNode =
            static_cast<double>(textMs) / static_cast<double>(std::max(1L, nodeMs));
        std::printf(
            "  Node's fs.writeFileSync(out, text) of it: floor peak %8.1f MiB, peak %8.1f "
            "MiB, above its floor %.1f MiB = %.2f x the result\n",
            nodeFloorKb / 1024.0, nodePeakKb / 1024.0, (nodePeakKb - nodeFloorKb) / 1024.0,
            nodeRatio);
        std::printf("  the text's peak above the floor against Node's: %.2f (goal: at most 1) %s\n",
                    peakAgainstNode, peakAgainstNode <= 1.0 ? "met" : "NOT MET");
        std::printf(
            "  the text's time above the floor %ld ms, Node's above its floor %ld ms: %.2f "
            "(goal: at most 1) %s\n",
            textMs, nodeMs, timeAgainstNode, timeAgainstNode <= 1.0 ? "met" : "NOT MET");
        std::printf("  an array of %ju strings, its JSON %3ld MiB: peak %8.1f MiB\n",
                    static_cast<std::uintmax_t>((arrayBytes - 1) / 8), mib, arrayKb / 1024.0);
        std::printf("  above the floor: %.1f MiB = %.2f x its JSON text (goal: at most 6) %s\n",
                    (arrayKb - floorKb) / 1024.0, arrayRatio,
                    arrayRatio <= 6.0 ? "met" : "NOT MET");
        std::printf("  an object { rows: [...] } of them, its JSON %3ld MiB: peak %8.1f MiB\n", mib,
                    objectKb / 1024.0);
        std::printf("  above the floor: %.1f MiB = %.2f x its JSON text (goal: at most 6) %s\n",
                    (objectKb - floorKb) / 1024.0, objectRatio,
                    objectRatio <= 6.0 ? "met" : "NOT MET");
        std::printf("    of which the script's own array (made, an empty result): %.1f MiB\n",
                    (arrayOnlyKb - floorKb) / 1024.0);
        std::printf(
            "    of which the script's own array and one JSON.stringify of it in the script (its "
            "text dropped): %.1f MiB = %.2f x\n",
            (stringifiedKb - floorKb) / 1024.0,
            static_cast<double>(stringifiedKb - floorKb) /
                (static_cast<double>(arrayBytes) / 1024));
        std::printf("    the program's own part above that: array %.1f MiB, object %.1f MiB\n",
                    (arrayKb - stringifiedKb) / 1024.0, (objectKb - stringifiedKb) / 1024.0);
        // Elements of a few bytes are the worst case: the engine holds two handles of 8 bytes
        // per element while its JSON.stringify runs, and a short string costs it several times
        // its text. Records, the usual result, cost the engine less per byte of their text.
        const double rowsRatio =
            static_cast<double>(rowsKb - floorKb) / (static_cast<double>(rowsBytes) / 1024);
        std::printf("  an array of %ju records of four fields, its JSON %3ld MiB: peak %8.1f MiB\n",
                    static_cast<std::uintmax_t>((rowsBytes - 1) / 71), mib, rowsKb / 1024.0);
        std::printf("  above the floor: %.1f MiB = %.2f x its JSON text (goal: at most 6) %s\n",
                    (rowsKb - floorKb) / 1024.0, rowsRatio, rowsRatio <= 6.0 ? "met" : "NOT MET");
        fs::remove_all(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_cli_result: %s\n", e.what());
        return 1;
    }
    return 0;
}
