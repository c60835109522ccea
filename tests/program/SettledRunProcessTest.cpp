// A run ends settled: the built `quorvane` against the built `quorvane-test-server`, with the
// Demo.Greeting application replaced by a run() that starts asynchronous work (saves, file and
// archive members, selects) without awaiting it and then returns or throws. Each row checks the
// exit code, the result or error file, what the server received before the log-out (and so
// holds), what the files hold and that nothing is left beside them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Serialization/JSONValue.h"
#include "tests/program/ProgramRunFolder.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Patience.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Patience;
using test::ReadFile;

using test::kBom;
using test::kGreetingID;
constexpr char kAcme[] = "CC000000000000000000000000000001";
constexpr char kLauncherID[] = "00000000000000000000000000100000";
// A run ends in seconds; the ceiling only meets a run that hangs. The row of 30,000 saves
// sends one request per save until lined-up saves with nothing to send skip theirs.
const std::chrono::milliseconds kRunPatience = Patience(300s);

// One request as the server recorded it: its path and every parameter's value as text.
struct TRequest {
    std::string path;
    std::string values;
};

// What a row's check sees after the run.
struct TView {
    std::vector<TRequest> requests;  // up to the log-out, which must be the last
    fs::path work;
    fs::path away;       // $AWAY
    std::string output;  // the program's standard output: its log's echo
    // The requests of `path` before the log-out.
    std::vector<const TRequest*> Of(const std::string& path) const {
        std::vector<const TRequest*> found;
        for (const TRequest& r : requests)
            if (r.path == path) found.push_back(&r);
        return found;
    }
};

// The names in `folder` (recursively, relative), sorted: hidden leftovers show up here.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(e.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// The last of the record's edits before the log-out that sends its city sends `city`: the
// server holds it (an edit sends only the fields changed since the save before it).
void ExpectAcmeHolds(const TView& v, const std::string& city) {
    const TRequest* last = nullptr;
    for (const TRequest* edit : v.Of("/record/edit"))
        if (edit->values.find(kAcme) != std::string::npos &&
            edit->values.find("{\"name\":\"CITY\"") != std::string::npos)
            last = edit;
    ASSERT_NE(last, nullptr) << "no edit sent the city";
    EXPECT_NE(last->values.find("{\"name\":\"CITY\",\"value\":\"" + city + "\"}"),
              std::string::npos)
        << last->values;
}

// A shell function's worth of text that writes the file named after it to its standard output,
// pausing for a second after the first 4 MiB, as a writer that is still at work.
constexpr char kPausingWriter[] =
    "pausing() { head -c 4194304 \"$1\"; sleep 1; tail -c +4194305 \"$1\"; }; pausing";

struct TRow {
    const char* name;
    std::string body;  // run()'s body; $WORK is the work folder
    std::vector<std::string> faults;
    int code;
    // The error file's text begins so (the result file must then be missing); empty: the
    // result file holds "done" and there is no error file.
    std::string error;
    std::function<void(const TView&)> check;
    // The run's ceiling: a row whose run must end of itself, however much work or how many
    // timers it left, ends well within a smaller one than the default.
    std::chrono::milliseconds patience = kRunPatience;
};

// Script endings shared by the rows: the run's result after the events had their time, and a
// listener of the script's own that counts what it took, the run done when it took the handler's
// failure once.
// A row whose failure must end the run waits for it far beyond any busy machine's delay: the run
// ends at the failure, never by this timer. A row whose listener must take the failure ends when
// the listener has taken it once, then checks a few turns later that it took no other: each waits
// for the event it means, not for a span a busy machine overruns.
const std::string kDoneLater = "return new Promise((r) => setTimeout(() => r('done'), 300));";
const std::string kFailsBeforeTheEnd =
    "return new Promise((r) => setTimeout(() => r('done'), 120000));";
const std::string kOwnRejectionListener =
    "let seen = 0, taken;\nconst takenOnce = new Promise((r) => { taken = r; });\n"
    "process.on('unhandledRejection', (reason) => { if (reason.message !== "
    "'rejected by the handler') throw new Error('another reason: ' + reason); if (++seen === 1) "
    "taken(); });\n";
const std::string kOwnExceptionListener =
    "let seen = 0, taken;\nconst takenOnce = new Promise((r) => { taken = r; });\n"
    "process.on('uncaughtException', (error) => { if (error.message !== "
    "'thrown by the handler') throw new Error('another error: ' + error); if (++seen === 1) "
    "taken(); });\n";
const std::string kDoneWhenSeen =
    "return takenOnce.then(() => new Promise((r) => setTimeout(() => r(seen === 1 ? 'done' : "
    "'seen ' + seen), 50)));";

// A run() that fails after its body, and the error file's text it leaves.
const std::string kThrow = "throw new Error('The run failed on purpose');";
const std::string kThrown = "Error: The run failed on purpose";

// Work the run started and left running: the body that starts it, before run()'s end, and what
// must hold after.
struct TLeftRow {
    const char* name;
    std::string body;
    std::function<void(const TView&)> check;
};

class SettledRunProcessTest : public ::testing::Test {
  protected:
    // The launcher the program runs and closes itself; when set, its run() has this body in
    // place of the demo's, which runs Demo.Greeting.
    std::string launcherRun_;
    void SetUp() override {
        dir_ = test::MakeProgramRunFolder("settled");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        server_.reset();
        fs::remove_all(away_);
        if (!HasFailure()) fs::remove_all(dir_);
    }

    // A fresh home, output and work folder, and a copy of the demo data whose Demo.Greeting
    // runs `body` (in which $WORK stands for the work folder).
    std::string Prepare(std::string body) {
        for (const char* sub : {"home", "out", "work", "data"}) {
            fs::remove_all(dir_ / sub);
            fs::create_directories(dir_ / sub);
        }
        fs::remove(dir_ / "requests.jsonl");
        for (std::size_t at; (at = body.find("$WORK")) != std::string::npos;)
            body.replace(at, 5, Work().string());
        fs::remove_all(away_);
        away_ = AwayFolder();
        for (std::size_t at; (at = body.find("$AWAY")) != std::string::npos;)
            body.replace(at, 5, away_.string());
        const fs::path data = dir_ / "data";
        fs::copy(QZ_DEMO_DIR, data, fs::copy_options::recursive);
        std::ofstream(data / "apps" / kGreetingID / "files" / "index.mjs", std::ios::trunc)
            << "import { Customer } from \"class:Customer\";\n"
               "export class Greeting extends App {\n"
               "  constructor(args) { super(); }\n"
               "  run() {\n"
            << body << "\n  }\n}\n";
        if (!launcherRun_.empty()) {
            std::string launcher = launcherRun_;
            for (std::size_t at; (at = launcher.find("$WORK")) != std::string::npos;)
                launcher.replace(at, 5, Work().string());
            std::ofstream(data / "apps" / kLauncherID / "files" / "index.mjs", std::ios::trunc)
                << "export class CommandLauncher extends App {\n"
                   "  constructor(args) { super(); }\n"
                   "  run() {\n"
                << launcher << "\n  }\n}\n";
        }
        return data.string();
    }

    // False, with a failure, when the server did not start.
    bool StartServer(const std::string& data, const std::vector<std::string>& faults) {
        server_ =
            std::make_unique<test::TChildProcess>(test::TestServerCommand(dir_, data, faults));
        const bool started = server_->WaitForOutput("\n", Patience(60s));
        EXPECT_TRUE(started) << server_->Output();
        if (started) port_ = std::stoi(server_->Output());
        return started;
    }

    // Runs Demo.Greeting with -out; the exit code (none: it did not end in time) and output.
    // Starts Demo.Greeting with -out, its standard input closed.
    // `environment` comes on top of the run's own.
    std::unique_ptr<test::TChildProcess> StartGreeting(
        const std::vector<std::string>& environment = {}) {
        const std::string home = (dir_ / "home").string();
        std::vector<std::string> variables = {"HOME=" + home, "XDG_DATA_HOME=", "XDG_CONFIG_HOME=",
                                              "XDG_DOCUMENTS_DIR=", "TMPDIR=" + home};
        variables.insert(variables.end(), environment.begin(), environment.end());
        std::vector<std::string> argv =
            test::GreetingCommand((dir_ / "bin" / "quorvane").string(),
                                  "127.0.0.1:" + std::to_string(port_), Out("r.txt").string());
        // Standard input from a pipe filled from the row's file as a shell pipes it, its writer
        // pausing for a second after the first 4 MiB.
        if (!stdinFile_.empty())
            argv.insert(argv.begin(),
                        {"/bin/sh", "-c", std::string(kPausingWriter) + " \"$0\" | exec \"$@\"",
                         stdinFile_.string()});
        auto child = std::make_unique<test::TChildProcess>(argv, variables);
        child->CloseInput();
        return child;
    }

    std::optional<int> RunGreeting(std::string& output,
                                   std::chrono::milliseconds patience = kRunPatience) {
        std::unique_ptr<test::TChildProcess> started = StartGreeting();
        test::TChildProcess& child = *started;
        const std::optional<int> code = child.Wait(patience);
        output = child.Output();
        if (!code && child.EndingSignal() != 0) {
            output += "\n(ended by signal " + std::to_string(child.EndingSignal()) + ")";
        } else if (!code) {
            output += "\n(killed at the limit)";
            child.Kill(SIGKILL);
        }
        return code;
    }

    std::vector<TRequest> Requests() const {
        std::vector<TRequest> requests;
        std::ifstream in(dir_ / "requests.jsonl");
        std::string line;
        while (std::getline(in, line)) {
            std::unique_ptr<TJSONValue> json = ParseJSON(line);
            TRequest r;
            r.path = StringToUtf8(json->Find(u"path")->StringValue());
            const TJSONValue* params = json->Find(u"params");
            for (std::int32_t i = 0; i < params->Count(); ++i)
                r.values += StringToUtf8(params->MemberValue(i)->Text()) + "\n";
            requests.push_back(std::move(r));
        }
        return requests;
    }

    // Runs ARow's body twice, run() returning after it, then throwing after it: what it left
    // running finishes whole either way.
    void RunReturningAndThrowing(const TLeftRow& ARow) {
        for (const bool throws : {false, true}) {
            SCOPED_TRACE(std::string(ARow.name) +
                         (throws ? ", then run() throws" : ", then run() returns"));
            RunRow(TRow{ARow.name,
                        ARow.body + "\n" + (throws ? kThrow : "return 'done';"),
                        {},
                        throws ? 3 : 0,
                        throws ? kThrown : "",
                        ARow.check});
        }
    }

    // Runs one row: the exit code, the result or error file, the log-out as the last request,
    // then the row's own check.
    void RunRow(const TRow& row) {
        if (!StartServer(Prepare(row.body), row.faults)) return;
        std::string output;
        const std::optional<int> code = RunGreeting(output, row.patience);
        server_.reset();
        ASSERT_EQ(code, row.code) << output;
        if (row.error.empty()) {
            EXPECT_EQ(ReadFile(Out("r.txt")), kBom + std::string("done")) << output;
            EXPECT_FALSE(fs::exists(Out("r.error"))) << ReadFile(Out("r.error"));
        } else {
            EXPECT_EQ(ReadFile(Out("r.error")).rfind(kBom + row.error, 0), 0u)
                << ReadFile(Out("r.error"));
            // An error made outside any script (a refusal of the server) names no place of its
            // own, rather than a script called "undefined" at line 0.
            EXPECT_EQ(ReadFile(Out("r.error")).find("undefined(0:0)"), std::string::npos)
                << ReadFile(Out("r.error"));
            EXPECT_FALSE(fs::exists(Out("r.txt")));
        }
        TView view;
        view.requests = Requests();
        view.work = Work();
        view.away = away_;
        view.output = output;
        ASSERT_FALSE(view.requests.empty());
        EXPECT_EQ(view.requests.back().path, "/logout") << "work went on after the log-out";
        // A run that ends normally leaves no record of a file it made (TemporaryFiles.md).
        for (const auto& e : fs::recursive_directory_iterator(dir_ / "home"))
            EXPECT_NE(e.path().extension(), ".made") << e.path();
        ExpectTemporaryFolderEmpty();
        if (row.check) row.check(view);
    }

