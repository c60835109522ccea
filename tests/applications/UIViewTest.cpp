// Views: the answers without a host, what a host receives, closing with a handler's answer,
// the release that runs once, event bubbling and the percentages of Resize.
#include <gtest/gtest.h>

#include "Client/Applications/Application.h"
#include "Client/Applications/ApplicationCache.h"
#include "Client/Applications/UIManager.h"
#include "Client/Applications/UINavigation.h"
#include "Client/Applications/UIView.h"
#include "Client/Engine/Binding/PendingCalls.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Engine/Binding/v8Context.h"
#include "Client/Engine/Binding/v8Engine.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "tests/applications/UIRecordingSinks.h"
#include "tests/engine/ValueTestSupport.h"
#include "tests/records/DataRecordFixtures.h"
#include "tests/support/FakeCatalogues.h"

namespace qz {
namespace {

using test::TCallLog;

// Given to the engine as the constructor of "__View", so a script that tries to construct a view
// gets this exception. The tests make their views from C++ through Page and Control.
Ref<TUIView> RefuseNew(Tv8Context*) {
    throw Exception(u"not made by scripts here");
}

// Gives each test a session with its own script engine, context, UI manager and one application
// record named "Sales.Entry". Handlers written in script report through the global array "calls",
// which the tests read back with Eval after Pump has let queued work run.
class Views : public ::testing::Test {
  protected:
    void SetUp() override {
        TSessionLayers layers;
        // The lambda captures the fixture and reads the classes member when it is called, not when
        // it is stored, so the member may still be empty here. It has to be filled before the
        // session first asks for its data classes.
        layers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::DataClasses)] =
            [this](TSession&) { return Ref<ICatalogueList>(classes); };
        layers.NewUIManager = [](TSession& s) {
            return Ref<ISessionUIManager>(Make<TUIManager>(TSessionHandle(&s)));
        };
        layers.NewApplicationCache = [](TSession& s) {
            return std::unique_ptr<ISessionApplicationCache>(new TApplicationCache(s));
        };
        // The layers are installed for the whole process, not for one session, so TearDown has to
        // replace them.
        InstallSessionLayers(layers);
        hostPtr = std::make_unique<test::TRecordHost>(true);
        appClass = hostPtr->AddClass(u"SYS$APP", u"App", u"Applications", 0, 2,
                                     {{u"NAME"}, {u"LABEL"}, {u"TYP"}, {u"PARENT"}});
        classes = Make<test::TFakeDataClasses>("classes", nullptr);
        classes->classes.push_back(Ref<IDataClass>(appClass.get()));
        auto engine = Make<Tv8Engine>(hostPtr->session.get());
        engine->AddClass<TUIView>(u"__View").New(&RefuseNew);
        TUINavigationNode::DescribeScript(engine->AddClass<TUINavigationNode>(u"UINavigationNode"));
        engine->ExportClasses();
        // The engine is moved into the session on the next line and the local is empty afterwards,
        // so the plain pointer is taken first; NewContext still needs it.
        Tv8Engine* raw = engine.get();
        hostPtr->session->SetJSEngine(std::move(engine));
        hostPtr->session->SetJSContext(raw->NewContext(false, {}));
        context = hostPtr->session->GetJSContext();
        app = Make<TApplication>(hostPtr->Handle(), nullptr, nullptr);
        app->SetDisableSecurity(true);
        app->SetValueByName(u"NAME", Variant(String(u"Sales.Entry")));
        app->SetValueByName(u"LABEL", Variant(String(u"Entry")));
        manager = dynamic_cast<TUIManager*>(hostPtr->session->GetUIManager().get());
        // A fatal failure in SetUp makes the test body be skipped, so the tests can use the
        // manager without checking it again.
        ASSERT_NE(manager, nullptr);
        Eval(u"globalThis.calls = []");
    }
    void TearDown() override {
        // The order matters: the application was built on the session's handle and goes first,
        // then the script engine, then the host that holds the session. The empty layers come last
        // and drop the lambda that captured this fixture, which would otherwise outlive it.
        app = nullptr;
        hostPtr->session->JSEngineDestroy();
        hostPtr.reset();
        InstallSessionLayers({});
    }
    Variant Eval(const String& code) { return test::EvalAs<Variant>(context, code); }
    // The parentheses turn the text into an expression; without them a nameless "function () {}"
    // would be read as a declaration and fail to parse.
    Ref<Tv8Callable> Fn(const String& code) {
        return Ref<Tv8Callable>(
            TTypeHelper::VariantAsObject<Tv8Callable>(Eval(u"(" + code + u")")));
    }
    // Makes a top-most view, which has an application but no parent. Every call adds one to the
    // application's TopmostViewCount until that view is released.
    Ref<TUIView> Page() {
        return Make<TUITopmostView>(context, nullptr, u"", u"Page", u"MyPage", app.get(), nullptr,
                                    true, false);
    }
    // Makes an ordinary view below the given parent. It does not count among the application's
    // top-most views.
    Ref<TUIView> Control(TUIView* parent) {
        return Make<TUIView>(context, nullptr, u"", u"Edit", u"MyEdit", app.get(), parent, false,
                             true);
    }
    // The key is the NAME that SetUp gave the application record, so the two texts have to change
    // together.
    TApplicationCacheEntry& Entry() {
        return dynamic_cast<TApplicationCache*>(hostPtr->session->GetApplicationCache())
            ->Get(u"Sales.Entry");
    }
    // Counts the reports over the whole life of the host, so a caller that wants those of one
    // operation takes the difference between two calls. The text must match exactly, including the
    // "2:" in front.
    int NoSinkReports() {
        int n = 0;
        for (const std::string& e : hostPtr->errors) n += e == "2:View events are not set!";
        return n;
    }
    // Runs a fixed number of passes instead of waiting for an idle queue, so that work queued
    // during one pass can run in a later one. A longer chain of deferred steps would need more
    // passes.
    void Pump() {
        for (int i = 0; i < 5; ++i) hostPtr->session->JSContextProcessMessages(false);
    }

