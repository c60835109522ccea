// The built `quorvane` against the built `quorvane-test-server` serving the demo folder, as
// separate processes over TLS on loopback. Each test runs the program from a folder of its own
// (a hard link of the program, so its log and log settings stay apart), with HOME in a
// temporary folder and standard input closed, and reads the exit code, the output (the log's
// echo), the log file, the result files and the requests the server recorded.
#include <gtest/gtest.h>
#include <algorithm>

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Crypto/Cipher.h"
#include "Common/Foundation/Crypto/LoginToken.h"
#include "Common/Foundation/Serialization/JSONValue.h"
#include "command/Interrupts.h"
#include "tests/engine/EndpointTestClient.h"
#include "tests/program/ProgramRunFolder.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Patience.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::kBom;
// The result file of a run of Demo.Greeting, as written.
const std::string kGreetingResult = kBom + std::string(
                                               "Gr\xC3\xBC\xC3\x9F"
                                               "e aus Demo.Greeting");

using test::Patience;
using test::ReadFile;

// The ceiling of one program run: a run ends in about a second on a quiet machine, so only a run
// that hangs, or waits for a transfer's limit of five minutes, meets it in a plain build.
const std::chrono::milliseconds kRunPatience = Patience(90s);

// One request as the server recorded it.
struct TRecorded {
    int connection = 0;
    std::string path;
    std::vector<std::pair<std::string, std::string>> params;  // name, value as text
    std::string Param(const std::string& name) const {
        for (const auto& p : params)
            if (p.first == name) return p.second;
        return "(absent)";
    }
};

struct TRunResult {
    std::optional<int> code;  // none: did not exit in time
    std::string output;
    Clock::duration took{};
};

class ProgramProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test::MakeProgramRunFolder("run");
        ASSERT_FALSE(dir_.empty());
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "out");
    }
    void TearDown() override {
        server_.reset();
        if (!HasFailure()) fs::remove_all(dir_);
    }

    fs::path Program() const { return dir_ / "bin" / "quorvane"; }
    fs::path Out(const std::string& name) const { return dir_ / "out" / name; }
    std::string OutText(const std::string& name) const { return Out(name).string(); }
    // A run of Demo.Greeting that a signal met after its result was written: it ended with 0,
    // not by the signal, its result stands, and no interruption was logged.
    void ExpectTheGreetingStands(test::TChildProcess& child, const std::optional<int>& code) {
        ASSERT_EQ(code, 0) << "ended by signal " << child.EndingSignal() << "\n" << child.Output();
        EXPECT_EQ(ReadFile(Out("r.txt")), kGreetingResult);
        EXPECT_FALSE(fs::exists(Out("r.error")));
        EXPECT_EQ(child.Output().find("Interrupted"), std::string::npos) << child.Output();
    }
    std::string LogFile() const { return ReadFile(dir_ / "bin" / "quorvane.log"); }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

    // Starts the test server over the demo folder; the port is the first line it prints.
    void StartServer(const std::vector<std::string>& faults = {},
                     const std::string& data = QZ_DEMO_DIR) {
        server_ =
            std::make_unique<test::TChildProcess>(test::TestServerCommand(dir_, data, faults));
        ASSERT_TRUE(server_->WaitForOutput("\n", Patience(60s))) << server_->Output();
        port_ = std::stoi(server_->Output());
        ASSERT_GT(port_, 0) << server_->Output();
    }

    // Writes the log settings beside the program, so that operations are logged too.
    void LogOperations() {
        std::ofstream(dir_ / "bin" / "quorvane.log.cfg")
            << "[Log]\nLogLevel=[Error, Operation]\nLogHistoryLevel=10\nBuffered=0\n";
    }

    // Starts the program with its standard input closed; with `shell`, through "sh -c" and
    // that text, in which "$@" is the program and its arguments.
    std::unique_ptr<test::TChildProcess> Start(const std::vector<std::string>& args,
                                               const std::string& shell = "") {
        std::vector<std::string> argv;
        if (!shell.empty()) argv = {"/bin/sh", "-c", shell, "sh"};
        argv.push_back(Program().string());
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string home = (dir_ / "home").string();
        auto child = std::make_unique<test::TChildProcess>(
            argv, std::vector<std::string>{"HOME=" + home, "XDG_DATA_HOME=", "XDG_CONFIG_HOME=",
                                           "XDG_DOCUMENTS_DIR=", "TMPDIR=" + home});
        child->CloseInput();
        return child;
    }

    TRunResult Run(const std::vector<std::string>& args,
                   std::chrono::milliseconds limit = kRunPatience) {
        const auto start = Clock::now();
        std::unique_ptr<test::TChildProcess> child = Start(args);
        TRunResult result;
        result.code = child->Wait(limit);
        result.took = Clock::now() - start;
        result.output = child->Output();
        return result;
    }

    std::string DataWith(const char* id, const std::string& source) {
        return test::DemoDataWith(dir_, id, source);
    }

    std::vector<TRecorded> Recorded() const {
        std::vector<TRecorded> requests;
        std::ifstream in(dir_ / "requests.jsonl");
        std::string line;
        while (std::getline(in, line)) {
            std::unique_ptr<TJSONValue> json = ParseJSON(line);
            TRecorded r;
            r.connection = std::stoi(json->Find(u"connection")->NumberText());
            r.path = StringToUtf8(json->Find(u"path")->StringValue());
            const TJSONValue* params = json->Find(u"params");
            for (std::int32_t i = 0; i < params->Count(); ++i)
                r.params.emplace_back(StringToUtf8(params->Key(i)),
                                      StringToUtf8(params->MemberValue(i)->Text()));
            requests.push_back(std::move(r));
        }
        return requests;
    }
    std::vector<std::string> RecordedPaths() const {
        std::vector<std::string> paths;
        for (const TRecorded& r : Recorded()) paths.push_back(r.path);
        return paths;
    }

    fs::path dir_;
    int port_ = 0;
    std::unique_ptr<test::TChildProcess> server_;
};

using Paths = std::vector<std::string>;
const Paths kLoginAndOut = {"/login", "/license/server/info", "/logout"};

// The paths of a run begin with the login and end with the one log-out.
void ExpectLoginFirstAndLogoutLast(const std::vector<std::string>& paths) {
    ASSERT_GE(paths.size(), 3u);
    EXPECT_EQ(paths[0], "/login");
    EXPECT_EQ(paths[1], "/license/server/info");
    EXPECT_EQ(paths.back(), "/logout");
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/logout"), 1);
}

TEST_F(ProgramProcessTest, RunsTheLauncherAndWritesItsResult) {
    StartServer();
    const TRunResult run =
        Run({"-host", Host(), "-user", "demo", "-password", "demo", "-out", OutText("r.txt")});
    ASSERT_EQ(run.code, 0) << run.output;

    const std::vector<TRecorded> requests = Recorded();
    ExpectLoginFirstAndLogoutLast(RecordedPaths());
    const TRecorded& login = requests[0];
    EXPECT_EQ(login.Param("NAME"), "demo");
    EXPECT_EQ(login.Param("APP_TYP"), "quor.vane.cmd");
    EXPECT_EQ(login.Param("serverHost"), Host());
    EXPECT_NE(login.Param("PWD"), "demo");
    EXPECT_EQ(DecryptPassword(Utf8ToString(login.Param("PWD"))), u"demo");
    for (const TRecorded& r : requests) EXPECT_EQ(r.connection, 1) << r.path;

    EXPECT_FALSE(fs::exists(Out("r.error")));
    // Without -app the launcher answers its arguments: the switches, the password masked.
    EXPECT_EQ(ReadFile(Out("r.txt")), kBom + std::string("{\"host\":\"") + Host() +
                                          "\",\"user\":\"demo\",\"password\":\"****\","
                                          "\"out\":\"" +
                                          OutText("r.txt") + "\"}");
    EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
}

TEST_F(ProgramProcessTest, RunsTheNamedApplicationThroughTheLauncher) {
    StartServer();
    const TRunResult run = Run({"-host", Host(), "-user", "demo", "-password", "demo", "-App",
                                "Demo.Greeting", "-out", OutText("r.txt")});
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(ReadFile(Out("r.txt")), kGreetingResult);
    EXPECT_FALSE(fs::exists(Out("r.error")));
    ExpectLoginFirstAndLogoutLast(RecordedPaths());
}

