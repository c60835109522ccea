// What the built `quorvane` writes to standard output reaches whoever reads it: the log's echo
// and a script's `console.log`, for consumers of every pace. A file whose writes are slow, a pipe
// read in small pieces with pauses, a reader that starts many seconds late and one long line
// read slowly get every line, whole and in order, as from any command-line program; a closed
// pipe never fails the run, and a signal never waits for a reader: the log file counts every
// line they did not get. At a terminal a script's progress line is written with the terminal's
// methods.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/program/ProgramRunFolder.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Patience.h"

extern char** environ;

namespace qz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::kGreetingID;
constexpr int kFlood = 3000;

using test::Patience;
using test::ReadFile;

const std::chrono::milliseconds kRunPatience = Patience(120s);

// A reader of the FIFO "out.fifo" of `dir` into "got.txt" (python3): it opens the FIFO (so that the
// program's open of it goes on), waits until the file "go" exists (when `late`), then reads `piece`
// bytes at a time with `pause` seconds between reads, until the end of the stream or until the file
// "stop" exists; then it makes the file "done". Its own output goes to "reader.log": the program's
// output, which the test waits for to end, is not held by it.
std::string Reader(const fs::path& dir, int piece, double pause, bool late) {
    const std::string d = dir.string();
    return "python3 -c '\n"
           "import os, sys, time\n"
           "d = sys.argv[1]\n"
           "fd = os.open(d + \"/out.fifo\", os.O_RDONLY)\n"
           "while " +
           std::string(late ? "not os.path.exists(d + \"/go\")" : "False") +
           ":\n  time.sleep(0.01)\n"
           "with open(d + \"/got.txt\", \"wb\") as got:\n"
           "  while not os.path.exists(d + \"/stop\"):\n"
           "    if os.path.exists(d + \"/hold\"):\n"
           "      time.sleep(0.01)\n"
           "      continue\n"
           "    b = os.read(fd, " +
           std::to_string(piece) +
           ")\n"
           "    if not b: break\n"
           "    got.write(b)\n"
           "    got.flush()\n"
           "    time.sleep(" +
           std::to_string(pause) +
           ")\n"
           "open(d + \"/done\", \"w\").close()\n"
           "' '" +
           d + "' > '" + d + "/reader.log' 2>&1";
}

class ConsoleOutputProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 for the readers";
        dir_ = test::MakeProgramRunFolder("console");
        ASSERT_FALSE(dir_.empty());
        fs::create_directories(dir_ / "out");
        fs::create_directories(dir_ / "slow");
        // Operations are logged, so that the script's lines are logged and echoed.
        std::ofstream(dir_ / "bin" / "quorvane.log.cfg")
            << "[Log]\nLogLevel=[Error, Operation]\nLogHistoryLevel=10\nBuffered=0\n";
    }
    void TearDown() override {
        server_.reset();
        if (!HasFailure() && !dir_.empty()) fs::remove_all(dir_);
    }

    fs::path Out(const std::string& name) const { return dir_ / "out" / name; }
    std::string LogFile() const { return ReadFile(dir_ / "bin" / "quorvane.log"); }

    // A new run whose application floods standard output with `say` (a function of a text):
    // kFlood lines, then "The flood is logged"; with `after`, it waits that many milliseconds and
    // says 100 lines more (while the run waits, a signal can come); then it answers "Greeted".
    void Fresh(const std::string& say, int after = 0) {
        std::string body = "    const say = " + say +
                           ";\n"
                           "    for (let i = 0; i < " +
                           std::to_string(kFlood) +
                           "; ++i) say('Line ' + i + ' of the flood ' + 'x'.repeat(100));\n"
                           "    Quorvane.logInfo('The flood is logged');\n";
        if (after > 0)
            body += "    await new Promise(done => setTimeout(done, " + std::to_string(after) +
                    "));\n    for (let i = 0; i < 100; ++i) say('After ' + i);\n";
        FreshWith(body);
    }
    // A new run whose application's `run()` is `body`, then answers "Greeted".
    void FreshWith(const std::string& body) {
        server_.reset();
        for (const char* name : {"out.fifo", "got.txt", "go", "hold", "stop", "done"})
            fs::remove(dir_ / name);
        fs::remove(dir_ / "slow" / "got.txt");
        fs::remove(Out("r.txt"));
        fs::remove(Out("r.error"));
        fs::remove(dir_ / "bin" / "quorvane.log");
        const std::string source =
            "export class Greeting extends App {\n  constructor(args) { super(); }\n"
            "  async run() {\n" +
            body + "    return 'Greeted';\n  }\n}\n";
        const std::string data = test::DemoDataWith(dir_, kGreetingID, source);
        server_ = std::make_unique<test::TChildProcess>(test::TestServerCommand(dir_, data, {}));
        ASSERT_TRUE(server_->WaitForOutput("\n", Patience(60s))) << server_->Output();
        port_ = std::stoi(server_->Output());
    }

    // The program through "sh -c" and `shell`, in which "$@" is the program and its arguments.
    std::unique_ptr<test::TChildProcess> Start(const std::string& shell,
                                               std::vector<std::string> environment = {}) {
        const std::string home = (dir_ / "home").string();
        environment.insert(
            environment.end(),
            {"HOME=" + home, "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "TMPDIR=" + home});
        std::vector<std::string> argv = {"/bin/sh", "-c", shell, "sh"};
        const std::vector<std::string> program = ProgramArguments();
        argv.insert(argv.end(), program.begin(), program.end());
        auto child = std::make_unique<test::TChildProcess>(argv, environment);
        child->CloseInput();
        return child;
    }

    void MakeFifo() { ASSERT_EQ(::mkfifo((dir_ / "out.fifo").c_str(), 0600), 0); }

    // The program's arguments and the environment it runs with, this process's own with the
    // run's folders in place.
    std::vector<std::string> ProgramArguments() const {
        std::vector<std::string> argv = {(dir_ / "bin" / "quorvane").string(), "-host",
                                         "127.0.0.1:" + std::to_string(port_), "-out",
                                         Out("r.txt").string()};
        for (const char* a : {"-user", "demo", "-password", "demo", "-app", "Demo.Greeting"})
            argv.push_back(a);
        return argv;
    }

    // The program on a new pseudo-terminal of `size` (both standard streams on it), its output
    // read as it comes so that the program never waits for it, until the program ends (within
    // the run's patience; killed after it). Answers whether it exited, its wait status and
    // everything the terminal got.
    struct TTerminalRun {
        bool ended = false;
        int status = -1;
        std::string screen;
    };
    TTerminalRun RunAtTerminal(winsize size) const {
        // Made before the fork: the child only calls what may be called there.
        const std::vector<std::string> argv = ProgramArguments();
        std::vector<std::string> environment = {"HOME=" + (dir_ / "home").string(), "TERM=xterm"};
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("HOME=", 0) != 0 && entry.rfind("TERM=", 0) != 0 &&
                entry.rfind("XDG_", 0) != 0)
                environment.push_back(entry);
        }
        std::vector<char*> rawArgv, rawEnvironment;
        for (const std::string& a : argv) rawArgv.push_back(const_cast<char*>(a.c_str()));
        rawArgv.push_back(nullptr);
        for (const std::string& e : environment)
            rawEnvironment.push_back(const_cast<char*>(e.c_str()));
        rawEnvironment.push_back(nullptr);
        TTerminalRun run;
        int master = -1;
        const pid_t program = ::forkpty(&master, nullptr, nullptr, &size);
        if (program < 0) return run;
        if (program == 0) {
            ::execve(rawArgv[0], rawArgv.data(), rawEnvironment.data());
            ::_exit(127);
        }
        const auto end = std::chrono::steady_clock::now() + kRunPatience;
        char buffer[65536];
        for (;;) {
            if (::waitpid(program, &run.status, WNOHANG) == program) {
                run.ended = true;
                break;
            }
            if (std::chrono::steady_clock::now() > end) break;
            pollfd ready{master, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) continue;
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) run.screen.append(buffer, static_cast<std::size_t>(n));
        }
        if (!run.ended) {
            ::kill(program, SIGKILL);
            ::waitpid(program, &run.status, 0);
        }
        // What the program wrote before it ended waits in the terminal for its reader.
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            run.screen.append(buffer, static_cast<std::size_t>(n));
        ::close(master);
        return run;
    }

    fs::path dir_;
    int port_ = 0;
    std::unique_ptr<test::TChildProcess> server_;
};

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

// The lines of standard output the log file says were not written there.
long long CountedMissing(const std::string& log) {
    static const std::regex counted(R"((\d+) lines were not echoed on standard output)");
    long long sum = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), counted), end; it != end; ++it)
        sum += std::stoll((*it)[1]);
    return sum;
}

// The lines the program meant for standard output: the log's records (each CR LF of the file a
// line, less the records of what was not written, which are the file's only) and the lines the
// script wrote there itself.
long long MeantForStandardOutput(const std::string& log, long long scriptLines) {
    return static_cast<long long>(CountOf(log, "\r\n")) -
           static_cast<long long>(CountOf(log, "lines were not echoed on")) + scriptLines;
}

