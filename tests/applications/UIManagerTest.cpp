// The UI manager: every operation without a host answers its fixed fallback; with recording
// sinks the same operations reach the host with their arguments; the log-out detaches the sinks
// in order before the navigation tree is cleared.
#include <gtest/gtest.h>

#include <functional>

#include "Client/Applications/UIManager.h"
#include "Client/Applications/UINavigation.h"
#include "Client/Session/Session.h"
#include "Client/Session/SessionLayers.h"
#include "tests/applications/UIRecordingSinks.h"
#include "tests/records/DataRecordFixtures.h"

namespace qz {
namespace {

using test::TCallLog;

// One row serves two tests: the same call is run on a manager without sinks and on one with them.
// The answer is turned into text so that operations with different result types fit one table, and
// those that return nothing give an empty string.
struct ManagerCase {
    const char* operation;
    std::function<std::string(TUIManager&)> run;  // the answer as text
    const char* withoutHost;
    // The exact log lines in order. An empty list means that the operation must not reach a sink
    // at all, as when the properties of no object are asked for.
    std::vector<std::string> withHostCalls;
    const char* withHost;
};

// Unassigned and array values are picked out before the conversion to a string, so an unassigned
// answer cannot pass for an empty text.
std::string Text(const Variant& v) {
    if (v.IsEmpty()) return "(unassigned)";
    if (v.IsArray()) return "array of " + std::to_string(v.ArrayCount());
    return test::Utf8(V2Str(v));
}

// The table is built on the first call and then shared, so both tests walk the same rows.
const std::vector<ManagerCase>& Cases() {
    static const std::vector<ManagerCase> cases = {
        {"HWND",
         [](TUIManager& m) { return std::to_string(static_cast<std::int64_t>(m.HWND())); },
         "-1",
         {"session hwnd"},
         "77"},
        {"LockUI",
         [](TUIManager& m) { return m.LockUI(), std::string(); },
         "",
         {"session lock"},
         ""},
        {"UnlockUI",
         [](TUIManager& m) { return m.UnlockUI(), std::string(); },
         "",
         {"session unlock"},
         ""},
        {"Sessions",
         [](TUIManager& m) { return Text(m.Sessions()); },
         "(unassigned)",
         {"session sessions"},
         "array of 2"},
        {"Alert",
         [](TUIManager& m) { return m.Alert(u"Hi"), std::string(); },
         "",
         {"view ui alert [Hi] 0"},
         ""},
        {"Confirm",
         [](TUIManager& m) { return std::string(m.Confirm(u"Sure?") ? "yes" : "no"); },
         "no",
         {"view ui confirm [Sure?] 0"},
         "yes"},
        {"Prompt",
         [](TUIManager& m) { return Text(m.Prompt(u"Name", u"Bob")); },
         "(unassigned)",
         {"view ui prompt [Name] [Bob] 1"},
         "True"},
        {"Browse",
         [](TUIManager& m) {
             auto options = Make<TBrowseOptions>();
             return Text(m.Browse(options.get()));
         },
         "(unassigned)",
         {"view ui browse [object] 0"},
         "True"},
        {"Cursor",
         [](TUIManager& m) { return std::to_string(m.Cursor()); },
         "0",
         {"view ui cursor"},
         "3"},
        {"Cursor (write)",
         [](TUIManager& m) { return m.Cursor(9), std::string(); },
         "",
         {"view ui set cursor 9"},
         ""},
        {"LocalSettings",
         [](TUIManager& m) { return std::string(m.LocalSettings() ? "store" : "none"); },
         "none",
         {"view local settings"},
         "store"},
        {"SessionSettings",
         [](TUIManager& m) { return std::string(m.SessionSettings() ? "store" : "none"); },
         "none",
         {"view session settings"},
         "store"},
        {"ShowObjectProperties (none)",
         [](TUIManager& m) { return m.ShowObjectProperties(nullptr), std::string(); },
         "",
         {},
         ""},
    };
    return cases;
}

TEST(UIManager, WithoutAHostEveryOperationAnswersItsFallback) {
    // All rows share this one manager, so a row must not leave behind state that changes the
    // answer of a later one.
    auto manager = Make<TUIManager>(TSessionHandle());
    for (const ManagerCase& c : Cases()) EXPECT_EQ(c.run(*manager), c.withoutHost) << c.operation;
}

TEST(UIManager, WithSinksEveryOperationReachesTheHost) {
    for (const ManagerCase& c : Cases()) {
        // Log, manager and sinks are new for each row, because the whole log is compared and lines
        // from an earlier row would break the match. The log is declared first so that it outlives
        // what writes to it.
        TCallLog log;
        auto manager = Make<TUIManager>(TSessionHandle());
        auto session = Make<test::TRecordingSessionSink>(log);
        session->sessions = {11, 12};
        auto view = Make<test::TRecordingViewSink>(log);
        // The Prompt and Browse rows expect this answer back as the text True.
        view->answer = Variant(true);
        manager->Sync(Ref<IUISessionEvents>(session.get()));
        manager->Sync(Ref<IUIViewEvents>(view.get()));
        // No row expects a navigation line, so a call logged by this sink would fail the
        // comparison.
        manager->Sync(Ref<IUINavigationEvents>(Make<test::TRecordingNavigationSink>(log).get()));
        EXPECT_EQ(c.run(*manager), c.withHost) << c.operation;
        EXPECT_EQ(log, c.withHostCalls) << c.operation;
    }
}

TEST(UIManager, SessionsAreNewObjectsThatSendThroughTheHost) {
    TCallLog log;
    auto manager = Make<TUIManager>(TSessionHandle());
    auto sink = Make<test::TRecordingSessionSink>(log);
    manager->Sync(Ref<IUISessionEvents>(sink.get()));
    const Variant empty = manager->Sessions();
    ASSERT_TRUE(empty.IsArray()) << "an empty answer is an empty array, not unassigned";
    EXPECT_EQ(empty.ArrayCount(), 0);
    sink->sessions = {40, 41};
    const Variant sessions = manager->Sessions();
    ASSERT_EQ(sessions.ArrayCount(), 2);
    // Index 1 is the second element, so handle 41 shows that the order of the sink's ids is kept.
    // The plain pointer is used while the sessions array is still in scope.
    auto* second = TTypeHelper::VariantAsObject<TUISession>(sessions.GetElement(1));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Handle(), 41u);
    second->SendMessage(u"hello");
    EXPECT_EQ(log.back(), "session send 41 hello");
    // A session object outliving its manager sends nowhere.
    Ref<TUISession> kept(second);
    // The log is emptied first so that a late message would be the only line in it. The test still
    // holds the sink, so the silence comes from the manager being gone and not from a missing
    // sink.
    log.clear();
    manager = nullptr;
    kept->SendMessage(u"late");
    EXPECT_TRUE(log.empty());
}

TEST(UIManager, NavigationAndPanesAreMadeOnceAndClearMakesNothing) {
    auto manager = Make<TUIManager>(TSessionHandle());
    // Clear has to work before any tree exists. The navigation object made afterwards has no
    // loaded root, so asking for it does not load one.
    manager->Clear();
    Ref<TUINavigation> navigation = manager->Navigation();
    EXPECT_EQ(manager->Navigation(), navigation);
    EXPECT_EQ(navigation->UI(), manager.get());
    EXPECT_EQ(navigation->LoadedRoot(), nullptr);
    EXPECT_EQ(manager->Toolbar(), manager->Toolbar());
    // A tree a script still holds forgets its manager when the manager goes.
    manager = nullptr;
    EXPECT_EQ(navigation->UI(), nullptr);
    // The search box setting can still be written and read back on the tree without a manager.
    navigation->ShowSearchBox(false);
    EXPECT_FALSE(navigation->ShowSearchBox());
}

// A manager that writes its Clear to the log the sinks use.
class TLoggingManager : public TUIManager {
  public:
    TLoggingManager(TSessionHandle s, TCallLog& log) : TUIManager(std::move(s)), fLog(log) {}
    void Clear() override {
        // The line is written before the base class clears, so a sink released only by that
        // clearing would be logged after "clear" and the order check would fail.
        fLog.push_back("clear");
        TUIManager::Clear();
    }

