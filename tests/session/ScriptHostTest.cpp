// The session as script host, over fake data classes and recording hooks: operations without a
// context, the order of context creation and destruction, the clean-up script run once per
// context and a throwing one stopping nothing, the engine's classes of the data classes removed,
// the record classes table, the debugger's port taken, the reporting evaluation and the export
// after a context.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Engine/Debugger/v8Debugger.h"
#include "Client/Session/ScriptHelpers.h"
#include "Client/Session/Session.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Communication/ClientSession.h"
#include "tests/support/FakeCatalogues.h"
#include "tests/support/FastConnectionOptions.h"
#include "tests/support/TestProtocolServer.h"
#include "tests/transport/LoggedInSession.h"

namespace qz {

// A script class that only stands in the engine's registry.
class TProbeJS : public Tv8BoundObject {
    QZ_CLASSINFO(TProbeJS)
  public:
    static void DescribeScript(TClassTemplateT<TProbeJS>& c) { c.New<>(); }
};
QZ_DEFINE_CLASSINFO(TProbeJS, Tv8Object);

namespace {

using namespace std::chrono_literals;
using test::TCatalogueDataClass;
using test::TFakeDataClasses;
using test::TTestAnswer;
using test::TTestRequest;
using TLog = std::vector<std::string>;

// One report from the session's error callback. The tests expect kind 0 for the debugging notice,
// 1 for the warning about a refused debugger and 2 for script errors.
struct TEntry {
    int kind;
    String text;
};

using test::FastOptions;

// Writes into the fixture's log, so that the clearing can be placed among the hook calls. The log
// is borrowed and must outlive the cache.
class TRecordingCache : public ISessionApplicationCache {
  public:
    explicit TRecordingCache(TLog* log) : log_(log) {}
    void Clear() override { log_->push_back("application cache cleared"); }

  private:
    TLog* log_;
};

// Runs a real TSession against a local test server. Hooks write to log_ in the order they are
// called, and the session's reports collect in entries_, so a test can check order and reporting
// separately.
class ScriptHostTest : public ::testing::Test {
  protected:
    // Installs the hooks before any session exists. The cache directory and language belong to the
    // shared environment, so they are saved here and put back in TearDown.
    void SetUp() override {
        savedRoot_ = Environment().CacheRootDir();
        savedLanguage_ = Environment().ApplicationLanguage();
        server_.On(u"/login", [](const TTestRequest&) {
            TTestAnswer a =
                TTestAnswer::Success({{u"loginSuccess", Variant(true)}, {u"sid", Variant(3)}});
            a.attachments = {test::OneRecordSet({u"ID", u"NAME"}, {u"U1", u"anna"}),
                             test::OneRecordSet({u"ID", u"NAME"}, {u"G1", u"Group"})};
            return a;
        });
        server_.On(u"/license/server/info", [](const TTestRequest&) {
            return TTestAnswer::Success(
                {{u"systemInfo", Variant(u"[{\"name\":\"serverVersion\",\"value\":\"1.3.0\"}]")}});
        });
        server_.On(u"/logout", [](const TTestRequest&) { return TTestAnswer::Success(); });
        classes_ = Make<TFakeDataClasses>("classes", nullptr);
        TSessionLayers layers;
        // The session gets the very list the fixture holds, so a test can inspect the data classes
        // the session works on.
        layers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::DataClasses)] =
            [this](TSession&) { return Ref<ICatalogueList>(classes_); };
        layers.NewApplicationCache = [this](TSession&) {
            return std::unique_ptr<ISessionApplicationCache>(new TRecordingCache(&log_));
        };
        // Registers a record class and a list class for each of the script names Probe and Other.
        // The log entry comes first, so an empty log proves that the hook was not entered.
        layers.ExportClasses = [this](TSession&, Tv8Engine& engine) {
            log_.push_back("export");
            for (const char16_t* name : {u"Probe", u"Probes", u"Other", u"Others"})
                engine.AddClass<TProbeJS>(name).Describe();
            engine.ExportClasses();
        };
        // Makes a hook that logs its label, the class name and the position, as in "application
        // SYS$APP @0". The returned lambda copies the label pointer, which is fine for string
        // literals.
        auto row = [this](const char* what) {
            return [this, what](IDataClass& c, std::int32_t position) {
                log_.push_back(std::string(what) + " " + StringToUtf8(c.GetName()) + " @" +
                               std::to_string(position));
            };
        };
        layers.ApplicationRecordClasses = row("application");
        layers.DataClassRecordClasses = row("data class");
        layers.GranteeRecordClasses = row("grantee");
        layers.LogChangeRecordClasses = row("log change");
        // The text tells whether the session already reports a context, which turns the log into a
        // check of the order. This hook reads session_, so it may run only while that pointer is
        // set.
        layers.EnableScriptTimers = [this] {
            log_.push_back(session_->JSContextCreated() ? "timers on (with context)" : "timers on");
        };
        layers.DisableScriptTimers = [this] { log_.push_back("timers off"); };
        // Here the plain text means that the context still exists; the suffix marks the wrong
        // order.
        layers.RemoveTemporaryClasses = [this](TSession& s) {
            log_.push_back(s.JSContextCreated() ? "temporary classes removed"
                                                : "temporary classes removed (no context)");
        };
        // The other way round: the plain text means that the context is already gone.
        layers.UnloadScriptLibraries = [this] {
            log_.push_back(session_->JSContextCreated() ? "libraries unloaded (with context)"
                                                        : "libraries unloaded");
        };
        InstallSessionLayers(std::move(layers));
    }
    void TearDown() override {
        // Logged out first: the hooks ask the session while its context goes.
        if (session_) session_->Logout();
        // reset() empties the pointer before it destroys the session, so a hook reading session_
        // during destruction would find null. The logout above has the context gone by then.
        session_.reset();
        // The installed hooks capture this fixture, so they are replaced before it goes away.
        InstallSessionLayers({});
        Environment().SetCacheRootDir(savedRoot_);
        Environment().SetApplicationLanguage(savedLanguage_);
    }

