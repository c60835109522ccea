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
class Tv8PromiseResolver;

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

// Who fires a view's event, which decides where a handler's exception goes: handlers are called
// as an event emitter calls its listeners, and the code below them gets what they throw
// (Applications.md).
struct TUIViewFiring {
    enum class TBy {
        // A script's call of the view's member (`click()`, `close(...)`), waiting below: the very
        // value is thrown on to it, and the member returns to it at once.
        script,
        // A script's call that answers with the promise of `rejects` (the application's
        // `close()`): the very value rejects it.
        promise,
        // The program, with no script below (a host, the launcher's close, an answer that came
        // later): as an exception escaping a timer's callback.
        program,
    };
    TBy by = TBy::program;
    Tv8PromiseResolver* rejects = nullptr;  // for `promise`; alive while the firing runs

    static TUIViewFiring Script() { return {TBy::script, nullptr}; }
    static TUIViewFiring Program() { return {}; }
    static TUIViewFiring Rejecting(Tv8PromiseResolver* resolver) {
        return resolver ? TUIViewFiring{TBy::promise, resolver} : Program();
    }
};

// What became of firing a view's event.
enum class TUIViewFired {
    none,      // no handler
    answered,  // called; its answer reaches the callback, at once or when its promise settles
    threw,     // its exception took the firing's road; the callback is never called
};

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
    // without one closes at once and answers false. A handler that throws keeps the view open
    // (neither callback is called); its exception takes the road of `firing`.
    bool Close(const Variant& result, std::function<void(const Variant&)> onClosed,
               std::function<void()> onKept, const TUIViewFiring& firing = TUIViewFiring{});
    // The host may keep the view; otherwise it is released and its children let go. A "dispose"
    // handler that runs then is fired by `firing`.
    void CloseInternal(const Variant& result, const TUIViewFiring& firing = TUIViewFiring{});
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
    // Calls the handler under `name`, when one is installed, with the view as `this` and
    // `params`, as an event emitter calls its listener: what it throws takes the road of
    // `firing` (`threw`; for a script's firing the caller returns to the script at once). Its
    // answer reaches onAnswer, the view held until then: at once, or for a promise when it
    // settles; one that rejects answers undefined, its rejection left to the script as an
    // unhandled rejection.
    TUIViewFired FireEvent(const String& name, const TVariantArray& params,
                           const TUIViewFiring& firing,
                           std::function<void(const Variant&)> onAnswer);
    // Fires a built-in event (click, doubleClick, activate) for a script that asked for it,
    // bubbling as Click does. A handler's throw ends the chain and is on its way to the script,
    // which the member returns to at once.
    void Fire(TUIViewEvent event);
    // Fire the built-in events for the program (a host); the outcome arrives through the
    // callbacks (see UIModel.md). A handler's exception goes as a timer's does, ends the chain
    // and reaches onError as a text naming the event.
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
    void DoOnDestroy(bool dying = false, const TUIViewFiring& firing = TUIViewFiring{});
    void NoSink();
    void SetSize(TUISize& size, const Variant& value, bool horizontal,
                 void (IUIViewEvents::*send)(TUIView*, std::int32_t));
    Variant GetSize(const TUISize& size, std::int32_t (IUIViewEvents::*ask)(TUIView*));
    bool Bubble(TUIViewEvent event, const TUIViewFiring& firing, TViewBoolSuccess onSuccess,
                TViewError onError);
    bool BubbleKey(std::uint16_t key, bool shift, bool alt, bool ctrl, TViewBoolSuccess onSuccess,
                   TViewError onError);
    bool PassOn(TUIViewEvent event, const TUIViewFiring& firing, TViewBoolSuccess onSuccess,
                TViewError onError);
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
