// The engine library's inspector functions, driven without the network endpoint: front-end
// messages handed over from other threads, answers through the callback.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Client/Engine/Library/v8Library.h"
#include "Common/Foundation/Serialization/JSONValue.h"
#include "EngineTestSupport.h"

namespace qz::test {
namespace {

// One message as the callback received it. The text is built from the pointer and the explicit
// length, so it doesn't depend on a terminating zero.
struct TSent {
    std::int32_t session;
    String text;
};

// Collects what the inspector sends; the callback may run on any thread.
struct TFrontEnd {
    std::mutex lock;
    std::vector<TSent> sent;

    // Static, so that it fits the plain function pointer v8_debugger_new takes. `data` is the
    // TFrontEnd that SetUp passed along with it, and `length` counts char16_t units, not bytes.
    static void Callback(std::int32_t session, const char16_t* message, std::int32_t length,
                         void* data) {
        auto* self = static_cast<TFrontEnd*>(data);
        std::lock_guard<std::mutex> guard(self->lock);
        self->sent.push_back({session, String(message, static_cast<std::size_t>(length))});
    }

    // The answer to the call `id` of `session`, parsed; null while none has come.
    std::unique_ptr<TJSONValue> Answer(std::int32_t session, int id) {
        // The lock is held while the stored messages are parsed one after another, because the
        // callback may append to `sent` at the same time. Notifications carry no id, so Find gives
        // null and they are passed over.
        std::lock_guard<std::mutex> guard(lock);
        for (const TSent& s : sent) {
            if (s.session != session) continue;
            auto json = ParseJSON(StringToUtf8(s.text));
            TJSONValue* v = json->Find(u"id");
            if (v && v->NumberText() == std::to_string(id)) return json;
        }
        return nullptr;
    }
    // A plain text search for the method name with both its quotes, so that a longer name starting
    // the same way doesn't match. It relies on the message having no space after the colon.
    bool Has(std::int32_t session, StringView method) {
        std::lock_guard<std::mutex> guard(lock);
        for (const TSent& s : sent)
            if (s.session == session &&
                s.text.find(u"\"method\":\"" + String(method) + u"\"") != String::npos)
                return true;
        return false;
    }
};

void Send(Tv8Inspector inspector, std::int32_t session, const String& text) {
    v8_debugger_on_front_message(inspector, session, text.c_str(),
                                 static_cast<std::int32_t>(text.size()));
}

// The "result" object of an answer, or null.
TJSONValue* Result(const std::unique_ptr<TJSONValue>& answer) {
    // An evaluation answer nests two results, as in
    // {"id":1,"result":{"result":{"type":"number","value":3}}}: the outer one belongs to the call,
    // the inner one describes the value. The returned pointer lies inside the tree `answer` owns,
    // so it must not outlive it.
    if (!answer) return nullptr;
    TJSONValue* r = answer->Find(u"result");
    return r ? r->Find(u"result") : nullptr;
}

class DebuggerSessions : public ::testing::Test {
  protected:
    void SetUp() override {
        inspector = v8_debugger_new(host.engine->Isolate(), host.context->Handle(),
                                    &TFrontEnd::Callback, &front);
    }
    void TearDown() override {
        // Runs before the members are destroyed, so the inspector is freed while the engine, the
        // context and the `front` it reports to still exist.
        v8_debugger_free(host.engine->Isolate(), host.context->Handle(), inspector);
    }

