// The client facade against the protocol test server on loopback: pushed messages reach the
// client notifier on the thread that drained them; a terminated connection (message 100001, or
// an error answer with code 159) raises the facade's flag there and leaves the log-out to the
// main thread, which makes it once, after the request has returned.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Client/Session/QzClient.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Model/IParameters.h"
#include "Common/Model/ServerMessage.h"
#include "Communication/ClientSession.h"
#include "tests/support/FastConnectionOptions.h"
#include "tests/support/TestProtocolServer.h"
#include "tests/transport/LoggedInSession.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::TTestAnswer;
using test::TTestProtocolServer;
using test::TTestRequest;
using test::TTestServerMode;

// What the notifier was told, and on which thread.
struct TNotified {
    std::string kind;  // "terminated" or "notification"
    String message;
    std::vector<std::pair<String, String>> params;
    std::thread::id thread;
    // Borrowed pointer, kept only to be compared with the fixture's client; it dangles once
    // TearDown has destroyed that client.
    TQzClient* client = nullptr;
};

// A notifier that records every notification; installed as the records layer's would be.
class TRecordingNotifier : public IClientNotifier {
  public:
    // Both references point into the fixture, so the log and the mutex have to outlive every
    // notifier the factory hands out.
    explicit TRecordingNotifier(std::vector<TNotified>& log, std::mutex& lock)
        : log_(log), lock_(lock) {}
    void Subscribe(const Ref<IBaseInterface>&, bool) override {}
    void Unsubscribe(const Ref<IBaseInterface>&) override {}
    void DoClientConnectionTerminated(TQzClient* AClient, const String& AMessage) override {
        std::lock_guard<std::mutex> g(lock_);
        log_.push_back({"terminated", AMessage, {}, std::this_thread::get_id(), AClient});
    }
    void DoServerMessageNotification(TQzClient* AClient, const String& AMessage,
                                     IParameters* AParams) override {
        // The record is built before the lock is taken, so the mutex covers only the append. A
        // null AParams leaves params empty, just as an empty parameter list does.
        TNotified n{"notification", AMessage, {}, std::this_thread::get_id(), AClient};
        if (AParams)
            for (std::int32_t i = 0; i < AParams->Count(); ++i)
                n.params.emplace_back(AParams->Get(i)->GetName(), AParams->Value(i).AsString());
        std::lock_guard<std::mutex> g(lock_);
        log_.push_back(std::move(n));
    }

  private:
    std::vector<TNotified>& log_;
    std::mutex& lock_;
};

using test::FastOptions;

const char kTerminated[] = R"({"_type":100001,"_message":"Ended by the administrator"})";

class ClientFacadeTest : public ::testing::Test {
  protected:
    // The layers go in before the client is constructed, so the recording factory is in place when
    // the client needs a notifier, and the handlers are registered before the login that uses
    // them. A failed login assertion skips the test body, but TearDown still runs and restores the
    // settings.
    void SetUp() override {
        // Root directory and language are reached through the shared Environment(), so they are
        // saved here and put back in TearDown; otherwise a change made during a login could leak
        // into later tests.
        savedRoot_ = Environment().CacheRootDir();
        savedLanguage_ = Environment().ApplicationLanguage();
        TSessionLayers layers;
        layers.NewNotifier = [this] {
            return std::unique_ptr<IClientNotifier>(new TRecordingNotifier(notified_, lock_));
        };
        InstallSessionLayers(std::move(layers));
        server_.On(u"/login", [](const TTestRequest& r) {
            TTestAnswer a =
                TTestAnswer::Success({{u"loginSuccess", Variant(true)}, {u"sid", Variant(9)}});
            a.attachments = {test::OneRecordSet({u"ID", u"NAME"}, {u"U1", u"anna"}),
                             test::OneRecordSet({u"ID", u"NAME"}, {u"G1", u"Group"})};
            return a;
        });
        server_.On(u"/license/server/info", [](const TTestRequest&) {
            return TTestAnswer::Success(
                {{u"systemInfo", Variant(u"[{\"name\":\"serverVersion\",\"value\":\"1.3.2\"}]")}});
        });
        server_.On(u"/logout", [](const TTestRequest&) { return TTestAnswer::Success(); });
        // "/sessions/read" answers from a queue the test fills; then plainly.
        server_.On(u"/sessions/read", [this](const TTestRequest&) {
            // The handler takes the same non-recursive mutex as the notifier, AnswerNext and
            // Notified. Each holds it only for its own short work; holding it across a client
            // request would deadlock, as the answer could not be produced.
            std::lock_guard<std::mutex> g(lock_);
            if (answers_.empty()) return TTestAnswer::Success();
            TTestAnswer a = answers_.front();
            // Taken from the front, so answers go out in the order the test queued them, each one
            // once.
            answers_.erase(answers_.begin());
            return a;
        });
        client_ = std::make_unique<TQzClient>(
            [] { return Ref<ISession>(Make<TClientSession>(FastOptions())); }, nullptr);
        ASSERT_TRUE(client_->Login(u"127.0.0.1:" + Ascii(std::to_string(server_.Port())), u"anna",
                                   u"pw", kApplicationCommand));
        // Runs whatever the login left queued for the main thread until nothing remains. Without
        // this, a later CheckSynchronize(0) returning true could stem from the login and not from
        // a termination.
        while (CheckSynchronize(0)) {
        }
    }
    void TearDown() override {
        // The client goes first, while the log, the mutex and the server it may still use exist.
        client_.reset();
        // Empty layers replace the factory, whose lambda captured this fixture and would otherwise
        // be left with a dangling pointer. It also gives tests without the fixture a state with no
        // notifier.
        InstallSessionLayers({});
        Environment().SetCacheRootDir(savedRoot_);
        Environment().SetApplicationLanguage(savedLanguage_);
    }