    // A run that ended normally leaves nothing in the temporary folder ($TMPDIR/quorvane), not
    // even its run file or the folders of run and record files.
    void ExpectTemporaryFolderEmpty() const {
        const fs::path temporary = dir_ / "home" / "quorvane";
        if (!fs::exists(temporary)) return;
        EXPECT_EQ(Names(temporary), std::vector<std::string>{}) << temporary;
    }

    // Whether a record edit reached the server (it records "/" as "\/"): once it has, the save
    // is on its way. False when none came within a minute.
    bool EditOnItsWay() const {
        return test::Eventually(
            [&] {
                return ReadFile(dir_ / "requests.jsonl").find("\\/record\\/edit") !=
                       std::string::npos;
            },
            60s);
    }

    fs::path Out(const std::string& name) const { return dir_ / "out" / name; }
    fs::path Work() const { return dir_ / "work"; }

    // A new folder on another file system than the work folder when /dev/shm is one, else in
    // the run's folder.
    fs::path AwayFolder() const {
        std::error_code ec;
        if (fs::is_directory("/dev/shm", ec)) {
            std::string pattern = "/dev/shm/qz-settled-XXXXXX";
            if (::mkdtemp(pattern.data())) return pattern;
        }
        fs::create_directories(dir_ / "away");
        return dir_ / "away";
    }

    fs::path dir_;
    fs::path stdinFile_;  // the run's standard input comes piped from this file when set
    fs::path away_;       // $AWAY of the row
    int port_ = 0;
    std::unique_ptr<test::TChildProcess> server_;
};

const std::string kAcmeRecord =
    "const c = Customer.select().find(r => r.id === 'CC000000000000000000000000000001');\n";
std::string Saves(int n) {
    return kAcmeRecord + "for (let i = 1; i <= " + std::to_string(n) +
           "; ++i) { c.city = 'U' + i; c.saveAsync(); }\n";
}

TEST_F(SettledRunProcessTest, SavesTheRunDidNotAwaitReachTheServerBeforeTheLogOut) {
    const std::string fiftyNew =
        "for (let i = 0; i < 50; ++i) { const r = new Customer(); r.name = 'New ' + i; "
        "r.saveAsync(); }\n";
    const std::vector<TRow> rows = {
        {"two saves of one record",
         Saves(2) + "return 'done';",
         {},
         0,
         "",
         [](const TView& v) { ExpectAcmeHolds(v, "U2"); }},
        {"eight saves of one record",
         Saves(8) + "return 'done';",
         {},
         0,
         "",
         [](const TView& v) { ExpectAcmeHolds(v, "U8"); }},
        {"two saves, then run() throws",
         Saves(2) + kThrow,
         {},
         3,
         kThrown,
         [](const TView& v) { ExpectAcmeHolds(v, "U2"); }},
        {"eight saves, then run() throws",
         Saves(8) + kThrow,
         {},
         3,
         kThrown,
         [](const TView& v) { ExpectAcmeHolds(v, "U8"); }},
        {"fifty new records, one save each",
         fiftyNew + "return 'done';",
         {},
         0,
         "",
         [](const TView& v) {
             const std::vector<const TRequest*> adds = v.Of("/record/add");
             ASSERT_EQ(adds.size(), 50u);
             for (int i = 0; i < 50; ++i) {
                 const std::string name = "New " + std::to_string(i);
                 EXPECT_TRUE(std::any_of(adds.begin(), adds.end(), [&](const TRequest* r) {
                     return r->values.find(name + "\n") != std::string::npos ||
                            r->values.find(name + "\"") != std::string::npos ||
                            r->values.find(name + "\r") != std::string::npos;
                 })) << name;
             }
         }},
        {"fifty new records, then run() throws",
         fiftyNew + kThrow,
         {},
         3,
         kThrown,
         [](const TView& v) { EXPECT_EQ(v.Of("/record/add").size(), 50u); }},
        {"the second save refused after run() returned",
         Saves(2) + "return 'done';",
         {"fail=/record/edit:2"},
         3,
         "saveAsync of DemoCustomer CC000000000000000000000000000001 failed after the run "
         "returned: Injected failure of /record/edit #2",
         [](const TView& v) { EXPECT_EQ(v.Of("/record/edit").size(), 2u); }},
        {"a refused save after run() threw: the script's error stands",
         Saves(2) + kThrow,
         {"fail=/record/edit:2"},
         3,
         kThrown,
         [](const TView& v) {
             EXPECT_EQ(v.Of("/record/edit").size(), 2u);
             ExpectAcmeHolds(v, "U2");  // sent, and refused
         }},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        RunRow(row);
    }
}

// run()'s body as an async function's: `body` may await, and its return is the run's result.
std::string Async(const std::string& body) {
    return "return (async () => {\n" + body + "\n})();";
}
const std::string kAcmeId = "DemoCustomer CC000000000000000000000000000001";

// Whose a failure is: one the script awaited and handled, before run() ended, is its own (the
// run ends with its result, even when the handling is run()'s last step); one that no script code
// handled fails the run whenever it came, named as work the run left is; a call that failed after
// run() had returned fails the run whether or not a handler saw it.
TEST_F(SettledRunProcessTest, AFailureTheScriptHandledIsItsOwnAndOneNobodyHandledFailsTheRun) {
    const std::string sleep800 = "await new Promise((r) => setTimeout(r, 800));\n";
    const std::vector<TRow> rows = {
        {"a refused saveAsync awaited, the return inside the catch",
         kAcmeRecord + Async("c.city = 'X';\ntry { await c.saveAsync(); return 'saved'; }\n"
                             "catch (e) { return 'done'; }"),
         {"fail=/record/edit:1"},
         0,
         "",
         [](const TView& v) { EXPECT_EQ(v.Of("/record/edit").size(), 1u); }},
        {"a refused saveAsync awaited without a catch: the run's own error",
         kAcmeRecord + Async("c.city = 'X';\nawait c.saveAsync();\nreturn 'saved';"),
         {"fail=/record/edit:1"},
         3,
         "Error: Injected failure of /record/edit #1",
         nullptr},
        {"a failing __file member awaited, the return inside the catch",
         Async("try { await __file.readAsync('$WORK/missing.txt'); return 'read'; }\n"
               "catch (e) { return 'done'; }"),
         {},
         0,
         "",
         nullptr},
        {"two failing members under Promise.allSettled",
         Async("const r = await Promise.allSettled([__file.readAsync('$WORK/m1'), "
               "__file.readTextAsync('$WORK/m2')]);\n"
               "return r.every((x) => x.status === 'rejected') ? 'done' : 'fulfilled';"),
         {},
         0,
         "",
         nullptr},
        {"a refused save with a .catch, refused before run() returns",
         kAcmeRecord +
             Async("c.city = 'X'; c.saveAsync().catch((e) => Quorvane.logInfo('handled'));\n" +
                   sleep800 + "return 'done';"),
         {"delay=/record/edit:100", "fail=/record/edit:1"},
         0,
         "",
         nullptr},
        {"a .then that makes a refused plain save",
         kAcmeRecord + "__file.writeAsync('$WORK/w.bin', new Uint8Array(1024)).then(() => "
                       "{ c.city = 'S1'; c.save(); });\nreturn 'done';",
         {"fail=/record/edit:1"},
         3,
         "No script code handled this failure: ",
         [](const TView& v) { EXPECT_EQ(v.Of("/record/edit").size(), 1u); }},
        {"a .then that throws",
         "__file.writeAsync('$WORK/w.bin', new Uint8Array(1024)).then(() => "
         "{ throw new Error('thrown in a callback'); });\nreturn 'done';",
         {},
         3,
         "No script code handled this failure: Error: thrown in a callback",
         nullptr},
        {"an unawaited save refused 100 ms into a run that returns at 800 ms",
         kAcmeRecord + Async("c.city = 'X'; c.saveAsync();\n" + sleep800 + "return 'done';"),
         {"delay=/record/edit:100", "fail=/record/edit:1"},
         3,
         "saveAsync of " + kAcmeId +
             " failed and no script code handled its rejection: Injected failure of "
             "/record/edit #1",
         nullptr},
        {"an unawaited save refused after run() returned",
         kAcmeRecord + "c.city = 'X'; c.saveAsync();\nreturn 'done';",
         {"delay=/record/edit:300", "fail=/record/edit:1"},
         3,
         "saveAsync of " + kAcmeId +
             " failed after the run returned: Injected failure of /record/edit #1",
         [](const TView& v) {
             // Named once, though no script code handled it either.
             EXPECT_EQ(v.output.find("no script code handled"), std::string::npos) << v.output;
         }},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        RunRow(row);
    }
}

// A rejection a script handler received is the script's own also when it comes after run()
// returned: the run keeps its result, and the log names the call as a warning. One that no
// handler received fails the run. The server holds the save until run() has returned (the script
// says so in the log just before its return, in the same turn of the engine), then refuses it.
TEST_F(SettledRunProcessTest, ARejectionAHandlerReceivedAfterTheReturnIsTheScriptsOwn) {
    struct TLateRow {
        const char* name;
        std::string body;  // run()'s body, which logs "Let the save go" right before its return
        int code;
        std::string expected;  // in the log (code 0), or the error file's beginning
    };
    const std::string letGo = "Quorvane.logInfo('Let the save go');\n";
    const std::string handled = "saveAsync of " + kAcmeId +
                                " failed after the run returned; a script handler received its "
                                "rejection: Injected failure of /record/edit #1";
    const std::string unhandled = "saveAsync of " + kAcmeId +
                                  " failed after the run returned: Injected failure of "
                                  "/record/edit #1";
    const std::vector<TLateRow> rows = {
        {"Promise.all caught, the save its second rejection",
         kAcmeRecord + Async("c.city = 'X'; const save = c.saveAsync();\n"
                             "try { await Promise.all([__file.readAsync('$WORK/missing'), save]); "
                             "return 'all'; }\ncatch (e) { " +
                             letGo + "return 'done'; }"),
         0, handled},
        {"a .catch on a call run() did not await",
         kAcmeRecord + "c.city = 'X'; c.saveAsync().catch((e) => {});\n" + letGo + "return 'done';",
         0, handled},
        {"an async function that catches its own call's failure",
         kAcmeRecord +
             "c.city = 'X';\n(async () => { try { await c.saveAsync(); } "
             "catch (e) {} })();\n" +
             letGo + "return 'done';",
         0, handled},
        {"a Promise.race loser",
         kAcmeRecord + Async("c.city = 'X';\ntry { await Promise.race(["
                             "__file.readAsync('$WORK/missing'), c.saveAsync()]); "
                             "return 'race'; }\ncatch (e) { " +
                             letGo + "return 'done'; }"),
         0, handled},
        {"a call run() did not await, no handler",
         kAcmeRecord + "c.city = 'X'; c.saveAsync();\n" + letGo + "return 'done';", 3, unhandled},
        {"a .then without a rejection handler",
         kAcmeRecord + "c.city = 'X'; c.saveAsync().then(() => {});\n" + letGo + "return 'done';",
         3, unhandled},
        {"an unhandledRejection listener of the script's own",
         "process.on('unhandledRejection', (reason) => {});\n" + kAcmeRecord +
             "c.city = 'X'; c.saveAsync();\n" + letGo + "return 'done';",
         0, handled},
        {"every process listener removed, no handler",
         "process.removeAllListeners('unhandledRejection');\n"
         "process.removeAllListeners('uncaughtException');\n" +
             kAcmeRecord + "c.city = 'X'; c.saveAsync();\n" + letGo + "return 'done';",
         3, unhandled},
    };
    for (const TLateRow& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(StartServer(Prepare(row.body), {"hold=/record/edit", "fail=/record/edit:1"}));
        std::ofstream(dir_ / "bin" / "quorvane.log.cfg")
            << "[Log]\nLogLevel=[Error, Operation, Info]\nLogHistoryLevel=10\nBuffered=0\n";
        std::unique_ptr<test::TChildProcess> child = StartGreeting();
        ASSERT_TRUE(child->WaitForOutput("Let the save go", kRunPatience)) << child->Output();
        server_->Write("go\n");
        const std::optional<int> code = child->Wait(kRunPatience);
        const std::string output = child->Output();
        server_.reset();
        ASSERT_EQ(code, row.code) << output;
        if (row.code == 0) {
            EXPECT_EQ(ReadFile(Out("r.txt")), kBom + std::string("done")) << output;
            EXPECT_FALSE(fs::exists(Out("r.error"))) << ReadFile(Out("r.error"));
            EXPECT_NE(output.find("WARNING: " + row.expected), std::string::npos) << output;
        } else {
            EXPECT_EQ(ReadFile(Out("r.error")).rfind(kBom + row.expected, 0), 0u)
                << ReadFile(Out("r.error"));
            EXPECT_FALSE(fs::exists(Out("r.txt")));
        }
        const std::vector<TRequest> requests = Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().path, "/logout");
        ExpectTemporaryFolderEmpty();
    }
}

