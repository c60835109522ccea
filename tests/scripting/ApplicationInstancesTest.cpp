// Application instances made by scripts: their native half, strong while an entry of the cache
// lists them and weak again when the cache is cleared, oldest first; handlers installed by the
// script and fired from native code (keyDown, close answering false or nothing).
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>

#include "Client/Applications/Application.h"
#include "Client/Applications/ApplicationCache.h"
#include "Client/Scripting/ScriptingLayers.h"
#include "Client/Session/ScriptHelpers.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "tests/records/DataRecordFixtures.h"
#include "tests/support/FakeCatalogues.h"
#include "tests/support/Patience.h"

namespace qz {
namespace {

using test::TRecordHost;

class ApplicationInstances : public ::testing::Test {
  protected:
    void SetUp() override {
        appClass = host.AddClass(u"SYS$APP", u"App", u"Applications", 0, 2,
                                 {{u"NAME"}, {u"LABEL"}, {u"TYP"}});
        classes = Make<test::TFakeDataClasses>("classes", nullptr);
        // A class before "SYS$APP": the application list must take its class by the position
        // counted in this list, not by a fixed one.
        orders = host.AddClass(u"DemoOrder", u"demoOrder", u"Orders", 0, 1, {{u"NUMBER"}});
        classes->classes.push_back(Ref<IDataClass>(host.classOfClasses.get()));
        classes->classes.push_back(Ref<IDataClass>(orders.get()));
        classes->classes.push_back(Ref<IDataClass>(appClass.get()));
        InstallScriptingLayers();
        TSessionLayers layers = SessionLayers();
        layers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::DataClasses)] =
            [this](TSession&) { return Ref<ICatalogueList>(classes); };
        InstallSessionLayers(layers);
        host.session->JSEngineCreate();
        host.session->JSExportClasses();
        host.session->JSContextCreate(false);
        host.ForgetSent();
    }
    void TearDown() override {
        host.session->Logout();
        InstallSessionLayers({});
        [[maybe_unused]] const int rc = ::chdir("/");
    }

    // A new instance of a class derived from __app, made by the script; kept in `made` under
    // the global name.
    Ref<TApplication> NewInstance(const String& AGlobal) {
        const Variant v = host.session->JSEval<Variant>(
            u"instances.js", u"globalThis." + AGlobal +
                                 u" = new (class Tool extends __app { run() { return 1; } })(); " +
                                 AGlobal);
        auto* app = TTypeHelper::VariantAsObject<TApplication>(v);
        EXPECT_NE(app, nullptr);
        return Ref<TApplication>(app);
    }
    void Eval(const String& ACode) { host.session->JSEval<Variant>(u"instances.js", ACode); }
    // Services the engine and the main-thread queue until `done` or a ceiling that follows the
    // build.
    template <class F>
    void PumpUntil(F done) {
        const auto until =
            std::chrono::steady_clock::now() + test::Patience(std::chrono::seconds(30));
        while (!done() && std::chrono::steady_clock::now() < until) {
            host.session->JSContextProcessMessages(true);
            CheckSynchronize(1);
        }
    }

    // The layers are in place before the session logs in, so that it has its application cache.
    struct TLayersFirst {
        TLayersFirst() { InstallScriptingLayers(); }
    } layersFirst;
    TRecordHost host{true};
    Ref<test::TTestDataClass> appClass, orders;
    Ref<test::TFakeDataClasses> classes;
};

TEST_F(ApplicationInstances, TheApplicationListIndexesItsRecords) {
    for (const char16_t* name : {u"Tools.First", u"Tools.Second"})
        host.handlers.PutRow(u"SYS$APP", {{u"ID", Variant(NewGuid())},
                                          {u"CLS", Variant(String(u"SYS$APP"))},
                                          {u"NAME", Variant(String(name))},
                                          {u"TYP", Variant(String(u"A"))}});
    const Variant v =
        host.session->JSEval<Variant>(u"apps.js", u"globalThis.apps = new __apps(); apps");
    auto* list = TTypeHelper::VariantAsObject<TApplications>(v);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->DataClass(), appClass.get());
    list->Open();
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(host.session->JSEval<String>(u"apps.js",
                                           u"[apps.length, apps[0].name, apps[1].name, apps[-1], "
                                           u"apps[apps.length]].map(String).join()"),
              u"2,Tools.First,Tools.Second,undefined,undefined");
}

