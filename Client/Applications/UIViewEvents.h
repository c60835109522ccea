// The view sink of the UI model: what a graphical host implements to create and drive the real
// control behind each view, put up the manager's dialogs and hand out the settings stores.
// Nothing in the console program implements it; every caller checks for it first. A view
// argument of null means the user interface as a whole. Called on the main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/V8Object.h"
#include "Common/Foundation/Interfaces/ISettingsStorage.h"

namespace qz {

class TUIView;

// A view's place in pixels as the host reports it.
struct TUIBounds {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
};

// Called by the host once with the view's result when a view it shows closes.
class TViewCloseCallback : public TInterfacedObject {
  public:
    virtual void Invoke(const Variant& result) = 0;
};

// Called when a view's close handler refused to close it.
class TViewDontCloseCallback : public TInterfacedObject {
  public:
    virtual void Invoke() = 0;
};

class IUIViewEvents : public virtual IInterface {
  public:
    // The host makes its control for the view and answers it in `implementation`.
    virtual void OnCreate(TUIView* view, Ref<IInterface>& implementation) = 0;
    virtual void OnDestroying(TUIView* view, IInterface* implementation) = 0;
    virtual void OnDestroy(TUIView* view, IInterface* implementation) = 0;
    virtual void OnSetParent(TUIView* view, TUIView* parent) = 0;
    virtual String OnGetName(TUIView* view) = 0;
    virtual void OnSetName(TUIView* view, const String& name) = 0;
    virtual void OnSetCaption(TUIView* view, const String& caption) = 0;
    virtual std::int32_t OnGetAlign(TUIView* view) = 0;
    virtual void OnSetAlign(TUIView* view, std::int32_t align) = 0;
    virtual std::int32_t OnGetCursor(TUIView* view) = 0;
    virtual void OnSetCursor(TUIView* view, std::int32_t cursor) = 0;
    virtual std::int32_t OnGetTabOrder(TUIView* view) = 0;
    virtual void OnSetTabOrder(TUIView* view, std::int32_t order) = 0;
    virtual void OnSetBounds(TUIView* view, std::int32_t left, std::int32_t top, std::int32_t width,
                             std::int32_t height) = 0;
    virtual TUIBounds OnGetBounds(TUIView* view) = 0;
    virtual std::int32_t OnGetLeft(TUIView* view) = 0;
    virtual void OnSetLeft(TUIView* view, std::int32_t pixels) = 0;
    virtual std::int32_t OnGetWidth(TUIView* view) = 0;
    virtual void OnSetWidth(TUIView* view, std::int32_t pixels) = 0;
    virtual std::int32_t OnGetHeight(TUIView* view) = 0;
    virtual void OnSetHeight(TUIView* view, std::int32_t pixels) = 0;
    virtual std::int32_t OnGetTop(TUIView* view) = 0;
    virtual void OnSetTop(TUIView* view, std::int32_t pixels) = 0;
    // Each side is asked (or set) only when its pointer is not null.
    virtual void OnGetMargin(TUIView* view, std::int32_t* left, std::int32_t* top,
                             std::int32_t* right, std::int32_t* bottom) = 0;
    virtual void OnSetMargin(TUIView* view, const std::int32_t* left, const std::int32_t* top,
                             const std::int32_t* right, const std::int32_t* bottom) = 0;
    // Each value is asked (or set) only when its pointer is not null.
    virtual void OnGetFont(TUIView* view, String* name, std::int32_t* size, bool* bold,
                           bool* italic, bool* underline, bool* strikeout) = 0;
    virtual void OnSetFont(TUIView* view, const String* name, const std::int32_t* size,
                           const bool* bold, const bool* italic, const bool* underline,
                           const bool* strikeout) = 0;
    virtual String OnGetForeground(TUIView* view) = 0;
    virtual void OnSetForeground(TUIView* view, const String& colour) = 0;
    virtual String OnGetBackground(TUIView* view) = 0;
    virtual void OnSetBackground(TUIView* view, const String& colour) = 0;
    virtual void OnSetVisible(TUIView* view, bool visible) = 0;
    virtual void OnSetBorder(TUIView* view, bool border) = 0;
    virtual void OnSetEnabled(TUIView* view, bool enabled) = 0;
    virtual std::int32_t OnGetCharWidth(TUIView* view) = 0;
    virtual std::int32_t OnGetCharHeight(TUIView* view) = 0;
    // Shows a view without a parent; the host calls `onClose` with the result when it closes.
    virtual Variant OnShow(TUIView* view, const std::vector<String>& buttons,
                           std::int32_t highIndex, Ref<TViewCloseCallback> onClose) = 0;
    virtual void OnHide(TUIView* view) = 0;
    // `mayClose` is true on entry; the host clears it to keep the view.
    virtual void OnClose(TUIView* view, const Variant& result, bool& mayClose) = 0;
    virtual void OnFocus(TUIView* view) = 0;
    // Calls a method of the view's control, or with no view one of the dialogs "alert",
    // "confirm", "prompt", "browse".
    virtual Variant OnCall(TUIView* view, const String& method, const TVariantArray& params,
                           std::int32_t highIndex) = 0;
    // A handler installed (or, null, removed) under the event name.
    virtual void OnEvent(TUIView* view, const String& name, Tv8Object* handler) = 0;
    // The per-machine store for true, the per-session store for false.
    virtual Ref<ISettingsStorage> OnGetSettings(bool local) = 0;
    virtual std::uint64_t OnGetHWND(TUIView* view) = 0;
};

}  // namespace qz