TEST_F(ProgramProcessTest, AFailedRunExitsThreeWithItsErrorInLogAndErrorFile) {
    StartServer();
    const TRunResult run = Run({"-host", Host(), "-user", "demo", "-password", "demo", "-app",
                                "Missing.App", "-out", OutText("r.txt")});
    ASSERT_EQ(run.code, 3) << run.output;
    EXPECT_FALSE(fs::exists(Out("r.txt")));
    const std::string error = ReadFile(Out("r.error"));
    ASSERT_EQ(error.rfind(kBom, 0), 0u) << error;
    // The run's error with its position and frames, each on a line of its own.
    EXPECT_EQ(error.rfind(kBom + std::string("TypeError: App Missing.App does not exist, or you "
                                             "have insufficient rights!\r\n\t>"),
                          0),
              0u)
        << error;
    EXPECT_NE(run.output.find("Cannot import Missing.App. Module Missing.App does not exist in the "
                              "system. Double-click to find the module in NPM registry."),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("ERROR: " + error.substr(3, error.find('\r') == std::string::npos
                                                              ? std::string::npos
                                                              : error.find('\r') - 3)),
              std::string::npos)
        << run.output;
    ExpectLoginFirstAndLogoutLast(RecordedPaths());
}

TEST_F(ProgramProcessTest, AnUnreadableLauncherExitsThree) {
    struct Case {
        std::string fault;
        std::string error;  // the error file's text after the byte-order mark; empty: any text
    };
    const std::vector<Case> cases = {
        {"hide=00000000000000000000000000100000", "The launcher application cannot be read."},
        {"hide-bare=00000000000000000000000000100000", ""},
    };
    for (const Case& c : cases) {
        StartServer({c.fault});
        const TRunResult run =
            Run({"-host", Host(), "-user", "demo", "-password", "demo", "-out", OutText("r.txt")});
        ASSERT_EQ(run.code, 3) << c.fault << run.output;
        EXPECT_FALSE(fs::exists(Out("r.txt"))) << c.fault;
        const std::string error = ReadFile(Out("r.error"));
        ASSERT_EQ(error.rfind(kBom, 0), 0u) << c.fault;
        ASSERT_GT(error.size(), 3u) << c.fault;
        if (!c.error.empty()) {
            EXPECT_EQ(error.substr(3), c.error);
        }
        EXPECT_NE(run.output.find("ERROR: " + error.substr(3)), std::string::npos)
            << c.fault << run.output;
        ExpectLoginFirstAndLogoutLast(RecordedPaths());
    }
}

TEST_F(ProgramProcessTest, FailuresAreReportedByCodeLogLineAndErrorFile) {
    const std::string logintoken = "'logintoken' parameter is not a valid login token.";
    struct Case {
        const char* name;
        std::vector<std::string> faults;
        std::vector<std::string> args;  // "{host}" and "{out}" are filled in
        int code;
        std::string line;  // "{port}" is filled in
        Paths requests;
    };
    const Case cases[] = {
        {"wrong password",
         {},
         {"-host", "{host}", "-user", "demo", "-password", "nope"},
         2,
         "Invalid user name or password.",
         {"/login"}},
        {"unknown user",
         {},
         {"-host", "{host}", "-user", "nobody", "-password", "demo"},
         2,
         "Invalid user name or password.",
         {"/login"}},
        {"disabled user",
         {},
         {"-host", "{host}", "-user", "locked", "-password", "locked"},
         2,
         "Failed login to 127.0.0.1:{port} with locked/****",
         {"/login"}},
        {"server of another version",
         {"version=1.4.0"},
         {"-host", "{host}", "-user", "demo", "-password", "demo"},
         2,
         "Client application 1.3 reuires server version 1.3. Current server version 1.4.0",
         kLoginAndOut},
        {"leading zero in the version",
         {"version=01.3"},
         {"-host", "{host}", "-user", "demo", "-password", "demo"},
         2,
         "Client application 1.3 reuires server version 1.3. Current server version 01.3",
         kLoginAndOut},
        {"host with two colons",
         {},
         {"-host", "a:b:c", "-user", "demo", "-password", "demo"},
         1,
         "'host: a:b:c' parameter must be HOST or HOST:PORT.",
         {}},
        {"login token that is no token",
         {},
         {"-host", "{host}", "-logintoken", "bm90IGEgdG9rZW4=", "-user", "demo", "-password",
          "demo"},
         1,
         logintoken,
         {}},
        {"login token without a date",
         {},
         {"-host", "{host}", "-logintoken", StringToUtf8(CryptPassword(u"demo#demo#noon")), "-user",
          "demo", "-password", "demo"},
         1,
         logintoken,
         {}},
        {"login token of two parts",
         {},
         {"-host", "{host}", "-logintoken", StringToUtf8(CryptPassword(u"demo#demo")), "-user",
          "demo", "-password", "demo"},
         1,
         logintoken,
         {}},
        {"a login the server answers as terminated",
         {"terminate-error=/login"},
         {"-host", "{host}", "-user", "demo", "-password", "demo"},
         2,
         "Connection terminated by the server: Session terminated by the administrator.",
         {"/login"}},
        {"a server-information request the server answers as terminated",
         {"terminate-error=/license/server/info"},
         {"-host", "{host}", "-user", "demo", "-password", "demo"},
         2,
         "Connection terminated by the server: Session terminated by the administrator.",
         kLoginAndOut},
        {"nothing listens",
         {},
         {"-host", "127.0.0.1:1", "-user", "demo", "-password", "demo"},
         2,
         // The first line as it has always been, then the cause.
         "Server '127.0.0.1' is not accessable!\r\nCannot connect to 127.0.0.1:1: Connection "
         "refused",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "requests.jsonl");
        StartServer(c.faults);
        // An earlier run's files must not pass for this run's.
        std::ofstream(Out("r.txt")) << "earlier result";
        std::ofstream(Out("r.error")) << "earlier error";
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(a == "{host}" ? Host() : a);
        args.push_back("-out");
        args.push_back(OutText("r.txt"));
        const std::size_t logged = LogFile().size();
        const TRunResult run = Run(args);
        std::string line = c.line;
        if (const auto at = line.find("{port}"); at != std::string::npos)
            line.replace(at, 6, std::to_string(port_));

        // The log writes each line break inside a message as CR LF and a tab.
        std::string logLine = line;
        for (std::size_t at = 0; (at = logLine.find("\r\n", at)) != std::string::npos; at += 3)
            logLine.replace(at, 2, "\r\n\t");
        EXPECT_EQ(run.code, c.code) << run.output;
        // The console echo may end its lines with LF alone.
        auto lf = [](std::string text) {
            for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;)
                text.erase(at, 1);
            return text;
        };
        EXPECT_NE(lf(run.output).find("ERROR: " + lf(logLine)), std::string::npos) << run.output;
        EXPECT_NE(LogFile().find("ERROR: " + logLine, logged), std::string::npos) << LogFile();
        EXPECT_EQ(ReadFile(Out("r.error")), kBom + line);
        EXPECT_FALSE(fs::exists(Out("r.txt")));
        EXPECT_EQ(RecordedPaths(), c.requests);
        server_.reset();
    }
}

TEST_F(ProgramProcessTest, RelativeOutStopsBeforeAnyConnection) {
    StartServer();
    struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"-out", "r.txt"}, "'out: r.txt' parameter must be an absolute file path."},
        {{"-outputFormat", "json"}, "'out: putFormat' parameter must be an absolute file path."},
        {{"-out:x/r.txt"}, "'out: x/r.txt' parameter must be an absolute file path."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-host", Host(), "-user", "demo", "-password", "demo"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const TRunResult run = Run(args);
        EXPECT_EQ(run.code, 1) << run.output;
        EXPECT_NE(run.output.find("ERROR: " + c.line), std::string::npos) << run.output;
    }
    EXPECT_TRUE(RecordedPaths().empty());
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

TEST_F(ProgramProcessTest, LoginTokens) {
    StartServer();
    const TLocalClock twoMinutesAgo = [] { return LocalNow() - 2.0 / (24 * 60); };
    // An old token changes nothing: -user and -password stay and log in.
    const std::string old = StringToUtf8(EncodeLoginToken(u"nobody", u"nothing", twoMinutesAgo));
    TRunResult run = Run({"-host", Host(), "-logintoken", old, "-user", "demo", "-password", "demo",
                          "-out", OutText("r.txt")});
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_FALSE(fs::exists(Out("r.error")));
    // A token of this minute replaces them.
    const std::string fresh = StringToUtf8(EncodeLoginToken(u"guest", u"guest"));
    run = Run({"-host", Host(), "-user", "demo", "-password", "wrong", "-logintoken", fresh});
    // The login succeeds (guest may not run the launcher: that run fails after it).
    EXPECT_NE(run.code, 2) << run.output;
    std::vector<TRecorded> logins;
    for (const TRecorded& r : Recorded())
        if (r.path == "/login") logins.push_back(r);
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0].Param("NAME"), "demo");
    EXPECT_EQ(logins[1].Param("NAME"), "guest");
    EXPECT_EQ(DecryptPassword(Utf8ToString(logins[1].Param("PWD"))), u"guest");
}