// An exception escaping a library Timer's function fails the run as one escaping a setTimeout's
// does, and a Symbol as a rejection's reason is named by its description. A run() that awaits a
// promise nothing left can settle (no call on its way, no timer) fails instead of waiting for
// ever.
TEST_F(SettledRunProcessTest, ATimerThatThrowsAndAnAwaitNothingCanSettleFailTheRun) {
    const std::vector<TRow> rows = {
        {"a Timer whose function throws",
         "return new Promise((resolve) => { const t = new Timer(100, () => { resolve('done'); "
         "throw new Error('thrown in a Timer'); }); t.start(); });",
         {},
         3,
         "No script code handled this failure: Error: thrown in a Timer",
         [](const TView& v) {
             // Stopped by its fault: nothing is left to drop.
             EXPECT_EQ(v.output.find("timer(s) pending"), std::string::npos) << v.output;
         }},
        {"a setTimeout whose function throws",
         "return new Promise((resolve) => setTimeout(() => { resolve('done'); "
         "throw new Error('thrown in a setTimeout'); }, 100));",
         {},
         3,
         "No script code handled this failure: Error: thrown in a setTimeout",
         nullptr},
        {"a Symbol as an unhandled rejection's reason",
         "Promise.reject(Symbol('why'));\nreturn 'done';",
         {},
         3,
         "No script code handled this failure: Symbol(why)",
         nullptr},
        {"a reason that is no text",
         "Promise.reject(Object.create(null));\nreturn 'done';",
         {},
         3,
         "No script code handled this failure: a rejection whose reason is no text",
         nullptr},
        {"run() awaits a promise nothing can settle",
         "return new Promise(() => {});",
         {},
         3,
         "The run awaits a promise that nothing left can settle",
         nullptr},
        {"run() awaits a promise a stopped Timer would have settled",
         "return new Promise((resolve) => { const t = new Timer(100, resolve); t.start(); "
         "t.stop(); });",
         {},
         3,
         "The run awaits a promise that nothing left can settle",
         nullptr},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        RunRow(row);
    }
}

// A failure no script code handled ends the run at once, also while run() still awaits a promise
// that an interval left running would keep waiting for ever: the error file names it, and, when
// nothing left could settle that promise either, the nothing-left line after it. The process's
// "beforeExit" comes before the program judges that nothing is left: a promise its listener
// settles is the run's result, work it starts is waited for (the event then comes again), and a
// listener that starts nothing leaves the judgement as it was.
TEST_F(SettledRunProcessTest, AnUnhandledFailureEndsARunThatStillWaitsAndBeforeExitComesFirst) {
    const std::string refusedSaveSettles =
        kAcmeRecord + "c.city = 'X';\nreturn new Promise((r) => { c.saveAsync().then(r); });";
    const std::string failure = "saveAsync of " + kAcmeId +
                                " failed and no script code handled its rejection: Injected "
                                "failure of /record/edit #1";
    const std::string nothingLeft =
        "\r\nThe run awaits a promise that nothing left can settle: no asynchronous call is on its "
        "way, no timer is left and the engine has nothing to do.";
    const std::chrono::milliseconds ofItself = Patience(60s);
    std::vector<TRow> rows = {
        {"a refused save's unhandled rejection, an interval left",
         "setInterval(() => {}, 1000);\n" + refusedSaveSettles,
         {"fail=/record/edit:1"},
         3,
         failure,
         [nothingLeft](const TView& v) {
             const std::string error = ReadFile(v.work.parent_path() / "out" / "r.error");
             EXPECT_EQ(error.find(nothingLeft), std::string::npos) << error;
             EXPECT_NE(v.output.find("The run has ended with 1 timer(s) pending"),
                       std::string::npos)
                 << v.output;
         }},
        // The save's own handler starts a timer in the turn that brings the failure: the
        // nothing-left line would say that no timer is left while one is.
        {"a refused save's unhandled rejection, a timer its handler started",
         kAcmeRecord + "c.city = 'X';\nconst save = c.saveAsync();\n"
                       "save.catch(() => setTimeout(() => {}, 5000));\n"
                       "return new Promise((r) => { save.then(r); });",
         {"fail=/record/edit:1"},
         3,
         failure,
         [nothingLeft](const TView& v) {
             const std::string error = ReadFile(v.work.parent_path() / "out" / "r.error");
             EXPECT_EQ(error.find(nothingLeft), std::string::npos) << error;
             EXPECT_EQ(v.output.find("nothing left can settle"), std::string::npos) << v.output;
             EXPECT_NE(v.output.find("The run has ended with 1 timer(s) pending"),
                       std::string::npos)
                 << v.output;
         }},
        {"an exception escaping a setTimeout, an interval left",
         "setInterval(() => {}, 1000);\nsetTimeout(() => { throw new Error('thrown late'); }, "
         "100);\nreturn new Promise(() => {});",
         {},
         3,
         "No script code handled this failure: Error: thrown late",
         nullptr},
        {"a refused save's unhandled rejection, nothing left",
         refusedSaveSettles,
         {"fail=/record/edit:1"},
         3,
         failure + nothingLeft,
         [failure, nothingLeft](const TView& v) {
             // Both, the failure first, and nothing else.
             EXPECT_EQ(ReadFile(v.work.parent_path() / "out" / "r.error"),
                       kBom + failure + nothingLeft);
         }},
        {"a promise a beforeExit listener settles",
         "return new Promise((r) => process.once('beforeExit', () => r('done')));",
         {},
         0,
         "",
         nullptr},
        // The listener takes itself off once done: one that starts work every time keeps the
        // host's loop turning for ever, after the run as in Node.
        {"work a beforeExit listener starts, the event again when it is done",
         "let n = 0;\nreturn new Promise((r) => process.on('beforeExit', function again() { if "
         "(++n === 3) { process.off('beforeExit', again); r('done'); } else setTimeout(() => {}, "
         "50); }));",
         {},
         0,
         "",
         nullptr},
        {"a save a beforeExit listener starts",
         kAcmeRecord + "return new Promise((r) => process.once('beforeExit', () => { c.city = 'B'; "
                       "c.saveAsync().then(() => r('done')); }));",
         {},
         0,
         "",
         [](const TView& v) { ExpectAcmeHolds(v, "B"); }},
        {"a beforeExit listener that starts nothing",
         "let n = 0;\nreturn new Promise(() => process.on('beforeExit', () => { "
         "Promise.resolve().then(() => ++n); }));",
         {},
         3,
         nothingLeft.substr(2),
         nullptr},
        {"a beforeExit listener that throws",
         "return new Promise(() => process.once('beforeExit', () => { throw new Error('thrown "
         "on beforeExit'); }));",
         {},
         3,
         "No script code handled this failure: Error: thrown on beforeExit",
         nullptr},
    };
    for (TRow& row : rows) {
        row.patience = ofItself;
        SCOPED_TRACE(row.name);
        RunRow(row);
    }
}

// What Node 18 makes of `body` as the body of a function whose result it awaits, as the program
// awaits run()'s: the exit code, or nothing when no node is installed (the build installs Debian's
// nodejs) or it did not end in time.
std::optional<int> NodeExitCode(const fs::path& folder, const std::string& body,
                                std::string& output, const fs::path& input = fs::path()) {
    const char* node = nullptr;
    for (const char* candidate : {"/usr/bin/node", "/usr/bin/nodejs", "/usr/local/bin/node"})
        if (!node && ::access(candidate, X_OK) == 0) node = candidate;
    if (!node) return std::nullopt;
    const fs::path script = folder / "node-run.js";
    std::ofstream(script, std::ios::trunc)
        << "'use strict';\nPromise.resolve((function run() {\n"
        << body << "\n})()).then((result) => process.stdout.write(String(result)));\n";
    // No core file of an abort is left behind.
    test::TChildProcess child({"/bin/sh", "-c",
                               input.empty() ? std::string("ulimit -c 0; exec \"$0\" \"$1\"")
                                             : "ulimit -c 0; " + std::string(kPausingWriter) +
                                                   " \"$2\" | exec \"$0\" \"$1\"",
                               node, script.string(), input.string()});
    child.CloseInput();
    const std::optional<int> code = child.Wait(Patience(60s));
    output = child.Output();
    // Ended by a signal (an abort): as a shell reports it.
    if (!code && child.EndingSignal() != 0) return 128 + child.EndingSignal();
    return code;
}

// Whether a failure fails the run is Node's rule, the script's own process listeners included: a
// failure a listener of the script's received is handled and the run goes on to its result; one
// that none received fails the run, also after the script removed every listener, and whatever
// the script does, the engine ends as a failed run (exit code 3, the error file, the log-out),
// never by an abort. Each row also runs under Node 18 (`node`, Debian's, of libnode's version):
// where Node ends 0 the run ends 0 with its result, where Node fails the run fails. An exception
// escaping a library Timer's function takes the same road as one escaping a setInterval's.
TEST_F(SettledRunProcessTest, AScriptsOwnProcessListenersDecideAsInNode) {
    const std::string removeBoth =
        "process.removeAllListeners('unhandledRejection');\n"
        "process.removeAllListeners('uncaughtException');\n";
    const std::string reject = "Promise.reject(new Error('left unhandled'));\n";
    const std::string timerThrows =
        "setTimeout(() => { throw new Error('thrown in a timer'); }, 50);\n";
    // A library Timer whose function throws on its first two ticks and settles the run on its
    // third: only a timer that goes on ticking after a listener took its exception gets there.
    const std::string timerTicks =
        "return new Promise((resolve) => { let n = 0; const t = new Timer(100, function () { "
        "if (++n <= 2) throw new Error('thrown in a Timer ' + n); this.clear(); "
        "resolve('done'); }); t.start(); });";
    const std::string nodeTimer =
        "class Timer {\n"
        "  constructor(interval, callback) { this.interval = interval; this.callback = callback; "
        "}\n"
        "  start() { this.handle ?\?= setInterval(() => this.callback.call(this), this.interval); "
        "}\n"
        "  stop() { clearInterval(this.handle); this.handle = undefined; }\n"
        "  clear() { this.stop(); }\n"
        "}\n";
    const std::vector<TRow> rows = {
        {"an unhandledRejection listener of the script's own",
         "process.on('unhandledRejection', (reason, promise) => {});\n" + reject + kDoneLater,
         {},
         0,
         "",
         nullptr},
        {"an uncaughtException listener of the script's own, a timer's exception",
         "process.on('uncaughtException', (error, origin) => {});\n" + timerThrows + kDoneLater,
         {},
         0,
         "",
         nullptr},
        {"an uncaughtException listener receives a rejection no other listener took",
         "process.on('uncaughtException', (error, origin) => {});\n" + reject + kDoneLater,
         {},
         0,
         "",
         nullptr},
        {"a capture callback of the script's own",
         "process.setUncaughtExceptionCaptureCallback(() => {});\n" + timerThrows + reject +
             kDoneLater,
         {},
         0,
         "",
         nullptr},
        {"both kinds of listener removed, an unhandled rejection",
         removeBoth + reject + kDoneLater,
         {},
         3,
         "No script code handled this failure: Error: left unhandled",
         nullptr},
        {"both kinds of listener removed, a timer's exception",
         removeBoth + timerThrows + kDoneLater,
         {},
         3,
         "No script code handled this failure: Error: thrown in a timer",
         nullptr},
        {"a listener of the script's own removed again",
         "const f = () => {};\nprocess.on('unhandledRejection', f);\n"
         "process.off('unhandledRejection', f);\n" +
             reject + kDoneLater,
         {},
         3,
         "No script code handled this failure: Error: left unhandled",
         nullptr},
        {"an uncaughtException listener that throws",
         "process.on('uncaughtException', () => { throw new Error('thrown by the listener'); "
         "});\n" +
             timerThrows + kDoneLater,
         {},
         3,
         "No script code handled this failure: Error: thrown by the listener",
         nullptr},
        {"an unhandledRejection listener that throws the reason again",
         "process.on('unhandledRejection', (reason) => { throw reason; });\n" + reject + kDoneLater,
         {},
         3,
         "No script code handled this failure: Error: left unhandled",
         nullptr},
        {"a once listener takes the first exception, not the second",
         "process.once('uncaughtException', () => {});\n" + timerThrows +
             "setTimeout(() => { throw new Error('thrown again'); }, 100);\n" + kDoneLater,
         {},
         3,
         "No script code handled this failure: Error: thrown again",
         nullptr},
        {"process.abort() in a timer",
         "setTimeout(() => process.abort(), 50);\n" + kDoneLater,
         {},
         3,
         "No script code handled this failure: Error: Script called process.abort()",
         nullptr},
        {"an uncaughtException listener of the script's own, a library Timer's exception",
         "process.on('uncaughtException', (error, origin) => {});\n" + timerTicks,
         {},
         0,
         "",
         nullptr},
        {"both kinds of listener removed, a library Timer's exception",
         removeBoth + timerTicks,
         {},
         3,
         "No script code handled this failure: Error: thrown in a Timer 1",
         nullptr},
        {"an uncaughtException listener that throws, a library Timer's exception",
         "process.on('uncaughtException', () => { throw new Error('thrown by the listener'); "
         "});\n" +
             timerTicks,
         {},
         3,
         "No script code handled this failure: Error: thrown by the listener",
         nullptr},
        {"a once listener takes a library Timer's first exception, not its second",
         "process.once('uncaughtException', () => {});\n" + timerTicks,
         {},
         3,
         "No script code handled this failure: Error: thrown in a Timer 2",
         nullptr},
        {"a capture callback of the script's own, a library Timer's exception",
         "process.setUncaughtExceptionCaptureCallback(() => {});\n" + timerTicks,
         {},
         0,
         "",
         nullptr},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::string nodeOutput;
        // Node has no library Timer: there the same script runs over one made of setInterval.
        const std::string nodeBody =
            (row.body.find("new Timer(") != std::string::npos ? nodeTimer : std::string()) +
            row.body;
        const std::optional<int> node = NodeExitCode(dir_, nodeBody, nodeOutput);
        ASSERT_TRUE(node.has_value()) << "node did not run the row\n" << nodeOutput;
        EXPECT_EQ(*node == 0, row.code == 0) << "Node 18 ended " << *node << "\n" << nodeOutput;
        if (*node == 0) {
            EXPECT_EQ(nodeOutput, "done");
        }
        RunRow(row);
    }
}

