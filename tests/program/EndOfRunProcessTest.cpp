// How a run of the built `quorvane` ends wherever it runs, against the built test server: a
// signal while the main thread is held in a call (a save or a query the server holds, the echo of
// the log on a pipe nobody reads), in an asynchronous continuation or at the top of `run()`; a
// terminal that hangs up; a log-out that fails after the result; a signal during the engine's
// set-up; SIGQUIT. Each run ends with its documented code and files, one log-out, and the wait
// status of an exit, never of a signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Serialization/JSONValue.h"
#include "command/Interrupts.h"
#include "tests/program/ProgramRunFolder.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Patience.h"

extern char** environ;

namespace qz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::kBom;
using test::kGreetingID;

using test::Patience;
using test::ReadFile;

const std::chrono::milliseconds kRunPatience = Patience(90s);
// The first request a run with an empty cache makes from a script of the engine's set-up: the
// prelude's import of the container application reads its file.
const std::string kSetUpHeldPath = "/document/file";

class EndOfRunProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test::MakeProgramRunFolder("end");
        ASSERT_FALSE(dir_.empty());
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "out");
        // Operations are logged, so that the scripts' lines and the waits show in the log.
        std::ofstream(dir_ / "bin" / "quorvane.log.cfg")
            << "[Log]\nLogLevel=[Error, Operation]\nLogHistoryLevel=10\nBuffered=0\n";
    }
    void TearDown() override {
        server_.reset();
        if (!HasFailure()) fs::remove_all(dir_);
    }

    fs::path Program() const { return dir_ / "bin" / "quorvane"; }
    fs::path Out(const std::string& name) const { return dir_ / "out" / name; }
    fs::path LogPath() const { return dir_ / "bin" / "quorvane.log"; }
    std::string LogFile() const { return ReadFile(LogPath()); }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> Environment() const {
        const std::string home = (dir_ / "home").string();
        return {"HOME=" + home,
                "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_DOCUMENTS_DIR=", "TMPDIR=" + home};
    }
    std::vector<std::string> Arguments(const std::string& app,
                                       const std::vector<std::string>& more = {}) const {
        std::vector<std::string> args = {"-host", Host(), "-user", "demo", "-password",
                                         "demo",  "-app", app,     "-out", Out("r.txt").string()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // A new run: no files, no record and no log of an earlier one.
    void Fresh() {
        server_.reset();
        fs::remove(dir_ / "requests.jsonl");
        fs::remove(Out("r.txt"));
        fs::remove(Out("r.error"));
        fs::remove(LogPath());
    }

    void StartServer(const std::vector<std::string>& faults = {},
                     const std::string& data = QZ_DEMO_DIR) {
        server_ =
            std::make_unique<test::TChildProcess>(test::TestServerCommand(dir_, data, faults));
        ASSERT_TRUE(server_->WaitForOutput("\n", Patience(60s))) << server_->Output();
        port_ = std::stoi(server_->Output());
        ASSERT_GT(port_, 0) << server_->Output();
    }

    // The program with its standard input closed; with `shell`, through "sh -c" and that text,
    // in which "$@" is the program and its arguments.
    std::unique_ptr<test::TChildProcess> Start(const std::vector<std::string>& args,
                                               const std::string& shell = "") {
        std::vector<std::string> argv;
        if (!shell.empty()) argv = {"/bin/sh", "-c", shell, "sh"};
        argv.push_back(Program().string());
        argv.insert(argv.end(), args.begin(), args.end());
        auto child = std::make_unique<test::TChildProcess>(argv, Environment());
        child->CloseInput();
        return child;
    }

    std::string DataWith(const char* id, const std::string& source) {
        return test::DemoDataWith(dir_, id, source);
    }

    std::vector<std::string> RecordedPaths() const {
        std::vector<std::string> paths;
        std::ifstream in(dir_ / "requests.jsonl");
        std::string line;
        while (std::getline(in, line)) {
            std::unique_ptr<TJSONValue> json = ParseJSON(line);
            paths.push_back(StringToUtf8(json->Find(u"path")->StringValue()));
        }
        return paths;
    }
    // The server's session ended with the run: one log-out, the last request.
    void ExpectOneLogOutLast() const {
        const std::vector<std::string> paths = RecordedPaths();
        ASSERT_GE(paths.size(), 3u);
        EXPECT_EQ(paths.front(), "/login");
        EXPECT_EQ(paths.back(), "/logout");
        EXPECT_EQ(std::count(paths.begin(), paths.end(), "/logout"), 1);
    }
    bool Recorded(const std::string& path) const {
        const std::vector<std::string> paths = RecordedPaths();
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    }
    // Waits until the server has recorded `path` (it records a request before it holds it).
    bool WaitForRequest(const std::string& path) const {
        return test::Eventually([&] { return Recorded(path); }, 90s);
    }
    bool WaitForLog(const std::string& text) const {
        return test::Eventually([&] { return LogFile().find(text) != std::string::npos; }, 90s);
    }
    // The error lines of the log file.
    std::vector<std::string> LoggedErrors() const {
        std::vector<std::string> errors;
        std::istringstream log(LogFile());
        std::string line;
        while (std::getline(log, line))
            if (line.find("ERROR:") != std::string::npos) errors.push_back(line);
        return errors;
    }
    void ExpectInterrupted(const std::string& output) const {
        EXPECT_EQ(ReadFile(Out("r.error")), kBom + std::string("Interrupted"));
        EXPECT_FALSE(fs::exists(Out("r.txt")));
        EXPECT_NE(LogFile().find("ERROR: Interrupted"), std::string::npos) << LogFile() << output;
    }

    fs::path dir_;
    int port_ = 0;
    std::unique_ptr<test::TChildProcess> server_;
};

// Whether `signal` waits in the process's shared pending set.
bool SignalPending(pid_t pid, int signal) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("ShdPnd:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1u;
    return false;
}

// The script of the launched application for one row of held calls. `held`: "save", "query" or
// "echo"; `async`: the call comes after an await (in a continuation of the run), else at the top
// of a plain `run()`. A run whose call is not held waits on a timer, so that the signal always
// meets a run that is under way.
std::string HeldCallScript(const std::string& held, bool async) {
    std::string call;
    if (held == "save")
        call =
            "    const customer = new Customer();\n    customer.name = 'Held';\n"
            "    customer.save();\n";
    else if (held == "query")
        call = "    const rows = Customer.select();\n    Quorvane.logInfo('Queried');\n";
    else
        call =
            "    for (let i = 0; i < 3000; ++i)\n"
            "      Quorvane.logInfo('Line ' + i + ' of the flood ' + 'x'.repeat(200));\n"
            "    Quorvane.logInfo('The flood is logged');\n";
    const std::string waits =
        "    return new Promise(done => setTimeout(() => done('too late'), 600000));\n";
    if (async)
        return "export class Greeting extends App {\n  constructor(args) { super(); }\n"
               "  async run() {\n    await null;\n"
               "    const { Customer } = await import('class:Customer');\n" +
               call + waits + "  }\n}\n";
    return "import { Customer } from 'class:Customer';\n"
           "export class Greeting extends App {\n  constructor(args) { super(); }\n"
           "  run() {\n" +
           call + waits + "  }\n}\n";
}

// A signal while the main thread is held in a call: a save or a query the server answers only
// after the watch has terminated the running scripts (past its 200 ms), or the echo of a log
// that outgrew a pipe nobody reads. In an asynchronous continuation of the run (after an await)
// or at the top of `run()`. The run ends with the signal's code, "Interrupted" in the log and
// the error file, and one log-out; the log file holds every line logged, and the count of the
// lines standard output did not get. A deliberate second SIGINT ends the echo's run the same way.
TEST_F(EndOfRunProcessTest, ASignalWhileACallIsHeldEndsTheRunAsInterrupted) {
    struct Case {
        const char* held;
        int signal;
        bool async;
        bool secondSigint;
    };
    std::vector<Case> cases;
    for (const char* held : {"save", "query", "echo"})
        for (int signal : {SIGINT, SIGTERM})
            for (bool async : {true, false}) cases.push_back({held, signal, async, false});
    cases.push_back({"echo", SIGINT, true, true});
    for (const Case& c : cases) {
        const std::string held = c.held;
        SCOPED_TRACE(held + (c.async ? " in a continuation" : " at the top of run()") +
                     ", signal " + std::to_string(c.signal) +
                     (c.secondSigint ? ", then a deliberate second SIGINT" : ""));
        Fresh();
        const std::string path = held == "save" ? "/record/add" : "/record/query/select";
        std::vector<std::string> faults;
        if (held != "echo")
            faults.push_back("delay=" + path + ":" + std::to_string(Patience(3s).count()));
        StartServer(faults, DataWith(kGreetingID, HeldCallScript(held, c.async)));
        std::unique_ptr<test::TChildProcess> child;
        int fifoReader = -1;
        if (held == "echo") {
            // Standard output is a pipe whose reader lives but never reads.
            const fs::path fifo = dir_ / "out.fifo";
            fs::remove(fifo);
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            fifoReader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(fifoReader, 0);
            child = Start(Arguments("Demo.Greeting"), "exec \"$@\" > '" + fifo.string() + "'");
            // The log file gets each line before its echo, which waits for the reader once the
            // pipe and the queue are full (about 1,500 lines in).
            ASSERT_TRUE(WaitForLog("Line 1000 of the flood")) << child->Output();
        } else {
            child = Start(Arguments("Demo.Greeting"));
            ASSERT_TRUE(WaitForRequest(path)) << child->Output();
        }
        const pid_t pid = child->Pid();
        child->Kill(c.signal);
        if (c.secondSigint) {
            ASSERT_TRUE(test::Eventually([&] { return !SignalPending(pid, c.signal); }));
            // Past the window of signals that come together: a lower bound.
            std::this_thread::sleep_for(TInterruptWatch::TOptions().together);
            child->Kill(SIGINT);
        }
        const std::optional<int> code = child->Wait(kRunPatience);
        if (fifoReader >= 0) ::close(fifoReader);
        EXPECT_EQ(code, TInterruptWatch::ExitCode(c.signal))
            << "ended by signal " << child->EndingSignal() << "\n"
            << child->Output();
        ExpectInterrupted(child->Output());
        ExpectOneLogOutLast();
        if (held == "query") {
            // The query the watch's termination met is no error of the script's own:
            // "Interrupted" is the run's only error.
            const std::vector<std::string> errors = LoggedErrors();
            EXPECT_EQ(errors.size(), 1u) << LogFile();
        }
        if (held == "echo") {
            // Every line logged before the signal is in the file, and the lines that follow in
            // order, up to where the watch's termination of the flood cut it.
            const std::string log = LogFile();
            std::size_t at = 0;
            for (int i = 0; i < 3000; ++i) {
                const std::size_t next = log.find("Line " + std::to_string(i) + " of the flood");
                if (i <= 1000) {
                    ASSERT_NE(next, std::string::npos) << i;
                } else if (next == std::string::npos) {
                    EXPECT_EQ(log.find("Line " + std::to_string(i + 1) + " of the flood"),
                              std::string::npos)
                        << i;
                    break;
                }
                EXPECT_GT(next, at) << i;
                at = next;
            }
            EXPECT_NE(log.find("were not echoed on standard output"), std::string::npos);
        }
    }
}

// The program on a pseudo-terminal whose master is closed while the run is under way, as when a
// terminal window closes or an ssh session drops. The wait status is an exit, never a signal:
// SIGHUP taken ends the run with 129, logged out; SIGHUP ignored lets the run end with its own
// code and result; a terminal that is only the standard input hangs up the same way; a shell in
// between (the session's leader) passes the hang-up to the program as a terminal does.
TEST_F(EndOfRunProcessTest, ATerminalThatHangsUpEndsTheRunWithAnExitCode) {
    enum class TOnPty { Everything, InputOnly };
    struct Case {
        const char* name;
        TOnPty onPty;
        bool ignoreHangUp;
        bool shell;
        int code;
    };
    const Case cases[] = {
        {"SIGHUP at its default", TOnPty::Everything, false, false, 129},
        {"SIGHUP ignored", TOnPty::Everything, true, false, 0},
        {"only standard input on the terminal", TOnPty::InputOnly, false, false, 129},
        {"a shell in between", TOnPty::Everything, false, true, 129},
    };
    // The program's process may be a grandchild (the shell's child): once the shell is gone it
    // comes to this process, which can then wait for it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct TNoSubreaper {
        ~TNoSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } noSubreaper;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        StartServer();
        // Ignored, the hang-up leaves a run that ends by itself after its wait.
        const std::vector<std::string> args =
            Arguments("Demo.Wait", {"-seconds", c.ignoreHangUp ? "3" : "600"});
        std::vector<std::string> argv;
        if (c.shell) argv = {"/bin/sh", "-c", "\"$@\"; exit $?", "sh"};
        argv.push_back(Program().string());
        argv.insert(argv.end(), args.begin(), args.end());
        // The environment and the arguments are made before the fork: the child only calls
        // what may be called there.
        std::vector<std::string> environment = Environment();
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('=') + 1);
            const bool replaced =
                std::any_of(environment.begin(), environment.end(),
                            [&](const std::string& r) { return r.rfind(name, 0) == 0; });
            if (!replaced) environment.push_back(entry);
        }
        std::vector<char*> rawArgv, rawEnvironment;
        for (const std::string& a : argv) rawArgv.push_back(const_cast<char*>(a.c_str()));
        rawArgv.push_back(nullptr);
        for (const std::string& e : environment)
            rawEnvironment.push_back(const_cast<char*>(e.c_str()));
        rawEnvironment.push_back(nullptr);
        const std::string output = (dir_ / "output.txt").string();
        int master = -1, slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        const pid_t leader = ::fork();
        ASSERT_GE(leader, 0);
        if (leader == 0) {
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            ::dup2(slave, 0);
            if (c.onPty == TOnPty::Everything) {
                ::dup2(slave, 1);
                ::dup2(slave, 2);
            } else {
                const int file = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ::dup2(file, 1);
                ::dup2(file, 2);
            }
            ::close(master);
            if (slave > 2) ::close(slave);
            ::signal(SIGHUP, c.ignoreHangUp ? SIG_IGN : SIG_DFL);
            ::execve(rawArgv[0], rawArgv.data(), rawEnvironment.data());
            ::_exit(127);
        }
        ::close(slave);
        // The terminal's output is read meanwhile, so that the echo never waits for it; the
        // reader stops before the master is closed, since a read under way would keep it open.
        std::atomic<bool> reading{true};
        std::thread reader([&] {
            char buffer[4096];
            while (reading) {
                pollfd ready{master, POLLIN, 0};
                if (::poll(&ready, 1, 20) > 0 && ::read(master, buffer, sizeof buffer) <= 0)
                    std::this_thread::sleep_for(20ms);
            }
        });
        pid_t program = leader;
        if (c.shell) {
            const std::string self = std::to_string(leader);
            EXPECT_TRUE(test::Eventually([&] {
                std::ifstream in("/proc/" + self + "/task/" + self + "/children");
                pid_t child = 0;
                return static_cast<bool>(in >> child) && (program = child) > 0;
            }));
        }
        const bool waiting = WaitForLog("Demo.Wait waits");
        reading = false;
        reader.join();
        // The hang-up: the last descriptor of the master goes.
        ::close(master);
        EXPECT_TRUE(waiting);
        int status = 0;
        const bool ended = test::Eventually(
            [&] {
                const pid_t done = ::waitpid(program, &status, WNOHANG);
                return done == program;
            },
            90s);
        if (c.shell && leader != program) ::waitpid(leader, nullptr, 0);
        ASSERT_TRUE(ended);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n"
                                       << LogFile();
        EXPECT_EQ(WEXITSTATUS(status), c.code) << LogFile();
        if (c.code == 0) {
            EXPECT_EQ(ReadFile(Out("r.txt")), kBom + std::string("Waited 3 s"));
            EXPECT_FALSE(fs::exists(Out("r.error")));
        } else {
            ExpectInterrupted(LogFile());
        }
        ExpectOneLogOutLast();
    }
}