    // The callback is in place from construction on, so entries_ may already hold reports from the
    // login or from context creation. Tests filter by text or clear the list first.
    void LogIn() {
        auto callback = Make<TErrorCallback>([this](TErrorData* e) {
            entries_.push_back({e->_kind, e->_error});
        });
        session_ = std::make_unique<TSession>(
            [] { return Ref<ISession>(Make<TClientSession>(FastOptions())); }, callback);
        ASSERT_TRUE(session_->Login(u"127.0.0.1:" + Ascii(std::to_string(server_.Port())), u"anna",
                                    u"pw", kApplicationCommand));
    }

    // The order of the calls sets the position the record class hooks receive, starting at 0.
    void AddClass(const String& name, const String& jsName) {
        classes_->classes.push_back(Make<TCatalogueDataClass>(name, jsName));
    }

    // The entries whose text holds `part`.
    std::vector<TEntry> Entries(const String& part) const {
        std::vector<TEntry> found;
        for (const TEntry& e : entries_)
            if (e.text.find(part) != String::npos) found.push_back(e);
        return found;
    }

    String Eval(const String& code) { return session_->JSEval<String>(u"", code); }

    // Counts the logout requests that reached the server; each comparison adds 0 or 1.
    std::size_t Logouts() const {
        std::size_t n = 0;
        for (const TTestRequest& r : server_.Requests()) n += r.path == u"/logout";
        return n;
    }

    // Declared before session_ and therefore destroyed after it, as are the list of classes and
    // both logs.
    test::TTestProtocolServer server_{test::TTestServerMode::Plain};
    Ref<TFakeDataClasses> classes_;
    TLog log_;
    std::vector<TEntry> entries_;
    std::unique_ptr<TSession> session_;
    String savedRoot_, savedLanguage_;
};

TEST_F(ScriptHostTest, WithoutAContextTheContextOperationsDoNothing) {
    LogIn();
    // The first pass has no engine at all, the second an engine without a context; both must
    // behave alike.
    for (bool withEngine : {false, true}) {
        if (withEngine) session_->JSEngineCreate();
        EXPECT_NO_THROW(session_->JSContextProcessMessages(true));
        EXPECT_NO_THROW(session_->JSDebuggerStart(0));
        EXPECT_NO_THROW(session_->JSDebuggerStop());
        EXPECT_NO_THROW(session_->JSContextDestroy());
        EXPECT_FALSE(session_->JSContextCreated());
        EXPECT_FALSE(session_->JSDebuggerWaitForDebuggerClient());
        EXPECT_FALSE(session_->JSDebuggerWaitingForDebuggerClient());
        EXPECT_TRUE(session_->JSGetStackFrames(5).empty());
    }
    // No clean-up script and no releases: there was no context.
    EXPECT_TRUE(log_.empty());
}