TEST_F(ProgramProcessTest, UsageTextByteForByte) {
    const std::string usage =
        "parameters:\n"
        "   -host <HOST>:<PORT>       - IP address, name or url of the Quorvane server PC.\n"
        "   -user <USER NAME>         - Internal user name to login to the system.\n"
        "   -password <USER PASSWORD> - User's password.\n"
        "   -app <APP FULL NAME>      - Application to run.\n"
        "   -out <RESULT PATH>        - Application's run() method result stored to `out` path\n"
        "(Press any key to continue)\n";
    const std::vector<std::vector<std::string>> cases = {
        {"-h"},
        {"-?"},
        {"-HELP"},
        {"-help"},
        {"-H"},
        {"-debug"},
        {"-host", "127.0.0.1:1", "-user", "demo", "-?"},
        {"-user", "demo", "-Help", "-out", "relative.txt"},
    };
    for (const auto& args : cases) {
        const TRunResult run = Run(args);
        EXPECT_EQ(run.code, 0) << args[0];
        EXPECT_EQ(run.output, usage) << args[0];
    }
}

TEST_F(ProgramProcessTest, ConnectionTerminatedByTheServer) {
    StartServer({"terminate-after=/login"});
    const TRunResult run =
        Run({"-host", Host(), "-user", "demo", "-password", "demo", "-out", OutText("r.txt")});
    ASSERT_EQ(run.code, 3) << run.output;
    const std::string line =
        "Connection terminated by the server: Session terminated by the administrator.";
    EXPECT_NE(run.output.find("ERROR: " + line), std::string::npos) << run.output;
    EXPECT_NE(LogFile().find("ERROR: " + line), std::string::npos);
    EXPECT_EQ(ReadFile(Out("r.error")), kBom + line);
    // The login completed; then the one log-out, and nothing after it.
    EXPECT_EQ(RecordedPaths(), kLoginAndOut);
}

TEST_F(ProgramProcessTest, PauseDebugLogsItsWaitAndEnds) {
    StartServer();
    LogOperations();
    std::unique_ptr<test::TChildProcess> child =
        Start({"-host", Host(), "-user", "demo", "-password", "demo", "-pausedebug"});
    ASSERT_TRUE(child->WaitForOutput("] Waiting for debugger client...", kRunPatience))
        << child->Output();
    const auto watching = Clock::now();
    ASSERT_EQ(child->Wait(kRunPatience), 0) << child->Output();
    // The watcher starts with that line and asks every 30 s: a program that waited for it
    // instead of waking it would end no sooner than 30 s after the line, while the rest of the
    // run takes a few seconds even under a sanitizer on a busy machine.
    EXPECT_LT(Clock::now() - watching, 30s);
    EXPECT_NE(LogFile().find("] Waiting for debugger client..."), std::string::npos);
    ExpectLoginFirstAndLogoutLast(RecordedPaths());
}

TEST_F(ProgramProcessTest, AReportWithAModuleOfItsOwnFolder) {
    StartServer();
    LogOperations();
    const TRunResult run = Run({"-host", Host(), "-user", "demo", "-password", "demo", "-app",
                                "Demo.Report", "-out", OutText("r.txt")});
    ASSERT_EQ(run.code, 0) << run.output;
    const std::string result = ReadFile(Out("r.txt"));
    ASSERT_EQ(result.rfind(kBom, 0), 0u);
    // Parsed, not compared as text: the object's members, whatever the spacing.
    std::unique_ptr<TJSONValue> json = ParseJSON(result.substr(3));
    ASSERT_TRUE(json->IsObject()) << result;
    EXPECT_EQ(json->Count(), 2);
    EXPECT_EQ(json->Find(u"title")->StringValue(), u"REPORT");
    EXPECT_EQ(json->Find(u"app")->StringValue(), u"Demo.Report");
    // The module of its lib folder was fetched with the application's files.
    bool fetched = false;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "home"))
        if (entry.path().filename() == "text.mjs" &&
            entry.path().parent_path().filename() == "lib" &&
            entry.path().parent_path().parent_path().filename() == "Report")
            fetched = true;
    EXPECT_TRUE(fetched);
    EXPECT_NE(LogFile().find("Launcher run"), std::string::npos) << LogFile();
}

TEST_F(ProgramProcessTest, AnApplicationOnAModuleFindsItInTheModulesFolderAndReadsItsChildren) {
    StartServer();
    const TRunResult run = Run({"-host", Host(), "-user", "demo", "-password", "demo", "-app",
                                "Demo.Modular", "-out", OutText("r.txt")});
    ASSERT_EQ(run.code, 0) << run.output;
    const std::string result = ReadFile(Out("r.txt"));
    ASSERT_EQ(result.rfind(kBom, 0), 0u);
    std::unique_ptr<TJSONValue> json = ParseJSON(result.substr(3));
    ASSERT_TRUE(json->IsObject()) << result;
    // The module's function padded the text.
    EXPECT_EQ(json->Find(u"label")->StringValue(), u"module....");
    // Its children are the applications whose PARENT is its record: the module alone.
    const TJSONValue* children = json->Find(u"children");
    ASSERT_TRUE(children && children->IsArray()) << result;
    ASSERT_EQ(children->Count(), 1) << result;
    EXPECT_EQ(children->Element(0)->StringValue(), u"demo.module");
    // A module (TYP "M") is kept below the applications root's "Modules" folder, not beside
    // the applications.
    bool inModules = false, besideApps = false;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "home")) {
        const fs::path p = entry.path();
        if (p.filename() != "index.mjs" || p.parent_path().filename() != "module" ||
            p.parent_path().parent_path().filename() != "demo")
            continue;
        (p.parent_path().parent_path().parent_path().filename() == "Modules" ? inModules
                                                                             : besideApps) = true;
    }
    EXPECT_TRUE(inModules);
    EXPECT_FALSE(besideApps);
}

TEST_F(ProgramProcessTest, AFailingReportExitsThreeWithTheEngineErrorAndItsFrames) {
    StartServer();
    const TRunResult run = Run({"-host", Host(), "-user", "demo", "-password", "demo", "-app",
                                "Demo.Report", "-fail", "-out", OutText("r.txt")});
    ASSERT_EQ(run.code, 3) << run.output;
    EXPECT_FALSE(fs::exists(Out("r.txt")));
    const std::string error = ReadFile(Out("r.error"));
    const std::string head = kBom + std::string("Error: Report failed on request\r\n\t>");
    ASSERT_EQ(error.rfind(head, 0), 0u) << error;
    // Every further line is a frame, named below the cache root.
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = error.find("\r\n", at)) != std::string::npos; at += 2) {
        ++lines;
        EXPECT_EQ(error.substr(at, 4), "\r\n\t>");
    }
    EXPECT_GE(lines, 2u);
    EXPECT_NE(error.find("\t>Apps/Demo/Report/index.mjs("), std::string::npos) << error;
    EXPECT_EQ(error.find((dir_ / "home").string()), std::string::npos) << error;
    EXPECT_NE(run.output.find("ERROR: Error: Report failed on request"), std::string::npos)
        << run.output;
    EXPECT_NE(LogFile().find("Apps/Demo/Report/index.mjs("), std::string::npos);
}

TEST_F(ProgramProcessTest, AGuestMayReadTheLauncherButNotRunIt) {
    StartServer();
    LogOperations();
    const TRunResult run = Run({"-host", Host(), "-user", "guest", "-password", "guest", "-app",
                                "Demo.Greeting", "-out", OutText("r.txt")});
    ASSERT_EQ(run.code, 3) << run.output;
    const std::string error = ReadFile(Out("r.error"));
    EXPECT_EQ(error.rfind(kBom + std::string("You do not have '"), 0), 0u) << error;
    EXPECT_NE(error.find("' right granted on App"), std::string::npos) << error;
    EXPECT_NE(run.output.find("ERROR: " + error.substr(3)), std::string::npos) << run.output;
    EXPECT_EQ(LogFile().find("Launcher run"), std::string::npos) << LogFile();
    EXPECT_FALSE(fs::exists(Out("r.txt")));
}

TEST_F(ProgramProcessTest, ASecondRunFetchesNoFileAndWritesTheSameBytes) {
    StartServer();
    const std::vector<std::string> args = {"-host",     Host(),          "-user", "demo",
                                           "-password", "demo",          "-app",  "Demo.Greeting",
                                           "-out",      OutText("r.txt")};
    ASSERT_EQ(Run(args).code, 0);
    const std::string first = ReadFile(Out("r.txt"));
    const Paths firstPaths = RecordedPaths();
    EXPECT_NE(std::count(firstPaths.begin(), firstPaths.end(), "/document/file"), 0);
    const TRunResult second = Run(args);
    ASSERT_EQ(second.code, 0) << second.output;
    EXPECT_EQ(ReadFile(Out("r.txt")), first);
    const Paths all = RecordedPaths();
    ASSERT_GT(all.size(), firstPaths.size());
    const Paths secondPaths(all.begin() + static_cast<std::ptrdiff_t>(firstPaths.size()),
                            all.end());
    EXPECT_EQ(std::count(secondPaths.begin(), secondPaths.end(), "/document/file"), 0);
    ExpectLoginFirstAndLogoutLast(secondPaths);
}