// Whether the flood's lines in `got` are whole and in order (some may be missing); `all`: and
// every one is there.
::testing::AssertionResult FloodInOrder(const std::string& got, bool all) {
    std::size_t from = 0;
    int next = 0;
    for (std::size_t end; (end = got.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = got.substr(from, end - from);
        const std::size_t at = line.find("Line ");
        if (at == std::string::npos || line.find(" of the flood ") == std::string::npos) continue;
        const int i = std::stoi(line.substr(at + 5));
        if (line.size() < 100 || line.compare(line.size() - 100, 100, std::string(100, 'x')) != 0)
            return ::testing::AssertionFailure() << "a line in part: " << line;
        if (i < next || (all && i != next))
            return ::testing::AssertionFailure() << "line " << i << " where " << next << " was due";
        next = i + 1;
    }
    if (all && next != kFlood) return ::testing::AssertionFailure() << "ends before line " << next;
    return ::testing::AssertionSuccess();
}

enum class TConsumer { SlowFile, Trickle, Unread, Late, Closed, LongLine, SignalAtEnd };

constexpr std::size_t kLongLine = 300 * 1024;
constexpr int kShortLines = 100;

// Whether `got` holds the long line whole and then every short line, in order.
::testing::AssertionResult LongLineThenShortOnes(const std::string& got) {
    const std::size_t at = got.find(std::string(kLongLine, 'L') + "\n");
    if (at == std::string::npos || (at > 0 && got[at - 1] != '\n'))
        return ::testing::AssertionFailure() << "no whole long line in " << got.size() << " bytes";
    std::size_t from = at + kLongLine + 1;
    for (int i = 0; i < kShortLines; ++i) {
        const std::string line = "Short " + std::to_string(i) + "\n";
        const std::size_t next = got.find(line, from);
        if (next == std::string::npos) return ::testing::AssertionFailure() << "no " << line;
        from = next + line.size();
    }
    return ::testing::AssertionSuccess();
}

// Each consumer with the log's echo and with `console.log`. Every consumer that lives and reads
// gets every line, whole and in order, however slowly or late it reads, and the run ends with its
// result. A closed pipe gets nothing and the run ends with its result; a pipe nobody reads holds
// the run until a signal ends it; a trickling reader still reading when a signal comes during the
// end's wait gets whole lines in order. In each case the log file counts exactly the lines the
// consumer did not get.
TEST_F(ConsoleOutputProcessTest, EveryConsumerGetsEveryLineOrTheLogCountsWhatItMissed) {
    struct Row {
        const char* name;
        TConsumer consumer;
        bool console;
    };
    std::vector<Row> rows;
    for (bool console : {false, true}) {
        rows.push_back({"a file whose writes are slow", TConsumer::SlowFile, console});
        rows.push_back({"a pipe read in small pieces with pauses", TConsumer::Trickle, console});
        rows.push_back({"a pipe nobody reads, until a signal", TConsumer::Unread, console});
        rows.push_back({"a reader that starts 10 s late", TConsumer::Late, console});
        rows.push_back({"a trickling reader and a signal during the end's wait",
                        TConsumer::SignalAtEnd, console});
    }
    rows.push_back({"a closed pipe", TConsumer::Closed, true});
    rows.push_back(
        {"one long line, then short ones, read at 100 KiB/s", TConsumer::LongLine, true});
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.console ? ", console.log" : ", the log's echo"));
        const bool late = row.consumer == TConsumer::Late;
        const bool longLine = row.consumer == TConsumer::LongLine;
        if (longLine) {
            FreshWith("    console.log('L'.repeat(" + std::to_string(kLongLine) +
                      "));\n    for (let i = 0; i < " + std::to_string(kShortLines) +
                      "; ++i) console.log('Short ' + i);\n");
        } else {
            Fresh(row.console ? "console.log" : "text => Quorvane.logInfo(text)");
        }
        const long long scriptLines = !row.console ? 0 : longLine ? kShortLines + 1 : kFlood;
        std::unique_ptr<test::TChildProcess> child;
        int unread = -1;
        const std::string fifo = "'" + (dir_ / "out.fifo").string() + "'";
        switch (row.consumer) {
            case TConsumer::SlowFile: {
                const std::string asan =
                    std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
                child = Start("exec \"$@\" > '" + (dir_ / "slow" / "got.txt").string() + "'",
                              {std::string("LD_PRELOAD=") + QZ_SLOW_WRITES,
                               "QZ_SLOW_WRITES_UNDER=" + (dir_ / "slow").string(),
                               "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") +
                                   "verify_asan_link_order=0"});
                break;
            }
            case TConsumer::Trickle:
            case TConsumer::Late:
            case TConsumer::LongLine:
            case TConsumer::SignalAtEnd: {
                // About 400 KiB/s; 100 KiB/s for the long line; 80 KiB/s before a signal.
                const int piece = late                                                 ? 65536
                                  : longLine || row.consumer == TConsumer::SignalAtEnd ? 4096
                                                                                       : 2048;
                const double pause = late                                     ? 0
                                     : longLine                               ? 0.04
                                     : row.consumer == TConsumer::SignalAtEnd ? 0.05
                                                                              : 0.005;
                MakeFifo();
                child = Start(Reader(dir_, piece, pause, late) + " & exec \"$@\" > " + fifo);
                break;
            }
            case TConsumer::Unread:
                MakeFifo();
                unread = ::open((dir_ / "out.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(unread, 0);
                child = Start("exec \"$@\" > " + fifo);
                break;
            case TConsumer::Closed:
                child = Start(
                    "exec python3 -c 'import os, signal, sys\n"
                    "signal.signal(signal.SIGPIPE, signal.SIG_DFL)\n"
                    "r, w = os.pipe()\nos.close(r)\nos.dup2(w, 1)\n"
                    "os.execv(sys.argv[1], sys.argv[1:])' \"$@\"");
                break;
        }
        int expected = 0;
        if (late) {
            // The reader starts 10 s late: the run waits for it meanwhile.
            std::this_thread::sleep_for(10s);
            std::ofstream(dir_ / "go").close();
        }
        if (row.consumer == TConsumer::Unread) {
            // The run waits for the pipe it filled, as long as nobody reads; a signal ends it.
            ASSERT_TRUE(test::Eventually(
                [&] {
                    int inPipe = 0;
                    return ::ioctl(unread, FIONREAD, &inPipe) == 0 && inPipe >= 32768;
                },
                120s));
            child->Kill(SIGTERM);
            expected = 143;
        }
        if (row.consumer == TConsumer::SignalAtEnd) {
            // The result is written; what is queued goes out at 80 KiB/s when the signal comes.
            ASSERT_TRUE(test::Eventually([&] { return fs::exists(Out("r.txt")); }, 120s));
            child->Kill(SIGTERM);
        }
        const std::optional<int> code = child->Wait(kRunPatience);
        std::string got;
        if (unread >= 0) {
            char buffer[65536];
            for (ssize_t n; (n = ::read(unread, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
            ::close(unread);
        }
        ASSERT_EQ(code, expected) << "ended by signal " << child->EndingSignal() << "\n"
                                  << child->Output();
        if (expected == 0) {
            EXPECT_EQ(ReadFile(Out("r.txt")), "\xEF\xBB\xBFGreeted");
        }
        const bool reader = row.consumer == TConsumer::Trickle || late || longLine ||
                            row.consumer == TConsumer::SignalAtEnd;
        if (reader) {
            ASSERT_TRUE(test::Eventually([&] { return fs::exists(dir_ / "done"); }, 120s));
            got = ReadFile(dir_ / "got.txt");
        }
        if (row.consumer == TConsumer::SlowFile) got = ReadFile(dir_ / "slow" / "got.txt");
        const std::string log = LogFile();
        const bool every = row.consumer == TConsumer::SlowFile ||
                           row.consumer == TConsumer::Trickle || late || longLine;
        if (longLine) {
            EXPECT_TRUE(LongLineThenShortOnes(got));
        } else {
            EXPECT_TRUE(FloodInOrder(got, every));
        }
        if (every) {
            EXPECT_EQ(CountedMissing(log), 0) << log;
        }
        // Every line meant for standard output either reached it or is counted. A signal that
        // came while the script was still making its lines (a slow build: the first lines fill
        // the pipe, and a signal ends the script) leaves some never made: none may be more than
        // what the script meant to make then.
        const bool allMade =
            expected == 0 || !row.console || log.find("The flood is logged") != std::string::npos;
        const long long reachedOrCounted =
            CountedMissing(log) + static_cast<long long>(CountOf(got, "\n"));
        if (allMade) {
            EXPECT_EQ(reachedOrCounted, MeantForStandardOutput(log, scriptLines))
                << child->Output();
        } else {
            EXPECT_EQ(row.consumer, TConsumer::Unread);
            EXPECT_LE(reachedOrCounted, MeantForStandardOutput(log, scriptLines))
                << child->Output();
        }
        if (row.consumer == TConsumer::Closed) {
            EXPECT_NE(log.find("it was closed"), std::string::npos);
        }
        server_.reset();
    }
}

// A reader that takes 4 KiB each 0.45 s (a page of the pipe, so that the stream never stands still
// for 0.5 s) and then holds, reading nothing more, and SIGTERM while the run floods it: the run
// ends as interrupted without the reader taking what waits for it, which it never would.
TEST_F(ConsoleOutputProcessTest, ASignalNeverWaitsForAReaderThatTrickles) {
    for (bool console : {false, true}) {
        SCOPED_TRACE(console ? "console.log" : "the log's echo");
        Fresh(console ? "text => { console.log(text); Quorvane.logInfo(text); }"
                      : "text => Quorvane.logInfo(text)",
              600000);
        MakeFifo();
        std::unique_ptr<test::TChildProcess> child =
            Start(Reader(dir_, 4096, 0.45, false) + " & exec \"$@\" > '" +
                  (dir_ / "out.fifo").string() + "'");
        ASSERT_TRUE(test::Eventually(
            [&] { return LogFile().find("Line 1000 of the flood") != std::string::npos; }, 120s))
            << child->Output();
        std::ofstream(dir_ / "hold").close();
        child->Kill(SIGTERM);
        // The reader takes nothing until the run has ended: a run that waited for it would
        // never end.
        const std::optional<int> code = child->Wait(kRunPatience);
        std::ofstream(dir_ / "stop").close();
        EXPECT_EQ(code, 143) << "ended by signal " << child->EndingSignal() << "\n"
                             << child->Output();
        EXPECT_NE(LogFile().find("ERROR: Interrupted"), std::string::npos);
        EXPECT_NE(LogFile().find("lines were not echoed on standard output"), std::string::npos);
        ASSERT_TRUE(test::Eventually([&] { return fs::exists(dir_ / "done"); }, 120s));
        server_.reset();
    }
}

// SIGTERM while a long line of standard output is on its way to a slow reader that both streams
// share, standard error's lines queued after it: the end cuts the line and ends it before any
// line of standard error reaches the reader, so that none lands inside it.
TEST_F(ConsoleOutputProcessTest, ASignalEndsTheLineItCutBeforeTheOtherStreamWrites) {
    constexpr std::size_t kLine = 4 * 1024 * 1024;
    FreshWith("    console.log('L'.repeat(" + std::to_string(kLine) +
              "));\n"
              "    for (let i = 0; i < 5; ++i) console.error('Error line ' + i);\n"
              "    Quorvane.logInfo('Both streams are queued');\n"
              "    await new Promise((r) => setTimeout(r, 600000));\n");
    MakeFifo();
    std::unique_ptr<test::TChildProcess> child =
        Start(Reader(dir_, 4096, 0.05, false) + " & exec \"$@\" > '" +
              (dir_ / "out.fifo").string() + "' 2>&1");
    ASSERT_TRUE(test::Eventually(
        [&] { return LogFile().find("Both streams are queued") != std::string::npos; }, 120s))
        << child->Output();
    ASSERT_TRUE(test::Eventually(
        [&] {
            return ReadFile(dir_ / "got.txt").find(std::string(4096, 'L')) != std::string::npos;
        },
        120s));
    child->Kill(SIGTERM);
    const std::optional<int> code = child->Wait(kRunPatience);
    EXPECT_EQ(code, 143) << "ended by signal " << child->EndingSignal() << "\n" << child->Output();
    ASSERT_TRUE(test::Eventually([&] { return fs::exists(dir_ / "done"); }, 120s));
    const std::string got = ReadFile(dir_ / "got.txt");
    const std::size_t at = got.find(std::string(4096, 'L'));
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = got.find_first_not_of('L', at);
    ASSERT_NE(end, std::string::npos) << "the cut line was never ended";
    EXPECT_LT(end - at, kLine) << "the signal came after the whole line";
    EXPECT_EQ(got[end], '\n') << got.substr(end, 80);
    for (std::size_t line = got.find("Error line"); line != std::string::npos;
         line = got.find("Error line", line + 1))
        EXPECT_TRUE(line == 0 || got[line - 1] == '\n')
            << "a line of standard error inside another";
    server_.reset();
}

// The program on a pseudo-terminal of 100 columns and 30 rows: a script draws a progress line
// with the terminal's methods of `process.stdout`, reads its size, and waits for the 'resize'
// that the terminal's new size brings. The run ends with its result, and the terminal gets the
// control sequences and the text in the order they were written.
TEST_F(ConsoleOutputProcessTest, AProgressLineAtATerminal) {
    FreshWith(
        "    const out = process.stdout;\n"
        "    for (let i = 0; i < 5; ++i) {\n"
        "      out.clearLine(0);\n"
        "      out.cursorTo(0);\n"
        "      out.write('Progress ' + i);\n"
        "    }\n"
        "    out.moveCursor(0, 1);\n"
        "    out.clearScreenDown();\n"
        "    const err = process.stderr;\n"
        "    const both = [out, err].every(s => s.isTTY === true &&\n"
        "      typeof s.clearLine === 'function' && typeof s.cursorTo === 'function' &&\n"
        "      typeof s.moveCursor === 'function' && typeof s.clearScreenDown === 'function' &&\n"
        "      typeof s.hasColors() === 'boolean' && s.getColorDepth() >= 1);\n"
        "    console.log('\\nSize ' + out.columns + 'x' + out.rows + ' ' +\n"
        "      out.getWindowSize().join('x') + ' ' + both + ' ' + out.cursorTo(3, 4));\n"
        "    const resized = new Promise(done => out.once('resize', done));\n"
        "    console.log('Waiting for the new size');\n"
        // A signal's listener keeps no run alive, as in the engine's own host: a timer does.
        "    const keep = setTimeout(() => {}, 600000);\n"
        "    await resized;\n"
        "    clearTimeout(keep);\n"
        "    console.log('Resized to ' + out.columns + 'x' + out.rows);\n");
    // Made before the fork: the child only calls what may be called there.
    const std::vector<std::string> argv = ProgramArguments();
    std::vector<std::string> environment = {"HOME=" + (dir_ / "home").string(), "TERM=xterm"};
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("HOME=", 0) != 0 && entry.rfind("TERM=", 0) != 0 &&
            entry.rfind("XDG_", 0) != 0)
            environment.push_back(entry);
    }
    std::vector<char*> rawArgv, rawEnvironment;
    for (const std::string& a : argv) rawArgv.push_back(const_cast<char*>(a.c_str()));
    rawArgv.push_back(nullptr);
    for (const std::string& e : environment) rawEnvironment.push_back(const_cast<char*>(e.c_str()));
    rawEnvironment.push_back(nullptr);
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    int master = -1;
    const pid_t program = ::forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(program, 0);
    if (program == 0) {
        ::execve(rawArgv[0], rawArgv.data(), rawEnvironment.data());
        ::_exit(127);
    }
    // The terminal's output, read as it comes, so that the program never waits for it.
    std::mutex lock;
    std::string screen;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        char buffer[4096];
        while (reading) {
            pollfd ready{master, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) continue;
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            std::lock_guard<std::mutex> guard(lock);
            screen.append(buffer, static_cast<std::size_t>(n));
        }
    });
    const auto seen = [&](const std::string& part) {
        std::lock_guard<std::mutex> guard(lock);
        return screen.find(part) != std::string::npos;
    };
    const bool waiting = test::Eventually([&] { return seen("Waiting for the new size"); }, 120s);
    size.ws_col = 120;
    size.ws_row = 40;
    EXPECT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);  // SIGWINCH to the program
    int status = -1;
    const bool ended =
        test::Eventually([&] { return ::waitpid(program, &status, WNOHANG) == program; }, 120s);
    if (!ended) {
        ::kill(program, SIGKILL);
        ::waitpid(program, &status, 0);
    }
    reading = false;
    reader.join();
    ::close(master);
    ASSERT_TRUE(waiting) << screen;
    ASSERT_TRUE(ended) << screen;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << screen;
    EXPECT_EQ(WEXITSTATUS(status), 0) << screen << LogFile();
    EXPECT_EQ(ReadFile(Out("r.txt")), "\xEF\xBB\xBFGreeted");
    std::string progress;
    for (int i = 0; i < 5; ++i) progress += "\x1b[2K\x1b[1GProgress " + std::to_string(i);
    EXPECT_NE(screen.find(progress + "\x1b[1B\x1b[0J"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Size 100x30 100x30 true true"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\x1b[5;4H"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Resized to 120x40"), std::string::npos) << screen;
}

// One line of many MiB into a reader that takes everything: the line reaches it whole, with the
// line after it, and the run ends of itself. What the line costs in time against Node's own
// `console.log` of it is `bench_cli_output`'s figure; the ceiling here only meets a run that
// hangs.
TEST_F(ConsoleOutputProcessTest, AVeryLongLineReachesItsReaderWhole) {
    for (const std::size_t mib : {16, 32}) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        const std::size_t size = mib * 1024 * 1024;
        FreshWith("    console.log('L'.repeat(" + std::to_string(size) +
                  "));\n    console.log('After the long line');\n");
        MakeFifo();
        std::unique_ptr<test::TChildProcess> child =
            Start(Reader(dir_, 65536, 0, false) + " & exec \"$@\" > '" +
                  (dir_ / "out.fifo").string() + "'");
        const std::optional<int> code = child->Wait(kRunPatience);
        if (!code) child->Kill(SIGKILL);
        ASSERT_EQ(code, 0) << "ended by signal " << child->EndingSignal() << "\n"
                           << child->Output();
        ASSERT_TRUE(test::Eventually([&] { return fs::exists(dir_ / "done"); }, 120s));
        const std::string got = ReadFile(dir_ / "got.txt");
        const std::size_t at = got.find(std::string(1024, 'L'));
        ASSERT_NE(at, std::string::npos);
        EXPECT_TRUE(at == 0 || got[at - 1] == '\n');
        EXPECT_EQ(got.find_first_not_of('L', at), at + size);
        EXPECT_EQ(got.compare(at + size, 21, "\nAfter the long line\n"), 0);
        EXPECT_EQ(CountedMissing(LogFile()), 0);
        server_.reset();
    }
}