// An event the script fires on its application (`click()`, `activate()`, `doubleClick()`,
// `close()`) calls the handler as an EventEmitter's `emit` calls a listener: a handler's throw
// reaches the code that fired the event (for `close()`, its promise rejects with it), and an
// async handler's rejection is left to the script as an unhandled rejection, which the script's
// own 'unhandledRejection' listener takes or which fails the run. Nothing a handler does fails
// silently. Each row also runs under Node 18 over an emitter with the same members.
TEST_F(SettledRunProcessTest, AFailingEventHandlerFailsAsAnEmittersListenerDoes) {
    const std::string programApp = "const app = this;\n";
    const std::string nodeApp =
        "const app = new (class extends require('events').EventEmitter {\n"
        "  set(name, h) { this.removeAllListeners(name); this.on(name, h); }\n"
        "  click(h) { if (typeof h === 'function') this.set('click', h); else this.emit('click'); "
        "}\n"
        "  activate(h) { if (typeof h === 'function') this.set('activate', h); else "
        "this.emit('activate'); }\n"
        "  doubleClick(h) { if (typeof h === 'function') this.set('doubleClick', h); else "
        "this.emit('doubleClick'); }\n"
        "  close(h) {\n"
        "    if (typeof h === 'function') return this.set('close', h);\n"
        "    return new Promise((resolve) => { const answers = this.listeners('close').map((l) => "
        "l.call(this)); resolve(answers[0] !== false); });\n"
        "  }\n"
        "})();\n";
    const std::string throws = "() => { throw new Error('thrown by the handler'); }";
    const std::string rejects = "async () => { throw new Error('rejected by the handler'); }";
    // The message the code that fired the event caught, or the run fails naming what it got.
    const std::string caughtThrow =
        "let caught = 'nothing';\ntry { app.click(); } catch (e) { caught = e && e.message; }\n"
        "if (caught !== 'thrown by the handler') throw new Error('caught ' + caught);\n"
        "return 'done';";
    const std::vector<TRow> rows = {
        {"a click handler's throw reaches the code that fired it",
         "app.click(" + throws + ");\n" + caughtThrow,
         {},
         0,
         "",
         nullptr},
        {"the very values a click handler throws, an object and a string",
         "const thrown = { why: 'thrown by the handler' };\nlet value = thrown;\n"
         "app.click(() => { throw value; });\nconst caught = [];\n"
         "for (const v of [thrown, 'a string']) { value = v; try { app.click(); } catch (e) { "
         "caught.push(e); } }\n"
         "return caught.length === 2 && caught[0] === thrown && caught[1] === 'a string' ? 'done' "
         ": 'caught ' + String(caught);",
         {},
         0,
         "",
         nullptr},
        {"an activate handler's throw, not caught by the code that fired it",
         "app.activate(" + throws + ");\napp.activate();\nreturn 'done';",
         {},
         3,
         "Error: thrown by the handler",
         nullptr},
        {"an async doubleClick handler's rejection, no listener",
         "app.doubleClick(" + rejects + ");\napp.doubleClick();\n" + kFailsBeforeTheEnd,
         {},
         3,
         "No script code handled this failure: Error: rejected by the handler",
         nullptr},
        {"a click handler's throw escaping a timer that fired it, no listener",
         "app.click(" + throws + ");\nsetTimeout(() => app.click(), 50);\n" + kFailsBeforeTheEnd,
         {},
         3,
         "No script code handled this failure: Error: thrown by the handler",
         nullptr},
        {"a click handler's throw escaping a timer that fired it, a listener of the script's own",
         kOwnExceptionListener + "app.click(" + throws +
             ");\nsetTimeout(() => app.click(), 50);\n" + kDoneWhenSeen,
         {},
         0,
         "",
         nullptr},
        {"an async click handler's rejection, no listener",
         "app.click(" + rejects + ");\napp.click();\n" + kFailsBeforeTheEnd,
         {},
         3,
         "No script code handled this failure: Error: rejected by the handler",
         nullptr},
        {"an async click handler's rejection, a listener of the script's own",
         kOwnRejectionListener + "app.click(" + rejects + ");\napp.click();\n" + kDoneWhenSeen,
         {},
         0,
         "",
         nullptr},
        {"a close handler's throw rejects the promise of close()",
         "let n = 0;\napp.close(() => { if (++n === 1) throw new Error('thrown by the handler'); "
         "});\nreturn app.close().then(() => 'not rejected', (e) => e.message === 'thrown by the "
         "handler' ? 'done' : 'rejected with ' + e.message);",
         {},
         0,
         "",
         nullptr},
        {"an async close handler's rejection, no listener",
         "app.close(" + rejects +
             ");\nreturn app.close().then(() => new Promise((r) => "
             "setTimeout(() => r('done'), 300)));",
         {},
         3,
         "No script code handled this failure: Error: rejected by the handler",
         nullptr},
        {"an async close handler's rejection, a listener of the script's own",
         kOwnRejectionListener + "app.close(" + rejects +
             ");\nreturn app.close().then((closed) => new Promise((r) => setTimeout(() => "
             "r(closed && seen === 1 ? 'done' : closed + ' ' + seen), 300)));",
         {},
         0,
         "",
         nullptr},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::string nodeOutput;
        const std::optional<int> node = NodeExitCode(dir_, nodeApp + row.body, nodeOutput);
        ASSERT_TRUE(node.has_value()) << "node did not run the row\n" << nodeOutput;
        EXPECT_EQ(*node == 0, row.code == 0) << "Node 18 ended " << *node << "\n" << nodeOutput;
        if (*node == 0) {
            EXPECT_EQ(nodeOutput, "done");
        }
        TRow run = row;
        run.body = programApp + row.body;
        RunRow(run);
    }
}

