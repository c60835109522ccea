// The launch of a stored application over the demo folder, in-process: the record read through
// the facade, its instance made by the launch text and waited for, or its promise handed back,
// and the cache entry of its name holding the record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Client/Applications/Application.h"
#include "Client/Applications/ApplicationCache.h"
#include "Client/Applications/UIManager.h"
#include "Client/Applications/UINavigation.h"
#include "Client/Engine/Binding/EvaluateAndWait.h"
#include "Client/Records/ClientRecords.h"
#include "Client/Scripting/ScriptingLayers.h"
#include "Client/Session/QzClient.h"
#include "Client/Session/ScriptHelpers.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Communication/ClientSession.h"
#include "tests/applications/UIRecordingSinks.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/scripting/DemoClientTest.h"
#include "tests/support/Patience.h"

namespace qz {
namespace {

constexpr char16_t kGreetingID[] = u"D0C00000000000000000000000000010";

class ApplicationLaunchOverDemo : public test::TDemoClientTest {
  protected:
    // The demo folder and two applications of its own: one with both main files, one with only
    // a package description.
    std::string DataFolder() override {
        const std::filesystem::path data = std::filesystem::path(scratch.Path()) / "data";
        std::filesystem::copy(QZ_DEMO_DIR, data, std::filesystem::copy_options::recursive);
        AddApplication(data, "D0C00000000000000000000000000E01", "Demo.Both",
                       {"index.js", "index.mjs"});
        AddApplication(data, "D0C00000000000000000000000000E02", "Demo.Package", {"package.json"});
        return data.string();
    }

    static void AddApplication(const std::filesystem::path& AData, const std::string& AID,
                               const std::string& AName, const std::vector<std::string>& AFiles) {
        const std::filesystem::path folder = AData / "apps" / AID;
        std::filesystem::create_directories(folder / "files");
        std::ofstream(folder / "app.json")
            << "{\"NAME\": \"" << AName << "\", \"LABEL\": \"x\", \"TYP\": \"A\"}";
        for (const std::string& file : AFiles) std::ofstream(folder / "files" / file) << "{}";
    }

    Ref<TApplicationArguments> Arguments() {
        return Make<TApplicationArguments>(
            std::vector<std::pair<String, String>>{{u"user", u"bob"}});
    }
};

TEST_F(ApplicationLaunchOverDemo, TheInstanceIsWaitedForOrItsPromiseHandedBack) {
    TSmartPointer<TApplication> greeting =
        client->Get<TApplication>(u"SYS$APP", kGreetingID, false, nullptr);
    ASSERT_TRUE(greeting.get());
    EXPECT_FALSE(greeting->IsAppInstance());
    Ref<TApplication> instance = greeting->NewAppInstance(Arguments(), false);
    ASSERT_TRUE(instance);
    EXPECT_TRUE(instance->IsAppInstance());
    EXPECT_EQ(V2Str(instance->Call(u"run", {})), u"Gr\u00FC\u00DFe aus Demo.Greeting");
    // The application got the arguments object the launch was given.
    auto* args = TTypeHelper::VariantAsObject<TApplicationArguments>(instance->Get(u"args"));
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(V2Str(args->Value(u"USER")), u"bob");
    // The record launched under the name is its cache entry's application.
    auto* cache = dynamic_cast<TApplicationCache*>(client->Session().GetApplicationCache());
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->Get(u"Demo.Greeting").Application.get(), greeting.get());

    // The asynchronous launch hands back the promise of another instance.
    const Variant promise = greeting->NewAppInstanceAsync(Arguments(), false);
    ASSERT_TRUE(TTypeHelper::VariantIsObject<Tv8Promise>(promise));
    Tv8Context* context = client->Session().GetJSContext();
    const Variant pass = client->Session().JSEval<Variant>(u"pass.js", u"(p) => p");
    auto* identity = TTypeHelper::VariantAsObject<Tv8Callable>(pass);
    ASSERT_NE(identity, nullptr);
    const Variant settled = CallAndWait<Variant>(context, identity, nullptr, {}, promise);
    auto* second = TTypeHelper::VariantAsObject<TApplication>(settled);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, instance.get());
    EXPECT_TRUE(second->IsAppInstance());
}