// A warning goes to standard error in the engine host's own form, its detail on the next line,
// and to the script's 'warning' listeners; standard output holds only what the script wrote there
// and the log's echo, never the warning. The host's switches hold as in the host:
// NODE_NO_WARNINGS=1 and --no-warnings in NODE_OPTIONS leave standard error without them (the
// script's listeners still hear both), and `process.traceDeprecation` writes a deprecation with its
// stack.
TEST_F(ConsoleOutputProcessTest, AWarningGoesToStandardErrorInTheHostsForm) {
    struct TSwitchRow {
        const char* name;
        std::vector<std::string> environment;
        std::string before;  // script text before the warnings
        bool written;        // the warnings reach standard error
        bool traced;         // the deprecation is written with its stack
    };
    const std::vector<TSwitchRow> rows = {
        {"no switch", {}, "", true, false},
        {"NODE_NO_WARNINGS=1", {"NODE_NO_WARNINGS=1"}, "", false, false},
        {"NODE_NO_WARNINGS=0", {"NODE_NO_WARNINGS=0"}, "", true, false},
        {"--no-warnings in NODE_OPTIONS",
         {"NODE_OPTIONS=--max-old-space-size=4096 --no-warnings"},
         "",
         false,
         false},
        {"process.traceDeprecation", {}, "    process.traceDeprecation = true;\n", true, true},
        {"--trace-deprecation in NODE_OPTIONS",
         {"NODE_OPTIONS=--trace-deprecation"},
         "",
         true,
         true},
    };
    for (const TSwitchRow& row : rows) {
        SCOPED_TRACE(row.name);
        FreshWith(
            "    let heard = 0;\n    process.on('warning', () => ++heard);\n" + row.before +
            "    process.emitWarning('Careful now', 'CustomWarning');\n"
            "    process.emitWarning('An old road', { type: 'DeprecationWarning', code: 'DEP0999', "
            "detail: 'Take the new one.' });\n"
            "    await new Promise((r) => setImmediate(r));\n"
            "    console.log('The script heard ' + heard + ' warnings');\n");
        const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        std::unique_ptr<test::TChildProcess> child = Start(
            "exec \"$@\" > '" + out.string() + "' 2> '" + err.string() + "'", row.environment);
        const pid_t pid = child->Pid();
        const std::optional<int> code = child->Wait(kRunPatience);
        if (!code) child->Kill(SIGKILL);
        ASSERT_EQ(code, 0) << child->Output() << ReadFile(err);
        const std::string prefix = "(node:" + std::to_string(pid) + ") ";
        const std::string errors = ReadFile(err);
        if (!row.written) {
            EXPECT_EQ(errors.find("Careful now"), std::string::npos) << errors;
            EXPECT_EQ(errors.find("An old road"), std::string::npos) << errors;
        } else if (!row.traced) {
            EXPECT_NE(errors.find(prefix + "CustomWarning: Careful now\n" + prefix +
                                  "[DEP0999] DeprecationWarning: An old road\nTake the new one.\n"),
                      std::string::npos)
                << errors;
        } else {
            // The stack follows the text, then the detail.
            EXPECT_NE(errors.find(prefix + "CustomWarning: Careful now\n"), std::string::npos)
                << errors;
            const std::size_t at =
                errors.find(prefix + "[DEP0999] DeprecationWarning: An old road\n    at ");
            EXPECT_NE(at, std::string::npos) << errors;
            EXPECT_NE(errors.find("Take the new one.\n", at), std::string::npos) << errors;
        }
        const std::string output = ReadFile(out);
        EXPECT_NE(output.find("The script heard 2 warnings\n"), std::string::npos) << output;
        for (const char* warning : {"Careful now", "An old road", "Take the new one"})
            EXPECT_EQ(output.find(warning), std::string::npos) << output;
        EXPECT_EQ(LogFile().find("Careful now"), std::string::npos) << LogFile();
    }
}