// The events of a view fire as the application's do: a handler's throw reaches the code that
// fired the event (`click()`, `activate()`, `doubleClick()`, `close(result)`), also from the
// application's handler the event bubbled up to, and from a page's close handler asked by the
// application's `close()`, whose promise it rejects; an async handler's rejection is left to the
// script as an unhandled rejection. A navigation node's and a layout attribute's `click()` and
// `doubleClick()` alike. Each row also runs under Node 18 over emitters with the same members, a
// view passing an event it has no handler for on to its parent.
TEST_F(SettledRunProcessTest, AFailingViewHandlerFailsAsAnEmittersListenerDoes) {
    const std::string programViews =
        "const app = this;\n"
        "class Page extends __TopmostView { constructor(a) { super('Page', a); } }\n"
        "class Edit extends __View { constructor(p) { super('', 'Edit', p); } }\n";
    const std::string nodeViews =
        "class Emitting extends require('events').EventEmitter {\n"
        "  set(name, h) { this.removeAllListeners(name); this.on(name, h); }\n"
        "}\n"
        "const app = new (class extends Emitting {\n"
        "  constructor() { super(); this.views = []; }\n"
        "  click(h) { if (typeof h === 'function') this.set('click', h); else this.emit('click'); "
        "}\n"
        "  close(h) {\n"
        "    if (typeof h === 'function') return this.set('close', h);\n"
        "    return new Promise((resolve) => {\n"
        "      const answers = this.listeners('close').map((l) => l.call(this));\n"
        "      if (answers[0] !== false) for (const v of [...this.views].reverse()) v.close();\n"
        "      resolve(answers[0] !== false);\n"
        "    });\n"
        "  }\n"
        "})();\n"
        "class View extends Emitting {\n"
        "  constructor(parent) { super(); this.parent = parent; if (parent === app) "
        "app.views.push(this); }\n"
        "  fire(name) {\n"
        "    const answers = this.listeners(name).map((l) => l.call(this));\n"
        "    const goOn = (a) => name === 'activate' || a !== true;\n"
        "    // A promise's answer goes on later from the loop, as a host's callback would.\n"
        "    if (answers[0] instanceof Promise) { answers[0].then((a) => { if (goOn(a)) "
        "setImmediate(() => this.pass(name)); }); return; }\n"
        "    if (goOn(answers[0])) this.pass(name);\n"
        "  }\n"
        "  pass(name) { if (this.parent === app) app.emit(name); else this.parent.fire(name); }\n"
        "  click(h) { if (typeof h === 'function') this.set('click', h); else this.fire('click'); "
        "}\n"
        "  activate(h) { if (typeof h === 'function') this.set('activate', h); else "
        "this.fire('activate'); }\n"
        "  doubleClick(h) { if (typeof h === 'function') this.set('doubleClick', h); else "
        "this.fire('doubleClick'); }\n"
        "  close(r) { if (typeof r === 'function') this.set('close', r); else this.emit('close', "
        "r); }\n"
        "}\n"
        "class Page extends View {}\n"
        "class Edit extends View {}\n"
        "class Handled extends Emitting {\n"
        "  click(h) { if (typeof h === 'function') this.set('click', h); else this.emit('click'); "
        "}\n"
        "  doubleClick(h) { if (typeof h === 'function') this.set('doubleClick', h); else "
        "this.emit('doubleClick'); }\n"
        "}\n"
        "const UI = { navigation: { root: { nodes: { add: () => new Handled() } } } };\n"
        "class Attribute extends Handled {}\n";
    const std::string views =
        "const page = new Page(app);\nconst view = new Edit(page);\n"
        "const node = UI.navigation.root.nodes.add('Docs');\n"
        "const attr = new Attribute({ name: 'Name' });\n";
    // The close handlers throw on their first call only.
    const std::string throws =
        "(() => { let n = 0; return () => { if (++n === 1) throw new Error('thrown by the "
        "handler'); }; })()";
    const std::string rejects = "async () => { throw new Error('rejected by the handler'); }";
    // The code that fires the event catches the very value, or the run fails naming what it got.
    auto caught = [](const std::string& fire) {
        return "let caught = 'nothing';\ntry { " + fire +
               "; } catch (e) { caught = e && e.message; }\n"
               "if (caught !== 'thrown by the handler') throw new Error('caught ' + caught);\n"
               "return 'done';";
    };
    const std::vector<TRow> rows = {
        {"a view's click handler's throw reaches the code that fired it",
         "view.click(" + throws + ");\n" + caught("view.click()"),
         {},
         0,
         "",
         nullptr},
        {"the very value a view's click handler throws",
         "const thrown = { why: 'thrown by the handler' };\n"
         "view.click(() => { throw thrown; });\nlet got;\n"
         "try { view.click(); } catch (e) { got = e; }\n"
         "return got === thrown ? 'done' : 'caught ' + String(got);",
         {},
         0,
         "",
         nullptr},
        {"a view's activate handler's throw, not caught by the code that fired it",
         "view.activate(" + throws + ");\nview.activate();\nreturn 'done';",
         {},
         3,
         "Error: thrown by the handler",
         nullptr},
        {"a click bubbled up to the application's handler, whose throw reaches the view's caller",
         "app.click(" + throws + ");\n" + caught("view.click()"),
         {},
         0,
         "",
         nullptr},
        {"a click bubbled up to the page's handler, whose throw reaches the view's caller",
         "page.click(" + throws + ");\n" + caught("view.click()"),
         {},
         0,
         "",
         nullptr},
        {"a view's close handler's throw reaches the code that closed it",
         "view.close(" + throws + ");\n" + caught("view.close('ok')"),
         {},
         0,
         "",
         nullptr},
        {"a view's click handler's throw escaping a timer that fired it, no listener",
         "view.click(" + throws + ");\nsetTimeout(() => view.click(), 50);\n" + kFailsBeforeTheEnd,
         {},
         3,
         "No script code handled this failure: Error: thrown by the handler",
         nullptr},
        {"a view's click handler's throw escaping a timer that fired it, a listener of the "
         "script's own",
         kOwnExceptionListener + "view.click(" + throws +
             ");\nsetTimeout(() => view.click(), 50);\n" + kDoneWhenSeen,
         {},
         0,
         "",
         nullptr},
        {"a page's click handler's throw, the view's async handler having answered later, no "
         "listener",
         "view.click(async () => false);\npage.click(" + throws + ");\nview.click();\n" +
             kFailsBeforeTheEnd,
         {},
         3,
         "No script code handled this failure: Error: thrown by the handler",
         nullptr},
        {"a page's click handler's throw, the view's async handler having answered later, a "
         "listener of the script's own",
         kOwnExceptionListener + "view.click(async () => false);\npage.click(" + throws +
             ");\nview.click();\n" + kDoneWhenSeen,
         {},
         0,
         "",
         nullptr},
        {"a view's async doubleClick handler's rejection, no listener",
         "view.doubleClick(" + rejects + ");\nview.doubleClick();\n" + kFailsBeforeTheEnd,
         {},
         3,
         "No script code handled this failure: Error: rejected by the handler",
         nullptr},
        {"a view's async click handler's rejection, a listener of the script's own",
         kOwnRejectionListener + "view.click(" + rejects + ");\nview.click();\n" + kDoneWhenSeen,
         {},
         0,
         "",
         nullptr},
        {"an async application click handler's rejection bubbled up to, no listener",
         "app.click(" + rejects + ");\nview.click();\n" + kFailsBeforeTheEnd,
         {},
         3,
         "No script code handled this failure: Error: rejected by the handler",
         nullptr},
        {"an async application click handler's rejection bubbled up to, a listener of the "
         "script's own",
         kOwnRejectionListener + "app.click(" + rejects + ");\nview.click();\n" + kDoneWhenSeen,
         {},
         0,
         "",
         nullptr},
        {"a view's async close handler's rejection, no listener",
         "view.close(" + rejects + ");\nview.close('ok');\n" + kFailsBeforeTheEnd,
         {},
         3,
         "No script code handled this failure: Error: rejected by the handler",
         nullptr},
        {"a view's async close handler's rejection, a listener of the script's own",
         kOwnRejectionListener + "view.close(" + rejects + ");\nview.close('ok');\n" +
             kDoneWhenSeen,
         {},
         0,
         "",
         nullptr},
        {"a navigation node's click handler's throw reaches the code that fired it",
         "node.click(" + throws + ");\n" + caught("node.click()"),
         {},
         0,
         "",
         nullptr},
        {"a navigation node's doubleClick handler's throw escaping a timer that fired it, a "
         "listener of the script's own",
         kOwnExceptionListener + "node.doubleClick(" + throws +
             ");\nsetTimeout(() => node.doubleClick(), 50);\n" + kDoneWhenSeen,
         {},
         0,
         "",
         nullptr},
        {"a navigation node's async click handler's rejection, no listener",
         "node.click(" + rejects + ");\nnode.click();\n" + kFailsBeforeTheEnd,
         {},
         3,
         "No script code handled this failure: Error: rejected by the handler",
         nullptr},
        {"a navigation node's async doubleClick handler's rejection, a listener of the script's "
         "own",
         kOwnRejectionListener + "node.doubleClick(" + rejects + ");\nnode.doubleClick();\n" +
             kDoneWhenSeen,
         {},
         0,
         "",
         nullptr},
        {"an attribute's click handler's throw reaches the code that fired it",
         "attr.click(" + throws + ");\n" + caught("attr.click()"),
         {},
         0,
         "",
         nullptr},
        {"an attribute's doubleClick handler's throw escaping a timer that fired it, no listener",
         "attr.doubleClick(" + throws + ");\nsetTimeout(() => attr.doubleClick(), 50);\n" +
             kFailsBeforeTheEnd,
         {},
         3,
         "No script code handled this failure: Error: thrown by the handler",
         nullptr},
        {"an attribute's async click handler's rejection, no listener",
         "attr.click(" + rejects + ");\nattr.click();\n" + kFailsBeforeTheEnd,
         {},
         3,
         "No script code handled this failure: Error: rejected by the handler",
         nullptr},
        {"an attribute's async click handler's rejection, a listener of the script's own",
         kOwnRejectionListener + "attr.click(" + rejects + ");\nattr.click();\n" + kDoneWhenSeen,
         {},
         0,
         "",
         nullptr},
        {"a page's close handler's throw rejects the promise of the application's close()",
         "page.close(" + throws +
             ");\nreturn app.close().then(() => 'not rejected', (e) => e.message === 'thrown by "
             "the handler' ? 'done' : 'rejected with ' + e.message);",
         {},
         0,
         "",
         nullptr},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::string nodeOutput;
        const std::optional<int> node =
            NodeExitCode(dir_, nodeViews + views + row.body, nodeOutput);
        ASSERT_TRUE(node.has_value()) << "node did not run the row\n" << nodeOutput;
        EXPECT_EQ(*node == 0, row.code == 0) << "Node 18 ended " << *node << "\n" << nodeOutput;
        if (*node == 0) {
            EXPECT_EQ(nodeOutput, "done");
        }
        TRow run = row;
        run.body = programViews + views + row.body;
        RunRow(run);
    }
}

// The record Acme, read inside the launcher's close handler, which imports its class.
const std::string kCloseAcme =
    "const { Customer } = await import('class:Customer');\n"
    "const c = Customer.select().find((r) => r.id === '" +
    std::string(kAcme) + "');\n";

// The program closes the launcher's instance after its run()'s result, calling its close handler
// as a callback of its own, as it calls a timer's: what the handler throws or rejects with goes to
// the script's own process listeners, and what none takes fails the run (exit code 3, the error
// file naming it, no result), also at a later turn of an async handler, whose promise the program
// waits for with the work it started.
TEST_F(SettledRunProcessTest, AFailingCloseHandlerTheProgramCallsAtTheEndTakesTheLoopsRoad) {
    const std::string throws =
        "this.close(() => { throw new Error('thrown by the handler'); });\nreturn 'done';";
    const std::string rejects =
        "this.close(async () => { throw new Error('rejected by the handler'); });\n"
        "return 'done';";
    const std::vector<TRow> rows = {
        {"a close handler that throws, no listener",
         throws,
         {},
         3,
         "No script code handled this failure: Error: thrown by the handler",
         nullptr},
        {"a close handler that throws, an uncaughtException listener of the script's own",
         "process.on('uncaughtException', () => {});\n" + throws,
         {},
         0,
         "",
         nullptr},
        {"an async close handler that rejects, no listener",
         rejects,
         {},
         3,
         "No script code handled this failure: Error: rejected by the handler",
         nullptr},
        {"an async close handler that rejects, an unhandledRejection listener of the script's own",
         "process.on('unhandledRejection', () => {});\n" + rejects,
         {},
         0,
         "",
         nullptr},
        {"a close handler that answers false: the instance stays open and the run keeps its result",
         "this.close(() => false);\nreturn 'done';",
         {},
         0,
         "",
         nullptr},
        // Failures at a later turn of the handler: its promise is waited for.
        {"an async close handler that awaits a save, then throws",
         "this.close(async () => {\n" + kCloseAcme +
             "c.city = 'Z';\nawait c.saveAsync();\nthrow new Error('thrown after the save');\n});"
             "\nreturn 'done';",
         {},
         3,
         "No script code handled this failure: Error: thrown after the save",
         [](const TView& v) { ExpectAcmeHolds(v, "Z"); }},
        {"an async close handler whose awaited save the server refuses",
         "this.close(async () => {\n" + kCloseAcme +
             "c.city = 'Z';\nawait c.saveAsync();\n});\nreturn 'done';",
         {"fail=/record/edit:1"},
         3,
         "saveAsync of " + kAcmeId +
             " failed after the run returned: Injected failure of /record/edit #1",
         nullptr},
        {"a close handler that starts a save the server refuses, not awaited",
         "this.close(() => {\nimport('class:Customer').then(({ Customer }) => {\n"
         "const c = Customer.select().find((r) => r.id === '" +
             std::string(kAcme) + "');\nc.city = 'Z';\nc.saveAsync();\n});\n});\nreturn 'done';",
         {"fail=/record/edit:1"},
         3,
         "saveAsync of " + kAcmeId + " failed",
         nullptr},
        {"an async close handler that throws behind an immediate",
         "this.close(async () => {\nawait new Promise((r) => setImmediate(r));\n"
         "throw new Error('thrown after an immediate');\n});\nreturn 'done';",
         {},
         3,
         "No script code handled this failure: Error: thrown after an immediate",
         nullptr},
        {"an async close handler that saves after an immediate: the save reaches the server",
         "this.close(async () => {\nawait new Promise((r) => setImmediate(r));\n" + kCloseAcme +
             "c.city = 'Y';\nc.saveAsync();\n});\nreturn 'done';",
         {},
         0,
         "",
         [](const TView& v) { ExpectAcmeHolds(v, "Y"); }},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        launcherRun_ = row.body;
        RunRow(row);
    }
}

// Timers are not waited for: one still pending when the run's work is settled is dropped, and
// the log says so.
TEST_F(SettledRunProcessTest, ATimerStillPendingAtTheEndIsDroppedAndLogged) {
    RunRow(TRow{
        "a 3 s timer that saves",
        kAcmeRecord + "setTimeout(() => { c.city = 'T'; c.save(); }, 3000);\n"
                      "return 'done';",
        {},
        0,
        "",
        [](const TView& v) {
            EXPECT_NE(v.output.find("The run has ended with 1 timer(s) pending"), std::string::npos)
                << v.output;
            EXPECT_TRUE(v.Of("/record/edit").empty());
        }});
}