// A log-out that fails once the result is written changes neither the exit code nor the files,
// but the log says why and after how long: the server is gone while it holds the log-out, or the
// log-out's answer never comes and a signal ends what is left of the run.
TEST_F(EndOfRunProcessTest, AFailedLogOutAfterTheResultIsLogged) {
    struct Case {
        const char* name;
        bool serverGone;
        const char* logged;
    };
    const Case cases[] = {
        {"the server is gone", true, "ERROR: The log-out failed after "},
        {"the answer never comes", false, "ERROR: The log-out was cut short after "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        StartServer({"delay=/logout:600000"});
        std::unique_ptr<test::TChildProcess> child = Start(Arguments("Demo.Greeting"));
        ASSERT_TRUE(WaitForRequest("/logout")) << child->Output();
        ASSERT_TRUE(fs::exists(Out("r.txt")));
        if (c.serverGone)
            server_.reset();
        else
            child->Kill(SIGTERM);
        const std::optional<int> code = child->Wait(kRunPatience);
        ASSERT_EQ(code, 0) << "ended by signal " << child->EndingSignal() << "\n"
                           << child->Output();
        EXPECT_EQ(ReadFile(Out("r.txt")), kBom + std::string("Gr\xC3\xBC\xC3\x9F"
                                                             "e aus Demo.Greeting"));
        EXPECT_FALSE(fs::exists(Out("r.error")));
        EXPECT_NE(LogFile().find(c.logged), std::string::npos) << LogFile();
        EXPECT_EQ(LogFile().find("Interrupted"), std::string::npos) << LogFile();
    }
}

// A signal while the engine is being set up (the prelude's scripts, one of which waits for a
// request the server holds past the watch's 200 ms) stops the set-up at once: "Interrupted" is
// the only error of the run, in the error file and in the log.
TEST_F(EndOfRunProcessTest, ASignalDuringTheEnginesSetUpStopsIt) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Fresh();
        fs::remove_all(dir_ / "home");
        fs::create_directories(dir_ / "home");
        StartServer({"delay=" + kSetUpHeldPath + ":" + std::to_string(Patience(2s).count())});
        std::unique_ptr<test::TChildProcess> child = Start(Arguments("Demo.Greeting"));
        ASSERT_TRUE(WaitForRequest(kSetUpHeldPath)) << child->Output();
        child->Kill(signal);
        const std::optional<int> code = child->Wait(kRunPatience);
        ASSERT_EQ(code, TInterruptWatch::ExitCode(signal))
            << "ended by signal " << child->EndingSignal() << "\n"
            << child->Output();
        ExpectInterrupted(child->Output());
        EXPECT_EQ(LoggedErrors().size(), 1u) << LogFile();
        ExpectOneLogOutLast();
    }
}

