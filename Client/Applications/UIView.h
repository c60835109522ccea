// Views: the pages, dialogs and controls script applications build. The native half keeps the
// view's place in its application and in the view tree, its layout, flags and event handlers,
// and forwards every visible effect to the host's view sink. Without a host, views are pure data:
// flags and sizes are stored, events run their script handlers, and the geometry operations
// report "View events are not set!" through the application's messages (UIModel.md).
//
// Main thread only. A view refers to its application, parent and manager without counting
// them; each link answers none once what it names is gone.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <vector>

#include "Client/Applications/Command.h"
#include "Client/Applications/UIFont.h"
#include "Client/Applications/UIMargins.h"
#include "Client/Applications/UISize.h"
#include "Client/Applications/UIViewEvents.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/ScriptError.h"
#include "Common/Foundation/Core/V8Object.h"

namespace qz {

template <class T>
class TClassTemplateT;

class TApplication;
class TUIManager;
class TUIView;

// Align codes as the script class Align defines them.
enum TUIAlign : std::int32_t {
    alNone = 0,
    alTop = 1,
    alBottom = 2,
    alLeft = 3,
    alRight = 4,
    alClient = 5,
};

// The built-in view events, in the order of their flags.
enum class TUIViewEvent : std::int32_t {
    click,
    doubleClick,
    contextMenu,
    keyDown,
    close,
    activate
};

using TViewBoolSuccess = std::function<void(bool)>;
using TViewError = std::function<void(const String&)>;

class TUIViewFont;
class TUIViewMargins;

class TUIView : public Tv8Object {
    QZ_CLASSINFO(TUIView)
  public:
    // Script face (UIScriptClasses.cpp).
    static void DescribeScript(TClassTemplateT<TUIView>& c);
    // A view of `app` (required: the assertion "UIView object cannot be created without
    // Application parameter!"), under `parent` or none. A top-most view joins the application's
    // top-most views and its cache entry's instances, and takes the application's LABEL as
    // caption. With a host, the host makes its control.
    TUIView(Tv8Context* context, Handle instance, const String& library, const String& cls,
            const String& jsClass, TApplication* app, TUIView* parent, bool topMost, bool visible);
    // Releases the view (once), then its font and margins.
    ~TUIView() override;

    TApplication* App() const;
    TUIView* Parent() const { return static_cast<TUIView*>(_parent.TryGet()); }
    bool TopMost() const { return _topMost; }
    const String& ImplementationLibrary() const { return _view_implementation_library; }
    const String& ImplementationClass() const { return _view_implementation_class; }
    IInterface* Implementation() const { return _view_implementation.get(); }
    const String& JsClass() const { return _view_js_class; }
    const std::vector<Ref<TUIView>>& Children() const { return _children; }
    bool Destroying() const { return _destroying; }
    // Whether the view was closed or released (it is never shown again), and the result it was
    // closed with (empty when it was released without a close).
    bool Released() const { return _released; }
    const Variant& CloseResult() const { return _closeResult; }
    // The view sink, or null.
    IUIViewEvents* Sink() const;

    // ---- layout ----
    // The stored size in its script form; without one the host's current value; null without
    // either.
    Variant GetLeft();
    Variant GetTop();
    Variant GetWidth();
    Variant GetHeight();
    // Stores the size (an invalid value raises first) and sends its pixels to the host; without
    // a host "View events are not set!" is reported first.
    void SetLeft(const Variant& value);
    void SetTop(const Variant& value);
    void SetWidth(const Variant& value);
    void SetHeight(const Variant& value);
    // Without a host reports the missing sink and answers an empty rectangle.
    TUIBounds GetBounds();
    void SetBounds(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height);
    std::int32_t GetAlign();
    void SetAlign(std::int32_t align);
    Ref<TUIMargins> GetMargins();
    void SetMargins(const TUIMargins* margins);
    Ref<TUIFont> GetFont();
    void SetFont(const TUIFont* font);
    std::int32_t CharWidth();
    std::int32_t CharHeight();
    void UpdateBounds();
    // Recomputes the children's percentages (truncating toward zero); character counts stay.
    void Resize();
    // The parent's width and height (the whole user interface for a view without parent).
    std::int32_t ParentWidth();
    std::int32_t ParentHeight();

    // ---- appearance ----
    String GetName();
    void SetName(const String& name);
    const String& GetCaption() const { return _caption; }
    void SetCaption(const String& caption);
    String GetForeground();
    void SetForeground(const String& colour);
    String GetBackground();
    void SetBackground(const String& colour);
    bool GetVisible() const { return _visible; }
    void SetVisible(bool value);
    bool GetEnabled() const { return _enabled; }
    void SetEnabled(bool value);
    bool GetBorder() const { return _border; }
    void SetBorder(bool value);
    std::int32_t GetCursor();
    void SetCursor(std::int32_t code);
    std::int32_t GetTabOrder();
    void SetTabOrder(std::int32_t order);

    // ---- tree and showing ----
    void SetParent(TUIView* parent);
    std::uint64_t HWND();
    // A view without parent and with a host is shown by the host, whose answer comes back; any
    // other view is made visible and answers true (its callback is never called).
    Variant Show(const std::vector<String>& buttons, Ref<TViewCloseCallback> onClose);
    void Hide();
    void Focus();
    // Asks the "close" handler first (answers true; the outcome arrives through the callbacks);
    // without one closes at once and answers false.
    bool Close(const Variant& result, std::function<void(const Variant&)> onClosed,
               std::function<void()> onKept);
    // The host may keep the view; otherwise it is released and its children let go.
    void CloseInternal(const Variant& result);
    // Releases the user-interface side and lets the children go.
    void ReleaseUI();