TEST_F(ApplicationInstances, ListedInstancesAreStrongUntilTheCacheIsCleared) {
    Ref<TApplication> first = NewInstance(u"first");
    Ref<TApplication> second = NewInstance(u"second");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->IsAppInstance()) << "a class other than App makes an instance";
    EXPECT_FALSE(first->IsStrong());
    TApplicationCache cache(*host.session);
    cache.Get(u"Tools.Second").AddInstance(second);
    cache.Get(u"Tools.First").AddInstance(first);
    EXPECT_TRUE(first->IsStrong());
    EXPECT_TRUE(second->IsStrong());
    const auto all = cache.ApplicationInstances();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_LE(
        static_cast<std::int32_t>(all[0]->InstanceCreationTime() - all[1]->InstanceCreationTime()),
        0);
    cache.Get(u"Tools.First").RemoveInstance(first.get());
    EXPECT_FALSE(first->IsStrong()) << "weak when it leaves the list";
    cache.Clear();
    EXPECT_FALSE(second->IsStrong()) << "weak when the cache is cleared";
    EXPECT_TRUE(cache.ApplicationInstances().empty());
}

TEST_F(ApplicationInstances, TheSessionsInstancesComeAsANewRecordArray) {
    auto* cache = dynamic_cast<TApplicationCache*>(host.session->GetApplicationCache());
    ASSERT_NE(cache, nullptr);
    const String empty = u"[__app.__instances instanceof __record_array, __app.__instances.length]";
    EXPECT_EQ(host.session->JSEval<String>(u"instances.js", empty + u".join()"), u"true,0");
    Ref<TApplication> first = NewInstance(u"first");
    Ref<TApplication> second = NewInstance(u"second");
    ASSERT_TRUE(first && second);
    cache->Get(u"Tools.Second").AddInstance(second);
    cache->Get(u"Tools.First").AddInstance(first);
    Eval(u"globalThis.all = __app.__instances;");
    EXPECT_EQ(host.session->JSEval<String>(
                  u"instances.js",
                  u"[all instanceof __record_array, all.length, [...all].includes(first), "
                  u"[...all].includes(second), all[0] !== all[1], __app.__instances !== all, "
                  u"all[0] === __app.__instances[0]].join()"),
              u"true,2,true,true,true,true,true");
    // A new array on every read: changing one leaves the next read whole.
    Eval(u"all.clear();");
    EXPECT_EQ(host.session->JSEval<String>(u"instances.js", u"String(__app.__instances.length)"),
              u"2");
    cache->Clear();
}

TEST_F(ApplicationInstances, CallsAndPropertiesOfTheInstance) {
    Ref<TApplication> app = NewInstance(u"called");
    Eval(u"called.add = (a, b) => a + b; called.title = 'T'; called.ide = called;");
    EXPECT_EQ(V2Int(app->Call(u"add", {Variant(2), Variant(3)})), 5);
    EXPECT_EQ(V2Int(app->Call(u"run", {})), 1);
    EXPECT_EQ(V2Str(app->Get(u"title")), u"T");
    EXPECT_EQ(app->IDE().get(), app.get()) << "the script property \"ide\" as an application";
    // A handler under any name fires synchronously without callbacks.
    Eval(u"called.event('refresh', function (x) { return this.title + x; })");
    EXPECT_TRUE(app->EventExists(u"refresh"));
    EXPECT_EQ(V2Str(app->FireEvent(u"refresh", {Variant(String(u"!"))}, nullptr, nullptr)), u"T!");
}