// A server gone while the engine is being set up (it goes while it holds the request of a script
// of the set-up) stops the set-up at the script that failed: no later script of the set-up runs
// (each would fail on what that one did not define), and its failure is the run's error, in the
// log and in the error file; the log-out that finds no server says so beside it.
TEST_F(EndOfRunProcessTest, AServerGoneDuringTheEnginesSetUpStopsItAtTheFailedScript) {
    fs::remove_all(dir_ / "home");
    fs::create_directories(dir_ / "home");
    StartServer({"delay=" + kSetUpHeldPath + ":600000"});
    std::unique_ptr<test::TChildProcess> child = Start(Arguments("Demo.Greeting"));
    ASSERT_TRUE(WaitForRequest(kSetUpHeldPath)) << child->Output();
    server_.reset();
    const std::optional<int> code = child->Wait(kRunPatience);
    ASSERT_EQ(code, 3) << "ended by signal " << child->EndingSignal() << "\n" << child->Output();
    EXPECT_FALSE(fs::exists(Out("r.txt")));
    std::vector<std::string> errors = LoggedErrors();
    errors.erase(std::remove_if(errors.begin(), errors.end(),
                                [](const std::string& line) {
                                    return line.find("ERROR: The log-out failed after ") !=
                                           std::string::npos;
                                }),
                 errors.end());
    ASSERT_EQ(errors.size(), 1u) << LogFile();
    const std::string error = ReadFile(Out("r.error"));
    ASSERT_GT(error.size(), 3u);
    // The error file holds the failure's text, which the log's line begins with.
    const std::string first = error.substr(
        3, error.find('\r') == std::string::npos ? std::string::npos : error.find('\r') - 3);
    EXPECT_NE(errors[0].find(first), std::string::npos) << errors[0] << "\n" << error;
}