// The first run keeps the compiled code of its prelude and modules in the local cache; the
// second reads it and keeps nothing new.
TEST_F(ProgramProcessTest, ASecondRunReadsTheCompiledCodeTheFirstKept) {
    StartServer();
    const std::vector<std::string> args = {"-host",     Host(),          "-user", "demo",
                                           "-password", "demo",          "-app",  "Demo.Greeting",
                                           "-out",      OutText("r.txt")};
    const auto kept = [this] {
        std::map<std::string, fs::file_time_type> files;
        for (const auto& e : fs::recursive_directory_iterator(dir_ / "home"))
            if (e.is_regular_file() && e.path().parent_path().filename() == "$codecache")
                files[e.path().string()] = e.last_write_time();
        return files;
    };
    ASSERT_EQ(Run(args).code, 0);
    const auto first = kept();
    EXPECT_GE(first.size(), 2u) << "the prelude and the class modules";
    const TRunResult second = Run(args);
    ASSERT_EQ(second.code, 0) << second.output;
    EXPECT_EQ(ReadFile(Out("r.txt")), kGreetingResult);
    EXPECT_EQ(kept(), first) << "nothing compiled anew is kept";
}

TEST_F(ProgramProcessTest, ATerminationWhileTheFilesAreReadEndsTheRun) {
    StartServer({"terminate-after=/document/files"});
    const TRunResult run = Run({"-host", Host(), "-user", "demo", "-password", "demo", "-app",
                                "Demo.Greeting", "-out", OutText("r.txt")});
    ASSERT_EQ(run.code, 3) << run.output;
    const std::string line =
        "Connection terminated by the server: Session terminated by the administrator.";
    EXPECT_EQ(ReadFile(Out("r.error")), kBom + line);
    EXPECT_NE(run.output.find("ERROR: " + line), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(Out("r.txt")));
}

// An application that opens a second session, whose login moves the process-wide cache root,
// still imports applications and modules while it is logged in and after it logged out.
TEST_F(ProgramProcessTest, ImportsGoOnWhileASecondSessionIsLoggedInAndAfterItsLogout) {
    const fs::path data = dir_ / "data";
    fs::copy(QZ_DEMO_DIR, data, fs::copy_options::recursive);
    std::ofstream(data / "apps" / "D0C00000000000000000000000000010" / "files" / "index.mjs",
                  std::ios::trunc)
        << "export class Greeting extends App {\n"
           "  constructor(args) { super(); this.args = args; }\n"
           "  async run() {\n"
           "    const names = async s => Object.keys(await import(s)).sort().join();\n"
           "    let second = new Session(this.args.second, 'sam', 'sam');\n"
           "    const steps = [String(second.isValid), await names('quorvane:Demo.Report')];\n"
           "    second = null;\n"
           "    for (let i = 0; i < 20; i++) {\n"
           "      gc();\n"
           "      await new Promise(resolve => setTimeout(resolve, 10));\n"
           "    }\n"
           "    steps.push(await names('module:demo.module/index.mjs'));\n"
           "    return steps.join(' ');\n"
           "  }\n"
           "}\n";
    StartServer({}, data.string());
    const TRunResult run = Run({"-host", Host(), "-user", "demo", "-password", "demo", "-app",
                                "Demo.Greeting", "-second", Host(), "-out", OutText("r.txt")});
    ASSERT_EQ(run.code, 0) << run.output << ReadFile(Out("r.error"));
    EXPECT_EQ(ReadFile(Out("r.txt")), kBom + std::string("true Report label"));
    // The second session logged in as sam on a connection of its own and logged out before the
    // module was imported.
    const std::vector<TRecorded> requests = Recorded();
    ASSERT_FALSE(requests.empty());
    const int main = requests.front().connection;
    std::size_t secondLogout = requests.size();
    int second = -1;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const TRecorded& r = requests[i];
        if (r.path == "/login" && r.Param("NAME") == "sam") second = r.connection;
        if (r.path == "/logout" && r.connection == second && second != main) secondLogout = i;
    }
    ASSERT_NE(second, -1) << "no second login";
    ASSERT_LT(secondLogout, requests.size()) << "the second session never logged out";
    bool moduleAfterLogout = false;
    for (std::size_t i = secondLogout + 1; i < requests.size(); ++i)
        for (const auto& param : requests[i].params)
            if (requests[i].connection == main &&
                param.second.find("demo.module") != std::string::npos)
                moduleAfterLogout = true;
    EXPECT_TRUE(moduleAfterLogout) << "the module was fetched after the second log-out";
}

TEST_F(ProgramProcessTest, ALauncherWithoutInstanceOrAResultWithoutTextExitsThree) {
    struct Case {
        const char* name;
        const char* id;      // the application whose main file is replaced
        const char* source;  // its new index.mjs
        std::string error;   // the error file's text after the byte-order mark
    };
    const Case cases[] = {
        {"a launcher class that is no application", "00000000000000000000000000100000",
         "export class CommandLauncher {\n  run() { return 1; }\n}\n",
         "The launcher application gave no instance."},
        {"a result JSON cannot write", "D0C00000000000000000000000000010",
         "export class Greeting extends App {\n  constructor(args) { super(); }\n"
         "  run() { return { big: 10n }; }\n}\n",
         "TypeError: Do not know how to serialize a BigInt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path data = dir_ / "data";
        fs::remove_all(data);
        fs::remove_all(dir_ / "home");
        fs::create_directories(dir_ / "home");
        fs::copy(QZ_DEMO_DIR, data, fs::copy_options::recursive);
        std::ofstream(data / "apps" / c.id / "files" / "index.mjs", std::ios::trunc) << c.source;
        StartServer({}, data.string());
        const TRunResult run = Run({"-host", Host(), "-user", "demo", "-password", "demo", "-app",
                                    "Demo.Greeting", "-out", OutText("r.txt")});
        ASSERT_EQ(run.code, 3) << run.output;
        EXPECT_EQ(ReadFile(Out("r.error")), kBom + c.error);
        EXPECT_NE(run.output.find("ERROR: " + c.error), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(Out("r.txt")));
        server_.reset();
    }
}

// The Greeting application replaced by one whose run keeps the program waiting: on a timer
// that would settle it only after a minute, or in a loop that never yields.
using test::kGreetingID;
const std::string kWaitsOnATimer =
    "export class Greeting extends App {\n  constructor(args) { super(); }\n"
    "  run() {\n    Quorvane.logInfo('Waiting for the signal');\n"
    "    return new Promise(done => setTimeout(() => done('too late'), 60000));\n  }\n}\n";
const std::string kNeverYields =
    "export class Greeting extends App {\n  constructor(args) { super(); }\n"
    "  run() {\n    Quorvane.logInfo('Waiting for the signal');\n"
    "    for (let i = 0; ; ++i) {}\n  }\n}\n";

TEST_F(ProgramProcessTest, ASignalDuringTheRunLogsOutAndEndsItAsInterrupted) {
    struct Case {
        const char* name;
        int signal;
        const std::string& source;
        int code;
    };
    const Case cases[] = {
        {"SIGINT while the run waits on a timer", SIGINT, kWaitsOnATimer, 130},
        {"SIGTERM while the run waits on a timer", SIGTERM, kWaitsOnATimer, 143},
        {"SIGINT while a script never yields", SIGINT, kNeverYields, 130},
        // A closed terminal or a dropped ssh session.
        {"SIGHUP while the run waits on a timer", SIGHUP, kWaitsOnATimer, 129},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "requests.jsonl");
        StartServer({}, DataWith(kGreetingID, c.source));
        LogOperations();
        std::unique_ptr<test::TChildProcess> child =
            Start({"-host", Host(), "-user", "demo", "-password", "demo", "-app", "Demo.Greeting",
                   "-out", OutText("r.txt")});
        ASSERT_TRUE(child->WaitForOutput("Waiting for the signal", kRunPatience))
            << child->Output();
        child->Kill(c.signal);
        const std::optional<int> code = child->Wait(kRunPatience);
        ASSERT_EQ(code, c.code) << "ended by signal " << child->EndingSignal() << "\n"
                                << child->Output();
        EXPECT_NE(child->Output().find("ERROR: Interrupted"), std::string::npos) << child->Output();
        EXPECT_NE(LogFile().find("ERROR: Interrupted"), std::string::npos) << LogFile();
        EXPECT_EQ(ReadFile(Out("r.error")), kBom + std::string("Interrupted"));
        EXPECT_FALSE(fs::exists(Out("r.txt")));
        // The server's session ends with the run.
        ExpectLoginFirstAndLogoutLast(RecordedPaths());
        server_.reset();
    }
}