    void AnswerNext(TTestAnswer a) {
        std::lock_guard<std::mutex> g(lock_);
        answers_.push_back(std::move(a));
    }
    // Returns a copy, so a test can inspect the records without holding the lock.
    std::vector<TNotified> Notified() {
        std::lock_guard<std::mutex> g(lock_);
        return notified_;
    }
    // Counts over all requests the server has recorded for this test, those of SetUp included;
    // each comparison adds 0 or 1.
    int Count(const String& path) const {
        int n = 0;
        for (const TTestRequest& r : server_.Requests()) n += r.path == path;
        return n;
    }
    // A request made on a thread of its own, the way asynchronous native work makes one;
    // answers the message of what it raised, or "".
    String RequestOnAnotherThread(std::thread::id& threadId) {
        String raised;
        std::thread worker([&] {
            threadId = std::this_thread::get_id();
            // An exception leaving a thread function would end the whole process, so it is turned
            // into text here. EAbort is caught ahead of the general Exception and reported by
            // name, not by its message.
            try {
                client_->CheckForOpenedSessions();
            } catch (const EAbort&) {
                raised = u"EAbort";
            } catch (const Exception& e) {
                raised = e.Message();
            }
        });
        // After the join, raised and threadId can be read without a lock, since the worker has
        // finished writing them.
        worker.join();
        return raised;
    }

    std::mutex lock_;
    std::vector<TNotified> notified_;   // guarded by lock_
    std::vector<TTestAnswer> answers_;  // guarded by lock_
    TTestProtocolServer server_{TTestServerMode::Plain};
    // Declared after the server and the guarded vectors, so it is destroyed before them even if
    // TearDown has not reset it.
    std::unique_ptr<TQzClient> client_;
    String savedRoot_, savedLanguage_;
};

TEST_F(ClientFacadeTest, ANotificationReachesTheNotifierWithItsParameters) {
    TTestAnswer pushing = TTestAnswer::Success();
    pushing.pushWithAnswer =
        R"({"_type":100002,"_message":"hello","_params":[{"name":"from","value":"bob"}]})";
    AnswerNext(pushing);
    client_->CheckForOpenedSessions();  // its answer brings the message
    // The request has returned, yet its pushed message is still waiting: delivery takes place in
    // the next request, not in the one that brought it.
    EXPECT_TRUE(Notified().empty());
    client_->CheckForOpenedSessions();  // drains it first

    const std::vector<TNotified> seen = Notified();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, "notification");
    EXPECT_EQ(seen[0].message, u"hello");
    EXPECT_EQ(seen[0].params, (std::vector<std::pair<String, String>>{{u"from", u"bob"}}));
    EXPECT_EQ(seen[0].client, client_.get());
    EXPECT_TRUE(client_->GetIsLoggedUser());
    EXPECT_FALSE(client_->Terminated());
    // With no termination pending the call answers false and sends no log-out, as the count below
    // confirms.
    EXPECT_FALSE(client_->HandleTermination());
    EXPECT_EQ(Count(u"/logout"), 0);
}

