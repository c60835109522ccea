// Staged asynchronous members: preparation on the main thread after the promise is made, only the
// exchange on the task pool, the completion on the main thread before the promise settles; a
// failure in any stage rejects the promise and is reported once, never thrown.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "EngineTestSupport.h"

namespace qz {
namespace {

// Where each stage ran, in the order they ran ("prepare:main", "exchange:pool", ...).
class TTrace {
  public:
    void Add(const char16_t* stage) {
        std::lock_guard<std::mutex> guard(_lock);
        _steps.push_back(String(stage) + (IsMainThread() ? u":main" : u":pool"));
    }
    String Text() {
        std::lock_guard<std::mutex> guard(_lock);
        String s;
        for (const String& step : _steps) s += (s.empty() ? u"" : u" ") + step;
        return s;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(_lock);
        _steps.clear();
    }

  private:
    std::mutex _lock;
    std::vector<String> _steps;  // guarded by _lock
};

// Holds the exchange until the test opens it, so a test can look at the pending promise.
class TGate {
  public:
    void Wait() {
        std::unique_lock<std::mutex> guard(_lock);
        _changed.wait(guard, [this] { return _open; });
    }
    void Open() {
        std::lock_guard<std::mutex> guard(_lock);
        _open = true;
        _changed.notify_all();
    }
    void Close() {
        std::lock_guard<std::mutex> guard(_lock);
        _open = false;
    }

  private:
    std::mutex _lock;
    std::condition_variable _changed;
    bool _open = true;  // guarded by _lock
};

TTrace Trace;
TGate Gate;

// A native class whose staged members fetch a text "from a server": the request is made from
// the arguments on the main thread, exchanged on the pool, and wrapped into an object on the main
// thread.
class TFetcher : public Tv8Object {
    QZ_CLASSINFO(TFetcher)
  public:
    String Text() const { return _text; }

    // `failAt` names the stage that raises: "prepare", "exchange", "complete" or none.
    TAsyncStages<Ref<TFetcher>> Fetch(const String& request, const String& failAt) {
        Trace.Add(u"prepare");
        if (failAt == u"prepare") throw Exception(u"refused before sending: " + request);
        auto answer = std::make_shared<String>();
        TAsyncStages<Ref<TFetcher>> stages;
        stages.exchange = [request, failAt, answer] {
            Gate.Wait();
            Trace.Add(u"exchange");
            if (failAt == u"exchange") throw Exception(u"the server refused " + request);
            *answer = u"answer to " + request;
        };
        stages.complete = [failAt, answer]() -> Ref<TFetcher> {
            Trace.Add(u"complete");
            if (failAt == u"complete") throw Exception(u"cannot wrap " + *answer);
            Ref<TFetcher> result = Make<TFetcher>();
            result->_text = *answer;
            return result;
        };
        return stages;
    }

    // Without an exchange; with a callback argument the script must pass.
    static TAsyncStages<void> Notify(Tv8Context*, TFetcher* self, const Ref<Tv8Callable>& f) {
        Trace.Add(u"prepare");
        TAsyncStages<void> stages;
        stages.complete = [self = Ref<TFetcher>(self), has = f != nullptr] {
            Trace.Add(u"complete");
            self->_text = has ? u"notified" : u"no callback";
        };
        return stages;
    }

    static void DescribeScript(TClassTemplateT<TFetcher>& c) {
        c.New<>()
            .StagedAsyncFunction(u"fetchAsync", &TFetcher::Fetch,
                                 u"fetchAsync(request: string, failAt?: string): Promise<Fetcher>")
            .StagedAsyncFunction(u"notifyAsync", &TFetcher::Notify)
            .Property(u"text", &TFetcher::Text);
    }

  private:
    String _text;
};

QZ_DEFINE_CLASSINFO(TFetcher, Tv8Object);

class AsyncStages : public ::testing::Test {
  protected:
    void SetUp() override {
        host.context.reset();  // classes are exported before a context exists
        host.engine->AddClass<TFetcher>(u"Fetcher").Describe();
        host.engine->ExportClasses();
        host.context = host.engine->NewContext(
            false, [this](Tv8ErrorData* e) { host.reports.emplace_back(e); });
        Trace.Clear();
        Gate.Open();
    }
    void TearDown() override { Gate.Open(); }