// A call that never settles (a read of a FIFO nobody writes) keeps the run until a signal; the
// log names it meanwhile, so that a run that does not end says why.
TEST_F(SettledRunProcessTest, AWaitThatLastsNamesWhatItWaitsForUntilASignalEndsIt) {
    ASSERT_TRUE(StartServer(Prepare("__file.readAsync('$WORK/fifo');\nreturn 'done';"), {}));
    const fs::path fifo = Work() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::unique_ptr<test::TChildProcess> child = StartGreeting();
    const std::string named =
        "waiting for 1 asynchronous call(s) it started: readAsync of " + fifo.string();
    ASSERT_TRUE(child->WaitForOutput(named, kRunPatience)) << child->Output();
    child->Kill(SIGTERM);
    const std::optional<int> code = child->Wait(kRunPatience);
    // The read still holds a thread of the pool: the end comes by the grace if not before.
    ASSERT_EQ(code, 143) << "ended by signal " << child->EndingSignal() << "\n" << child->Output();
    EXPECT_EQ(ReadFile(Out("r.error")), kBom + std::string("Interrupted"));
    EXPECT_FALSE(fs::exists(Out("r.txt")));
}

// A signal while 30,000 saves of one record are lined up behind one the server holds: the saves
// still lined up go in one step with one log line, and the run ends from its main thread (the
// log-out on its own connection, no log-in aside) with its code and its error file. The server
// lets the held save go only once the line has been let go, so that the saves cannot settle by
// themselves first, however slow the machine.
TEST_F(SettledRunProcessTest, ASignalLetsALongLineOfSavesGoInOneStep) {
    ASSERT_TRUE(StartServer(
        Prepare(Saves(30000) + "Quorvane.logInfo('Waiting for the signal'); return 'done';"),
        {"hold=/record/edit"}));
    std::ofstream(dir_ / "bin" / "quorvane.log.cfg")
        << "[Log]\nLogLevel=[Error, Operation, Info]\nLogHistoryLevel=10\nBuffered=0\n";
    std::unique_ptr<test::TChildProcess> child = StartGreeting();
    ASSERT_TRUE(child->WaitForOutput("Waiting for the signal", kRunPatience)) << child->Output();
    ASSERT_TRUE(EditOnItsWay()) << ReadFile(dir_ / "requests.jsonl") << child->Output();
    child->Kill(SIGTERM);
    ASSERT_TRUE(child->WaitForOutput("were let go unsent", kRunPatience)) << child->Output();
    server_->Write("go\n");
    const std::optional<int> code = child->Wait(kRunPatience);
    const std::string output = child->Output();
    ASSERT_EQ(code, 143) << "ended by signal " << child->EndingSignal() << "\n" << output;
    EXPECT_EQ(ReadFile(Out("r.error")), kBom + std::string("Interrupted"));
    std::size_t letGo = 0;
    for (std::size_t at = 0; (at = output.find("were let go unsent", at)) != std::string::npos;
         ++at)
        ++letGo;
    EXPECT_EQ(letGo, 1u) << output.substr(0, 4000);
    EXPECT_NE(output.find("29999 lined-up save(s)"), std::string::npos) << output.substr(0, 4000);
    EXPECT_EQ(output.find("The script context is closing"), std::string::npos)
        << output.substr(0, 4000);
    const std::vector<TRequest> requests = Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().path, "/logout");
    std::size_t edits = 0, logins = 0;
    for (const TRequest& r : requests) {
        edits += r.path == "/record/edit";
        logins += r.path == "/login";
    }
    EXPECT_EQ(edits, 1u);
    // The forced end would log out on a connection of its own, logging in again first.
    EXPECT_EQ(logins, 1u) << "the end was forced\n" << output;
}

// A signal while three records each have a save on its way to a server that holds them: saves
// on their way are not let go (only lined-up ones are), so the run ends by the forced end of the
// grace, with its code, its error file and the log-out aside on a connection of its own.
TEST_F(SettledRunProcessTest, ASignalWhileSeveralRecordsSavesAreOnTheirWayEndsByTheGrace) {
    ASSERT_TRUE(StartServer(
        Prepare("for (let i = 0; i < 3; ++i) { const r = new Customer(); r.name = 'Held ' + i; "
                "r.saveAsync(); }\nQuorvane.logInfo('Waiting for the signal'); return 'done';"),
        {"hold=/record/add"}));
    std::ofstream(dir_ / "bin" / "quorvane.log.cfg")
        << "[Log]\nLogLevel=[Error, Operation, Info]\nLogHistoryLevel=10\nBuffered=0\n";
    std::unique_ptr<test::TChildProcess> child = StartGreeting();
    ASSERT_TRUE(child->WaitForOutput("Waiting for the signal", kRunPatience)) << child->Output();
    ASSERT_TRUE(test::Eventually(
        [&] {
            return ReadFile(dir_ / "requests.jsonl").find("\\/record\\/add") != std::string::npos;
        },
        60s))
        << child->Output();
    child->Kill(SIGTERM);
    const std::optional<int> code = child->Wait(kRunPatience);
    const std::string output = child->Output();
    ASSERT_EQ(code, 143) << "ended by signal " << child->EndingSignal() << "\n" << output;
    EXPECT_EQ(ReadFile(Out("r.error")), kBom + std::string("Interrupted"));
    EXPECT_FALSE(fs::exists(Out("r.txt")));
    server_.reset();
    std::size_t adds = 0, logins = 0;
    for (const TRequest& r : Requests()) {
        adds += r.path == "/record/add";
        logins += r.path == "/login";
    }
    // The first holds the session's connection; the others wait for it, unsent.
    EXPECT_EQ(adds, 1u) << output;
    // The forced end logs out on a connection of its own, logging in again first.
    EXPECT_EQ(logins, 2u) << output;
}

// A whole-file write left running when run() returns, and a signal (its writes made slow by a
// preloaded library: 64 KiB each 20 ms, so 64 MiB take 20 s, more than the 5 s before the wait
// names it and the grace together; and held after its first step until the signals are sent, so
// that no busy machine sees it end before them). A new file's name stays free, never holding a part
// of the new content: the signal ends the run at once. A file that was there is written in place,
// as the engine hosts write it, so it stays the same file, and a signal never cuts such a write,
// not even a second one: the end waits for it, naming it in the log, and the file holds the whole
// new content.
TEST_F(SettledRunProcessTest, ASignalNeverCutsAWholeFileWriteOnItsWay) {
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "over an older file" : "a new file");
        ASSERT_TRUE(StartServer(Prepare("__file.writeAsync('$WORK/w.txt', 'x'.repeat(64 * "
                                        "1048576));\nreturn 'done';"),
                                {}));
        const fs::path target = Work() / "w.txt";
        if (existing) std::ofstream(target) << "the old content";
        struct stat before {};
        if (existing) {
            ASSERT_EQ(::stat(target.c_str(), &before), 0);
        }
        const std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        const fs::path gate = dir_ / "gate";
        std::ofstream(gate) << "held";
        std::unique_ptr<test::TChildProcess> child = StartGreeting(
            {std::string("LD_PRELOAD=") + QZ_SLOW_WRITES, "QZ_SLOW_WRITES_UNDER=" + Work().string(),
             "QZ_SLOW_WRITES_GATE=" + gate.string(),
             "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"});
        // The wait names the write once it has lasted a few seconds: it is on its way then.
        ASSERT_TRUE(child->WaitForOutput("writeAsync of " + target.string(), kRunPatience))
            << child->Output();
        if (existing) {
            // The rewrite has begun once its first new byte is over the old content.
            ASSERT_TRUE(test::Eventually([&] {
                std::ifstream in(target, std::ios::binary);
                return in.get() == 'x';
            })) << child->Output();
        }
        child->Kill(SIGTERM);
        if (existing) {
            // The end names the file it waits for; a deliberate second signal does not hurry it.
            ASSERT_TRUE(child->WaitForOutput(
                "rewriting are whole: waiting for \"" + target.string() + "\"", kRunPatience))
                << child->Output();
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            child->Kill(SIGINT);
        }
        // The write goes on at its slow pace from here.
        fs::remove(gate);
        const std::optional<int> code = child->Wait(kRunPatience);
        ASSERT_EQ(code, 143) << "ended by signal " << child->EndingSignal() << "\n"
                             << child->Output();
        if (existing) {
            struct stat after {};
            ASSERT_EQ(::stat(target.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << "the same file";
            const std::string whole = ReadFile(target);
            EXPECT_EQ(whole.size(), 64u * 1048576) << "the whole new content";
            EXPECT_EQ(whole.find_first_not_of('x'), std::string::npos) << "the new content";
            for (const auto& entry : fs::directory_iterator(Work()))
                EXPECT_NE(entry.path().extension(), ".part") << "beside: " << entry.path();
        } else {
            // Its hidden file, if any, goes with a later run's clean-up.
            EXPECT_FALSE(fs::exists(target)) << fs::file_size(target) << " bytes";
        }
        server_.reset();
    }
}

// Lined-up saves let go one by one, without a level of the stack per save, and each after the
// one before it.
TEST_F(SettledRunProcessTest, ThirtyThousandSavesOfOneRecordTheRunDidNotAwait) {
    RunRow(TRow{"30,000 saves of one record",
                Saves(30000) + "return 'done';",
                {},
                0,
                "",
                [](const TView& v) { ExpectAcmeHolds(v, "U30000"); }});
}

// The interrupt rules hold while the program waits for what the run left: a signal ends the run
// at once as interrupted, with no result, and the log-out waits for the save on its way (until
// the grace of the signal runs out, since the server holds its answer longer).
TEST_F(SettledRunProcessTest, ASignalWhileTheRunsWorkIsWaitedForEndsTheRunAsInterrupted) {
    ASSERT_TRUE(StartServer(
        Prepare(kAcmeRecord + "c.city = 'Late'; c.saveAsync();\n"
                              "Quorvane.logInfo('Waiting for the signal'); return 'done';"),
        {"delay=/record/edit:30000"}));
    std::ofstream(dir_ / "bin" / "quorvane.log.cfg")
        << "[Log]\nLogLevel=[Error, Operation]\nLogHistoryLevel=10\nBuffered=0\n";
    std::unique_ptr<test::TChildProcess> child = StartGreeting();
    ASSERT_TRUE(child->WaitForOutput("Waiting for the signal", kRunPatience)) << child->Output();
    ASSERT_TRUE(EditOnItsWay()) << ReadFile(dir_ / "requests.jsonl") << child->Output();
    child->Kill(SIGINT);
    const std::optional<int> code = child->Wait(kRunPatience);
    ASSERT_EQ(code, 130) << "ended by signal " << child->EndingSignal() << "\n" << child->Output();
    EXPECT_EQ(ReadFile(Out("r.error")), kBom + std::string("Interrupted"));
    EXPECT_FALSE(fs::exists(Out("r.txt")));
}