TEST_F(ApplicationInstances, KeyDownHandlersGetTheKeyAndModifiers) {
    Ref<TApplication> app = NewInstance(u"keyed");
    bool answered = false, answer = false;
    auto onSuccess = Make<TSuccessCallback<bool>>([&](bool v) {
        answered = true;
        answer = v;
    });
    Eval(u"keyed.keyDown((key, shift, alt, ctrl) => key === 13 && !shift && !alt && ctrl)");
    EXPECT_TRUE(app->BuiltInEventExists(TApplicationEvent::keyDown));
    EXPECT_TRUE(app->KeyDown(13, false, false, true, onSuccess, nullptr));
    PumpUntil([&] { return answered; });
    EXPECT_TRUE(answered);
    EXPECT_TRUE(answer);
    // Without a function the handler goes and the flag is cleared.
    Eval(u"keyed.keyDown()");
    EXPECT_FALSE(app->BuiltInEventExists(TApplicationEvent::keyDown));
    answered = false;
    answer = true;
    EXPECT_FALSE(app->KeyDown(13, false, false, true, onSuccess, nullptr));
    EXPECT_TRUE(answered);
    EXPECT_FALSE(answer);
}

TEST_F(ApplicationInstances, ACloseHandlerAnsweringFalseKeepsTheInstanceOpen) {
    Ref<TApplication> app = NewInstance(u"closing");
    Eval(u"closing.click(() => true)");
    struct Case {
        const char16_t* handler;  // script, or null: none
        bool closes;
    };
    const Case cases[] = {
        {u"() => false", false}, {u"() => 'F'", false},   {u"() => undefined", true},
        {u"() => true", true},   {u"() => 'text'", true},
    };
    for (const Case& c : cases) {
        Eval(String(u"closing.click(() => true); closing.close(") + c.handler + u")");
        int closed = 0, kept = 0;
        EXPECT_TRUE(app->Close([&] { ++closed; }, [&] { ++kept; })) << StringToUtf8(c.handler);
        PumpUntil([&] { return closed + kept > 0; });
        EXPECT_EQ(closed, c.closes ? 1 : 0) << StringToUtf8(c.handler);
        EXPECT_EQ(kept, c.closes ? 0 : 1) << StringToUtf8(c.handler);
        // Closing clears every handler; staying open keeps them.
        EXPECT_EQ(app->EventExists(u"click"), !c.closes) << StringToUtf8(c.handler);
    }
    // Without a handler: closed at once, and the answer is false.
    int closed = 0;
    EXPECT_FALSE(app->Close([&] { ++closed; }, nullptr));
    EXPECT_EQ(closed, 1);
}

// The instance's "commands" property becomes commands owned by the instance: their functions
// run with the instance as `this`.
TEST_F(ApplicationInstances, InstanceCommandsRunWithTheInstanceAsThis) {
    const Variant v = host.session->JSEval<Variant>(
        u"instances.js",
        u"globalThis.tool = new (class Tool extends __app {"
        u"  get commands() { return [{ label: 'Go', command() { globalThis.ranOn = this; } },"
        u"                           { label: 'Stop', command() {} }]; } })(); tool");
    Ref<TApplication> app(TTypeHelper::VariantAsObject<TApplication>(v));
    ASSERT_TRUE(app);
    TCommands commands = app->InstanceCommands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0]->Label(), u"Go");
    EXPECT_EQ(commands[1]->Label(), u"Stop");
    int done = 0;
    commands[0]->Execute([&] { ++done; },
                         [&](const String& e) { ADD_FAILURE() << StringToUtf8(e); });
    PumpUntil([&] { return done > 0; });
    EXPECT_EQ(done, 1);
    EXPECT_EQ(V2Str(host.session->JSEval<Variant>(u"instances.js", u"String(ranOn === tool)")),
              u"true");
}

// A forced close without views closes at once: no close handler is asked, and every handler
// is gone.
TEST_F(ApplicationInstances, AForcedCloseAsksNoHandler) {
    Ref<TApplication> app = NewInstance(u"forced");
    Eval(
        u"globalThis.asked = 0; forced.click(() => true);"
        u" forced.close(() => { ++asked; return false; })");
    ASSERT_TRUE(app->EventExists(u"close"));
    app->ForceClose();
    EXPECT_EQ(V2Str(host.session->JSEval<Variant>(u"instances.js", u"String(asked)")), u"0");
    EXPECT_FALSE(app->EventExists(u"close"));
    EXPECT_FALSE(app->EventExists(u"click"));
    // The instance closes again as a plain one: without handlers at once.
    int closed = 0;
    EXPECT_FALSE(app->Close([&] { ++closed; }, nullptr));
    EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace qz