    String Run(const String& code) {
        return host.context->Eval(u"test.js", u"String((() => {" + code + u"})())").text;
    }
    // Runs `call` (an expression giving the member's promise) and keeps its outcome in `out`.
    String Start(const String& call) {
        return Run(u"globalThis.out = 'pending'; let p; try { p = " + call +
                   u"; } catch (e) { return 'thrown: ' + e.message; }"
                   u" p.then(v => out = 'resolved: ' + (v && v.text !== undefined ? v.text : v),"
                   u" e => out = 'rejected: ' + e.message);"
                   u" return (p instanceof Promise) + ':' + out");
    }
    String Settle() {
        EXPECT_TRUE(host.PumpUntil([&] { return Run(u"return out") != u"pending"; }));
        return Run(u"return out");
    }

    test::TScriptHost host;
};

TEST_F(AsyncStages, EachStageRunsOnItsThreadAndFailuresRejectOnce) {
    struct Case {
        const char16_t* call;
        const char16_t* outcome;
        const char16_t* trace;
        const char16_t* report;  // the one report, or null for none
    } cases[] = {
        {u"new Fetcher().fetchAsync('r1')", u"resolved: answer to r1",
         u"prepare:main exchange:pool complete:main", nullptr},
        {u"new Fetcher().fetchAsync('r2', 'prepare')", u"rejected: refused before sending: r2",
         u"prepare:main", u"refused before sending: r2"},
        {u"new Fetcher().fetchAsync('r3', 'exchange')", u"rejected: the server refused r3",
         u"prepare:main exchange:pool", u"the server refused r3"},
        {u"new Fetcher().fetchAsync('r4', 'complete')", u"rejected: cannot wrap answer to r4",
         u"prepare:main exchange:pool complete:main", u"cannot wrap answer to r4"},
        {u"new Fetcher().notifyAsync(() => 1)", u"resolved: undefined",
         u"prepare:main complete:main", nullptr},
        // An argument that does not convert rejects as well; the preparation never runs.
        {u"new Fetcher().notifyAsync(5)", u"rejected: ", u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.call));
        Trace.Clear();
        host.reports.clear();
        EXPECT_EQ(Start(c.call), u"true:pending");
        const String outcome = Settle();
        if (String(c.outcome) == u"rejected: ")
            EXPECT_EQ(outcome.substr(0, 10), u"rejected: ");
        else
            EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(Trace.Text(), c.trace);
        if (!c.report) {
            EXPECT_TRUE(host.reports.empty());
            continue;
        }
        ASSERT_EQ(host.reports.size(), 1u);
        EXPECT_EQ(host.reports[0].kind, kErrorKindError);
        if (*c.report) {
            EXPECT_EQ(host.reports[0].error, c.report);
        }
        // The rejection's message is the reported one.
        EXPECT_EQ(u"rejected: " + host.reports[0].error, outcome);
    }
}

TEST_F(AsyncStages, ThePromiseIsPendingWhileTheExchangeRunsAndTheCompletionMakesTheValue) {
    Gate.Close();
    EXPECT_EQ(Start(u"new Fetcher().fetchAsync('slow')"), u"true:pending");
    // The preparation has run on the main thread already; the exchange waits at the gate.
    EXPECT_EQ(Trace.Text(), u"prepare:main");
    for (int i = 0; i < 20; ++i) {
        host.context->ProcessMessages();
        CheckSynchronize(1);
    }
    EXPECT_EQ(Run(u"return out"), u"pending");
    Gate.Open();
    EXPECT_EQ(Settle(), u"resolved: answer to slow");
    EXPECT_EQ(Trace.Text(), u"prepare:main exchange:pool complete:main");
    // The value is a wrapper made on the main thread for the script.
    EXPECT_EQ(Run(u"let w; new Fetcher().fetchAsync('w').then(v => globalThis.w = v);"
                  u" return typeof w"),
              u"undefined");
    ASSERT_TRUE(host.PumpUntil([&] { return Run(u"return typeof w") != u"undefined"; }));
    EXPECT_EQ(Run(u"return (w instanceof Fetcher) + ':' + w.text"), u"true:answer to w");
    EXPECT_TRUE(host.reports.empty());
}

TEST_F(AsyncStages, TheMemberIsRegisteredAsynchronousWithItsDeclaration) {
    TClassTemplate* fetcher = host.engine->GetClass(u"Fetcher");
    ASSERT_NE(fetcher->GetFunction(u"fetchAsync"), nullptr);
    EXPECT_TRUE(fetcher->GetFunction(u"fetchAsync")->_async);
    EXPECT_EQ(fetcher->GetFunction(u"fetchAsync")->_desc,
              u"fetchAsync(request: string, failAt?: string): Promise<Fetcher>");
    EXPECT_TRUE(fetcher->GetFunction(u"notifyAsync")->_async);
}

}  // namespace
}  // namespace qz