// A server that stopped: its port still takes connections into the listen queue, and nothing
// answers them. Three saves of one record lined up behind one that finds no connection settle
// with its failure instead of each waiting for a connection of its own, so the run ends after
// one connection attempt for the saves and one for the log-out, each save named.
TEST_F(SettledRunProcessTest, SavesLinedUpBehindAStoppedServerEndWithTheFirstOnesFailure) {
    ASSERT_TRUE(StartServer(Prepare(kAcmeRecord + Async("Quorvane.logInfo('Stop the server');\n"
                                                        "await __file.readAsync('$WORK/go');\n"
                                                        "for (const city of ['S1', 'S2', 'S3']) "
                                                        "{ c.city = city; c.saveAsync(); }\n"
                                                        "return 'done';")),
                            {}));
    const fs::path go = Work() / "go";
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    std::ofstream(dir_ / "bin" / "quorvane.log.cfg")
        << "[Log]\nLogLevel=[Error, Operation, Info]\nLogHistoryLevel=10\nBuffered=0\n";
    std::unique_ptr<test::TChildProcess> child = StartGreeting();
    ASSERT_TRUE(child->WaitForOutput("Stop the server", kRunPatience)) << child->Output();
    // The server goes (its connection with it) and a listener that never accepts takes its
    // port: connections complete in the kernel's queue, and no byte is ever answered.
    server_.reset();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    ASSERT_EQ(::listen(listener, 16), 0);
    // The script reads the FIFO: opening it for writing succeeds once the read has it open.
    int writer = -1;
    ASSERT_TRUE(test::Eventually(
        [&] { return (writer = ::open(go.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, 60s))
        << child->Output();
    ASSERT_EQ(::write(writer, "go", 2), 2);
    ::close(writer);

    const std::optional<int> code = child->Wait(kRunPatience);
    // What reached the port: every connection the run tried, taken from the queue now.
    ASSERT_EQ(::fcntl(listener, F_SETFL, O_NONBLOCK), 0);
    int attempts = 0;
    for (int taken; (taken = ::accept(listener, nullptr, nullptr)) >= 0; ++attempts) ::close(taken);
    ::close(listener);
    ASSERT_EQ(code, 3) << child->Output();
    EXPECT_LE(attempts, 2) << "one for the saves, one for the log-out\n" << child->Output();
    EXPECT_GE(attempts, 1);
    const std::string error = ReadFile(Out("r.error"));
    std::size_t named = 0;
    for (std::size_t at = 0; (at = error.find("saveAsync of " + kAcmeId, at)) != std::string::npos;
         ++at)
        ++named;
    EXPECT_EQ(named, 3u) << error;
    EXPECT_NE(error.find("Server '127.0.0.1' is not available!"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(Out("r.txt")));
}

// The work folder holds exactly `names` (relative, sorted): no hidden part file is left.
void ExpectNames(const TView& v, std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Names(v.work), names);
}

// `file` holds `size` bytes, each `byte`.
void ExpectBytes(const fs::path& file, std::size_t size, char byte) {
    const std::string bytes = ReadFile(file);
    EXPECT_EQ(bytes.size(), size) << file;
    EXPECT_EQ(bytes.find_first_not_of(byte), std::string::npos) << file;
}

TEST_F(SettledRunProcessTest, AsynchronousMembersTheRunDidNotAwaitFinishWhole) {
    constexpr std::size_t kMiB = 1048576;
    std::vector<std::string> copies = {"src.bin"}, moved = {"to", "to/keep.txt"};
    for (int i = 0; i < 20; ++i) {
        copies.push_back("c" + std::to_string(i) + ".bin");
        moved.push_back("to/m" + std::to_string(i));
    }
    std::vector<std::string> zips = {"src", "src/a.txt"}, extracted = {"s.zip", "src", "src/a.txt"};
    for (int i = 0; i < 8; ++i) {
        zips.push_back("s" + std::to_string(i) + ".zip");
        extracted.push_back("x" + std::to_string(i));
        extracted.push_back("x" + std::to_string(i) + "/a.txt");
    }
    std::vector<std::string> writes;
    for (int i = 0; i < 16; ++i) writes.push_back("w" + std::to_string(i) + ".bin");
    const std::vector<TLeftRow> members = {
        {"static writeAsync of 20 MiB of bytes",
         "__file.writeAsync('$WORK/w.bin', new Uint8Array(20 * 1048576).fill(55));",
         [](const TView& v) {
             ExpectNames(v, {"w.bin"});
             ExpectBytes(v.work / "w.bin", 20 * kMiB, 55);
         }},
        {"static writeAsync of 1 MiB of text",
         "__file.writeAsync('$WORK/w.txt', 'x'.repeat(1048576));",
         [](const TView& v) {
             ExpectNames(v, {"w.txt"});
             ExpectBytes(v.work / "w.txt", kMiB, 'x');
         }},
        {"sixteen static writeAsync of 2 MiB",
         "for (let i = 0; i < 16; ++i) __file.writeAsync('$WORK/w' + i + '.bin', "
         "new Uint8Array(2 * 1048576).fill(66));",
         [writes](const TView& v) {
             ExpectNames(v, writes);
             for (const std::string& w : writes) ExpectBytes(v.work / w, 2 * kMiB, 66);
         }},
        {"static readAsync and readTextAsync",
         "__file.write('$WORK/in.txt', 'abc'); __file.readAsync('$WORK/in.txt'); "
         "__file.readTextAsync('$WORK/in.txt');",
         [](const TView& v) { ExpectNames(v, {"in.txt"}); }},
        {"thirty-two Zip deflateAsync and inflateAsync of 4 MiB",
         "const z = new Zip('$WORK/z.zip'); const b = new Uint8Array(4 * 1048576).fill(1); "
         "const d = z.deflate(b); for (let i = 0; i < 16; ++i) { z.deflateAsync(b); "
         "z.inflateAsync(d); }",
         [](const TView& v) { ExpectNames(v, {}); }},
        {"eight Zip.zipDirAsync",
         "__file.write('$WORK/src/a.txt', 'a'.repeat(4 * 1048576)); "
         "for (let i = 0; i < 8; ++i) Zip.zipDirAsync('$WORK/src', '$WORK/s' + i + '.zip');",
         [zips](const TView& v) {
             ExpectNames(v, zips);
             for (int i = 0; i < 8; ++i) {
                 const fs::path zip = v.work / ("s" + std::to_string(i) + ".zip");
                 const std::string test = "unzip -tqq '" + zip.string() + "' >/dev/null";
                 EXPECT_EQ(std::system(test.c_str()), 0) << zip << " is whole";
             }
         }},
        {"eight Zip.extractAllAsync",
         "__file.write('$WORK/src/a.txt', 'a'.repeat(4 * 1048576)); "
         "Zip.zipDir('$WORK/src', '$WORK/s.zip'); "
         "for (let i = 0; i < 8; ++i) Zip.extractAllAsync('$WORK/s.zip', '$WORK/x' + i);",
         [extracted](const TView& v) {
             ExpectNames(v, extracted);
             for (int i = 0; i < 8; ++i)
                 ExpectBytes(v.work / ("x" + std::to_string(i)) / "a.txt", 4 * kMiB, 'a');
         }},
        {"twenty copyAsync of 8 MiB",
         "__file.write('$WORK/src.bin', new Uint8Array(8 * 1048576).fill(77)); "
         "for (let i = 0; i < 20; ++i) __file.copyAsync('$WORK/src.bin', '$WORK/c' + i + '.bin');",
         [copies](const TView& v) {
             ExpectNames(v, copies);
             for (const std::string& c : copies) ExpectBytes(v.work / c, 8 * kMiB, 77);
         }},
        // From another file system where there is one (/dev/shm): a move is then a copy.
        {"twenty moveAsync of 12 MiB",
         "__file.write('$WORK/to/keep.txt', ''); for (let i = 0; i < 20; ++i) { "
         "__file.write('$AWAY/m' + i, new Uint8Array(12 * 1048576).fill(88)); "
         "__file.moveAsync('$AWAY/m' + i, '$WORK/to/m' + i); }",
         [moved](const TView& v) {
             ExpectNames(v, moved);
             EXPECT_TRUE(Names(v.away).empty()) << "every source moved";
             for (int i = 0; i < 20; ++i)
                 ExpectBytes(v.work / "to" / ("m" + std::to_string(i)), 12 * kMiB, 88);
         }},
        {"fifty selectAsync", "for (let i = 0; i < 50; ++i) Customer.selectAsync();",
         [](const TView& v) {
             EXPECT_GE(v.Of("/record/read").size() + v.Of("/record/query/select").size(), 50u);
         }},
    };
    for (const TLeftRow& m : members) RunReturningAndThrowing(m);
}

// What the run started through the engine host's own input and output and did not await
// finishes before the run ends, as the host's process turns its loop until it has, also when
// run() throws and from the close handler the program calls at the end: a write stream ended and
// left, writes over an existing file (whose old content the opening cut), a child process. What
// would keep the host's process for ever (a listening server) is not waited for: the log names
// it and it is closed.
TEST_F(SettledRunProcessTest, TheEngineHostsOwnWorkTheRunStartedFinishesBeforeTheRunEnds) {
    std::string rows;
    for (int i = 0; i < 10000; ++i) rows += "Row " + std::to_string(i) + "\n";
    const std::string stream =
        "const s = require('fs').createWriteStream('$WORK/rows.txt');\n"
        "for (let i = 0; i < 10000; ++i) s.write('Row ' + i + '\\n');\ns.end();\n";
    const std::string old = "require('fs').writeFileSync('$WORK/f.txt', 'the old content');\n";
    const std::string mib = "'N'.repeat(1048576)";
    auto holds = [](const std::string& name, std::string expected) {
        return [name, expected](const TView& v) {
            const std::string got = ReadFile(v.work / name);
            EXPECT_EQ(got.size(), expected.size()) << name;
            EXPECT_TRUE(got == expected) << name;
        };
    };
    const std::vector<TLeftRow> host = {
        {"a write stream of 10,000 rows, ended and not awaited", stream, holds("rows.txt", rows)},
        {"fs.promises.writeFile over an existing file",
         old + "require('fs').promises.writeFile('$WORK/f.txt', " + mib + ");",
         holds("f.txt", std::string(1048576, 'N'))},
        {"fs.writeFile with a callback over an existing file",
         old + "require('fs').writeFile('$WORK/f.txt', " + mib +
             ", (e) => require('fs').writeFileSync('$WORK/called.txt', e ? String(e) : 'called'));",
         [holds](const TView& v) {
             holds("f.txt", std::string(1048576, 'N'))(v);
             holds("called.txt", "called")(v);
         }},
        {"createWriteStream(p).end(text) over an existing file",
         old + "require('fs').createWriteStream('$WORK/f.txt').end(" + mib + ");",
         holds("f.txt", std::string(1048576, 'N'))},
        {"a child process that writes a file after a while",
         "require('child_process').execFile('/bin/sh', ['-c', 'sleep 0.5; echo child > "
         "$WORK/child.txt']);",
         holds("child.txt", "child\n")},
        {"exec whose callback writes what the child printed",
         "require('child_process').exec('sleep 0.3; echo printed', (e, out) => "
         "require('fs').writeFileSync('$WORK/out.txt', e ? String(e) : out));",
         holds("out.txt", "printed\n")},
    };
    for (const TLeftRow& h : host) RunReturningAndThrowing(h);
    {
        SCOPED_TRACE("a write stream from the close handler");
        launcherRun_ = "this.close(() => {\n" + stream + "});\nreturn 'done';";
        RunRow(TRow{"the close handler's write stream", "", {}, 0, "", holds("rows.txt", rows)});
        launcherRun_.clear();
    }
    {
        SCOPED_TRACE("a listening server");
        RunRow(TRow{"a listening server",
                    "require('net').createServer().listen(0, '127.0.0.1');\nreturn 'done';",
                    {},
                    0,
                    "",
                    [](const TView& v) {
                        EXPECT_NE(v.output.find("The run has ended with a listening server: "
                                                "TCPServerWrap 127.0.0.1:"),
                                  std::string::npos)
                            << v.output;
                    }});
    }
}

// A peer on loopback for the rows below, on a thread of its own: a TCP listener whose every
// connection `serve` handles in turn, or a UDP name server that answers each question for an
// A record after 300 ms with 10.1.2.3.
class TLoopbackPeer {
  public:
    using TServe = std::function<void(int connection)>;
    explicit TLoopbackPeer(TServe serve) : serve_(std::move(serve)) { Start(SOCK_STREAM); }
    TLoopbackPeer() { Start(SOCK_DGRAM); }
    ~TLoopbackPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    TLoopbackPeer(const TLoopbackPeer&) = delete;
    TLoopbackPeer& operator=(const TLoopbackPeer&) = delete;
    int Port() const { return port_; }

  private:
    void Start(int type) {
        fd_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            (type == SOCK_STREAM && ::listen(fd_, 8) != 0) ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, type] { type == SOCK_STREAM ? Accept() : Answer(); });
    }
    bool Ready() {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 50) == 1;
    }
    void Accept() {
        while (!stop_) {
            if (!Ready()) continue;
            const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            serve_(connection);
            ::close(connection);
        }
    }
    void Answer() {
        while (!stop_) {
            if (!Ready()) continue;
            unsigned char question[512];
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t n = ::recvfrom(fd_, question, sizeof question, 0,
                                         reinterpret_cast<sockaddr*>(&from), &size);
            if (n < 12) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // The question's header and question section, then one answer pointing at its name.
            std::string answer(reinterpret_cast<const char*>(question),
                               static_cast<std::size_t>(n));
            answer[2] = static_cast<char>(0x81);  // a response, recursion desired
            answer[3] = static_cast<char>(0x80);  // recursion available, no error
            answer[6] = 0;
            answer[7] = 1;  // one answer
            answer[8] = answer[9] = answer[10] = answer[11] = 0;
            const unsigned char record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 1, 2, 3};
            answer.append(reinterpret_cast<const char*>(record), sizeof record);
            ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                     size);
        }
    }

    TServe serve_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Reads a request's head (up to its empty line) from `connection`.