// A signal while the result's JSON text is being made (a toJSON that runs on until the watch
// stops the scripts) ends the run as interrupted, and "Interrupted" is its only error line: the
// stopped making of the text is no error of its own.
TEST_F(EndOfRunProcessTest, ASignalWhileTheResultsTextIsMadeLogsOnlyInterrupted) {
    StartServer({}, DataWith(kGreetingID,
                             "export class Greeting extends App {\n"
                             "  constructor(args) { super(); }\n"
                             "  run() {\n"
                             "    return { rows: [1, 2], toJSON() {\n"
                             "      Quorvane.logInfo('Making the text');\n"
                             "      for (;;) {}\n"
                             "    } };\n"
                             "  }\n}\n"));
    std::unique_ptr<test::TChildProcess> child = Start(Arguments("Demo.Greeting"));
    ASSERT_TRUE(WaitForLog("Making the text")) << child->Output() << LogFile();
    child->Kill(SIGTERM);
    const std::optional<int> code = child->Wait(kRunPatience);
    ASSERT_EQ(code, TInterruptWatch::ExitCode(SIGTERM))
        << "ended by signal " << child->EndingSignal() << "\n"
        << child->Output();
    ExpectInterrupted(child->Output());
    const std::vector<std::string> errors = LoggedErrors();
    ASSERT_EQ(errors.size(), 1u) << LogFile();
    EXPECT_NE(errors[0].find("ERROR: Interrupted"), std::string::npos) << LogFile();
    ExpectOneLogOutLast();
}

// SIGQUIT (Ctrl-\) ends a run as SIGTERM does: logged out, "Interrupted", 131.
TEST_F(EndOfRunProcessTest, SigquitEndsTheRunAsInterrupted) {
    StartServer();
    std::unique_ptr<test::TChildProcess> child = Start(Arguments("Demo.Wait", {"-seconds", "600"}));
    ASSERT_TRUE(child->WaitForOutput("Demo.Wait waits 600 s", kRunPatience)) << child->Output();
    child->Kill(SIGQUIT);
    const std::optional<int> code = child->Wait(kRunPatience);
    ASSERT_EQ(code, 131) << "ended by signal " << child->EndingSignal() << "\n" << child->Output();
    ExpectInterrupted(child->Output());
    ExpectOneLogOutLast();
}

}  // namespace
}  // namespace qz
