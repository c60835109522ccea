// The four panes of the host's main window that scripts show and hide: toolbar, main menu,
// messages and status bar. Each keeps the visibility last asked for and reports a change to the
// manager's session sink; without a host only the flag is kept. A host attached later learns the
// visibility only with the next change. Used on the main thread only.
#pragma once

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/V8Object.h"

namespace qz {

template <class T>
class TClassTemplateT;

class IUISessionEvents;
class TUIManager;

// What the four panes share: the owning manager (not counted) and the visibility flag.
class TUIPane : public Tv8Object {
    QZ_CLASSINFO(TUIPane)
  public:
    // Published: Visible.
    static void Describe(ClassBuilder<TUIPane>& b);

    bool GetVisible() const { return _Visible; }
    // Records `value`; a change is reported to the session sink, when there is one, after the
    // flag has changed, so a sink's error leaves the new value in place. The same value again
    // reports nothing.
    void SetVisible(bool value);

    // The owning manager; null once the manager is gone.
    TUIManager* UI() const { return _UI; }
    // Called by the manager as it goes, so that a pane a script still holds no longer reaches
    // it; from then on the pane only keeps its flag.
    void DetachFromManager() { _UI = nullptr; }

  protected:
    // Visible, owned by `ui`, made in the manager's script context.
    explicit TUIPane(TUIManager* ui);
    // The manager's session sink, or null (no manager or no host).
    IUISessionEvents* SessionEvents() const;
    // Tells the sink the pane's new visibility.
    virtual void ReportVisible(IUISessionEvents& events, bool visible) = 0;

    TUIManager* _UI;  // not owned
    bool _Visible = true;
};

class TUIToolbar : public TUIPane {
    QZ_CLASSINFO(TUIToolbar)
  public:
    // Script face (UIScriptClasses.cpp).
    static void DescribeScript(TClassTemplateT<TUIToolbar>& c);
    explicit TUIToolbar(TUIManager* ui) : TUIPane(ui) {}

  protected:
    void ReportVisible(IUISessionEvents& events, bool visible) override;
};

class TUIMainMenu : public TUIPane {
    QZ_CLASSINFO(TUIMainMenu)
  public:
    // Script face (UIScriptClasses.cpp).
    static void DescribeScript(TClassTemplateT<TUIMainMenu>& c);
    explicit TUIMainMenu(TUIManager* ui) : TUIPane(ui) {}

  protected:
    void ReportVisible(IUISessionEvents& events, bool visible) override;
};

class TUIMessages : public TUIPane {
    QZ_CLASSINFO(TUIMessages)
  public:
    // Script face (UIScriptClasses.cpp).
    static void DescribeScript(TClassTemplateT<TUIMessages>& c);
    explicit TUIMessages(TUIManager* ui) : TUIPane(ui) {}

  protected:
    void ReportVisible(IUISessionEvents& events, bool visible) override;
};

class TUIStatusBar : public TUIPane {
    QZ_CLASSINFO(TUIStatusBar)
  public:
    // Script face (UIScriptClasses.cpp).
    static void DescribeScript(TClassTemplateT<TUIStatusBar>& c);
    explicit TUIStatusBar(TUIManager* ui) : TUIPane(ui) {}

    // Passes `text` to the host together with the current visibility, which stays as it is.
    // The text is not kept; without a host nothing happens.
    void Status(const String& text);

  protected:
    // A change of visibility goes with an empty text, so a host that shows the text it
    // receives clears it.
    void ReportVisible(IUISessionEvents& events, bool visible) override;
};

}  // namespace qz
