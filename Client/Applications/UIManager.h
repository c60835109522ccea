// The per-session root of the UI model. It holds the host's session sink and owns the main
// window's panes (toolbar, main menu, messages, status bar), each made on first use. The model
// draws nothing: a graphical host attaches its sink with Sync; the console program attaches
// none. Made by the session on first use; used on the main thread only.
#pragma once

#include "Client/Applications/UIPanes.h"
#include "Client/Applications/UISessionEvents.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/V8Object.h"

namespace qz {

class TUIManager : public Tv8Object, public ISessionUIManager {
    QZ_CLASSINFO(TUIManager)
  public:
    // No sink and no panes yet. `session` is not owned (the session owns the manager) and may be
    // empty; once it is gone, Session().Get() raises "The session has already been closed.".
    explicit TUIManager(TSessionHandle session);
    // Detaches the panes before releasing them, so a pane a script still holds never reaches a
    // manager that is gone.
    ~TUIManager() override;

    // Attaches the session sink, replacing the previous one (held counted); null detaches.
    void Sync(Ref<IUISessionEvents> events) { _SessionEvents = std::move(events); }
    // The attached session sink, or null.
    IUISessionEvents* SessionEvents() const { return _SessionEvents.get(); }

    // Detaches every host sink the manager has (the session sink; the view and navigation sinks
    // come with the views and the navigation tree).
    void DetachHostSinks() override { Sync(nullptr); }
    // Empties the navigation tree; the manager holds none until the navigation tree arrives.
    void Clear() override {}

    const TSessionHandle& Session() const { return _Session; }

    // The owned pane, made on first use with this manager as its owner; the same object on
    // every call.
    Ref<TUIToolbar> Toolbar();
    Ref<TUIMainMenu> MainMenu();
    Ref<TUIMessages> Messages();
    Ref<TUIStatusBar> StatusBar();

  private:
    TSessionHandle _Session;
    Ref<IUISessionEvents> _SessionEvents;
    Ref<TUIToolbar> _Toolbar;
    Ref<TUIMainMenu> _MainMenu;
    Ref<TUIMessages> _Messages;
    Ref<TUIStatusBar> _StatusBar;
};

}  // namespace qz
