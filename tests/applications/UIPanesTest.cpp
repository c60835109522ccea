// Panes of the main window: the visibility each keeps, what it tells the host's session sink
// and when, and what happens without a host or once the manager is gone.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Client/Applications/UIManager.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Exception.h"

namespace qz {
namespace {

// Writes every call it receives as one line, e.g. "toolbar false" or "status true 'Ready'".
class TSessionSink : public TInterfacedObject, public IUISessionEvents {
  public:
    // This and OnEnumSessions leave a line too, so a test that expects an empty list of calls
    // would also notice a pane asking for the window or the sessions.
    std::uint64_t MainWindowHWND() override {
        calls.push_back("hwnd");
        return 0;
    }
    std::vector<std::uint64_t> OnEnumSessions() override {
        calls.push_back("sessions");
        return {};
    }
    void OnSendMessage(std::uint64_t, const String&) override { calls.push_back("send"); }
    void OnUILock() override { calls.push_back("lock"); }
    void OnUIUnlock() override { calls.push_back("unlock"); }
    void OnNavigationShow(bool v) override { Record("navigation", v); }
    void OnToolbarShow(bool v) override { Record("toolbar", v); }
    void OnMainMenuShow(bool v) override { Record("menu", v); }
    void OnMessagesShow(bool v) override { Record("messages", v); }
    void OnStatusShow(bool v, const String& text) override {
        // Copies the text one character at a time, which is enough for the plain ASCII texts used
        // in these tests.
        Record("status", v, " '" + std::string(text.begin(), text.end()) + "'");
    }

    std::vector<std::string> calls;
    // Makes each show report throw, after its line has been written.
    bool fail = false;

