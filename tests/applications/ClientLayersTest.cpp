// The installer of the upper layers' pieces: a session made after it has the records layer's
// client notifier and the applications layer's UI manager, and its log-out detaches the host's
// session sink from the UI manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Client/Applications/ClientLayers.h"
#include "Client/Applications/UIManager.h"
#include "Client/Records/RecordEventDispatcher.h"
#include "Client/Session/Session.h"
#include "Communication/ClientSession.h"

namespace qz {
namespace {

// Checks what installing the client layers changes for a session created afterwards. The fixture
// installs them before each test and puts an empty set of session layers back after it, so the
// sessions here are made in between. One test sends a termination message through the session's
// notifier to a subscriber that records it; the other hands a stub sink to the UI manager and logs
// the session out.
class TSink : public TInterfacedObject, public IUISessionEvents {
  public:
    std::uint64_t MainWindowHWND() override { return 0; }
    std::vector<std::uint64_t> OnEnumSessions() override { return {}; }
    void OnSendMessage(std::uint64_t, const String&) override {}
    void OnUILock() override {}
    void OnUIUnlock() override {}
    void OnNavigationShow(bool) override {}
    void OnToolbarShow(bool) override {}
    void OnMainMenuShow(bool) override {}
    void OnMessagesShow(bool) override {}
    void OnStatusShow(bool, const String&) override {}
};

class TTerminationSubscriber : public TInterfacedObject, public IOnClientConnectionTerminated {
  public:
    void OnClientConnectionTerminated(TQzClient*, const String& AMessage) override {
        seen.push_back(AMessage);
    }
    std::vector<String> seen;
};

class ClientLayersTest : public ::testing::Test {
  protected:
    void SetUp() override { InstallClientLayers(); }
    // The installation outlives the fixture object, so an empty set replaces it; otherwise later
    // tests in the same process would still create sessions with these layers.
    void TearDown() override { InstallSessionLayers({}); }
    static TSessionCreator Creator() {
        return [] { return Ref<ISession>(Make<TClientSession>()); };
    }
};

TEST_F(ClientLayersTest, TheSessionGetsTheRecordLayersNotifier) {
    TSession session(Creator(), nullptr);
    auto* notifier = dynamic_cast<TQzClientNotifier*>(session.GetNotifier());
    ASSERT_NE(notifier, nullptr);
    auto subscriber = Make<TTerminationSubscriber>();
    session.GetNotifier()->Subscribe(subscriber, false);
    EXPECT_EQ(notifier->GetRegisteredCount(), 1);
    session.GetNotifier()->DoClientConnectionTerminated(nullptr, u"bye");
    EXPECT_EQ(subscriber->seen, std::vector<String>{u"bye"});
    session.GetNotifier()->Unsubscribe(subscriber);
    EXPECT_EQ(notifier->GetRegisteredCount(), 0);
}

TEST_F(ClientLayersTest, TheSessionsUIManagerLosesItsHostSinkAtLogout) {
    TSession session(Creator(), nullptr);
    // This reference keeps the manager alive past the log-out, so the raw `manager` pointer can
    // still be read at the end.
    Ref<ISessionUIManager> ui = session.GetUIManager();
    auto* manager = dynamic_cast<TUIManager*>(ui.get());
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->Session(), &session);
    manager->Sync(Make<TSink>());
    ASSERT_NE(manager->SessionEvents(), nullptr);
    session.Logout();
    EXPECT_EQ(manager->SessionEvents(), nullptr);
    // Because `ui` still holds the old manager, a new one cannot reuse its address, and different
    // pointers do prove that the session dropped it.
    EXPECT_NE(session.GetUIManager().get(), ui.get()) << "the session let go of it";
}

}  // namespace
}  // namespace qz
