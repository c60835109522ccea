/*
 * Carries a pane's visibility from a script to the host. SetVisible stores a changed flag, then
 * fetches the sink through the manager and passes it to the subclass's ReportVisible, which picks
 * the sink method for that kind of pane. The status bar also sends texts by the same route, with
 * the stored flag beside them.
 */
#include "Client/Applications/UIPanes.h"

#include "Client/Applications/UIManager.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TUIPane, Tv8Object);
QZ_DEFINE_CLASSINFO(TUIToolbar, TUIPane);
QZ_DEFINE_CLASSINFO(TUIMainMenu, TUIPane);
QZ_DEFINE_CLASSINFO(TUIMessages, TUIPane);
QZ_DEFINE_CLASSINFO(TUIStatusBar, TUIPane);

void TUIPane::Describe(ClassBuilder<TUIPane>& b) {
    b.Prop("Visible", &TUIPane::GetVisible, &TUIPane::SetVisible);
}

// A null `ui` is accepted: the script context is then null too, and SessionEvents answers null.
TUIPane::TUIPane(TUIManager* ui) : Tv8Object(ui ? ui->js_context() : nullptr, nullptr), _UI(ui) {}

IUISessionEvents* TUIPane::SessionEvents() const {
    return _UI ? _UI->SessionEvents() : nullptr;
}

void TUIPane::SetVisible(bool value) {
    if (value == _Visible) return;
    _Visible = value;
    // Held for the call, so a host that detaches itself while it is being told stays alive.
    if (Ref<IUISessionEvents> events = SessionEvents()) ReportVisible(*events, value);
}

void TUIToolbar::ReportVisible(IUISessionEvents& events, bool visible) {
    events.OnToolbarShow(visible);
}

void TUIMainMenu::ReportVisible(IUISessionEvents& events, bool visible) {
    events.OnMainMenuShow(visible);
}

void TUIMessages::ReportVisible(IUISessionEvents& events, bool visible) {
    events.OnMessagesShow(visible);
}

void TUIStatusBar::ReportVisible(IUISessionEvents& events, bool visible) {
    events.OnStatusShow(visible, String());
}

void TUIStatusBar::Status(const String& text) {
    if (Ref<IUISessionEvents> events = SessionEvents()) events->OnStatusShow(_Visible, text);
}

}  // namespace qz
