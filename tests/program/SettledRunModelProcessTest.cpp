// A run ends settled, drawn at random: for each seed the launcher's run() leaves one to four
// pieces of work of the engine host's own on their way (a write stream ended and not awaited,
// writes over an existing file, a child process, a chain of immediates or timers that writes, a
// listening server), in run() or in the close handler the program calls at the end, then returns
// or throws; the close handler is none, synchronous, async and fine after a timer, or async and
// throwing after an immediate; an 'exit' listener prints or throws, or there is none. The built
// `quorvane` runs it against the built `quorvane-test-server`, and a small model says what must
// hold: the exit code, the result or the error file, every file whole with its exact bytes, the
// log line naming each listening server the run let go of, the log-out last.
//
// QZ_SETTLED_MODEL_SEEDS=N runs seeds FIRST .. FIRST+N-1 (24 by default), QZ_SETTLED_MODEL_FIRST
// the first of them (1 by default, so that shards can split a long run); QZ_SETTLED_MODEL_SEED=S
// runs seed S alone. A failure names the seed and the shape drawn.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/program/ProgramRunFolder.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Patience.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kBom;
using test::Patience;
using test::ReadFile;

constexpr char kLauncherID[] = "00000000000000000000000000100000";

enum class EWork { Stream, PromisesWriteFile, WriteFileCallback, Child, Chain, Server };
enum class EClose { None, Sync, AsyncFine, AsyncThrows };
enum class EExit { None, Prints, Throws };

const char* const kWorkNames[] = {"write stream",  "fs.promises.writeFile", "fs.writeFile(cb)",
                                  "child process", "immediate/timer chain", "listening server"};
const char* const kCloseNames[] = {"no close handler", "sync close handler",
                                   "async close handler, fine after a timer",
                                   "async close handler, throws after an immediate"};
const char* const kExitNames[] = {"no exit listener", "exit listener prints",
                                  "exit listener throws"};

// One piece of work the script leaves on its way.
struct TPiece {
    EWork kind;
    bool inClose;  // started by the close handler rather than by run()
    int size;      // rows of a stream, bytes of a write, steps of a chain
    bool timers;   // a chain of setTimeout rather than setImmediate
};

struct TShape {
    std::vector<TPiece> pieces;
    bool runThrows = false;
    EClose close = EClose::None;
    EExit exit = EExit::None;

    std::string Describe() const {
        std::ostringstream s;
        s << (runThrows ? "run() throws" : "run() returns") << "; " << kCloseNames[int(close)]
          << "; " << kExitNames[int(exit)] << "; work:";
        for (std::size_t i = 0; i < pieces.size(); ++i)
            s << " [" << i << "] " << kWorkNames[int(pieces[i].kind)] << " size " << pieces[i].size
              << (pieces[i].kind == EWork::Chain
                      ? (pieces[i].timers ? " (timers)" : " (immediates)")
                      : "")
              << (pieces[i].inClose ? " from the close handler" : " from run()") << ";";
        return s.str();
    }
};

TShape Draw(std::uint32_t seed) {
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    TShape shape;
    shape.runThrows = pick(3) == 0;
    shape.close = static_cast<EClose>(pick(4));
    shape.exit = static_cast<EExit>(pick(3));
    const int count = 1 + pick(4);
    for (int i = 0; i < count; ++i) {
        TPiece p{};
        p.kind = static_cast<EWork>(pick(6));
        p.inClose = shape.close != EClose::None && pick(2) == 0;
        static const int kRows[] = {1, 300, 5000};
        static const int kBytes[] = {1, 4096, 300000};
        static const int kSteps[] = {1, 3, 20};
        p.size = p.kind == EWork::Stream  ? kRows[pick(3)]
                 : p.kind == EWork::Chain ? kSteps[pick(3)]
                                          : kBytes[pick(3)];
        p.timers = pick(2) == 0;
        shape.pieces.push_back(p);
    }
    return shape;
}

