/*
 * Passes user interface requests to the host's sinks and gives a fixed answer when the sink needed
 * is not attached. The navigation tree and panes are made on first use with this manager as owner,
 * so the destructor detaches them before their references go. The manager's calls to the host hold
 * a counted local reference, which keeps the sink alive even if the host detaches it during the
 * call.
 */
#include "Client/Applications/UIManager.h"

#include "Client/Applications/UINavigation.h"
#include "Client/Engine/Binding/Binding.h"
#include "Client/Records/Record.h"
#include "Client/Session/ScriptHelpers.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Runtime/Environment.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TUIManager, Tv8Object);
QZ_DEFINE_CLASSINFO(TUISession, Tv8Object);

namespace {

// The text evaluates to an async function; the module is imported when that function is called,
// not during evaluation.
constexpr char16_t kFilePropertiesText[] =
    u"async (obj) => {  let module = await import(\"app:System.FilePropertiesApp\");  let app = "
    u"new module.FilePropertiesApp(obj);  app.run();}";
constexpr char16_t kPropertiesText[] =
    u"async (obj) => {  let module = await import(\"app:System.PropertiesApp\");  let app = new "
    u"module.PropertiesApp(obj);  app.run();}";

}  // namespace

// The base is initialised before the member, so it reads `session` before the move.
TUIManager::TUIManager(TSessionHandle session) : Tv8Object(session), _Session(std::move(session)) {}

TUIManager::~TUIManager() {
    // Reports go off first so that detaching the tree sends none to the navigation sink. The panes
    // are released after this body, when the members are destroyed, and are detached by then.
    _NavigationEventsEnabled = false;
    if (_Navigation) {
        _Navigation->DetachFromManager();
        _Navigation = nullptr;
    }
    if (_Toolbar) _Toolbar->DetachFromManager();
    if (_MainMenu) _MainMenu->DetachFromManager();
    if (_Messages) _Messages->DetachFromManager();
    if (_StatusBar) _StatusBar->DetachFromManager();
}

void TUIManager::DetachHostSinks() {
    // The typed empty references choose the overload; a bare nullptr would fit all three Sync
    // methods.
    Sync(Ref<IUIViewEvents>());
    Sync(Ref<IUISessionEvents>());
    Sync(Ref<IUINavigationEvents>());
}

void TUIManager::Clear() {
    if (_Navigation) _Navigation->Clear();
}

Ref<TUINavigation> TUIManager::Navigation() {
    if (!_Navigation) _Navigation = Make<TUINavigation>(this);
    return _Navigation;
}

Ref<TUIToolbar> TUIManager::Toolbar() {
    if (!_Toolbar) _Toolbar = Make<TUIToolbar>(this);
    return _Toolbar;
}

Ref<TUIMainMenu> TUIManager::MainMenu() {
    if (!_MainMenu) _MainMenu = Make<TUIMainMenu>(this);
    return _MainMenu;
}

Ref<TUIMessages> TUIManager::Messages() {
    if (!_Messages) _Messages = Make<TUIMessages>(this);
    return _Messages;
}

Ref<TUIStatusBar> TUIManager::StatusBar() {
    if (!_StatusBar) _StatusBar = Make<TUIStatusBar>(this);
    return _StatusBar;
}

void TUIManager::LockUI() {
    if (Ref<IUISessionEvents> events = _SessionEvents) events->OnUILock();
}

void TUIManager::UnlockUI() {
    if (Ref<IUISessionEvents> events = _SessionEvents) events->OnUIUnlock();
}

Variant TUIManager::Sessions() {
    Ref<IUISessionEvents> events = _SessionEvents;
    if (!events) return Variant();
    const std::vector<std::uint64_t> handles = events->OnEnumSessions();
    // The bounds are inclusive: three handles give 0 to 2. No handles give 0 to -1, an empty
    // array, unlike the unassigned result without a host.
    Variant result = VarArrayCreate(0, static_cast<std::int32_t>(handles.size()) - 1, varVariant);
    for (std::size_t i = 0; i < handles.size(); ++i)
        result.SetElement(static_cast<std::int32_t>(i),
                          Make<TUISession>(this, handles[i])->AsVariant());
    return result;
}

std::uint64_t TUIManager::HWND() {
    Ref<IUISessionEvents> events = _SessionEvents;
    return events ? events->MainWindowHWND() : ~std::uint64_t{0};
}

void TUIManager::Alert(const String& text) {
    if (Ref<IUIViewEvents> events = _ViewEvents)
        events->OnCall(nullptr, u"alert", {Variant(text)}, 0);
}

bool TUIManager::Confirm(const String& text) {
    Ref<IUIViewEvents> events = _ViewEvents;
    if (!events) return false;
    return V2Bool(events->OnCall(nullptr, u"confirm", {Variant(text)}, 0), false);
}

Variant TUIManager::Prompt(const String& text, const String& defaultInput) {
    Ref<IUIViewEvents> events = _ViewEvents;
    if (!events) return Variant();
    return events->OnCall(nullptr, u"prompt", {Variant(text), Variant(defaultInput)}, 1);
}

Variant TUIManager::Browse(TBrowseOptions* options) {
    Ref<IUIViewEvents> events = _ViewEvents;
    if (!events) return Variant();
    // Null options still reach the host as one argument, an unassigned value.
    return events->OnCall(nullptr, u"browse", {options ? options->AsVariant() : Variant()}, 0);
}

std::int32_t TUIManager::Cursor() {
    Ref<IUIViewEvents> events = _ViewEvents;
    return events ? events->OnGetCursor(nullptr) : 0;
}

void TUIManager::Cursor(std::int32_t code) {
    if (Ref<IUIViewEvents> events = _ViewEvents) events->OnSetCursor(nullptr, code);
}

void TUIManager::ShowObjectProperties(TRecord* record) {
    if (!record) return;
    // The class name must match exactly; a record reporting any other name, even that of a derived
    // class, gets the general properties application.
    const bool file = record->ClassName() == u"TDocumentFile";
    TSession* session = TSession::TryFrom(_Session);
    if (!session) return;
    Ref<Tv8Callable> function =
        session->JSEval<Ref<Tv8Callable>>(Environment().GetAppsRootDir() + u"_showProperties.js",
                                          file ? kFilePropertiesText : kPropertiesText);
    // The call returns at the function's first await and its promise is dropped, so a failed
    // import rejects that promise instead of raising here.
    if (function) function->CallAsFunction<Variant>(nullptr, record->AsVariant());
}

Ref<ISettingsStorage> TUIManager::LocalSettings() {
    Ref<IUIViewEvents> events = _ViewEvents;
    // The flag picks the store: true for the local settings, false in SessionSettings.
    return events ? events->OnGetSettings(true) : nullptr;
}

Ref<ISettingsStorage> TUIManager::SessionSettings() {
    Ref<IUIViewEvents> events = _ViewEvents;
    return events ? events->OnGetSettings(false) : nullptr;
}

TUISession::TUISession(TUIManager* ui, std::uint64_t session)
    : Tv8Object(ui ? ui->Session() : TSessionHandle()),
      _UI(ui ? ui->WeakSelf() : TWeakRef<Tv8Object>()),
      _session(session) {}

void TUISession::SendMessage(const String& text) {
    // The cast relies on the constructor, which stores a TUIManager or, for a null manager, an
    // empty reference; in that case the message is dropped.
    auto* ui = static_cast<TUIManager*>(_UI.TryGet());
    if (IUISessionEvents* events = ui ? ui->SessionEvents() : nullptr)
        events->OnSendMessage(_session, text);
}

}  // namespace qz