    // The host holds the session, and the session holds the engine. The context and manager
    // pointers below own nothing and are good only until TearDown destroys the engine and the
    // host.
    std::unique_ptr<test::TRecordHost> hostPtr;
    Ref<test::TTestDataClass> appClass;
    Ref<test::TFakeDataClasses> classes;
    Tv8Context* context = nullptr;
    Ref<TApplication> app;
    TUIManager* manager = nullptr;
};

TEST_F(Views, WithoutAHostViewsAreData) {
    Ref<TUIView> page = Page();
    EXPECT_EQ(page->GetCaption(), u"Entry") << "a page takes its application's LABEL";
    EXPECT_FALSE(page->GetVisible());
    EXPECT_EQ(app->TopmostViewCount(), 1u);
    Ref<TUIView> view = Control(page.get());
    // The rows share one page and one view and run from top to bottom, so their order is part of
    // the test. "GetWidth fresh" has to come before SetWidth, and the check after the loop relies
    // on the Left that SetBounds stored.
    const struct {
        const char* operation;
        std::function<std::string()> run;
        const char* answer;
        int reports;  // "View events are not set!" reports
    } cases[] = {
        {"HWND", [&] { return std::to_string(static_cast<std::int64_t>(view->HWND())); }, "-1", 0},
        {"GetName", [&] { return test::Utf8(view->GetName()); }, "", 0},
        {"GetForeground", [&] { return test::Utf8(view->GetForeground()); }, "", 0},
        {"GetBackground", [&] { return test::Utf8(view->GetBackground()); }, "", 0},
        {"GetAlign", [&] { return std::to_string(view->GetAlign()); }, "0", 0},
        {"GetCursor", [&] { return std::to_string(view->GetCursor()); }, "0", 0},
        {"GetTabOrder", [&] { return std::to_string(view->GetTabOrder()); }, "0", 0},
        {"CharWidth", [&] { return std::to_string(view->CharWidth()); }, "-1", 0},
        {"CharHeight", [&] { return std::to_string(view->CharHeight()); }, "-1", 0},
        {"Call", [&] { return view->Call(u"x", {}).IsEmpty() ? "unassigned" : "value"; },
         "unassigned", 0},
        {"GetWidth fresh", [&] { return view->GetWidth().IsNull() ? "null" : "value"; }, "null", 0},
        {"SetLeft 50%",
         [&] { return view->SetLeft(Variant(String(u"50%"))), test::Utf8(V2Str(view->GetLeft())); },
         "50%", 1},
        {"SetTop", [&] { return view->SetTop(Variant(7)), test::Utf8(V2Str(view->GetTop())); }, "7",
         1},
        {"SetWidth",
         [&] {
             // The comma operator runs the setter first and then returns what the getter reads.
             // The size comes back in its own unit, as there is no host to supply a character
             // width.
             return view->SetWidth(Variant(String(u"3ch"))), test::Utf8(V2Str(view->GetWidth()));
         },
         "3ch", 1},
        {"SetHeight",
         [&] { return view->SetHeight(Variant(9)), test::Utf8(V2Str(view->GetHeight())); }, "9", 1},
        {"SetBounds",
         [&] { return view->SetBounds(1, 2, 3, 4), test::Utf8(V2Str(view->GetHeight())); }, "4", 1},
        {"GetBounds",
         [&] {
             // Bounds come from the host, not from the stored sizes: SetBounds(1, 2, 3, 4) ran
             // just before and would add up to 10, yet the sum here is 0.
             const TUIBounds b = view->GetBounds();
             return std::to_string(b.Left + b.Top + b.Width + b.Height);
         },
         "0", 1},
        {"Resize", [&] { return view->Resize(), std::string(); }, "", 1},
        {"Show",
         [&] {
             // Show is called on the page, not on the control, and its answer is taken before
             // GetVisible, so the row proves that Show itself made the page visible.
             const std::string answer = test::Utf8(V2Str(page->Show({}, nullptr)));
             return answer + (page->GetVisible() ? " visible" : "");
         },
         "True visible", 0},
        {"SetCursor", [&] { return view->SetCursor(4), std::to_string(view->GetCursor()); }, "0",
         0},
        {"SetEnabled",
         [&] { return view->SetEnabled(false), std::string(view->GetEnabled() ? "on" : "off"); },
         "off", 0},
        {"SetCaption empty", [&] { return view->SetCaption(u""), test::Utf8(view->GetCaption()); },
         "", 0},
        {"Disposed", [&] { return std::string(view->Implementation() ? "no" : "yes"); }, "yes", 0},
    };
    for (const auto& c : cases) {
        // Reports pile up over the rows, so the count taken before the call charges each row with
        // its own reports alone.
        const int before = NoSinkReports();
        EXPECT_EQ(c.run(), c.answer) << c.operation;
        EXPECT_EQ(NoSinkReports() - before, c.reports) << c.operation;
    }
    EXPECT_THROW(view->SetLeft(Variant(String(u"wide"))), Exception);
    // The 1 was stored by the SetBounds row, so it shows that the refused text left the earlier
    // value in place.
    EXPECT_EQ(test::Utf8(V2Str(view->GetLeft())), "1") << "an invalid size stores nothing";
}