TEST_F(ScriptHostTest, CreationSwitchesTimersOnFirstAndGivesTheSystemClassesTheirRecordClasses) {
    const char16_t* names[] = {u"SYS$APP",       u"SYS$CLASS",   u"SYS$GRANTEE",
                               u"SYS$DSGRANTEE", u"LOG$DEFAULT", u"log$lower",
                               u"LOG$",          u"SYS$APPS",    u"Orders"};
    // The script name is "C" and what follows the first four units: SYS$APP gives CAPP, and LOG$
    // gives just C. Names must have at least four units, because substr throws when the start lies
    // past the end.
    for (const char16_t* name : names) AddClass(name, u"C" + String(name).substr(4));
    LogIn();
    session_->JSEngineCreate();
    session_->JSExportClasses();
    session_->JSContextCreate(false);
    // Positions count all classes, not only the matching ones: log$lower takes 5 without a call,
    // so LOG$ comes at 6. The prefix is matched by case, and SYS$APPS does not count as SYS$APP.
    // "timers on" without its suffix shows that the hook ran before the context was reported as
    // created.
    EXPECT_EQ(log_,
              (TLog{"export", "timers on", "application SYS$APP @0", "data class SYS$CLASS @1",
                    "grantee SYS$GRANTEE @2", "grantee SYS$DSGRANTEE @3",
                    "log change LOG$DEFAULT @4", "log change LOG$ @6"}));
    EXPECT_TRUE(session_->JSContextCreated());
}

TEST_F(ScriptHostTest, ASecondContextRunsTheFirstOnesCleanUpOnceAndLeavesOne) {
    AddClass(u"SYS$CLASS", u"Probe");
    LogIn();
    session_->JSEngineCreate();
    session_->JSExportClasses();
    session_->JSContextCreate(false);
    // The clean-up reads globalThis.which only when it runs, so its message names the context it
    // ran in.
    Eval(
        u"globalThis.Probe = class { static __uninitialize() { "
        u"throw new Error('clean-up of the ' + globalThis.which + ' context'); } }; "
        u"globalThis.which = 'first'; ''");
    // Creating a context while one exists first destroys the old one, which runs its clean-up
    // script.
    session_->JSContextCreate(false);
    ASSERT_TRUE(session_->JSContextCreated());
    EXPECT_TRUE(session_->GetJSEngine()->HasContext());
    const auto cleanups = Entries(u"clean-up of the");
    ASSERT_EQ(cleanups.size(), 1u);
    EXPECT_EQ(cleanups[0].kind, 2);
    EXPECT_NE(cleanups[0].text.find(u"first"), String::npos);
    // The global set in the first context is unknown here, so the second one starts with globals
    // of its own.
    EXPECT_EQ(Eval(u"typeof globalThis.which"), u"undefined");
}

TEST_F(ScriptHostTest, AThrowingCleanUpStopsNeitherTheDestructionNorTheLogout) {
    AddClass(u"SYS$CLASS", u"Probe");
    AddClass(u"Orders", u"Other");
    LogIn();
    session_->JSEngineCreate();
    session_->JSExportClasses();
    session_->JSContextCreate(false);
    // Stays usable after the context is destroyed, because the session keeps its engine until the
    // engine itself is destroyed or the session ends.
    Tv8Engine* engine = session_->GetJSEngine();
    // The resolver has found the record and list classes of both.
    for (const Ref<IDataClass>& c : classes_->classes) {
        // A cast to a reference throws if the data class does not also implement IScriptDataClass,
        // so a wrong fake ends the test here.
        auto& templates = dynamic_cast<IScriptDataClass&>(*c).JsClassTemplates();
        templates.record = Ref<TClassTemplate>(engine->GetClass(c->GetJSName()));
        templates.records = Ref<TClassTemplate>(engine->GetClass(c->GetJSName() + u"s"));
        ASSERT_TRUE(templates.record && templates.records);
    }
    Eval(
        u"globalThis.Probe = class { static __uninitialize() { throw new Error('refused'); } }; "
        u"''");
    // Drops the entries from export and creation, leaving those of the destruction alone.
    log_.clear();
    session_->JSContextDestroy();

    EXPECT_FALSE(session_->JSContextCreated());
    EXPECT_FALSE(engine->HasContext());
    EXPECT_EQ(Entries(u"refused").size(), 1u);
    // Timers stop and temporary classes go while the context still exists, the libraries only
    // after it is gone. The full sequence also shows that the throwing script skipped none of
    // these steps.
    EXPECT_EQ(log_, (TLog{"application cache cleared", "timers off", "temporary classes removed",
                          "libraries unloaded"}));
    // Both record and list classes leave the engine's registry, for the class whose clean-up threw
    // and for the other one.
    for (const char16_t* name : {u"Probe", u"Probes", u"Other", u"Others"})
        EXPECT_EQ(engine->GetClass(name), nullptr) << StringToUtf8(name);
    for (const Ref<IDataClass>& c : classes_->classes) {
        auto& templates = dynamic_cast<IScriptDataClass&>(*c).JsClassTemplates();
        EXPECT_FALSE(templates.record || templates.records) << StringToUtf8(c->GetName());
    }
    session_->Logout();
    // Checked before TearDown, which calls Logout once more.
    EXPECT_EQ(Logouts(), 1u);
}