// Whether `signal` waits in the process's shared pending set (what kill sends goes there and
// leaves it once a thread takes it).
bool SignalPending(pid_t pid, int signal) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("ShdPnd:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1u;
    return false;
}

// The program's own process: `child` itself, or the one `timeout` (started as `child`) runs.
pid_t ProgramPid(pid_t child, bool underTimeout) {
    if (!underTimeout) return child;
    const std::string self = std::to_string(child);
    std::ifstream in("/proc/" + self + "/task/" + self + "/children");
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// Whether the main thread of `pid` is blocked in poll, where a run that waits for its script
// sleeps. A signal sent before then may reach a thread the run is only starting (the timer of
// the script's wait), and the thread sanitizer's deferred delivery can lose a signal taken by a
// thread in that state; signalled once the run waits, every build takes it at once.
bool WaitsInPoll(pid_t pid) {
    if (pid <= 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    // A thread on a processor reads as "running", which is no number.
    if (!(in >> number)) return false;
#ifdef SYS_poll
    if (number == SYS_poll) return true;
#endif
    return number == SYS_ppoll;
}

// Waits until `file` exists and holds `text`, within the ceiling of a run (kRunPatience).
bool WaitForFile(const fs::path& file, const std::string& text = "") {
    return test::Eventually(
        [&] { return fs::exists(file) && ReadFile(file).find(text) != std::string::npos; }, 90s);
}

// A signal once the result is written ends what is left of the run (the log-out), but the run
// has succeeded: exit code 0, the result, no error file. The server answers the log-out late, so
// that the signal comes while the program waits for it.
TEST_F(ProgramProcessTest, ASignalDuringTheLogOutOfASucceededRunLeavesItsResult) {
    {
        const int signal = SIGTERM;
        // Long enough that a busy machine still sends the signal within the delay.
        StartServer({"delay=/logout:" + std::to_string(Patience(2s).count())});
        std::unique_ptr<test::TChildProcess> child =
            Start({"-host", Host(), "-user", "demo", "-password", "demo", "-app", "Demo.Greeting",
                   "-out", OutText("r.txt")});
        // The record is written before the request is answered.
        ASSERT_TRUE(WaitForFile(dir_ / "requests.jsonl", "\"\\/logout\"")) << child->Output();
        child->Kill(signal);
        const std::optional<int> code = child->Wait(kRunPatience);
        ASSERT_NO_FATAL_FAILURE(ExpectTheGreetingStands(*child, code));
        ExpectLoginFirstAndLogoutLast(RecordedPaths());
    }
}

// Once the result is written, a further signal after the first ends the run with its own code:
// the log-out, which the server never answers here, is cut short, and the shell sees the success
// the files show, not a process killed by the signal. A deliberate second SIGINT (past the window
// of signals that come together) ends the process at once; a later SIGTERM joins the first,
// whose end the grace bounds. Either way the log says that the log-out was cut short.
TEST_F(ProgramProcessTest, ASecondSignalAfterTheResultIsWrittenEndsTheRunWithZero) {
    const std::pair<int, int> cases[] = {{SIGINT, SIGINT}, {SIGTERM, SIGINT}, {SIGINT, SIGTERM}};
    for (const auto& [first, second] : cases) {
        SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
        fs::remove(dir_ / "requests.jsonl");
        fs::remove(Out("r.txt"));
        fs::remove(dir_ / "bin" / "quorvane.log");
        StartServer({"delay=/logout:600000"});
        std::unique_ptr<test::TChildProcess> child =
            Start({"-host", Host(), "-user", "demo", "-password", "demo", "-app", "Demo.Greeting",
                   "-out", OutText("r.txt")});
        // The log-out is asked for once the result is written; the record is made before the
        // request is answered, which it never is.
        ASSERT_TRUE(WaitForFile(dir_ / "requests.jsonl", "\"\\/logout\"")) << child->Output();
        ASSERT_TRUE(fs::exists(Out("r.txt")));
        const pid_t pid = child->Pid();
        child->Kill(first);
        // The first must have been taken before the second is sent, or the two may be one.
        ASSERT_TRUE(test::Eventually([&] { return !SignalPending(pid, first); }));
        // Past the window: a lower bound, which a busy machine only makes longer.
        std::this_thread::sleep_for(TInterruptWatch::TOptions().together);
        child->Kill(second);
        const std::optional<int> code = child->Wait(kRunPatience);
        ASSERT_NO_FATAL_FAILURE(ExpectTheGreetingStands(*child, code));
        // A deliberate second SIGINT cuts the held log-out short, and the log says so; a second
        // SIGTERM only joins the first, whose end cuts it short the same way.
        EXPECT_NE(LogFile().find("ERROR: The log-out was cut short after "), std::string::npos)
            << LogFile();
        server_.reset();
    }
}

// Signals that come together are one request to stop, however they come: two SIGTERMs a
// moment apart, SIGINT with SIGTERM, or what `timeout` sends when it expires or is itself sent
// SIGTERM (the signal to the program and again to its process group). The run ends as for one
// signal: logged out, "Interrupted" in the log and the error file, 128 + the first signal's
// number. Only a SIGINT that comes once the first signal is under way (the program's window of
// signals that come together has passed) ends the run at once; it still writes the error file,
// and the log-out it cut short was sent. Each run waits in Demo.Wait until it is signalled.
TEST_F(ProgramProcessTest, SignalsThatComeTogetherEndTheRunAsOne) {
    enum class TSend {
        TwoSigterms,
        SigintAndSigterm,
        TimeoutExpires,
        SigtermToTimeout,
        SecondSigint
    };
    struct Case {
        const char* name;
        TSend send;
        // The exit code of the process started (the program, or `timeout` around it), or
        // either of two.
        int code;
        int orCode;
    };
    const Case cases[] = {
        {"two SIGTERMs 1 ms apart", TSend::TwoSigterms, 143, 143},
        // Which of two signals sent at once a thread of the program takes first is the kernel's
        // choice; the code is the one of the signal taken first.
        {"SIGINT and SIGTERM together", TSend::SigintAndSigterm, 130, 143},
        // `timeout` exits with 124 when it expired, whatever the program's code.
        {"timeout expires", TSend::TimeoutExpires, 124, 124},
        // Sent a signal, `timeout` exits with the program's code.
        {"timeout is sent SIGTERM", TSend::SigtermToTimeout, 143, 143},
        {"a deliberate second SIGINT while the first is under way", TSend::SecondSigint, 130, 130},
    };
    // The window within which a later signal comes together with the first (CommandLine.md).
    const std::chrono::milliseconds together = TInterruptWatch::TOptions().together;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "requests.jsonl");
        fs::remove(Out("r.error"));
        const bool underTimeout =
            c.send == TSend::TimeoutExpires || c.send == TSend::SigtermToTimeout;
        // The log-out of the deliberate second SIGINT is held, so that the orderly end of the
        // first is under way, and stays so, when the second comes.
        StartServer(c.send == TSend::SecondSigint ? std::vector<std::string>{"delay=/logout:600000"}
                                                  : std::vector<std::string>{});
        LogOperations();
        // `timeout` makes its own process group of itself and the program, as a supervisor does;
        // it ends the program long after any test.
        std::unique_ptr<test::TChildProcess> child =
            Start({"-host", Host(), "-user", "demo", "-password", "demo", "-app", "Demo.Wait",
                   "-seconds", "600", "-out", OutText("r.txt")},
                  underTimeout ? "exec timeout 3600 \"$@\"" : "");
        ASSERT_TRUE(child->WaitForOutput("Demo.Wait waits 600 s", kRunPatience)) << child->Output();
        const pid_t pid = child->Pid();
        ASSERT_TRUE(test::Eventually([&] { return WaitsInPoll(ProgramPid(pid, underTimeout)); }))
            << child->Output();
        switch (c.send) {
            case TSend::TwoSigterms:
                child->Kill(SIGTERM);
                // Taken by the program, else the two would be one pending signal.
                ASSERT_TRUE(test::Eventually([&] { return !SignalPending(pid, SIGTERM); }));
                child->Kill(SIGTERM);
                break;
            case TSend::SigintAndSigterm:
                child->Kill(SIGINT);
                child->Kill(SIGTERM);
                break;
            case TSend::TimeoutExpires:
                // The expiry of `timeout`'s timer is its SIGALRM: sent now, it expires now.
                child->Kill(SIGALRM);
                break;
            case TSend::SigtermToTimeout:
                child->Kill(SIGTERM);
                break;
            case TSend::SecondSigint:
                child->Kill(SIGINT);
                // The log-out is the first signal acted on: the program took it before this.
                ASSERT_TRUE(WaitForFile(dir_ / "requests.jsonl", "\"\\/logout\""))
                    << child->Output();
                // A lower bound, not a wait for an event: a busy machine only makes it longer.
                std::this_thread::sleep_for(together);
                child->Kill(SIGINT);
                break;
        }
        const std::optional<int> code = child->Wait(kRunPatience);
        // Every row is checked, so that each shows what it lacks.
        EXPECT_TRUE(code == c.code || code == c.orCode)
            << "exit code " << code.value_or(-1) << ", ended by signal " << child->EndingSignal()
            << "\n"
            << child->Output();
        EXPECT_EQ(ReadFile(Out("r.error")), kBom + std::string("Interrupted"));
        EXPECT_FALSE(fs::exists(Out("r.txt")));
        EXPECT_NE(child->Output().find("ERROR: Interrupted"), std::string::npos) << child->Output();
        // The server's session ends with the run: the one log-out comes last.
        ExpectLoginFirstAndLogoutLast(RecordedPaths());
        server_.reset();
    }
}