  private:
    TCallLog& fLog;
};

// Sinks that write their release, so the order of detaching shows.
template <class Sink>
class TReleaseLogged : public Sink {
  public:
    TReleaseLogged(TCallLog& log, const char* name) : Sink(log), fLog(log), fName(name) {}
    // The line appears when the last reference to the sink goes, so it marks the moment of
    // detaching only if the manager is the sole holder.
    ~TReleaseLogged() override { fLog.push_back(std::string(fName) + " detached"); }

  private:
    TCallLog& fLog;
    const char* fName;
};

TEST(UIManager, LogoutDetachesViewSessionNavigationThenClears) {
    TCallLog log;
    test::TRecordHost host(true);
    TSessionLayers layers;
    // The factory makes the session's manager the logging kind, and has to be installed before the
    // test asks for that manager. It keeps a reference to the log, which is declared first and so
    // lives longer.
    layers.NewUIManager = [&log](TSession& s) {
        return Ref<ISessionUIManager>(Make<TLoggingManager>(TSessionHandle(&s), log));
    };
    InstallSessionLayers(layers);
    {
        auto* manager = dynamic_cast<TUIManager*>(host.session->GetUIManager().get());
        ASSERT_NE(manager, nullptr);
        // The sinks are passed as temporaries and the test keeps no reference of its own. Once the
        // manager lets go of one, it is destroyed and writes its line.
        manager->Sync(
            Ref<IUIViewEvents>(Make<TReleaseLogged<test::TRecordingViewSink>>(log, "view").get()));
        manager->Sync(Ref<IUISessionEvents>(
            Make<TReleaseLogged<test::TRecordingSessionSink>>(log, "session").get()));
        manager->Sync(Ref<IUINavigationEvents>(
            Make<TReleaseLogged<test::TRecordingNavigationSink>>(log, "navigation").get()));
        // This makes the navigation tree, so that the log-out has one to clear.
        manager->Navigation();
    }
    host.session->Logout();
    // The layers are installed without naming a session, so they are put back to an empty set
    // here. Otherwise the factory would stay behind with a reference to a log that is gone.
    InstallSessionLayers({});
    EXPECT_EQ(log, (TCallLog{"view detached", "session detached", "navigation detached", "clear"}));
}

}  // namespace
}  // namespace qz
