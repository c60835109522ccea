// The per-session root of the UI model: the object through which applications, views and the
// script classes UI and UISession reach the host's user interface. It owns the navigation tree
// and the main window's panes (toolbar, main menu, messages, status bar), each made on first use,
// puts up the four standard dialogs, locks the user interface, reports the main window handle and
// the mouse cursor, lists the other client sessions and opens the properties application of a
// record. The model draws nothing: a graphical host attaches its three sinks with Sync; the
// console program attaches none, so every operation takes its fallback (see UIModel.md). Made by
// the session on first use; used on the main thread only.
#pragma once

#include <cstdint>

#include "Client/Applications/UINavigationEvents.h"
#include "Client/Applications/UIPanes.h"
#include "Client/Applications/UISessionEvents.h"
#include "Client/Applications/UIViewEvents.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/BrowseOptions.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/V8Object.h"

namespace qz {

template <class T>
class TClassTemplateT;

class TRecord;
class TUINavigation;

class TUIManager : public Tv8Object, public ISessionUIManager {
    QZ_CLASSINFO(TUIManager)
  public:
    // Script face (UIScriptClasses.cpp).
    static void DescribeScript(TClassTemplateT<TUIManager>& c);
    // No sink, navigation reports on, no navigation tree and no panes yet. `session` is not
    // owned (the session owns the manager) and may be empty; once it is gone, Session().Get()
    // raises "The session has already been closed.".
    explicit TUIManager(TSessionHandle session);
    // Switches navigation reports off and detaches the navigation tree and the panes before
    // releasing them, so an object a script still holds never reaches a manager that is gone.
    ~TUIManager() override;

    // Attach a sink, replacing the previous one (held counted); null detaches.
    void Sync(Ref<IUISessionEvents> events) { _SessionEvents = std::move(events); }
    void Sync(Ref<IUIViewEvents> events) { _ViewEvents = std::move(events); }
    void Sync(Ref<IUINavigationEvents> events) { _NavigationEvents = std::move(events); }
    // The attached sinks, or null.
    IUISessionEvents* SessionEvents() const { return _SessionEvents.get(); }
    IUIViewEvents* ViewEvents() const { return _ViewEvents.get(); }
    IUINavigationEvents* NavigationEvents() const { return _NavigationEvents.get(); }
    // When false the navigation tree sends no change reports (it switches them off while it
    // rebuilds itself).
    bool NavigationEventsEnabled() const { return _NavigationEventsEnabled; }
    void NavigationEventsEnabled(bool value) { _NavigationEventsEnabled = value; }

    // Detaches the view sink, then the session sink, then the navigation sink.
    void DetachHostSinks() override;
    // Clears the navigation tree when one exists; makes nothing.
    void Clear() override;

    const TSessionHandle& Session() const { return _Session; }

    // The owned object, made on first use with this manager as its owner; the same object on
    // every call.
    Ref<TUINavigation> Navigation();
    Ref<TUIToolbar> Toolbar();
    Ref<TUIMainMenu> MainMenu();
    Ref<TUIMessages> Messages();
    Ref<TUIStatusBar> StatusBar();

    void LockUI();
    void UnlockUI();
    // The other client sessions the host reports: a variant array of UISession script values;
    // empty (unassigned) without a host.
    Variant Sessions();
    // The main window's handle; all 64 bits set without a host.
    std::uint64_t HWND();

    // The dialogs go to the view sink's OnCall with no view. Without a host: nothing, false,
    // unassigned, unassigned.
    void Alert(const String& text);
    bool Confirm(const String& text);
    Variant Prompt(const String& text, const String& defaultInput);
    Variant Browse(TBrowseOptions* options);

    // The mouse cursor of the whole user interface; 0 and nothing without a host.
    std::int32_t Cursor();
    void Cursor(std::int32_t code);

    // Opens the properties application of the record ("app:System.FilePropertiesApp" for a
    // document file, else "app:System.PropertiesApp") without waiting for it; nothing for null.
    // Evaluation errors propagate.
    void ShowObjectProperties(TRecord* record);

    // The host's settings stores; none without a host.
    Ref<ISettingsStorage> LocalSettings() override;
    Ref<ISettingsStorage> SessionSettings() override;

  private:
    TSessionHandle _Session;
    Ref<TUINavigation> _Navigation;
    Ref<IUINavigationEvents> _NavigationEvents;
    bool _NavigationEventsEnabled = true;
    Ref<IUIViewEvents> _ViewEvents;
    Ref<IUISessionEvents> _SessionEvents;
    Ref<TUIToolbar> _Toolbar;
    Ref<TUIMainMenu> _MainMenu;
    Ref<TUIMessages> _Messages;
    Ref<TUIStatusBar> _StatusBar;
};

// The browse dialog's options read from a script object: "open", "promptOverwrite",
// "pickFolders", "hideReadOnly" and "addToRecent" as values with their defaults (true, true,
// false, false, true); "save", "multiSelect", "disableDirectoryChange", "pathMustExist" and
// "showHidden" through the boolean conversion (absent: false); the texts "title", "directory",
// "file", "selectFilter" and the list "filter". Anything but an object: every flag false.
Ref<TBrowseOptions> ReadBrowseOptions(const Variant& value);

// One other client session of the computer as the host reports it. Refers to its manager
// without keeping it alive; once the manager is gone, messages go nowhere.
class TUISession : public Tv8Object {
    QZ_CLASSINFO(TUISession)
  public:
    // Script face (UIScriptClasses.cpp).
    static void DescribeScript(TClassTemplateT<TUISession>& c);
    TUISession(TUIManager* ui, std::uint64_t session);

    std::uint64_t Handle() const { return _session; }
    // Hands the text to the host's session sink; nothing without one.
    void SendMessage(const String& text);

  private:
    TWeakRef<Tv8Object> _UI;  // the manager, not counted
    std::uint64_t _session;
};

}  // namespace qz