  private:
    // The line is added before the throw, so a test can check that the report arrived even though
    // the caller got an exception.
    void Record(const char* what, bool v, const std::string& extra = "") {
        calls.push_back(std::string(what) + (v ? " true" : " false") + extra);
        if (fail) throw Exception(u"host refused");
    }
};

// One row per pane, so that the rules shared by the four panes are tested by the same loops.
struct PaneCase {
    const char* name;
    // Returns the base type, which hides the differing accessor types from the loops. The Ref also
    // keeps the pane alive on its own.
    std::function<Ref<TUIPane>(TUIManager&)> get;
    const char* hidden;  // the report of hiding it
    const char* shown;   // the report of showing it again
};

// Built on the first call and then shared by the tests. The status bar's reports end in a pair of
// quotes because its sink operation also carries a text, which is empty when only the visibility
// changes.
const std::vector<PaneCase>& Panes() {
    static const std::vector<PaneCase> cases = {
        {"toolbar", [](TUIManager& m) { return Ref<TUIPane>(m.Toolbar()); }, "toolbar false",
         "toolbar true"},
        {"main menu", [](TUIManager& m) { return Ref<TUIPane>(m.MainMenu()); }, "menu false",
         "menu true"},
        {"messages", [](TUIManager& m) { return Ref<TUIPane>(m.Messages()); }, "messages false",
         "messages true"},
        {"status bar", [](TUIManager& m) { return Ref<TUIPane>(m.StatusBar()); }, "status false ''",
         "status true ''"},
    };
    return cases;
}

// The manager never gets a sink here, so SetVisible has nobody to tell and must still change the
// flag.
TEST(UIPanes, WithoutAHostEachKeepsOnlyItsFlag) {
    for (const PaneCase& c : Panes()) {
        SCOPED_TRACE(c.name);
        auto ui = Make<TUIManager>(nullptr);
        Ref<TUIPane> pane = c.get(*ui);
        EXPECT_TRUE(pane->GetVisible());
        pane->SetVisible(false);
        EXPECT_FALSE(pane->GetVisible());
        pane->SetVisible(true);
        EXPECT_TRUE(pane->GetVisible());
    }
    auto ui = Make<TUIManager>(nullptr);
    ui->StatusBar()->Status(u"Ready");  // nothing to tell, nothing kept
    EXPECT_TRUE(ui->StatusBar()->GetVisible());
}

// Four calls give two reports: showing a visible pane and hiding it a second time change nothing.
// The exact list also shows that each pane uses its own sink operation.
TEST(UIPanes, ChangesAreReportedOnceWithTheirSinkOperation) {
    for (const PaneCase& c : Panes()) {
        SCOPED_TRACE(c.name);
        auto ui = Make<TUIManager>(nullptr);
        auto sink = Make<TSessionSink>();
        ui->Sync(sink);
        Ref<TUIPane> pane = c.get(*ui);
        pane->SetVisible(true);  // already visible
        EXPECT_TRUE(sink->calls.empty());
        pane->SetVisible(false);
        pane->SetVisible(false);
        pane->SetVisible(true);
        EXPECT_EQ(sink->calls, (std::vector<std::string>{c.hidden, c.shown}));
    }
}

// The accessors must not make a new pane per call, or a flag set through one result would be
// missing from the next.
TEST(UIPanes, EachAccessorGivesTheSameObjectOwnedByTheManager) {
    auto ui = Make<TUIManager>(nullptr);
    EXPECT_EQ(ui->Toolbar(), ui->Toolbar());
    EXPECT_EQ(ui->MainMenu(), ui->MainMenu());
    EXPECT_EQ(ui->Messages(), ui->Messages());
    EXPECT_EQ(ui->StatusBar(), ui->StatusBar());
    EXPECT_EQ(ui->Toolbar()->UI(), ui.get());
    EXPECT_EQ(ui->StatusBar()->UI(), ui.get());
    // The manager holds one reference, the test the other.
    Ref<TUIToolbar> t = ui->Toolbar();
    // This count also fails if the pane and the manager start holding extra references to each
    // other, which could keep both alive.
    EXPECT_EQ(t->RefCount(), 2);
}

// Hiding the bar after Ready reports an empty text, not Ready: the bar does not remember the last
// text. Saving is still sent while the bar is hidden, together with false, and does not make it
// visible again.
TEST(UIPanes, StatusTextGoesWithTheCurrentVisibilityAndChangesNothing) {
    auto ui = Make<TUIManager>(nullptr);
    auto sink = Make<TSessionSink>();
    ui->Sync(sink);
    Ref<TUIStatusBar> bar = ui->StatusBar();
    bar->Status(u"Ready");
    bar->SetVisible(false);
    bar->Status(u"Saving");
    bar->Status(u"");
    EXPECT_FALSE(bar->GetVisible());
    EXPECT_EQ(sink->calls, (std::vector<std::string>{"status true 'Ready'", "status false ''",
                                                     "status false 'Saving'", "status false ''"}));
}

// Attaching a sink does not replay the current state. Messages was hidden before the sink came, so
// hiding it again is no change, and showing it is the first thing the sink hears.
TEST(UIPanes, AHostAttachedLaterHearsOnlyOfTheNextChange) {
    auto ui = Make<TUIManager>(nullptr);
    ui->Messages()->SetVisible(false);
    auto sink = Make<TSessionSink>();
    ui->Sync(sink);
    EXPECT_TRUE(sink->calls.empty());
    ui->Messages()->SetVisible(false);
    EXPECT_TRUE(sink->calls.empty());
    ui->Messages()->SetVisible(true);
    EXPECT_EQ(sink->calls, (std::vector<std::string>{"messages true"}));

    ui->Sync(Ref<IUISessionEvents>());  // detached: nothing more reaches it
    ui->Messages()->SetVisible(false);
    ui->StatusBar()->Status(u"x");
    // Still the one line from before: neither the hiding nor the status text got through after the
    // sink was detached, yet the flag below did change.
    EXPECT_EQ(sink->calls.size(), 1u);
    EXPECT_FALSE(ui->Messages()->GetVisible());
}

// The flag is set before the sink is called and is not put back when the sink throws. After the
// exception the pane counts as hidden, although the host refused.
TEST(UIPanes, AHostErrorReachesTheCallerAfterTheFlagChanged) {
    for (const PaneCase& c : Panes()) {
        SCOPED_TRACE(c.name);
        auto ui = Make<TUIManager>(nullptr);
        auto sink = Make<TSessionSink>();
        sink->fail = true;
        ui->Sync(sink);
        Ref<TUIPane> pane = c.get(*ui);
        EXPECT_THROW(pane->SetVisible(false), Exception);
        EXPECT_FALSE(pane->GetVisible());
        EXPECT_EQ(sink->calls, (std::vector<std::string>{c.hidden}));
    }
}

TEST(UIPanes, APaneOutlivingItsManagerKeepsItsFlagAndReportsNothing) {
    auto sink = Make<TSessionSink>();
    Ref<TUIStatusBar> bar;
    Ref<TUIToolbar> toolbar;
    {
        // The inner block ends the manager's life while the two Refs outside keep the panes. From
        // then on UI() must return null and not a pointer to the destroyed manager, and the panes
        // have to check it before they report.
        auto ui = Make<TUIManager>(nullptr);
        ui->Sync(sink);
        bar = ui->StatusBar();
        toolbar = ui->Toolbar();
    }
    EXPECT_EQ(bar->UI(), nullptr);
    EXPECT_EQ(toolbar->UI(), nullptr);
    toolbar->SetVisible(false);
    bar->SetVisible(false);
    bar->Status(u"late");
    EXPECT_FALSE(toolbar->GetVisible());
    EXPECT_FALSE(bar->GetVisible());
    EXPECT_TRUE(sink->calls.empty());
}

// Looks the property up by name in each class's own information, so a pane class that failed to
// offer Visible there would be caught even though its C++ methods work.
TEST(UIPanes, VisibleIsPublishedOnEveryPane) {
    for (const ClassInfo* info :
         {&TUIToolbar::StaticClassInfo(), &TUIMainMenu::StaticClassInfo(),
          &TUIMessages::StaticClassInfo(), &TUIStatusBar::StaticClassInfo()}) {
        SCOPED_TRACE(std::string(info->Name.begin(), info->Name.end()));
        EXPECT_NE(info->FindProp(u"Visible"), nullptr);
    }
}

}  // namespace
}  // namespace qz