TEST_F(Views, WithAHostTheSameOperationsReachIt) {
    TCallLog log;
    auto sink = Make<test::TRecordingViewSink>(log);
    // The sink is handed to the manager before the views are made; what their creation sends to it
    // is then cleared so that the log starts with SetLeft.
    manager->Sync(Ref<IUIViewEvents>(sink.get()));
    Ref<TUIView> page = Page();
    Ref<TUIView> view = Control(page.get());
    log.clear();
    view->SetLeft(Variant(String(u"50%")));   // 50% of the page's 200
    view->SetWidth(Variant(String(u"2ch")));  // two characters of 7
    EXPECT_EQ(view->GetAlign(), 0);
    view->SetName(u"edit1");
    view->SetVisible(false);
    view->SetTabOrder(2);
    page->Show({u"OK", u"Cancel"}, nullptr);
    EXPECT_EQ(std::to_string(static_cast<std::int64_t>(view->HWND())), "-1")
        << "no control made by this host";
    // The whole log is compared, so an additional question to the host fails the test as well. The
    // character width is asked for once and used again: setting the width to 2ch gives 2 * 7 = 14
    // without a second "view char width". HWND leaves no line at all.
    EXPECT_EQ(log,
              (TCallLog{"view get width", "view char width", "view set left 100", "view get width",
                        "view set width 14", "view get align", "view set name edit1",
                        "view set visible false", "view set tab order 2", "view show 2 1"}));
    EXPECT_EQ(NoSinkReports(), 0);
}