// A run whose script saves a record that the server holds (it records the request and never
// answers it): the main thread waits in the request and cannot log out.
const std::string kSavesAHeldRecord =
    "export class Greeting extends App {\n  constructor(args) { super(); }\n"
    "  async run() {\n    const { Customer } = await import('class:Customer');\n"
    "    const customer = new Customer();\n    customer.name = 'Held';\n"
    "    customer.save();\n    return 'saved';\n  }\n}\n";

// A forced end, whose main thread is held by a request, still ends the server session: the
// log-out goes on a connection of its own, which first logs in again into the same session (its
// identifier, as a reconnection does), and the run ends as interrupted. The server holds the save
// of a record, so the run never reaches its own log-out. Forced by a deliberate second Ctrl-C
// (a SIGINT past the window of signals that come together), or by the grace that passes after
// one SIGTERM.
TEST_F(ProgramProcessTest, AForcedEndLogsOutOnAConnectionOfItsOwn) {
    struct Case {
        const char* name;
        int first;
        bool secondSigint;
        int code;
    };
    const Case cases[] = {
        {"a deliberate second Ctrl-C while the server holds a save", SIGINT, true, 130},
        {"the grace of a SIGTERM passes while the server holds a save", SIGTERM, false, 143},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "requests.jsonl");
        fs::remove(Out("r.error"));
        StartServer({"delay=/record/add:600000"}, DataWith(kGreetingID, kSavesAHeldRecord));
        std::unique_ptr<test::TChildProcess> child =
            Start({"-host", Host(), "-user", "demo", "-password", "demo", "-app", "Demo.Greeting",
                   "-out", OutText("r.txt")});
        // The record is written before the request is held.
        ASSERT_TRUE(WaitForFile(dir_ / "requests.jsonl", "\"\\/record\\/add\"")) << child->Output();
        const pid_t pid = child->Pid();
        child->Kill(c.first);
        if (c.secondSigint) {
            ASSERT_TRUE(test::Eventually([&] { return !SignalPending(pid, c.first); }));
            // Past the window: a lower bound, which a busy machine only makes longer.
            std::this_thread::sleep_for(TInterruptWatch::TOptions().together);
            child->Kill(SIGINT);
        }
        const std::optional<int> code = child->Wait(kRunPatience);
        EXPECT_EQ(code, c.code) << "ended by signal " << child->EndingSignal() << "\n"
                                << child->Output();
        EXPECT_EQ(ReadFile(Out("r.error")), kBom + std::string("Interrupted"));
        EXPECT_FALSE(fs::exists(Out("r.txt")));
        EXPECT_NE(child->Output().find("ERROR: Interrupted"), std::string::npos) << child->Output();
        // The server saw the session end: one log-out, last, on a connection other than the
        // held one, after a login into the same session.
        const std::vector<TRecorded> recorded = Recorded();
        std::vector<std::string> paths;
        for (const TRecorded& r : recorded) paths.push_back(r.path);
        ExpectLoginFirstAndLogoutLast(paths);
        ASSERT_GE(recorded.size(), 3u);
        const TRecorded& logout = recorded.back();
        EXPECT_NE(logout.connection, recorded.front().connection);
        const TRecorded& again = recorded[recorded.size() - 2];
        EXPECT_EQ(again.path, "/login");
        EXPECT_EQ(again.connection, logout.connection);
        EXPECT_EQ(again.Param("loginReason"), "1");
        EXPECT_NE(again.Param("sid"), "(absent)");
        EXPECT_EQ(again.Param("NAME"), "demo");
        server_.reset();
    }
}

// Standard output (and error) on a pipe whose reader is gone (`quorvane ... 2>&1 | head -c 0`):
// a write there fails instead of ending the process, the echo stops on that stream, and the run
// goes on to its result and its log-out; the log file keeps every line. The first connection to
// the server writes its note to standard error, and operations are logged, so both streams are
// written to.
TEST_F(ProgramProcessTest, AClosedOutputNeverEndsTheRun) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 to make the pipe";
    struct Case {
        const char* name;
        bool errorToo;
    };
    const Case cases[] = {
        {"standard output and error to a pipe nobody reads", true},
        {"standard output to a pipe nobody reads", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "requests.jsonl");
        fs::remove(Out("r.txt"));
        fs::remove(dir_ / "bin" / "quorvane.log");
        // A new home: the server is met for the first time.
        fs::remove_all(dir_ / "home");
        fs::create_directories(dir_ / "home");
        StartServer();
        LogOperations();
        // The pipe's reader is gone before the program starts; SIGPIPE at its default action,
        // as a shell leaves it.
        const std::string plumbing = std::string(
                                         "import os, signal, sys\n"
                                         "signal.signal(signal.SIGPIPE, signal.SIG_DFL)\n"
                                         "r, w = os.pipe()\n"
                                         "os.close(r)\n"
                                         "os.dup2(w, 1)\n") +
                                     (c.errorToo ? "os.dup2(w, 2)\n" : "") +
                                     "os.execv(sys.argv[1], sys.argv[1:])\n";
        std::unique_ptr<test::TChildProcess> child =
            Start({"-host", Host(), "-user", "demo", "-password", "demo", "-app", "Demo.Greeting",
                   "-out", OutText("r.txt")},
                  "exec python3 -c '" + plumbing + "' \"$@\"");
        const std::optional<int> code = child->Wait(kRunPatience);
        ASSERT_EQ(code, 0) << "ended by signal " << child->EndingSignal() << "\n"
                           << child->Output();
        EXPECT_EQ(ReadFile(Out("r.txt")), kGreetingResult);
        EXPECT_FALSE(fs::exists(Out("r.error")));
        ExpectLoginFirstAndLogoutLast(RecordedPaths());
        // Every line of the run is in the file, though none reached standard output.
        EXPECT_NE(LogFile().find("for the first time"), std::string::npos) << LogFile();
        EXPECT_NE(LogFile().find("Launcher run"), std::string::npos) << LogFile();
        EXPECT_EQ(child->Output().find("Launcher run"), std::string::npos) << child->Output();
        if (!c.errorToo) {
            // Standard error still works: the note of the first connection is there.
            EXPECT_NE(child->Output().find("for the first time"), std::string::npos)
                << child->Output();
        }
        server_.reset();
    }
}

// A second SIGTERM a few milliseconds after the first (a supervisor that signals the process
// and its group) may come while the process ends, after the run has written its files and
// logged out; the exit code is still the one of the first: 143, never a process killed by the
// signal. The second comes 0 to 30 ms after the first, every 2 ms, one run each.
TEST_F(ProgramProcessTest, ASecondSigtermAsTheRunEndsKeepsItsExitCode) {
    StartServer();
    LogOperations();
    for (int apart = 0; apart <= 30; apart += 2) {
        SCOPED_TRACE("the second " + std::to_string(apart) + " ms after the first");
        fs::remove(Out("r.error"));
        std::unique_ptr<test::TChildProcess> child =
            Start({"-host", Host(), "-user", "demo", "-password", "demo", "-app", "Demo.Wait",
                   "-seconds", "600", "-out", OutText("r.txt")});
        ASSERT_TRUE(child->WaitForOutput("Demo.Wait waits 600 s", kRunPatience)) << child->Output();
        const pid_t pid = child->Pid();
        ASSERT_TRUE(test::Eventually([&] { return WaitsInPoll(pid); })) << child->Output();
        child->Kill(SIGTERM);
        if (apart > 0) {
            // Taken by the program, else the two would be one pending signal.
            ASSERT_TRUE(test::Eventually([&] { return !SignalPending(pid, SIGTERM); }));
            // The spacing under test, not a wait for an event.
            std::this_thread::sleep_for(std::chrono::milliseconds(apart));
        }
        child->Kill(SIGTERM);
        const std::optional<int> code = child->Wait(kRunPatience);
        ASSERT_EQ(code, 143) << "ended by signal " << child->EndingSignal() << "\n"
                             << child->Output();
        EXPECT_EQ(ReadFile(Out("r.error")), kBom + std::string("Interrupted"));
    }
}