TEST_F(ScriptHostTest, TheReportingEvaluationAwaitsPromisesAndReportsFailuresOnce) {
    LogIn();
    session_->JSEngineCreate();
    session_->JSContextCreate(false);
    entries_.clear();
    // The promise settles after 30 ms, and the next line reads its result without waiting. That
    // works only if the call returns after the promise has settled.
    session_->JSEvalReporting(
        u"", u"new Promise(r => setTimeout(() => { globalThis.settled = 'yes'; r(); }, 30))");
    EXPECT_EQ(Eval(u"globalThis.settled"), u"yes");
    EXPECT_NO_THROW(session_->JSEvalReporting(
        u"", u"new Promise((_, no) => setTimeout(() => no(new Error('late no')), 10))"));
    EXPECT_NO_THROW(session_->JSEvalReporting(u"", u"throw new Error('at once')"));
    // One entry for the rejected promise and one for the direct throw, in that order; the promise
    // that resolved adds none.
    ASSERT_EQ(entries_.size(), 2u);
    EXPECT_EQ(entries_[0].kind, 2);
    EXPECT_NE(entries_[0].text.find(u"late no"), String::npos);
    EXPECT_NE(entries_[1].text.find(u"at once"), String::npos);
}

TEST_F(ScriptHostTest, ExportingAfterTheContextExistsIsRefusedAndRegistersNothing) {
    LogIn();
    session_->JSEngineCreate();
    session_->JSContextCreate(false);
    log_.clear();
    try {
        session_->JSExportClasses();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find(u"Cannot export classes to JS after Context is created."),
                  String::npos);
    }
    // The refusal comes before the export hook is called, so nothing is half registered.
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(session_->GetJSEngine()->GetClass(u"Probe"), nullptr);
}

TEST_F(ScriptHostTest, WithTheDebuggerPortTakenAWarningIsReportedAndScriptsStillRun) {
    // Occupies a port for the debugger to fail on. The port in the zeroed address is 0, so the
    // system picks a free one, and getsockname below tells which.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // The binding is static, shared by all debuggers in the process. It must be set before the
    // context is created with debugging on, and it is reset afterwards for later tests.
    Tv8Debugger::SetEndpointBinding("127.0.0.1", ntohs(a.sin_port));
    LogIn();
    session_->JSEngineCreate();
    // The socket is still listening during this call and is closed only after it, so the debugger
    // meets a taken port.
    session_->JSContextCreate(true);
    ::close(fd);
    Tv8Debugger::SetEndpointBinding("", 0);

    const auto debugging = Entries(u"Debugging...");
    ASSERT_EQ(debugging.size(), 1u);
    EXPECT_EQ(debugging[0].kind, 0);
    const auto refused = Entries(u"Only one debugging session is allowed at time.");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].kind, 1);
    EXPECT_FALSE(session_->JSDebuggerWaitingForDebuggerClient());
    // A debugger that cannot start leaves the context working.
    EXPECT_EQ(session_->JSEval<std::int32_t>(u"", u"6 * 7"), 42);
}

TEST_F(ScriptHostTest, AClonesEngineOperationsOnlyForgetTheSharedEngine) {
    LogIn();
    session_->JSEngineCreate();
    session_->JSContextCreate(false);
    std::unique_ptr<TSession> clone = session_->Clone();
    // The clone holds the same engine pointer but does not report the context as its own.
    EXPECT_EQ(clone->GetJSEngine(), session_->GetJSEngine());
    EXPECT_FALSE(clone->JSContextCreated());
    log_.clear();
    // Only the clone's pointer is dropped. The empty log shows that no destruction hook ran, and
    // the evaluation below that the original's context still works.
    clone->JSEngineDestroy();
    EXPECT_EQ(clone->GetJSEngine(), nullptr);
    EXPECT_TRUE(log_.empty());
    ASSERT_NE(session_->GetJSEngine(), nullptr);
    EXPECT_EQ(session_->JSEval<std::int32_t>(u"", u"1 + 1"), 2);
}

// Unlike the operations that do nothing without a context, an evaluation owes its caller a value
// and so must raise. No engine exists here either.
TEST_F(ScriptHostTest, JSEvalWithoutAContextRaises) {
    LogIn();
    EXPECT_THROW(session_->JSEval<std::int32_t>(u"", u"1"), EClientError);
}

}  // namespace
}  // namespace qz
