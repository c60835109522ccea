// A folder of its own for one process test of the built `quorvane`: the program is put in its
// "bin" folder (a hard link, so its log and log settings stay apart from other tests') with the
// definition files that ship beside it, which the login reads.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qz::test {

// The byte-order mark the result and error files begin with.
inline constexpr char kBom[] = "\xEF\xBB\xBF";
// The demo's greeting application, whose code the process tests replace.
inline constexpr char kGreetingID[] = "D0C00000000000000000000000000010";

// A new folder under the test runs' folder, named `prefix` and six random characters, holding
// "bin/quorvane" and its definition files. Empty when the folder cannot be made.
inline std::filesystem::path MakeProgramRunFolder(const std::string& prefix) {
    namespace fs = std::filesystem;
    fs::create_directories(QZ_PROGRAM_RUNS_DIR);
    std::string pattern = std::string(QZ_PROGRAM_RUNS_DIR) + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    const fs::path dir = pattern;
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    std::error_code ec;
    fs::create_hard_link(QZ_QUORVANE_PATH, bin / "quorvane", ec);
    if (ec) fs::copy_file(QZ_QUORVANE_PATH, bin / "quorvane");
    for (const auto& entry : fs::directory_iterator(fs::path(QZ_QUORVANE_PATH).parent_path())) {
        const std::string name = entry.path().filename().string();
        const bool definition = (name.rfind("$", 0) == 0 && entry.path().extension() == ".def") ||
                                entry.path().extension() == ".fields";
        if (definition) fs::copy_file(entry.path(), bin / name);
    }
    return dir;
}

// The command line of the bundled test server for a run folder: over `data`, every request
// recorded in "requests.jsonl" of `dir`, the faults switched on, alive for an hour: the fixture
// stops it, so the limit only ends a server whose test died, and lies beyond any test's whole
// time (forty runs under the thread sanitizer).
inline std::vector<std::string> TestServerCommand(const std::filesystem::path& dir,
                                                  const std::string& data,
                                                  const std::vector<std::string>& faults) {
    std::vector<std::string> argv = {
        QZ_TEST_SERVER_PATH, "--data", data, "--record", (dir / "requests.jsonl").string(),
        "--time-limit",      "3600"};
    for (const std::string& f : faults) {
        argv.push_back("--fault");
        argv.push_back(f);
    }
    return argv;
}

// A copy of the demo folder in `dir`/data in which the main file of the application `id` is
// `source`, and a new home folder, so that no cached copy of an earlier source is taken.
inline std::string DemoDataWith(const std::filesystem::path& dir, const char* id,
                                const std::string& source) {
    namespace fs = std::filesystem;
    const fs::path data = dir / "data";
    fs::remove_all(data);
    fs::remove_all(dir / "home");
    fs::create_directories(dir / "home");
    fs::copy(QZ_DEMO_DIR, data, fs::copy_options::recursive);
    std::ofstream(data / "apps" / id / "files" / "index.mjs", std::ios::trunc) << source;
    return data.string();
}

// The command line of a run of the demo's greeting by `program` as "demo" against `host`, its
// result going to `out`; the switches `more` follow.
inline std::vector<std::string> GreetingCommand(const std::string& program, const std::string& host,
                                                const std::string& out,
                                                const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {program,         "-host",     host,   "-user",
                                     "demo",          "-password", "demo", "-app",
                                     "Demo.Greeting", "-out",      out};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qz::test