void ReadRequestHead(int connection) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(connection, &c, 1) == 1) head += c;
}

void SendAll(int connection, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n =
            ::send(connection, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// `size` bytes of a pattern no chunk boundary hides: byte i is i % 251.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

// What the engine host waits for before its process ends is waited for after run() returned, as
// the host's own loop turns (each row judged beside the same script run by Node 18, Debian's, of
// libnode's version, where Node runs it): a request answered late, a download piped into a file,
// a socket whose peer half-closes later, standard input piped on, a child whose output a
// grandchild holds, workers, a name look-up through a name server of the script's own, a
// `beforeExit` listener that writes, `child_process.fork` running its module. The 'exit'
// listeners run once, also after the script called process.exit, and what they start never
// runs. Timers and listening servers are let go, each named.
TEST_F(SettledRunProcessTest, WhatTheEngineHostWaitsForIsWaitedForAsInNode) {
    struct THostRow {
        const char* name;
        std::string body;  // run()'s body: $WORK is the work folder, $PORT the peer's port
        // The peer: a TCP connection's handler, or none; `dns` for the name server.
        TLoopbackPeer::TServe serve;
        bool dns;
        std::size_t input;  // bytes of standard input (Pattern), piped
        int code;
        std::string error;            // the error file's beginning, code 3
        std::optional<int> nodeCode;  // Node's exit code for the same script; none: not run there
        // The files in the work folder (and, for the program, the log) after the run.
        std::function<void(const TView&)> check;
    };
    const std::string fs = "const fs = require('fs');\n";
    auto holds = [](const std::string& name, const std::string& expected) {
        return [name, expected](const TView& v) {
            const std::string got = ReadFile(v.work / name);
            EXPECT_EQ(got.size(), expected.size()) << name;
            EXPECT_TRUE(got == expected) << name << ": " << got.substr(0, 200);
        };
    };
    const std::string download = Pattern(4 * 1048576);
    const std::string input = Pattern(8 * 1048576 + 17);
    const std::vector<THostRow> rows = {
        {"an http.get answered after 300 ms, its callback writes the body",
         fs + "require('http').get('http://127.0.0.1:$PORT/', (res) => { let b = ''; "
              "res.setEncoding('utf8'); res.on('data', (d) => b += d); res.on('end', () => "
              "fs.writeFileSync('$WORK/http.txt', b)); });\nreturn 'done';",
         [](int c) {
             ReadRequestHead(c);
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
             SendAll(c,
                     "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                     "11\r\nConnection: close\r\n\r\nhello world");
         },
         false, 0, 0, "", 0, holds("http.txt", "hello world")},
        {"a download of 4 MiB piped into a file",
         fs + "require('http').get('http://127.0.0.1:$PORT/', (res) => "
              "res.pipe(fs.createWriteStream('$WORK/download.bin')));\nreturn 'done';",
         [download](int c) {
             ReadRequestHead(c);
             SendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(download.size()) +
                            "\r\nConnection: close\r\n\r\n");
             for (std::size_t at = 0; at < download.size(); at += 65536) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
                 SendAll(c, download.substr(at, 65536));
             }
         },
         false, 0, 0, "", 0, holds("download.bin", download)},
        {"a socket whose peer sends and half-closes later",
         fs + "const s = require('net').connect($PORT, '127.0.0.1'); let b = ''; "
              "s.setEncoding('utf8'); s.on('data', (d) => b += d); s.on('end', () => "
              "fs.writeFileSync('$WORK/socket.txt', b));\nreturn 'done';",
         [](int c) {
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
             SendAll(c, "first\n");
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
             SendAll(c, "second\n");
             ::shutdown(c, SHUT_WR);
             char b;
             while (::read(c, &b, 1) > 0) {
             }
         },
         false, 0, 0, "", 0, holds("socket.txt", "first\nsecond\n")},
        {"8 MiB of standard input piped into a file while its writer pauses",
         fs + "process.stdin.pipe(fs.createWriteStream('$WORK/stdin.bin'));\nreturn 'done';",
         nullptr, false, input.size(), 0, "", 0, holds("stdin.bin", input)},
        {"exec whose output a background grandchild holds for 1 s",
         fs + "require('child_process').exec('(sleep 1; echo late) & echo now', (e, out) => "
              "fs.writeFileSync('$WORK/exec.txt', e ? String(e) : out));\nreturn 'done';",
         nullptr, false, 0, 0, "", 0, holds("exec.txt", "now\nlate\n")},
        {"workers: one writes a file, one posts a message, one's 'exit' event writes",
         fs + "const { Worker } = require('worker_threads');\n"
              "new Worker(\"setTimeout(() => require('fs').writeFileSync('$WORK/worker.txt', "
              "'from the worker'), 300);\", { eval: true });\n"
              "const poster = new Worker(\"setTimeout(() => "
              "require('worker_threads').parentPort.postMessage('posted'), 300);\", { eval: true "
              "});\nposter.on('message', (m) => fs.writeFileSync('$WORK/message.txt', m));\n"
              "const ending = new Worker('setTimeout(() => {}, 300);', { eval: true });\n"
              "ending.on('exit', (code) => fs.writeFileSync('$WORK/ended.txt', 'exit ' + "
              "code));\nreturn 'done';",
         nullptr, false, 0, 0, "", 0,
         [holds](const TView& v) {
             holds("worker.txt", "from the worker")(v);
             holds("message.txt", "posted")(v);
             holds("ended.txt", "exit 0")(v);
         }},
        {"a dns.Resolver look-up through a name server answering after 300 ms",
         fs + "const r = new (require('dns').Resolver)();\nr.setServers(['127.0.0.1:$PORT']);\n"
              "r.resolve4('host.test', (e, a) => fs.writeFileSync('$WORK/dns.txt', e ? String(e) "
              ": a.join(',')));\nreturn 'done';",
         nullptr, true, 0, 0, "", 0, holds("dns.txt", "10.1.2.3")},
        {"a beforeExit listener that writes once the loop is empty",
         fs + "let n = 0;\nprocess.on('beforeExit', (code) => { if (++n === 1) "
              "setTimeout(() => fs.writeFileSync('$WORK/before.txt', 'flushed ' + code), 20); "
              "});\nreturn 'done';",
         nullptr, false, 0, 0, "", 0, holds("before.txt", "flushed 0")},
        {"process.exit in a timer, an 'exit' listener: it runs once",
         fs +
             "process.on('exit', (code) => fs.appendFileSync('$WORK/exit.txt', 'exit ' + code "
             "+ '\\n'));\nsetTimeout(() => process.exit(0), 50);\n" +
             kFailsBeforeTheEnd,
         nullptr, false, 0, 3,
         "No script code handled this failure: Error: Script called "
         "process.exit(0)",
         0, holds("exit.txt", "exit 0\n")},
        {"process.exit in a timer, an 'exit' listener that starts a save: never sent",
         kAcmeRecord +
             "process.on('exit', () => { c.city = 'E'; c.saveAsync(); });\n"
             "setTimeout(() => process.exit(0), 50);\n" +
             kFailsBeforeTheEnd,
         nullptr, false, 0, 3,
         "No script code handled this failure: Error: Script called process.exit(0)", std::nullopt,
         [](const TView& v) { EXPECT_TRUE(v.Of("/record/edit").empty()); }},
        {"an 'exit' listener that starts a save: never sent",
         kAcmeRecord + "process.on('exit', () => { c.city = 'E'; c.saveAsync(); });\n"
                       "return 'done';",
         nullptr, false, 0, 0, "", std::nullopt,
         [](const TView& v) { EXPECT_TRUE(v.Of("/record/edit").empty()); }},
        {"child_process.fork runs its module, which posts a message",
         fs + "fs.writeFileSync('$WORK/child.js', \"process.send('from the child');\");\n"
              "const child = require('child_process').fork('$WORK/child.js');\n"
              "child.on('message', (m) => fs.writeFileSync('$WORK/fork.txt', m));\n"
              "return 'done';",
         nullptr, false, 0, 0, "", 0,
         [holds](const TView& v) {
             holds("fork.txt", "from the child")(v);
             EXPECT_EQ(v.output.find("parameters:"), std::string::npos) << v.output;
         }},
        {"a server left listening and an interval: let go, named",
         "require('net').createServer().listen(0, '127.0.0.1');\nsetInterval(() => {}, 1000);\n"
         "return 'done';",
         nullptr, false, 0, 0, "", std::nullopt,
         [](const TView& v) {
             EXPECT_NE(v.output.find("The run has ended with a listening server: TCPServerWrap "
                                     "127.0.0.1:"),
                       std::string::npos)
                 << v.output;
             EXPECT_NE(v.output.find("The run has ended with 1 timer(s) pending"),
                       std::string::npos)
                 << v.output;
         }},
    };
    const fs::path nodeWork = dir_ / "node-work";
    for (const THostRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<TLoopbackPeer> peer;
        if (row.serve) peer = std::make_unique<TLoopbackPeer>(row.serve);
        if (row.dns) peer = std::make_unique<TLoopbackPeer>();
        auto withPort = [&](std::string body) {
            for (std::size_t at; (at = body.find("$PORT")) != std::string::npos;)
                body.replace(at, 5, std::to_string(peer ? peer->Port() : 0));
            return body;
        };
        stdinFile_.clear();
        if (row.input > 0) {
            stdinFile_ = dir_ / "input.bin";
            std::ofstream(stdinFile_, std::ios::binary) << input.substr(0, row.input);
        }
        if (row.nodeCode) {
            fs::remove_all(nodeWork);
            fs::create_directories(nodeWork);
            std::string body = withPort(row.body);
            for (std::size_t at; (at = body.find("$WORK")) != std::string::npos;)
                body.replace(at, 5, nodeWork.string());
            std::string nodeOutput;
            const std::optional<int> node = NodeExitCode(dir_, body, nodeOutput, stdinFile_);
            ASSERT_TRUE(node.has_value()) << "node did not run the row\n" << nodeOutput;
            EXPECT_EQ(*node, *row.nodeCode) << nodeOutput;
            TView v;
            v.work = nodeWork;
            v.output = nodeOutput;
            SCOPED_TRACE("under node");
            row.check(v);
        }
        RunRow(
            TRow{row.name, withPort(row.body), {}, row.code, row.error, row.check, Patience(120s)});
        stdinFile_.clear();
    }
}

// The process's 'exit' listeners run once as the run ends, with the code it ends with, before
// the result or error file is written: what they print reaches standard output, and a throw
// there fails the run.
TEST_F(SettledRunProcessTest, ExitListenersRunOnceWithTheRunsCode) {
    const std::string listener =
        "let n = 0;\nprocess.on('exit', (code) => { console.log('The exit listener heard ' + code "
        "+ ' #' + ++n); process.exitCode = 9; });\n";
    auto heard = [](const std::string& code) {
        return [code](const TView& v) {
            EXPECT_NE(v.output.find("The exit listener heard " + code + " #1\n"), std::string::npos)
                << v.output;
            EXPECT_EQ(v.output.find(" #2"), std::string::npos) << v.output;
        };
    };
    const std::vector<TRow> rows = {
        {"a listener of a run that succeeds", listener + "return 'done';", {}, 0, "", heard("0")},
        {"a listener of a run that throws", listener + kThrow, {}, 3, kThrown, heard("3")},
        {"a listener of a run whose unawaited save the server refuses",
         listener + kAcmeRecord + "c.city = 'X'; c.saveAsync();\nreturn 'done';",
         {"delay=/record/edit:300", "fail=/record/edit:1"},
         3,
         "saveAsync of " + kAcmeId + " failed after the run returned",
         heard("3")},
        {"a listener that throws",
         "process.on('exit', () => { throw new Error('thrown by an exit listener'); });\n"
         "return 'done';",
         {},
         3,
         "No script code handled this failure: Error: thrown by an exit listener",
         nullptr},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        RunRow(row);
    }
}

}  // namespace
}  // namespace qz
