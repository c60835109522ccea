// The pieces of the upper layers that reach the session through installed makers: the client
// notifier and the application cache made with the session and freed with it, the UI manager
// made on first use whose host sinks are detached and which is cleared before the engine goes
// and released after it, and the logged-in user's record.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Client/Engine/Binding/v8Engine.h"
#include "Client/Session/Session.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Communication/ClientSession.h"
#include "tests/support/FastConnectionOptions.h"
#include "tests/support/TestProtocolServer.h"
#include "tests/transport/LoggedInSession.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::TTestAnswer;
using test::TTestRequest;

// Everything the recording pieces saw, in order.
std::vector<std::string> gEvents;

// Only the end of its life is recorded; the notifications themselves do nothing here.
class TRecordingNotifier : public IClientNotifier {
  public:
    ~TRecordingNotifier() override { gEvents.push_back("notifier freed"); }
    void Subscribe(const Ref<IBaseInterface>&, bool) override {}
    void Unsubscribe(const Ref<IBaseInterface>&) override {}
    void DoClientConnectionTerminated(TQzClient*, const String&) override {}
    void DoServerMessageNotification(TQzClient*, const String&, IParameters*) override {}
};

// Records clearing apart from being freed, so a test can tell which of the two happened.
class TRecordingCache : public ISessionApplicationCache {
  public:
    ~TRecordingCache() override { gEvents.push_back("cache freed"); }
    void Clear() override { gEvents.push_back("cache cleared"); }
};

// Asks the session for its engine at the moment of each event, so the recorded text shows whether
// the engine was still there. It keeps a plain reference to the session and must not outlive it.
class TRecordingUIManager : public TInterfacedObject, public ISessionUIManager {
  public:
    explicit TRecordingUIManager(TSession& session) : session_(session) {}
    ~TRecordingUIManager() override {
        // Runs when the last reference goes; a reference held elsewhere would delay the event.
        gEvents.push_back(session_.GetJSEngine() ? "ui released with engine"
                                                 : "ui released after engine");
    }
    void DetachHostSinks() override { gEvents.push_back("ui sinks detached"); }
    void Clear() override {
        gEvents.push_back(session_.GetJSEngine() ? "ui cleared with engine"
                                                 : "ui cleared after engine");
    }

  private:
    TSession& session_;
};

// Leaves a trace when its data is loaded, then loads like a plain TLoginUser, so the login works
// as usual and the log shows which maker supplied the user.
class TNamedUser : public TLoginUser {
  public:
    void Load(const Ref<IData>& AData, std::int32_t AIndex,
              const Ref<IData>& AMemberOfData) override {
        gEvents.push_back("user from the installed maker");
        TLoginUser::Load(AData, AIndex, AMemberOfData);
    }
};

using test::FastOptions;

class SessionLayersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The log is global and would otherwise still hold the events of the test before.
        gEvents.clear();
        // Kept for TearDown, as a login changes these process-wide settings.
        savedRoot_ = Environment().CacheRootDir();
        savedLanguage_ = Environment().ApplicationLanguage();
        server_.On(u"/login", [](const TTestRequest&) {
            TTestAnswer a =
                TTestAnswer::Success({{u"loginSuccess", Variant(true)}, {u"sid", Variant(3)}});
            // The user's row first, then the one group. No LANG field is sent here.
            a.attachments = {test::OneRecordSet({u"ID", u"NAME"}, {u"U1", u"anna"}),
                             test::OneRecordSet({u"ID", u"NAME"}, {u"G1", u"Group"})};
            return a;
        });
        server_.On(u"/license/server/info", [](const TTestRequest&) {
            return TTestAnswer::Success(
                {{u"systemInfo", Variant(u"[{\"name\":\"serverVersion\",\"value\":\"1.3.0\"}]")}});
        });
        server_.On(u"/logout", [](const TTestRequest&) { return TTestAnswer::Success(); });
    }
    void TearDown() override {
        // The tests' sessions are locals of the test bodies and already gone, so no session loses
        // its makers while in use.
        InstallSessionLayers({});
        Environment().SetCacheRootDir(savedRoot_);
        Environment().SetApplicationLanguage(savedLanguage_);
    }

    // Not called by SetUp: each test decides whether the pieces exist, and the test without makers
    // relies on that. The makers capture nothing, so they may stay installed independently of the
    // fixture.
    static void InstallRecordingLayers() {
        TSessionLayers layers;
        layers.NewNotifier = [] {
            return std::unique_ptr<IClientNotifier>(new TRecordingNotifier);
        };
        layers.NewApplicationCache = [](TSession&) {
            return std::unique_ptr<ISessionApplicationCache>(new TRecordingCache);
        };
        // The UI manager is reference counted, while the notifier and the cache are owned by the
        // session alone.
        layers.NewUIManager = [](TSession& s) {
            return Ref<ISessionUIManager>(Make<TRecordingUIManager>(s));
        };
        layers.NewUser = [](TSession&) { return Ref<ISessionUser>(Make<TNamedUser>()); };
        InstallSessionLayers(std::move(layers));
    }
    // Each call of the creator builds another transport session, which is what a clone needs.
    TSessionCreator Creator() const {
        return [] { return Ref<ISession>(Make<TClientSession>(FastOptions())); };
    }
    String System() const { return u"127.0.0.1:" + Ascii(std::to_string(server_.Port())); }

    test::TTestProtocolServer server_{test::TTestServerMode::Plain};
    String savedRoot_, savedLanguage_;
};