    Variant Call(const String& method, const TVariantArray& params);
    Variant Get(StringView name) override;

    // ---- events ----
    Ref<Tv8Callable> Event(const String& name) const;
    bool EventExists(const String& name) const { return static_cast<bool>(Event(name)); }
    // Installs (a function) or removes (none) the handler; the previous one as a variant.
    Variant Event(const String& name, const Ref<Tv8Callable>& handler);
    Variant SetHandler(TUIViewEvent event, const Ref<Tv8Callable>& handler);
    // A callable value installs the "dispose" handler, anything else removes it.
    Variant Dispose(const Variant& value);
    // Calls the handler with the view as `this`; its settled answer reaches onSuccess. Empty
    // without a handler (neither callback is called).
    Variant FireEvent(const String& name, const TVariantArray& params,
                      std::function<void(const Variant&)> onSuccess, TViewError onError);
    // Fire the built-in events; the outcome arrives through the callbacks (see UIModel.md).
    bool Click(TViewBoolSuccess onSuccess, TViewError onError);
    bool DblClick(TViewBoolSuccess onSuccess, TViewError onError);
    bool KeyDown(std::uint16_t key, bool shift, bool alt, bool ctrl, TViewBoolSuccess onSuccess,
                 TViewError onError);
    bool Activate(TViewBoolSuccess onSuccess, TViewError onError);
    TCommands ContextMenu();
    TCommands Commands();

    // The application's messages at levels 0, 1 and 2; nothing without an application.
    void Info(const String& text, std::int32_t frames);
    void Warning(const String& text, std::int32_t frames);
    void Error(const String& text, std::int32_t frames);

  private:
    friend class TUIViewMargins;
    // The release. A view released by its own destruction (and the children it releases then)
    // runs no script: its script object is gone and nothing may take a reference to it, so the
    // "dispose" handler runs only for views released before destruction.
    void DoOnDestroy(bool dying = false);
    void NoSink();
    void SetSize(TUISize& size, const Variant& value, bool horizontal,
                 void (IUIViewEvents::*send)(TUIView*, std::int32_t));
    Variant GetSize(const TUISize& size, std::int32_t (IUIViewEvents::*ask)(TUIView*));
    bool Bubble(TUIViewEvent event, TViewBoolSuccess onSuccess, TViewError onError);
    bool BubbleKey(std::uint16_t key, bool shift, bool alt, bool ctrl, TViewBoolSuccess onSuccess,
                   TViewError onError);
    bool PassOn(TUIViewEvent event, TViewBoolSuccess onSuccess, TViewError onError);
    TSessionHandle Session() const;

    TWeakRef<Tv8Object> _UI;  // the manager
    TWeakRef<Tv8Object> _app;
    bool _app_cache_register = false;
    TWeakRef<Tv8Object> _parent;
    bool _topMost = false;
    String _caption;
    String _view_implementation_library;
    Ref<IInterface> _view_implementation;
    String _view_implementation_class;
    String _view_js_class;
    std::vector<Ref<TUIView>> _children;
    TUISize _left, _top, _width, _height;
    Ref<TUIViewFont> _font;
    Ref<TUIViewMargins> _margins;
    bool _visible = true;
    bool _enabled = true;
    bool _border = true;
    std::int32_t _cursor = 0;
    bool _resizeDisable = false;
    std::int32_t _charWidth = -1;
    std::int32_t _charHeight = -1;
    std::map<String, Ref<Tv8Callable>> _events;
    std::array<bool, 6> _buildtinEventExists{};
    bool _destroying = false;
    bool _released = false;
    Variant _closeResult;
};

// A page or dialog of an application: a view without a parent.
class TUITopmostView : public TUIView {
    QZ_CLASSINFO(TUITopmostView)
  public:
    // Script face (UIScriptClasses.cpp).
    static void DescribeScript(TClassTemplateT<TUITopmostView>& c);
    using TUIView::TUIView;
};

// A view's font: reads ask the host first, writes tell it.
class TUIViewFont : public TUIFont {
    QZ_CLASSINFO(TUIViewFont)
  public:
    explicit TUIViewFont(TUIView* view);
    String GetName() const override;
    std::int32_t GetSize() const override;
    void SetName(const String& value) override;
    void SetSize(std::int32_t value) override;
    TUIView* View() const { return static_cast<TUIView*>(_view.TryGet()); }

  protected:
    Ref<TUIFontStyle> NewStyle() override;

  private:
    TWeakRef<Tv8Object> _view;
};

class TUIViewFontStyle : public TUIFontStyle {
    QZ_CLASSINFO(TUIViewFontStyle)
  public:
    explicit TUIViewFontStyle(TUIView* view);
    bool GetBold() const override;
    bool GetItalic() const override;
    bool GetUnderline() const override;
    bool GetStrikeout() const override;
    void SetBold(bool value) override;
    void SetItalic(bool value) override;
    void SetUnderline(bool value) override;
    void SetStrikeout(bool value) override;

  private:
    IUIViewEvents* Sink(TUIView*& view) const;
    TWeakRef<Tv8Object> _view;
};

// A view's margins: each write sends that side's pixels to the host.
class TUIViewMargins : public TUIMargins {
    QZ_CLASSINFO(TUIViewMargins)
  public:
    explicit TUIViewMargins(TUIView* view);
    void SetLeft(const Variant& value) override;
    void SetTop(const Variant& value) override;
    void SetRight(const Variant& value) override;
    void SetBottom(const Variant& value) override;
    void Assign(const TUIMargins* source) override;

  private:
    void Send(bool left, bool top, bool right, bool bottom);
    TWeakRef<Tv8Object> _view;
};

}  // namespace qz