// Double-clicking a node without a handler of its own starts its application through the
// default launcher and, once the run settled, puts its NAME first in the recent list; a handler
// of its own answers instead, and a module, an application without a main file or a node
// without an application start nothing.
TEST_F(ApplicationLaunchOverDemo, ANodeWithoutAHandlerStartsItsApplication) {
    TSession& session = client->Session();
    auto* manager = dynamic_cast<TUIManager*>(session.GetUIManager().get());
    ASSERT_NE(manager, nullptr);
    test::TCallLog viewLog;
    auto view = Make<test::TRecordingViewSink>(viewLog);
    manager->Sync(Ref<IUIViewEvents>(view.get()));
    auto* cache = dynamic_cast<TApplicationCache*>(session.GetApplicationCache());
    ASSERT_NE(cache, nullptr);
    const struct {
        const char16_t* id;       // null: a node without an application
        const char16_t* handler;  // the node's own double-click handler, or null
        const char16_t* answer;   // what DblClick answers, as text
        const char16_t* recent;   // the recent list afterwards
    } cases[] = {
        {kGreetingID, nullptr, u"", u"Demo.Greeting#_#A#_#B"},
        {kGreetingID, u"() => 42", u"42", u"A#_#B"},
        {u"D0C00000000000000000000000000002", nullptr, u"", u"A#_#B"},  // TYP "M"
        {nullptr, nullptr, u"", u"A#_#B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.id ? c.id : u"no application"));
        view->localStore->values[kRecentAppsKey] = Variant(String(u"A#_#B"));
        view->localStore->writes = 0;
        auto node = Make<TUINavigationNode>(manager->Navigation().get(), nullptr);
        TSmartPointer<TApplication> app;
        if (c.id) {
            app = client->Get<TApplication>(u"SYS$APP", c.id, false, nullptr);
            ASSERT_TRUE(app.get());
            cache->Get(app->GetName()).Application = nullptr;
            node->App(Ref<TApplication>(app.get()), true);
        }
        if (c.handler)
            node->DblClick(session.JSEval<Variant>(u"handler.js", String(u"(") + c.handler + u")"));
        EXPECT_EQ(V2Str(node->DblClick()), c.answer);
        // The launch settles later: its module is imported and its run awaited.
        const bool starts = String(c.recent) != u"A#_#B";
        // A launch that starts is waited for; one that does not is given a second to misbehave.
        const auto until =
            std::chrono::steady_clock::now() +
            (starts ? test::Patience(std::chrono::seconds(60)) : std::chrono::milliseconds(1000));
        while (view->localStore->writes == 0 && std::chrono::steady_clock::now() < until) {
            session.JSContextProcessMessages(true);
            CheckSynchronize(1);
        }
        EXPECT_EQ(V2Str(view->localStore->values[kRecentAppsKey]), c.recent);
        // The launcher gives the record to its name's cache entry exactly when it starts it.
        if (app.get()) {
            EXPECT_EQ(cache->Get(app->GetName()).Application.get() == app.get(), starts);
        }
    }
}

TEST_F(ApplicationLaunchOverDemo, CompileRetrievesTheFilesAndDoesNotWait) {
    TSmartPointer<TApplication> report =
        client->Get<TApplication>(u"SYS$APP", u"D0C00000000000000000000000000011", false, nullptr);
    ASSERT_TRUE(report.get());
    const std::filesystem::path folder(StringToUtf8(report->CacheDir()));
    report->Compile();
    // Every file is in the local copy as its plain source, the module of the lib folder too.
    std::ifstream in(folder / "lib" / "text.mjs");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("export function upper"), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::exists(folder / "index.mjs"));
}

TEST_F(ApplicationLaunchOverDemo, TheMainFileIsIndexMjsThenIndexJsThenPackageJson) {
    const struct {
        const char16_t* id;
        const char16_t* main;
    } cases[] = {
        {u"D0C00000000000000000000000000E01", u"index.mjs"},
        {u"D0C00000000000000000000000000E02", u"package.json"},
        {kGreetingID, u"index.mjs"},
    };
    for (const auto& c : cases) {
        TSmartPointer<TApplication> app =
            client->Get<TApplication>(u"SYS$APP", c.id, false, nullptr);
        ASSERT_TRUE(app.get()) << StringToUtf8(c.id);
        TRecord* main = app->Main();
        ASSERT_NE(main, nullptr) << StringToUtf8(c.id);
        EXPECT_EQ(V2Str(main->GetValueByName(u"NAME")), c.main) << StringToUtf8(c.id);
        EXPECT_EQ(app->MainHtml(), nullptr);
    }
}

}  // namespace
}  // namespace qz