    TScriptHost host;
    TFrontEnd front;
    Tv8Inspector inspector = nullptr;
};

TEST_F(DebuggerSessions, EvaluatesMessagesHandedOverFromAnotherThread) {
    // The thread is joined before the main thread serves anything, so opening a session and
    // sending must both return without waiting for the main thread.
    std::thread([&] {
        v8_debugger_session_new(inspector, 7);
        Send(inspector, 7,
             u"{\"id\":1,\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":\"1+2\"}}");
    }).join();
    std::unique_ptr<TJSONValue> answer;
    // The assignment inside the condition keeps the parsed answer for the checks below.
    ASSERT_TRUE(host.PumpUntil([&] { return (answer = front.Answer(7, 1)) != nullptr; }));
    TJSONValue* result = Result(answer);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Find(u"type")->StringValue(), u"number");
    EXPECT_EQ(result->Find(u"value")->NumberText(), "3");
}

TEST_F(DebuggerSessions, MessagesAreServedByTheMainThreadQueueAlone) {
    v8_debugger_session_new(inspector, 1);
    Send(inspector, 1,
         u"{\"id\":5,\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":\"'a'+'b'\"}}");
    std::unique_ptr<TJSONValue> answer;
    // Calls CheckSynchronize directly instead of host.PumpUntil, so that the answer can't be owed
    // to anything else a pump might service. After 500 rounds without an answer the loop gives up
    // and the null check below fails.
    for (int i = 0; i < 500 && !(answer = front.Answer(1, 5)); ++i) CheckSynchronize(1);
    ASSERT_NE(Result(answer), nullptr);
    EXPECT_EQ(Result(answer)->Find(u"value")->StringValue(), u"ab");
}

TEST_F(DebuggerSessions, DebuggerEnableAnswersWithADebuggerIdAndReportsScripts) {
    // Evaluated before the session exists: enabling the debugger has to report scripts that are
    // already there.
    host.context->Eval(u"/tmp/lib-probe.js", u"function probe() { return 4; }");
    v8_debugger_session_new(inspector, 2);
    Send(inspector, 2, u"{\"id\":1,\"method\":\"Debugger.enable\"}");
    std::unique_ptr<TJSONValue> answer;
    ASSERT_TRUE(host.PumpUntil([&] { return (answer = front.Answer(2, 1)) != nullptr; }));
    TJSONValue* id = answer->Find(u"result")->Find(u"debuggerId");
    ASSERT_NE(id, nullptr);
    EXPECT_FALSE(id->StringValue().empty());
    EXPECT_TRUE(front.Has(2, u"Debugger.scriptParsed"));
    // Taken only after Has, which locks the same non-recursive mutex itself.
    std::lock_guard<std::mutex> guard(front.lock);
    bool probe = false;
    for (const TSent& s : front.sent) probe |= s.text.find(u"/tmp/lib-probe.js") != String::npos;
    EXPECT_TRUE(probe);
}

TEST_F(DebuggerSessions, EachEvaluationIsOneScriptAndAUrlBreakpointOneLocation) {
    v8_debugger_session_new(inspector, 2);
    Send(inspector, 2, u"{\"id\":1,\"method\":\"Debugger.enable\"}");
    ASSERT_TRUE(host.PumpUntil([&] { return front.Answer(2, 1) != nullptr; }));
    host.context->Eval(u"/tmp/once-probe.js", u"function once() {\n  return 4;\n}\nonce();");
    host.context->Eval(u"/tmp/once-probe.js", u"once();");  // a second script of that name
    // The protocol counts lines from zero, so lineNumber 1 is the "return 4;" line of the first
    // script.
    Send(inspector, 2,
         u"{\"id\":2,\"method\":\"Debugger.setBreakpointByUrl\",\"params\":{\"lineNumber\":1,"
         u"\"url\":\"/tmp/once-probe.js\"}}");
    std::unique_ptr<TJSONValue> answer;
    ASSERT_TRUE(host.PumpUntil([&] { return (answer = front.Answer(2, 2)) != nullptr; }));
    TJSONValue* locations = answer->Find(u"result")->Find(u"locations");
    ASSERT_NE(locations, nullptr);
    // Only the first script has a line 1.
    EXPECT_EQ(locations->Count(), 1);
    std::lock_guard<std::mutex> guard(front.lock);
    int parsed = 0;
    // Both conditions must hold in one message, so scripts of other names that were reported
    // meanwhile don't count.
    for (const TSent& s : front.sent)
        if (s.text.find(u"\"Debugger.scriptParsed\"") != String::npos &&
            s.text.find(u"\"url\":\"/tmp/once-probe.js\"") != String::npos)
            ++parsed;
    EXPECT_EQ(parsed, 2);  // one per evaluation
}

TEST_F(DebuggerSessions, AnswersGoToTheSessionThatAsked) {
    v8_debugger_session_new(inspector, 3);
    v8_debugger_session_new(inspector, 4);
    Send(inspector, 4,
         u"{\"id\":9,\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":\"9\"}}");
    ASSERT_TRUE(host.PumpUntil([&] { return front.Answer(4, 9) != nullptr; }));
    // Session 3 was open the whole time, so a broadcast answer would show up here.
    EXPECT_EQ(front.Answer(3, 9), nullptr);
}

TEST_F(DebuggerSessions, MessagesOfAClosedOrUnknownSessionAreDropped) {
    v8_debugger_session_new(inspector, 1);
    v8_debugger_session_free(inspector, 1);
    // Session 1 has been freed and session 8 was never opened. Session 2 asks last, so its answer
    // marks the point by which the two earlier messages would have been served had they been kept.
    Send(inspector, 1,
         u"{\"id\":1,\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":\"1\"}}");
    Send(inspector, 8,
         u"{\"id\":2,\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":\"1\"}}");
    v8_debugger_session_new(inspector, 2);
    Send(inspector, 2,
         u"{\"id\":3,\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":\"1\"}}");
    ASSERT_TRUE(host.PumpUntil([&] { return front.Answer(2, 3) != nullptr; }));
    std::lock_guard<std::mutex> guard(front.lock);
    for (const TSent& s : front.sent) EXPECT_EQ(s.session, 2) << StringToUtf8(s.text);
}

TEST_F(DebuggerSessions, PausedScriptServesTheFrontEndUntilResumed) {
    v8_debugger_session_new(inspector, 1);
    Send(inspector, 1, u"{\"id\":1,\"method\":\"Debugger.enable\"}");
    ASSERT_TRUE(host.PumpUntil([&] { return front.Answer(1, 1) != nullptr; }));
    // The front end: when the script stops, look at a local and resume.
    std::atomic<bool> stop{false};
    // Needs a thread of its own: at the `debugger` statement the main thread stays inside Eval
    // until the resume arrives.
    std::thread frontEnd([&] {
        while (!stop && !front.Has(1, u"Debugger.paused"))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Send(inspector, 1,
             u"{\"id\":2,\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":\"6*7\"}}");
        // Resuming waits for this answer, which proves that the evaluation was served during the
        // pause and not after it.
        while (!stop && !front.Answer(1, 2))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Send(inspector, 1, u"{\"id\":3,\"method\":\"Debugger.resume\"}");
    });
    Tv8ScriptValue v = host.context->Eval(u"paused.js", u"var x = 1; debugger; x + 1");
    // Lets the front-end thread leave its two waiting loops even if the script never paused.
    // Otherwise the join would hang.
    stop = true;
    frontEnd.join();
    EXPECT_EQ(v.integer, 2);
    EXPECT_TRUE(front.Has(1, u"Debugger.paused"));
    // The temporary answer lives until the end of the full expression, long enough for the
    // pointers taken from it.
    EXPECT_EQ(Result(front.Answer(1, 2))->Find(u"value")->NumberText(), "42");
    EXPECT_TRUE(host.PumpUntil([&] { return front.Has(1, u"Debugger.resumed"); }));
}

TEST_F(DebuggerSessions, PauseRequestStopsAScriptThatNeverReturns) {
    v8_debugger_session_new(inspector, 1);
    Send(inspector, 1, u"{\"id\":1,\"method\":\"Debugger.enable\"}");
    ASSERT_TRUE(host.PumpUntil([&] { return front.Answer(1, 1) != nullptr; }));
    // Set as a property of the global object, so that the loop reads the same variable the front
    // end's evaluation later writes.
    host.context->Eval(u"", u"globalThis.spin = true");
    std::thread frontEnd([&] {
        Send(inspector, 1, u"{\"id\":2,\"method\":\"Debugger.pause\"}");
        while (!front.Has(1, u"Debugger.paused"))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Leave the loop: set the flag the script spins on, then resume.
        Send(inspector, 1,
             u"{\"id\":3,\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":\"spin = "
             u"false\"}}");
        Send(inspector, 1, u"{\"id\":4,\"method\":\"Debugger.resume\"}");
    });
    // The loop never goes back to the main-thread queue, so the pause request has to reach the
    // running script. The string after the loop is the script's value and shows that it ran to its
    // end.
    Tv8ScriptValue v = host.context->Eval(u"spin.js", u"let n = 0; while (spin) { n++; } 'out'");
    frontEnd.join();
    EXPECT_EQ(v.text, u"out");
}

TEST_F(DebuggerSessions, WaitForClientEndsWhenAFrontEndAsksToRun) {
    std::thread frontEnd([&] {
        // Gives the main thread time to enter the wait first.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        v8_debugger_session_new(inspector, 1);
        Send(inspector, 1, u"{\"id\":1,\"method\":\"Runtime.enable\"}");
        Send(inspector, 1, u"{\"id\":2,\"method\":\"Runtime.runIfWaitingForDebugger\"}");
    });
    // Passing true waits and gives true once a front end asks to run. Passing false, as the next
    // test does, cancels a wait, which then returns false.
    EXPECT_TRUE(v8_debugger_wait_for_debugger_client(inspector, true));
    frontEnd.join();
    // Messages were served during the wait.
    EXPECT_NE(front.Answer(1, 1), nullptr);
    // While that session stays open, a new wait ends at once.
    EXPECT_TRUE(v8_debugger_wait_for_debugger_client(inspector, true));
}

TEST_F(DebuggerSessions, WaitForClientIsCancelledFromAnotherThread) {
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(v8_debugger_wait_for_debugger_client(inspector, false));
    });
    EXPECT_FALSE(v8_debugger_wait_for_debugger_client(inspector, true));
    canceller.join();
}

TEST_F(DebuggerSessions, FreeDropsQueuedMessagesWithoutCallingBack) {
    v8_debugger_session_new(inspector, 1);
    Send(inspector, 1,
         u"{\"id\":1,\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":\"1\"}}");
    // Nothing has pumped since the message was sent, so it is still queued when the inspector
    // goes.
    v8_debugger_free(host.engine->Isolate(), host.context->Handle(), inspector);
    // Keeps TearDown from passing on the pointer just freed.
    inspector = nullptr;
    // The condition never holds, so this pumps for its full time and gives a leftover message the
    // chance to call back.
    host.PumpUntil([] { return false; }, 30);
    std::lock_guard<std::mutex> guard(front.lock);
    EXPECT_TRUE(front.sent.empty());
}

}  // namespace
}  // namespace qz::test