// A JavaScript string literal of a path (the run folders' paths need no escapes beyond these).
std::string Quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// The script text that starts piece `i`, its files in `work`.
std::string Start(const TPiece& p, std::size_t i, const fs::path& work) {
    const fs::path file = work / ("w" + std::to_string(i) + ".txt");
    const std::string old = "fs.writeFileSync(" + Quoted(file) + ", 'the old content');\n";
    const std::string text =
        "'" + std::string(1, char('A' + i)) + "'.repeat(" + std::to_string(p.size) + ")";
    switch (p.kind) {
        case EWork::Stream:
            return "{ const s = fs.createWriteStream(" + Quoted(file) + ");\nfor (let i = 0; i < " +
                   std::to_string(p.size) + "; ++i) s.write('Row ' + i + '\\n');\ns.end(); }\n";
        case EWork::PromisesWriteFile:
            return old + "fs.promises.writeFile(" + Quoted(file) + ", " + text + ");\n";
        case EWork::WriteFileCallback:
            return old + "fs.writeFile(" + Quoted(file) + ", " + text +
                   ", (e) => fs.writeFileSync(" + Quoted(file.string() + ".cb") +
                   ", e ? String(e) : 'called'));\n";
        case EWork::Child:
            return "require('child_process').execFile('/bin/sh', ['-c', 'sleep 0.2; head -c " +
                   std::to_string(p.size) + " /dev/zero | tr \"\\\\\\\\0\" c > " + file.string() +
                   "'], (e) => fs.writeFileSync(" + Quoted(file.string() + ".cb") +
                   ", e ? String(e) : 'exited'));\n";
        case EWork::Chain:
            return "{ let k = 0; const step = () => { fs.writeFileSync(" + Quoted(file) +
                   " + '.' + k, 'step ' + k); if (++k < " + std::to_string(p.size) + ") " +
                   (p.timers ? "setTimeout(step, 1)" : "setImmediate(step)") + "; };\n" +
                   (p.timers ? "setTimeout(step, 1)" : "setImmediate(step)") + "; }\n";
        case EWork::Server:
            return "require('net').createServer().listen(0, '127.0.0.1');\n";
    }
    return "";
}

// The launcher's source for a shape: run() starts its pieces, sets the close handler (which
// starts its own), adds the 'exit' listener and returns or throws.
std::string Source(const TShape& shape, const fs::path& work) {
    std::string run = "const fs = require('fs');\n";
    std::string closing;
    for (std::size_t i = 0; i < shape.pieces.size(); ++i)
        (shape.pieces[i].inClose ? closing : run) += Start(shape.pieces[i], i, work);
    const std::string marker = "fs.writeFileSync(" + Quoted(work / "closed.txt") + ", 'closed');\n";
    switch (shape.close) {
        case EClose::None:
            break;
        case EClose::Sync:
            run += "this.close(() => {\n" + closing + marker + "});\n";
            break;
        case EClose::AsyncFine:
            run += "this.close(async () => {\n" + closing +
                   "await new Promise((r) => setTimeout(r, 50));\n" + marker + "});\n";
            break;
        case EClose::AsyncThrows:
            run += "this.close(async () => {\n" + closing +
                   "await new Promise((r) => setImmediate(r));\n" + marker +
                   "throw new Error('thrown by the close handler');\n});\n";
            break;
    }
    if (shape.exit == EExit::Prints)
        run += "process.on('exit', (code) => console.log('The exit listener heard ' + code));\n";
    if (shape.exit == EExit::Throws)
        run += "process.on('exit', () => { throw new Error('thrown by an exit listener'); });\n";
    run += shape.runThrows ? "throw new Error('The run failed on purpose');\n" : "return 'done';\n";
    return "export class CommandLauncher extends App {\n  constructor(args) { super(); }\n"
           "  run() {\n" +
           run + "  }\n}\n";
}

// What must hold after a run of `shape`, by the model: the run fails when run() threw, or the
// close handler threw (at a later turn), or an 'exit' listener threw, and its error is the first
// of those; an 'exit' listener hears the code as the run and its close left it; every piece's
// file is whole, whatever the ending; a chain let go with the timers has written a prefix of its
// steps, each whole; a listening server is named in the log.
void Check(const TShape& shape, const fs::path& dir, int code, const std::string& output) {
    const fs::path work = dir / "work";
    const fs::path out = dir / "out";
    const bool closeThrows = shape.close == EClose::AsyncThrows;
    const bool failedBeforeExit = shape.runThrows || closeThrows;
    const bool failed = failedBeforeExit || shape.exit == EExit::Throws;
    EXPECT_EQ(code, failed ? 3 : 0);
    if (failed) {
        const std::string error = shape.runThrows ? "Error: The run failed on purpose"
                                  : closeThrows   ? "No script code handled this failure: Error: "
                                                    "thrown by the close handler"
                                                  : "No script code handled this failure: Error: "
                                                    "thrown by an exit listener";
        EXPECT_EQ(ReadFile(out / "r.error").rfind(kBom + error, 0), 0u)
            << ReadFile(out / "r.error");
        EXPECT_FALSE(fs::exists(out / "r.txt"));
    } else {
        EXPECT_EQ(ReadFile(out / "r.txt"), kBom + std::string("done"));
        EXPECT_FALSE(fs::exists(out / "r.error")) << ReadFile(out / "r.error");
    }
    if (shape.close != EClose::None) {
        EXPECT_EQ(ReadFile(work / "closed.txt"), "closed");
    }
    if (shape.exit == EExit::Prints) {
        const std::string heard =
            "The exit listener heard " + std::to_string(failedBeforeExit ? 3 : 0) + "\n";
        EXPECT_NE(output.find(heard), std::string::npos) << "no line '" << heard << "'";
    }
    bool server = false;
    for (std::size_t i = 0; i < shape.pieces.size(); ++i) {
        const TPiece& p = shape.pieces[i];
        const fs::path file = work / ("w" + std::to_string(i) + ".txt");
        const std::string letter(1, char('A' + i));
        auto whole = [&](const fs::path& f, const std::string& expected) {
            const std::string got = ReadFile(f);
            EXPECT_EQ(got.size(), expected.size()) << "piece " << i << ": " << f;
            EXPECT_TRUE(got == expected) << "piece " << i << ": " << f;
        };
        switch (p.kind) {
            case EWork::Stream: {
                std::string rows;
                for (int r = 0; r < p.size; ++r) rows += "Row " + std::to_string(r) + "\n";
                whole(file, rows);
                break;
            }
            case EWork::PromisesWriteFile:
                whole(file, std::string(p.size, letter[0]));
                break;
            case EWork::WriteFileCallback:
                whole(file, std::string(p.size, letter[0]));
                whole(file.string() + ".cb", "called");
                break;
            case EWork::Child:
                whole(file, std::string(p.size, 'c'));
                whole(file.string() + ".cb", "exited");
                break;
            case EWork::Chain: {
                // Timers are not waited for: the chain may be dropped after any step, but the
                // steps it took are a prefix, each file whole.
                int k = 0;
                for (; k < p.size && fs::exists(file.string() + "." + std::to_string(k)); ++k)
                    whole(file.string() + "." + std::to_string(k), "step " + std::to_string(k));
                for (int rest = k; rest < p.size; ++rest)
                    EXPECT_FALSE(fs::exists(file.string() + "." + std::to_string(rest)))
                        << "piece " << i << ": step " << rest << " after a missing step " << k;
                break;
            }
            case EWork::Server:
                server = true;
                break;
        }
    }
    if (server) {
        EXPECT_NE(output.find("The run has ended with a listening server: TCPServerWrap "
                              "127.0.0.1:"),
                  std::string::npos);
    }
}