// The same for a log-out that the server answers as terminated: logged, but the run stands.
TEST_F(ProgramProcessTest, ATerminationMetByTheLogOutOfASucceededRunLeavesItsResult) {
    StartServer({"terminate-error=/logout"});
    const TRunResult run = Run({"-host", Host(), "-user", "demo", "-password", "demo", "-app",
                                "Demo.Greeting", "-out", OutText("r.txt")});
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(ReadFile(Out("r.txt")), kGreetingResult);
    EXPECT_FALSE(fs::exists(Out("r.error")));
    EXPECT_NE(run.output.find("ERROR: Connection terminated by the server"), std::string::npos)
        << run.output;
}

// A shell starts the background jobs of a script with SIGINT ignored, so that a Ctrl-C meant
// for the script does not end them; the program keeps that. Here SIGINT comes first and is
// passed over, and SIGTERM, which is not ignored, ends the run.
TEST_F(ProgramProcessTest, AnIgnoredSignalStaysIgnored) {
    StartServer({}, DataWith(kGreetingID, kWaitsOnATimer));
    LogOperations();
    std::unique_ptr<test::TChildProcess> child =
        Start({"-host", Host(), "-user", "demo", "-password", "demo", "-app", "Demo.Greeting",
               "-out", OutText("r.txt")},
              "trap '' INT; exec \"$@\"");
    ASSERT_TRUE(child->WaitForOutput("Waiting for the signal", kRunPatience)) << child->Output();
    child->Kill(SIGINT);
    child->Kill(SIGTERM);
    const std::optional<int> code = child->Wait(kRunPatience);
    ASSERT_EQ(code, 143) << "ended by signal " << child->EndingSignal() << "\n" << child->Output();
    EXPECT_EQ(ReadFile(Out("r.error")), kBom + std::string("Interrupted"));
    ExpectLoginFirstAndLogoutLast(RecordedPaths());
}

// Whatever is at the -out path, or at its error file's path, that is not a regular file (a
// folder, empty or not, a pipe), and a path that names a folder by its form, is refused before
// anything is deleted or written and before any connection.
TEST_F(ProgramProcessTest, AnOutPathThatIsNoFileIsRefusedBeforeAnyConnection) {
    fs::create_directories(Out("empty"));
    fs::create_directories(Out("full"));
    std::ofstream(Out("full") / "kept.txt") << "kept";
    fs::create_directories(Out("r.error"));
    ASSERT_EQ(::mkfifo(Out("pipe").c_str(), 0600), 0);
    struct Case {
        std::string out;
        std::string line;
    };
    const Case cases[] = {
        {OutText("empty"),
         "The result cannot be written to \"" + OutText("empty") + "\": it is a folder."},
        {OutText("full"),
         "The result cannot be written to \"" + OutText("full") + "\": it is a folder."},
        {OutText("full") + "/",
         "'out: " + OutText("full") + "/' parameter must name a file, not a folder."},
        {OutText("missing") + "/",
         "'out: " + OutText("missing") + "/' parameter must name a file, not a folder."},
        {OutText("full") + "/..",
         "'out: " + OutText("full") + "/..' parameter must name a file, not a folder."},
        {OutText("r.txt"),
         "The error file cannot be written to \"" + OutText("r.error") + "\": it is a folder."},
        {OutText("pipe"),
         "The result cannot be written to \"" + OutText("pipe") + "\": it is not a regular file."},
    };
    StartServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        const TRunResult run =
            Run({"-host", Host(), "-user", "demo", "-password", "demo", "-out", c.out});
        EXPECT_EQ(run.code, 1) << run.output;
        EXPECT_NE(run.output.find("ERROR: " + c.line), std::string::npos) << run.output;
        EXPECT_NE(LogFile().find("ERROR: " + c.line), std::string::npos) << LogFile();
    }
    EXPECT_TRUE(RecordedPaths().empty());
    // Nothing deleted, nothing written: no result, no error file, no hidden ".error".
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "out"))
        left.push_back(fs::relative(entry.path(), dir_ / "out").string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (std::vector<std::string>{"empty", "full", "full/kept.txt", "pipe", "r.error"}));
}

TEST_F(ProgramProcessTest, AnOutFolderThatCannotBeWrittenStopsBeforeAnyConnection) {
    std::ofstream(Out("plain-file")) << "not a folder";
    fs::create_directories(Out("read-only"));
    fs::permissions(Out("read-only"), fs::perms::owner_read | fs::perms::owner_exec);
    struct Case {
        std::string folder;
        std::string reason;
    };
    std::vector<Case> cases = {
        {OutText("missing"), "No such file or directory"},
        {OutText("plain-file"), "Not a directory"},
    };
    // The superuser writes into any folder.
    if (::geteuid() != 0) cases.push_back({OutText("read-only"), "Permission denied"});
    StartServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const TRunResult run = Run(
            {"-host", Host(), "-user", "demo", "-password", "demo", "-out", c.folder + "/r.txt"});
        EXPECT_EQ(run.code, 1) << run.output;
        const std::string line = "ERROR: Cannot write the result into the folder \"" + c.folder +
                                 "\": " + c.reason + ". The error file cannot be written either.";
        EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
        EXPECT_NE(LogFile().find(line), std::string::npos) << LogFile();
    }
    EXPECT_TRUE(RecordedPaths().empty());
    fs::permissions(Out("read-only"), fs::perms::owner_all);
    // Nothing is left behind: neither a result, nor an error file, nor the probe.
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "out"))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"plain-file", "read-only"}));
}

// A result path ending in ".error" names its own error file: a failed run would write its
// error into the file named as the result. It is refused before anything is deleted or sent.
TEST_F(ProgramProcessTest, AnOutPathNamedLikeItsErrorFileIsRefusedBeforeAnyConnection) {
    std::ofstream(Out("r.error")) << "earlier";
    StartServer();
    for (const std::string& out : {OutText("r.error"), OutText("new.error")}) {
        SCOPED_TRACE(out);
        const TRunResult run =
            Run({"-host", Host(), "-user", "demo", "-password", "demo", "-out", out});
        EXPECT_EQ(run.code, 1) << run.output;
        const std::string line =
            "ERROR: 'out: " + out +
            "' parameter must not end in \".error\", the extension of the error file.";
        EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
    }
    EXPECT_TRUE(RecordedPaths().empty());
    EXPECT_EQ(ReadFile(Out("r.error")), "earlier");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_ / "out"))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"r.error"});
}

// Every name the folder takes is taken, up to the longest (NAME_MAX); the folder's check and
// the writing of the result make their hidden files no longer than the name. A name the folder
// refuses is refused before any connection, and the message names the file whose name it is:
// the result's, or the error file's, whose extension ".error" may be the longer.
TEST_F(ProgramProcessTest, ALongResultNameIsTakenUpToTheFoldersLimit) {
    const long limit = ::pathconf(Out("").c_str(), _PC_NAME_MAX);
    ASSERT_GT(limit, 20);
    const auto name = [](std::size_t size, const std::string& extension) {
        return std::string(size - extension.size(), 'n') + extension;
    };
    const std::size_t max = static_cast<std::size_t>(limit);
    struct Case {
        std::string name;
        int code;
        std::string line;  // "{result}" and "{error}" are filled in; empty for a run that works
    };
    const Case cases[] = {
        {name(245, ".json"), 0, ""},
        {name(max, ".result"), 0, ""},
        {name(max + 1, ".result"), 1,
         "The result cannot be written to \"{result}\": File name too long."},
        // Its error file's name is two characters longer than the folder takes.
        {name(max, ".txt"), 1,
         "The error file cannot be written to \"{error}\": File name too long."},
        {name(max, ""), 1, "The error file cannot be written to \"{error}\": File name too long."},
    };
    StartServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.name.size()) + " characters: " + c.name.substr(240));
        fs::remove(dir_ / "requests.jsonl");
        const std::string out = OutText(c.name);
        const TRunResult run = Run({"-host", Host(), "-user", "demo", "-password", "demo", "-app",
                                    "Demo.Greeting", "-out", out});
        EXPECT_EQ(run.code, c.code) << run.output;
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir_ / "out"))
            left.push_back(entry.path().filename().string());
        if (c.code == 0) {
            EXPECT_EQ(ReadFile(out), kGreetingResult);
            EXPECT_EQ(left, std::vector<std::string>{c.name}) << "no hidden file is left";
            fs::remove(out);
            continue;
        }
        std::string line = "ERROR: " + c.line;
        if (const auto at = line.find("{result}"); at != std::string::npos)
            line.replace(at, 8, out);
        if (const auto at = line.find("{error}"); at != std::string::npos)
            line.replace(at, 7, fs::path(out).replace_extension(".error").string());
        EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
        EXPECT_TRUE(left.empty());
        EXPECT_TRUE(RecordedPaths().empty());
    }
}