constexpr int kPairs = 300;
constexpr std::size_t kPairLine = 16 * 1024;

// How `got` (both standard streams of a run that wrote kPairs pairs of a long `console.log`
// line and a short `console.error` line) holds them: every line of theirs whole (a piece of a
// long line with nothing of it before, or with the other stream's bytes inside it, is torn) and
// in the order they were written. Line ends may come as CR LF (a terminal's).
::testing::AssertionResult PairsWholeAndInOrder(const std::string& got) {
    const std::string pad(kPairLine, 'o');
    std::vector<std::string> expected;
    for (int i = 0; i < kPairs; ++i) {
        expected.push_back("Out " + std::to_string(i) + " " + pad);
        expected.push_back("Err " + std::to_string(i));
    }
    std::vector<std::string> seen;
    int torn = 0;
    for (std::size_t from = 0, end; (end = got.find('\n', from)) != std::string::npos;
         from = end + 1) {
        std::string line = got.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const bool ours = line.find("Out ") != std::string::npos ||
                          line.find("Err ") != std::string::npos || line.find("oooo") == 0;
        if (!ours) continue;
        if (line.rfind("Out ", 0) != 0 && line.rfind("Err ", 0) != 0) {
            ++torn;
        } else if (line.rfind("Out ", 0) == 0 && line.size() < kPairLine) {
            ++torn;
        } else if (line.find("Err ", 1) != std::string::npos) {
            ++torn;
        }
        seen.push_back(line);
    }
    if (torn > 0) return ::testing::AssertionFailure() << torn << " torn lines";
    if (seen.size() != expected.size())
        return ::testing::AssertionFailure()
               << seen.size() << " lines where " << expected.size() << " were written";
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (seen[i] != expected[i])
            return ::testing::AssertionFailure()
                   << "line " << i << " is " << seen[i].substr(0, 40) << "... where "
                   << expected[i].substr(0, 40) << "... was written";
    }
    return ::testing::AssertionSuccess();
}