std::uint32_t FromEnvironment(const char* name, std::uint32_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10))
                           : fallback;
}

class SettledRunModelProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test::MakeProgramRunFolder("settled-model");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }

    // One seed's run, checked against the model.
    void RunSeed(std::uint32_t seed) {
        const TShape shape = Draw(seed);
        SCOPED_TRACE("seed " + std::to_string(seed) +
                     " (QZ_SETTLED_MODEL_SEED=" + std::to_string(seed) + "): " + shape.Describe());
        for (const char* sub : {"out", "work"}) {
            fs::remove_all(dir_ / sub);
            fs::create_directories(dir_ / sub);
        }
        fs::remove(dir_ / "requests.jsonl");
        const std::string data =
            test::DemoDataWith(dir_, kLauncherID, Source(shape, dir_ / "work"));
        test::TChildProcess server(test::TestServerCommand(dir_, data, {}));
        ASSERT_TRUE(server.WaitForOutput("\n", Patience(60s))) << server.Output();
        const int port = std::stoi(server.Output());
        const std::string home = (dir_ / "home").string();
        test::TChildProcess run(
            {(dir_ / "bin" / "quorvane").string(), "-host", "127.0.0.1:" + std::to_string(port),
             "-user", "demo", "-password", "demo", "-app", "Demo.Greeting", "-out",
             (dir_ / "out" / "r.txt").string()},
            {"HOME=" + home,
             "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_DOCUMENTS_DIR=", "TMPDIR=" + home});
        run.CloseInput();
        // A run ends in a second or two; the ceiling only meets one that hangs.
        const std::optional<int> code = run.Wait(Patience(120s));
        std::string output = run.Output();
        if (!code) run.Kill(SIGKILL);
        ASSERT_TRUE(code.has_value()) << "the run did not end\n" << output;
        Check(shape, dir_, *code, output);
        const std::string requests = ReadFile(dir_ / "requests.jsonl");
        const std::size_t logout = requests.rfind("\\/logout");
        EXPECT_NE(logout, std::string::npos) << "no log-out";
        EXPECT_EQ(requests.find('\n', logout), requests.size() - 1)
            << "a request after the log-out";
        if (::testing::Test::HasFailure()) ADD_FAILURE() << "the program's output:\n" << output;
    }

    fs::path dir_;
};

TEST_F(SettledRunModelProcessTest, EveryDrawnEndOfARunHoldsWhatTheModelSays) {
    const std::uint32_t one = FromEnvironment("QZ_SETTLED_MODEL_SEED", 0);
    const std::uint32_t first = one ? one : FromEnvironment("QZ_SETTLED_MODEL_FIRST", 1);
    const std::uint32_t count = one ? 1 : FromEnvironment("QZ_SETTLED_MODEL_SEEDS", 24);
    for (std::uint32_t seed = first; seed < first + count; ++seed) {
        RunSeed(seed);
        if (HasFailure()) break;  // the first seed that fails is the one to look at
    }
}

}  // namespace
}  // namespace qz