TEST_F(SessionLayersTest, NotifierAndApplicationCacheLiveAsLongAsTheSession) {
    InstallRecordingLayers();
    {
        // Lives in a block of its own, so that its end can be checked after the brace.
        TSession session(Creator(), nullptr);
        EXPECT_NE(session.GetNotifier(), nullptr);
        EXPECT_NE(session.GetApplicationCache(), nullptr);
        // The clone runs the installed makers again and owns what they make.
        std::unique_ptr<TSession> clone = session.Clone();
        EXPECT_NE(clone->GetNotifier(), nullptr);
        EXPECT_NE(clone->GetNotifier(), session.GetNotifier()) << "a clone makes its own";
        // Ending the clone frees the clone's two pieces and leaves the session's alone; those
        // appear only after the block, again with the cache before the notifier.
        clone.reset();
        EXPECT_EQ(gEvents, (std::vector<std::string>{"cache freed", "notifier freed"}));
        gEvents.clear();
    }
    EXPECT_EQ(gEvents, (std::vector<std::string>{"cache freed", "notifier freed"}));
}

TEST_F(SessionLayersTest, WithoutInstalledMakersThePiecesAreMissing) {
    TSession session(Creator(), nullptr);
    EXPECT_EQ(session.GetNotifier(), nullptr);
    EXPECT_EQ(session.GetApplicationCache(), nullptr);
    EXPECT_FALSE(session.GetUIManager());
    // A full login and log-out must also work with all of the pieces missing.
    ASSERT_TRUE(session.Login(System(), u"anna", u"pw", kApplicationCommand));
    session.Logout();
    EXPECT_TRUE(gEvents.empty());
}

TEST_F(SessionLayersTest, LogoutDetachesAndClearsTheUIManagerBeforeTheEngineAndReleasesItAfter) {
    InstallRecordingLayers();
    TSession session(Creator(), nullptr);
    ASSERT_TRUE(session.Login(System(), u"anna", u"pw", kApplicationCommand));
    // The user's record is the only recorded piece that a login touches.
    EXPECT_EQ(gEvents, std::vector<std::string>{"user from the installed maker"});
    gEvents.clear();
    Ref<ISessionUIManager> ui = session.GetUIManager();
    ASSERT_TRUE(ui);
    EXPECT_EQ(session.GetUIManager().get(), ui.get()) << "made once";
    // This reference must go before the log-out; while it was held, the manager could not be freed
    // and its release would be missing from the events.
    ui = nullptr;
    // The recorded texts depend on this engine: Clear must still find it, the destructor must not.
    session.SetJSEngine(Make<Tv8Engine>(&session));

    session.Logout();
    EXPECT_EQ(gEvents, (std::vector<std::string>{"ui sinks detached", "ui cleared with engine",
                                                 "ui released after engine"}));
    gEvents.clear();
    // The manager was dropped by the first log-out, and the second neither makes one nor clears
    // anything.
    session.Logout();
    EXPECT_TRUE(gEvents.empty()) << "a second log-out finds no UI manager";
    EXPECT_TRUE(session.GetUIManager()) << "a new one after the log-out";
}

TEST_F(SessionLayersTest, TheSessionsOwnUserFactoryComesFirst) {
    InstallRecordingLayers();
    TSession session(Creator(), nullptr);
    // This factory makes a plain TLoginUser, which records nothing. An empty log at the end
    // therefore proves that the installed maker was passed over.
    session.SetUserFactory([](TSession&) { return Ref<ISessionUser>(Make<TLoginUser>()); });
    ASSERT_TRUE(session.Login(System(), u"anna", u"pw", kApplicationCommand));
    EXPECT_EQ(session.GetLoggedUser()->GetName(), u"anna");
    EXPECT_TRUE(gEvents.empty());
}

}  // namespace
}  // namespace qz