// Standard output and error on one pipe (`2>&1`) and on one terminal: pairs of a 16 KiB
// `console.log` line and a short `console.error` line reach them with no line torn by the other
// stream's bytes, and in the order the script wrote them, as Node's writes do. A terminal of no
// size (0 columns and 0 rows, as a serial line or a new pseudo-terminal reports) reads as such.
TEST_F(ConsoleOutputProcessTest, BothStreamsOnOneReaderKeepTheirLinesWholeAndInOrder) {
    FreshWith(
        "    const pad = 'o'.repeat(" + std::to_string(kPairLine) +
        ");\n"
        "    for (let i = 0; i < " +
        std::to_string(kPairs) +
        "; ++i) {\n"
        "      console.log('Out ' + i + ' ' + pad);\n"
        "      console.error('Err ' + i);\n"
        "    }\n"
        "    console.log('Size ' + process.stdout.columns + 'x' + process.stdout.rows + ' ' +\n"
        "      process.stderr.columns + 'x' + process.stderr.rows + ' ' +\n"
        "      (process.stdout.getWindowSize?.() ?? []).join('x'));\n");
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "a terminal" : "a pipe");
        std::string got;
        if (terminal) {
            const TTerminalRun run = RunAtTerminal(winsize{});
            ASSERT_TRUE(run.ended) << run.screen;
            ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
            EXPECT_EQ(WEXITSTATUS(run.status), 0) << LogFile();
            got = run.screen;
            EXPECT_NE(got.find("Size 0x0 0x0 0x0\r\n"), std::string::npos) << got.substr(0, 2000);
        } else {
            fs::remove(dir_ / "done");
            fs::remove(dir_ / "got.txt");
            fs::remove(dir_ / "out.fifo");
            MakeFifo();
            std::unique_ptr<test::TChildProcess> child =
                Start(Reader(dir_, 65536, 0, false) + " & exec \"$@\" > '" +
                      (dir_ / "out.fifo").string() + "' 2>&1");
            ASSERT_EQ(child->Wait(kRunPatience), 0)
                << "ended by signal " << child->EndingSignal() << "\n"
                << child->Output();
            ASSERT_TRUE(test::Eventually([&] { return fs::exists(dir_ / "done"); }, 120s));
            got = ReadFile(dir_ / "got.txt");
        }
        EXPECT_EQ(ReadFile(Out("r.txt")), "\xEF\xBB\xBFGreeted");
        EXPECT_TRUE(PairsWholeAndInOrder(got));
    }
}

}  // namespace
}  // namespace qz