TEST_F(Views, ResizeRecomputesOnlyPercentagesTruncatingTowardZero) {
    TCallLog log;
    auto sink = Make<test::TRecordingViewSink>(log);  // this view: 200 wide, 100 high
    manager->Sync(Ref<IUIViewEvents>(sink.get()));
    Ref<TUIView> page = Page();
    Ref<TUIView> child = Control(page.get());
    child->SetLeft(Variant(String(u"33%")));
    child->SetHeight(Variant(String(u"3ch")));
    // Setting Left has already logged the same "view set left 66", so without this the check would
    // pass even if Resize did nothing.
    log.clear();
    page->Resize();
    TCallLog sets;
    // Keeps only lines that begin with "view set"; the sizes that Resize asks the host for are not
    // under test here.
    for (const std::string& line : log)
        if (line.rfind("view set", 0) == 0) sets.push_back(line);
    EXPECT_EQ(sets, (TCallLog{"view set left 66"})) << "33% of 200; characters take no part";
}

TEST_F(Views, CloseFollowsTheHandlersAnswer) {
    // Only an answer that reads as false keeps the view open, and the texts 'False' and 'f' count
    // as that. No answer, or a text that is not a boolean, lets the view close.
    const struct {
        const char16_t* answer;
        bool closes;
    } cases[] = {
        {u"false", false}, {u"'False'", false},  {u"'f'", false},
        {u"true", true},   {u"undefined", true}, {u"'x'", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(test::Utf8(c.answer));
        Ref<TUIView> page = Page();
        page->SetHandler(
            TUIViewEvent::close,
            Fn(String(u"function (r) { calls.push('asked ' + r); return ") + c.answer + u"; }"));
        int closed = 0, kept = 0;
        // The returned true says that a handler was asked, not that the view will close; it is the
        // same in every row. The decision arrives through one of the two callbacks, so the
        // counters are read only after Pump.
        EXPECT_TRUE(page->Close(
            Variant(String(u"ok")), [&](const Variant&) { ++closed; }, [&] { ++kept; }));
        Pump();
        EXPECT_EQ(closed, c.closes ? 1 : 0);
        EXPECT_EQ(kept, c.closes ? 0 : 1);
        EXPECT_EQ(page->Destroying(), c.closes);
        // Releases the pages whose handler refused, and is also called on the pages that did
        // close.
        page->ReleaseUI();
    }
    // No handler: closes at once and answers false.
    Ref<TUIView> page = Page();
    int closed = 0;
    // There is no Pump before the counter is checked, so without a handler the callback has to run
    // inside Close itself.
    EXPECT_FALSE(page->Close(
        Variant(), [&](const Variant&) { ++closed; }, nullptr));
    EXPECT_EQ(closed, 1);
    // One "asked ok" for each of the six rows; the page without a handler adds nothing.
    EXPECT_EQ(V2Str(Eval(u"calls.join()")),
              u"asked ok,asked ok,asked ok,asked ok,asked ok,asked ok");
}

TEST_F(Views, AViewReleasedTwiceLeavesTheCacheOnce) {
    Ref<TUIView> first = Page();
    Ref<TUIView> second = Page();
    // The cache entry lists applications and the counter counts views, so two pages of one
    // application give 1 here and 2 in TopmostViewCount.
    EXPECT_EQ(Entry().Instances().size(), 1u) << "one application, listed once";
    first->CloseInternal(Variant());
    EXPECT_EQ(app->TopmostViewCount(), 1u);
    first = nullptr;  // destroyed: its release does not run again
    EXPECT_EQ(app->TopmostViewCount(), 1u);
    // Releasing the last page also takes the application out of the cache entry; after the first
    // page it had to stay there.
    second->ReleaseUI();
    EXPECT_EQ(app->TopmostViewCount(), 0u);
    EXPECT_TRUE(Entry().Instances().empty());
}

// With a host control, the release hands the control back and runs "dispose" only for a view
// released before its destruction; a view destroyed unreleased (the last reference dropped, as
// when its context goes) runs no script on itself or on the children it releases.
TEST_F(Views, ADyingViewRunsNoScript) {
    TCallLog log;
    auto sink = Make<test::TRecordingViewSink>(log);
    // Makes the sink supply controls, so that there is something to hand back; the "view destroy"
    // lines depend on it.
    sink->makesControls = true;
    manager->Sync(Ref<IUIViewEvents>(sink.get()));
    const struct {
        const char* name;
        bool releasedFirst;
        const char16_t* disposed;  // the dispose handlers that ran
    } cases[] = {
        {"released, then destroyed", true, u"child,page"},
        {"destroyed unreleased", false, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Eval(u"calls = []");
        Ref<TUIView> page = Page();
        Ref<TUIView> child = Control(page.get());
        page->Dispose(Fn(u"function () { calls.push('page'); }")->AsVariant());
        child->Dispose(Fn(u"function () { calls.push('child'); }")->AsVariant());
        // From here the page holds the only reference to the child. If the test kept its own, the
        // child would not be destroyed along with the page in the second row.
        child = nullptr;
        log.clear();
        if (c.releasedFirst) page->ReleaseUI();
        page = nullptr;
        // Pumping after the last reference is gone gives a wrongly queued dispose handler the
        // chance to run and be seen in "calls".
        Pump();
        EXPECT_EQ(V2Str(Eval(u"calls.join()")), c.disposed);
        // Both rows expect the same host calls; only the script side differs. In the first row the
        // dispose handlers run child first, although the host hears of the page first.
        EXPECT_EQ(log,
                  (TCallLog{"view set visible false", "view destroying", "view set visible false",
                            "view destroying", "view destroy", "view destroy"}))
            << "the page, then its child; each control handed back once";
        EXPECT_EQ(app->TopmostViewCount(), 0u);
    }
}

// A forced close of the application releases its top-most views at once, last to first, without
// asking their close handlers; a plain close asks them.
TEST_F(Views, AForcedCloseReleasesTheTopmostViewsWithoutAsking) {
    TCallLog log;
    auto sink = Make<test::TRecordingViewSink>(log);
    sink->makesControls = true;
    manager->Sync(Ref<IUIViewEvents>(sink.get()));
    for (const bool forced : {true, false}) {
        SCOPED_TRACE(forced ? "forced" : "plain");
        Eval(u"calls = []");
        Ref<TUIView> first = Page();
        Ref<TUIView> second = Page();
        // The first pair spells out its type so that the braced second one can be converted to it.
        // The copies of the views held by this list end with the loop.
        for (const auto& [view, name] : {std::pair{first, String(u"first")}, {second, u"second"}}) {
            // This handler returns nothing, and undefined lets a view close, so the plain close
            // goes through both views.
            view->SetHandler(TUIViewEvent::close,
                             Fn(u"function () { calls.push('asked " + name + u"'); }"));
            view->Dispose(Fn(u"function () { calls.push('" + name + u"'); }")->AsVariant());
        }
        ASSERT_EQ(app->TopmostViewCount(), 2u);
        int closed = 0;
        if (forced)
            app->ForceClose();
        else
            app->CloseInternal(false, [&] { ++closed; });
        Pump();
        // In a plain close each view is asked and released before the next one is asked, which is
        // why the entries alternate instead of listing both questions first.
        EXPECT_EQ(V2Str(Eval(u"calls.join()")),
                  forced ? u"second,first" : u"asked second,second,asked first,first");
        EXPECT_EQ(app->TopmostViewCount(), 0u);
        EXPECT_EQ(closed, forced ? 0 : 1);
    }
}

// The browse dialog's options as the host receives them: five keys read as values with their
// defaults, four through the script's truthiness (absent: false), the texts and the filter list.
TEST_F(Views, BrowseOptionsComeFromTheScriptObject) {
    // Flags in the order open, save, multiSelect, promptOverwrite, pickFolders,
    // disableDirectoryChange, pathMustExist, showHidden, hideReadOnly, addToRecent.
    const struct {
        // Defaults apply only to an object: undefined and 5 give all zeros, while an empty object
        // switches on open, promptOverwrite and addToRecent. In the long row 'yes' and {} count as
        // true by truthiness, the text 'False' is read as false although it is a non-empty string,
        // and the number 0 for addToRecent falls back to its default of true.
        const char16_t* options;
        const char* flags;
        const char* texts;  // title|directory|file|selectFilter|filter,...
    } cases[] = {
        {u"undefined", "0000000000", "||||"},
        {u"5", "0000000000", "||||"},
        {u"({})", "1001000001", "||||"},
        // The value-read keys take booleans and boolean texts; a number gives their default.
        {u"({open: false, save: 1, multiSelect: 'yes', promptOverwrite: 'False', pickFolders: true,"
         u" disableDirectoryChange: {}, pathMustExist: '', showHidden: null, hideReadOnly: 'T',"
         u" addToRecent: 0})",
         "0110110011", "||||"},
        {u"({open: 1, promptOverwrite: 0, hideReadOnly: 1, pickFolders: 'F'})", "1001000001",
         "||||"},
        {u"({title: 'Pick', directory: '/tmp', file: 'a.txt', selectFilter: '*.txt',"
         u" filter: ['Text|*.txt', 'All|*.*']})",
         "1001000001", "Pick|/tmp|a.txt|*.txt|Text|*.txt,All|*.*"},
        {u"({filter: 'Only|*.x', title: null})", "1001000001", "||||Only|*.x"},
    };
    for (const auto& c : cases) {
        Ref<TBrowseOptions> o = ReadBrowseOptions(Eval(c.options));
        std::string flags;
        // The order of this list decides which digit belongs to which option and has to match the
        // order given above the table.
        for (bool f :
             {o->IsOpen, o->IsSave, o->IsMultiselect, o->PromptOverwrite, o->PickFolders,
              o->NoChangeDir, o->PathMustExist, o->ShowHidden, o->HideReadOnly, o->AddToRecent})
            flags += f ? '1' : '0';
        EXPECT_EQ(flags, c.flags) << test::Utf8(c.options);
        std::string texts = test::Utf8(o->Title) + "|" + test::Utf8(o->Directory) + "|" +
                            test::Utf8(o->FileName) + "|" + test::Utf8(o->SelectFilter) + "|";
        // Filters are joined with commas because an entry may itself contain the bar that
        // separates the other fields. A filter given as a single text arrives as a list of one.
        for (std::size_t i = 0; i < o->Filter.size(); ++i)
            texts += (i ? "," : "") + test::Utf8(o->Filter[i]);
        EXPECT_EQ(texts, c.texts) << test::Utf8(c.options);
    }
}

TEST_F(Views, EventsBubble) {
    Ref<TUIView> page = Page();
    Ref<TUIView> panel = Control(page.get());
    Ref<TUIView> edit = Control(panel.get());
    page->SetHandler(TUIViewEvent::activate, Fn(u"function () { calls.push('page activate'); }"));
    // The true returned here does not stop an activate event: the page's handler still runs and
    // the outcome is still false. A click does stop at the first true, as the page's click handler
    // shows.
    edit->SetHandler(TUIViewEvent::activate,
                     Fn(u"function () { calls.push('edit activate'); return true; }"));
    page->SetHandler(TUIViewEvent::keyDown,
                     Fn(u"function (k, s, a, c) { calls.push('page key ' + [k, s, a, c]); }"));
    page->SetHandler(TUIViewEvent::click,
                     Fn(u"function () { calls.push('page click'); return true; }"));
    std::vector<bool> outcomes;
    auto record = [&](bool v) { outcomes.push_back(v); };
    edit->Activate(record, nullptr);
    // Each chain is run to its end before the next event is fired, so the outcomes arrive in the
    // order of the calls.
    Pump();
    edit->KeyDown(13, true, false, true, record, nullptr);
    Pump();
    edit->Click(record, nullptr);
    Pump();
    // The entries are joined with a bar because the key entry already holds commas from its four
    // arguments. The panel has no handler and the events pass through it.
    EXPECT_EQ(V2Str(Eval(u"calls.join('|')")),
              u"edit activate|page activate|page key 13,true,false,true|page click");
    // Activate ends at the application (no handler: false), the key at the page (false), the
    // click at the page's true.
    EXPECT_EQ(outcomes, (std::vector<bool>{false, false, true}));
}

// A host's firing has no script below: a handler's throw goes as an exception escaping a timer's
// callback (a failure no script code handled), ends the chain, so that the page's handler never
// runs, and reaches the host's error callback naming the event; a close handler's throw keeps the
// view open and calls neither callback.
TEST_F(Views, AHostsFiringEndsTheChainWhereAHandlerThrows) {
    Ref<TUIView> page = Page();
    Ref<TUIView> edit = Control(page.get());
    const String throws = u"function () { throw new Error('thrown by the handler'); }";
    // The page gets a handler for each of these events that would leave a mark in "calls", so an
    // event that went on past the throwing handler would be noticed.
    for (TUIViewEvent event : {TUIViewEvent::click, TUIViewEvent::doubleClick,
                               TUIViewEvent::activate, TUIViewEvent::keyDown}) {
        edit->SetHandler(event, Fn(throws));
        page->SetHandler(event, Fn(u"function () { calls.push('page'); }"));
    }
    edit->SetHandler(TUIViewEvent::close, Fn(throws));
    const struct {
        const char* name;
        std::function<void(TViewBoolSuccess, TViewError)> fire;
        const char16_t* error;
    } cases[] = {
        {"click", [&](TViewBoolSuccess s, TViewError e) { edit->Click(s, e); },
         u"The \"click\" handler threw"},
        {"double click", [&](TViewBoolSuccess s, TViewError e) { edit->DblClick(s, e); },
         u"The \"doubleClick\" handler threw"},
        {"activate", [&](TViewBoolSuccess s, TViewError e) { edit->Activate(s, e); },
         u"The \"activate\" handler threw"},
        {"key",
         [&](TViewBoolSuccess s, TViewError e) { edit->KeyDown(13, false, false, false, s, e); },
         u"The \"keyDown\" handler threw"},
        {"close",
         [&](TViewBoolSuccess s, TViewError) {
             // Close has no error callback, so its two callbacks are both turned into an outcome;
             // if either one ran, the list of outcomes would not be empty.
             edit->Close(
                 Variant(), [s](const Variant&) { s(true); }, [s] { s(false); });
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Eval(u"calls = []");
        // Drops failures recorded earlier, so that the single failure expected below belongs to
        // this row.
        context->Calls().TakeFailures();
        std::vector<bool> outcomes;
        std::vector<String> errors;
        c.fire([&](bool v) { outcomes.push_back(v); },
               [&](const String& e) { errors.push_back(e); });
        Pump();
        // Neither true nor false is reported after a throw: a caller that waits only for the
        // success callback would wait forever.
        EXPECT_TRUE(outcomes.empty());
        EXPECT_EQ(errors, c.error ? std::vector<String>{c.error} : std::vector<String>{});
        EXPECT_EQ(V2Str(Eval(u"calls.join()")), u"") << "the chain ended at the throw";
        const std::vector<TPendingCalls::TFailure> failures = context->Calls().TakeFailures();
        // This has to be a fatal check, because the next line reads the first element.
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_NE(failures[0].message.find(u"thrown by the handler"), String::npos)
            << test::Utf8(failures[0].message);
    }
    EXPECT_FALSE(edit->Released()) << "a close handler that threw keeps the view open";
}

TEST_F(Views, ApplicationAndNodeCommands) {
    // Only types "A" and "C" with a main file declare commands: nothing is evaluated or asked.
    for (const char16_t* type : {u"M", u"W", u"D", u"A", u"C"}) {
        app->SetValueByName(u"TYP", Variant(String(type)));
        // Setting the type may itself send something, so the record of sent requests is emptied
        // here and covers only the call to Commands.
        hostPtr->ForgetSent();
        EXPECT_TRUE(app->Commands().empty()) << test::Utf8(type);
        EXPECT_TRUE(hostPtr->Sent().empty()) << test::Utf8(type);
    }
    // A node's context menu: the handler's array as commands; a promise is refused.
    Ref<TUINavigation> tree = manager->Navigation();
    auto node = Make<TUINavigationNode>(tree.get(), nullptr);
    node->App(app, false);
    node->ContextMenu(
        Fn(u"function () { return [{ label: 'Open ' + this.text, command() {} }, null]; }")
            ->AsVariant());
    // Called without an argument, ContextMenu runs the handler with the node as "this", so the
    // label takes its text from the application's LABEL, "Entry". The null in the array stays in
    // the list as an empty reference, so code that walks the commands has to check each one.
    TCommands commands = node->ContextMenu();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0]->Label(), u"Open Entry");
    EXPECT_FALSE(commands[1]);
    // Called with an argument, it installs a handler and returns the one it replaces. An async
    // function is accepted at this point; it is refused only when the menu is asked for and the
    // handler returns its promise.
    const Variant previous =
        node->ContextMenu(Fn(u"async function () { return []; }")->AsVariant());
    EXPECT_TRUE(TTypeHelper::VariantIsObject<Tv8Callable>(previous)) << "the previous handler";
    try {
        node->ContextMenu();
        ADD_FAILURE() << "a promise accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Context menu handler cannot return a promise.");
    }
    // Without a handler: the application's commands (none for a record without files).
    node->ContextMenu(Variant());
    EXPECT_TRUE(node->ContextMenu().empty());
}

// The application is the sixth argument; the constructor throws when it is null, so Make never
// hands out a view. Only a part of the message is looked for, so text around it may change.
TEST_F(Views, AViewNeedsAnApplication) {
    try {
        Make<TUIView>(context, nullptr, u"", u"", u"V", nullptr, nullptr, false, true);
        ADD_FAILURE() << "made without an application";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find(u"UIView object cannot be created without Application "
                                   u"parameter!"),
                  String::npos);
    }
}

}  // namespace
}  // namespace qz