// An earlier file of the -out path that cannot be deleted (another user's, in a shared sticky
// folder) stops the run before any connection and writes nothing: an error file beside another
// run's result would leave both kinds of file. The program runs as "nobody", for whom the
// superuser's files there are not to be deleted; only the superuser can set that up.
TEST_F(ProgramProcessTest, AnEarlierFileThatCannotBeDeletedStopsTheRunBeforeAnyConnection) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs a file of another user in a sticky folder, which only the "
                        "superuser can make; the superuser itself may delete any file";
    const char* setpriv = "/usr/bin/setpriv";
    if (::access(setpriv, X_OK) != 0) GTEST_SKIP() << "no " << setpriv << " to run as nobody";
    constexpr uid_t kNobody = 65534;
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const fs::path home = dir_ / "nobody-home";
    const fs::path shared = dir_ / "shared";
    fs::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    struct Case {
        const char* earlier;  // the superuser's file in the shared folder
        std::string line;
    };
    const std::string result = (shared / "r.txt").string();
    const std::string error = (shared / "r.error").string();
    const Case cases[] = {
        {"r.txt", "Cannot delete the earlier result \"" + result + "\". Operation not permitted"},
        {"r.error",
         "Cannot delete the earlier error file \"" + error + "\". Operation not permitted"},
    };
    StartServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.earlier);
        std::ofstream(shared / c.earlier) << "earlier";
        std::vector<std::string> argv = {
            setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", Program().string(),
            "-host", Host(),          "-user",         "demo",           "-password",
            "demo",  "-out",          result};
        test::TChildProcess child(argv,
                                  {"HOME=" + home.string(), "XDG_DATA_HOME=", "XDG_CONFIG_HOME=",
                                   "XDG_DOCUMENTS_DIR=", "TMPDIR=" + home.string()});
        child.CloseInput();
        EXPECT_EQ(child.Wait(30000ms), 1) << child.Output();
        EXPECT_NE(child.Output().find("ERROR: " + c.line), std::string::npos) << child.Output();
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(shared))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{c.earlier}) << "nothing written beside it";
        EXPECT_EQ(ReadFile(shared / c.earlier), "earlier");
        fs::remove(shared / c.earlier);
    }
    EXPECT_TRUE(RecordedPaths().empty());
}

// A port that is not a number is taken as 8090, as it always has been, but said on standard
// error. The login token that is no token stops each run right after the host is read, before
// any connection.
TEST_F(ProgramProcessTest, APortThatIsNoNumberIsWarnedOf) {
    struct Case {
        std::string host;
        bool warned;
    };
    const Case cases[] = {
        {"127.0.0.1:abc", true},   {"127.0.0.1:", true}, {"127.0.0.1:12x", true},
        {"127.0.0.1:9000", false}, {"127.0.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const TRunResult run =
            Run({"-host", c.host, "-logintoken", "bm90IGEgdG9rZW4=", "-user", "demo"});
        EXPECT_EQ(run.code, 1) << run.output;
        const std::string warning =
            "Warning: the port of 'host: " + c.host + "' is not a number; port 8090 is used.\n";
        EXPECT_EQ(run.output.find(warning) != std::string::npos, c.warned) << run.output;
        EXPECT_EQ(run.output.find("Warning: the port") != std::string::npos, c.warned);
    }
}

// The README's road for a debugger: the demo application that waits runs with -debug, the
// target is listed at /json/list while it runs, and a DevTools client evaluates in the run's
// context over the listed websocket.
TEST_F(ProgramProcessTest, TheReadmesDebuggerRoadCanBeWalked) {
    StartServer();
    LogOperations();
    std::unique_ptr<test::TChildProcess> child =
        Start({"-host", Host(), "-user", "demo", "-password", "demo", "-app", "Demo.Wait",
               "-seconds", "600", "-debug", "-out", OutText("r.txt")});
    // The endpoint listens from the context's creation, before the launcher runs.
    ASSERT_TRUE(child->WaitForOutput("Demo.Wait waits 600 s", 60000ms)) << child->Output();

    // curl -s http://127.0.0.1:9222/json/list
    std::string list;
    {
        test::TEndpointClient http(9222);
        http.Send("GET /json/list HTTP/1.1\r\nHost: 127.0.0.1:9222\r\nUser-Agent: curl\r\n\r\n");
        const std::string head = http.ReadUntil("\r\n\r\n", 30000);
        ASSERT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << head;
        const auto at = head.find("Content-Length: ");
        ASSERT_NE(at, std::string::npos) << head;
        list = http.Read(std::stoul(head.substr(at + 16)), 30000);
    }
    std::unique_ptr<TJSONValue> targets = ParseJSON(list);
    ASSERT_TRUE(targets && targets->IsArray() && targets->Count() == 1) << list;
    const std::string url =
        StringToUtf8(targets->Element(0)->Find(u"webSocketDebuggerUrl")->StringValue());
    const std::string prefix = "ws://127.0.0.1:9222/";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    EXPECT_NE(StringToUtf8(targets->Element(0)->Find(u"devtoolsFrontendUrl")->StringValue())
                  .find("ws=127.0.0.1:9222/"),
              std::string::npos)
        << list;

    // Runtime.evaluate over the target's websocket, in the run's context.
    test::TEndpointClient ws(9222);
    ws.Send("GET /" + url.substr(prefix.size()) +
            " HTTP/1.1\r\nHost: 127.0.0.1:9222\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    ASSERT_EQ(ws.ReadUntil("\r\n\r\n", 30000).rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
    ws.SendText(R"({"id":1,"method":"Runtime.evaluate","params":{"expression":)"
                R"("String(1 + 2) + ' ' + typeof App + ' ' + typeof Quorvane"}})");
    std::string frame;
    ASSERT_TRUE(ws.ReadFrameContaining("\"id\":1,", frame, 60000)) << child->Output();
    std::unique_ptr<TJSONValue> answer = ParseJSON(frame);
    const TJSONValue* value = answer ? answer->Find(u"result") : nullptr;
    value = value ? value->Find(u"result") : nullptr;
    ASSERT_TRUE(value) << frame;
    EXPECT_EQ(value->Find(u"value")->StringValue(), u"3 function function") << frame;
    ws.Close();

    // The run still waits; a signal ends it as any run.
    child->Kill(SIGTERM);
    EXPECT_EQ(child->Wait(60000ms), 143) << child->Output();
    EXPECT_EQ(ReadFile(Out("r.error")), kBom + std::string("Interrupted"));
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Runs of one user at once on one cache: each fetches the application's files into the cache
// and writes the class module it imports while the others load the same files. Every round
// begins with an empty cache, so that all of its runs fetch and write together; none may fail.
// Its time (forty program runs, about ten seconds alone) is what it tests: a lost race shows in
// some rounds only, so fewer rounds would let a broken cache pass.
TEST_F(ProgramProcessTest, RunsThatShareACacheAllSucceed) {
    StartServer();
    constexpr int kRuns = 4;
    constexpr int kRounds = 10;
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string home = (dir_ / ("shared-" + std::to_string(round))).string();
        fs::create_directories(home);
        std::vector<std::unique_ptr<test::TChildProcess>> runs;
        for (int i = 0; i < kRuns; ++i) {
            const std::string out =
                OutText(std::to_string(round) + "-" + std::to_string(i) + ".txt");
            runs.push_back(std::make_unique<test::TChildProcess>(
                std::vector<std::string>{Program().string(), "-host", Host(), "-user", "demo",
                                         "-password", "demo", "-app", "Demo.Ledger", "-out", out},
                std::vector<std::string>{"HOME=" + home, "XDG_DATA_HOME=", "XDG_CONFIG_HOME=",
                                         "XDG_DOCUMENTS_DIR=", "TMPDIR=" + home}));
            runs.back()->CloseInput();
        }
        for (int i = 0; i < kRuns; ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", run " + std::to_string(i));
            const std::optional<int> code = runs[i]->Wait(kRunPatience);
            const fs::path out = Out(std::to_string(round) + "-" + std::to_string(i) + ".txt");
            const std::string result = ReadFile(out);
            const bool ok = code == 0 && result.find("\"total\":6") != std::string::npos;
            if (!ok) ++failed;
            EXPECT_TRUE(ok) << result << ReadFile(fs::path(out).replace_extension(".error"))
                            << runs[i]->Output();
        }
    }
    EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace qz