TEST_F(ClientFacadeTest, ATerminationDrainedOnAnotherThreadLogsOutOnceOnTheMainThread) {
    TTestAnswer pushing = TTestAnswer::Success();
    pushing.pushWithAnswer = kTerminated;
    AnswerNext(pushing);
    // This request only brings the message; the main thread makes no second one, so the worker's
    // request is the one that drains it.
    client_->CheckForOpenedSessions();

    std::thread::id worker;
    EXPECT_EQ(RequestOnAnotherThread(worker), u"") << "the draining request itself succeeds";
    const std::vector<TNotified> seen = Notified();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, "terminated");
    EXPECT_EQ(seen[0].message, u"Ended by the administrator");
    EXPECT_EQ(seen[0].thread, worker);
    EXPECT_NE(seen[0].thread, std::this_thread::get_id());

    // The request has returned; nothing is logged out until the main thread asks.
    EXPECT_TRUE(client_->Terminated());
    EXPECT_EQ(client_->TerminationMessage(), u"Ended by the administrator");
    EXPECT_TRUE(client_->GetIsLoggedUser());
    EXPECT_EQ(Count(u"/logout"), 0);
    // SetUp emptied the queue, so true means the termination itself queued something. Running it
    // does not log out: the user is still logged in further down.
    EXPECT_TRUE(CheckSynchronize(0)) << "the main thread was woken";

    bool refused = false;
    std::thread other([&] {
        try {
            client_->HandleTermination();
        } catch (const EAssertionFailed&) {
            refused = true;
        }
    });
    other.join();
    EXPECT_TRUE(refused) << "only the main thread logs out";
    EXPECT_TRUE(client_->GetIsLoggedUser());

    EXPECT_TRUE(client_->HandleTermination());
    EXPECT_FALSE(client_->GetIsLoggedUser());
    // The repeated call still answers true because the termination stays on record, but the
    // log-out count remains 1.
    EXPECT_TRUE(client_->HandleTermination());
    EXPECT_EQ(Count(u"/logout"), 1);
    const std::vector<TTestRequest> requests = server_.Requests();
    EXPECT_EQ(requests.back().path, u"/logout");
}

TEST_F(ClientFacadeTest, AnErrorAnswerWithCode159EndsTheSameWay) {
    // Here the termination comes from the answer itself, so one request is enough. That request
    // fails with EAbort, and the server's text goes to the notifier instead.
    AnswerNext(TTestAnswer::Error(u"EServerError", 159, u"Session ended by the administrator"));
    std::thread::id worker;
    EXPECT_EQ(RequestOnAnotherThread(worker), u"EAbort");
    const std::vector<TNotified> seen = Notified();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, "terminated");
    EXPECT_EQ(seen[0].message, u"Session ended by the administrator");
    EXPECT_EQ(seen[0].thread, worker);
    EXPECT_TRUE(client_->GetIsLoggedUser());
    EXPECT_EQ(Count(u"/logout"), 0);

    EXPECT_TRUE(client_->HandleTermination());
    EXPECT_FALSE(client_->GetIsLoggedUser());
    EXPECT_TRUE(client_->HandleTermination());
    EXPECT_EQ(Count(u"/logout"), 1);
}

TEST_F(ClientFacadeTest, ALoginStartsWithoutAnEarlierTermination) {
    TTestAnswer pushing = TTestAnswer::Success();
    pushing.pushWithAnswer = kTerminated;
    AnswerNext(pushing);
    client_->CheckForOpenedSessions();
    // The second request drains the termination, this time on the main thread, so that there is an
    // earlier one for the login to clear.
    client_->CheckForOpenedSessions();
    ASSERT_TRUE(client_->HandleTermination());

    ASSERT_TRUE(client_->Login(u"127.0.0.1:" + Ascii(std::to_string(server_.Port())), u"anna",
                               u"pw", kApplicationCommand));
    // Both the flag and the message must be reset by the login; a flag left over would make the
    // next HandleTermination call end the new session.
    EXPECT_FALSE(client_->Terminated());
    EXPECT_EQ(client_->TerminationMessage(), u"");
    EXPECT_FALSE(client_->HandleTermination());
    EXPECT_TRUE(client_->GetIsLoggedUser());
}

TEST_F(ClientFacadeTest, OtherMessageTypesReachNobody) {
    TTestAnswer pushing = TTestAnswer::Success();
    pushing.pushWithAnswer = R"({"_type":100003,"_message":"other"})";
    AnswerNext(pushing);
    client_->CheckForOpenedSessions();
    // Needed for the check to mean anything: after the first request even a notification would not
    // have been delivered yet.
    client_->CheckForOpenedSessions();
    EXPECT_TRUE(Notified().empty());
    EXPECT_FALSE(client_->Terminated());
}

// Runs without the fixture, so there is no server and no login, and the null notifier expected
// below depends on no layers being installed at this point.
TEST(ClientFacade, VersionAndSessionWiring) {
    EXPECT_EQ(TQzClient::GetVersion(), u"1.3");
    TQzClient client([] { return Ref<ISession>(Make<TClientSession>(FastOptions())); }, nullptr);
    // The session has to point back to the very client that owns it, and this already holds before
    // any login.
    EXPECT_EQ(client.Session().GetClient(), &client);
    EXPECT_FALSE(client.GetIsLoggedUser());
    EXPECT_EQ(client.GetNotifier(), nullptr) << "no records layer installed";
    client.SetIsCommandMode(true);
    EXPECT_TRUE(client.Session().IsCommandMode());
}

}  // namespace
}  // namespace qz
