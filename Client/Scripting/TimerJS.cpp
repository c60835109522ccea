#include "Client/Scripting/TimerJS.h"

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Scripting/ScriptAssert.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Variant.h"
#include "Common/Foundation/Runtime/ThreadTimer.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TTimerJS, Tv8Object);
QZ_DEFINE_CLASSINFO(TLocalStorageJS, Tv8Object);
QZ_DEFINE_CLASSINFO(TSessionStorageJS, Tv8Object);

bool TTimerJS::_enabled = true;
bool TTimerJS::_pendingTimersWarning = false;
std::int32_t TTimerJS::_running = 0;

// ---- Timer
// ---------------------------------------------------------------------------------------

TTimerJS::TTimerJS(Tv8Context* AContext, std::uint32_t AInterval, Ref<Tv8Callable> ACallback)
    : fTimer(std::make_unique<TThreadTimer>()),
      fCallback(std::move(ACallback)),
      fContextSerial(AContext ? AContext->Serial() : 0) {
    js_context(AContext);
    fTimer->SetEnabled(false);
    fTimer->SetInterval(AInterval);
    fTimer->SetThreadPriority(TThreadPriority::tpIdle);
    fTimer->SetOnTimer([this](TThreadTimer&) { Tick(); });
}

TTimerJS::~TTimerJS() {
    Clear();
}

Ref<TTimerJS> TTimerJS::_new(Tv8Context* AContext, const String&, Tv8Handle,
                             std::uint32_t AInterval, const Ref<Tv8Callable>& ACallback) {
    return Make<TTimerJS>(AContext, AInterval, ACallback);
}

void TTimerJS::Start() {
    if (fCleared) throw Exception(u"Timer is already cleared, therefeore cannot be started.");
    if (!fTimer->Enabled()) fTimer->SetEnabled(true);
    if (!fRunning) {
        fRunning = true;
        ++_running;
    }
    if (!fStrong) {
        fStrong = true;
        MakeStrong();
    }
}

void TTimerJS::Stop() {
    if (fTimer) fTimer->SetEnabled(false);
    if (fRunning) {
        fRunning = false;
        --_running;
    }
    if (fStrong) {
        fStrong = false;
        // The script object may already be gone with its context.
        if (Tv8Context::IsAlive(js_context(), fContextSerial)) MakeWeak();
    }
}

void TTimerJS::Clear() {
    Stop();
    if (fCleared) return;
    fCleared = true;
    fCallback = nullptr;
    fTimer.reset();
}

void TTimerJS::Tick() {
    if (!_enabled || fCleared || !fCallback) return;
    if (!Tv8Context::IsAlive(js_context(), fContextSerial)) return;
    // Keeps the timer while its function runs: the function may clear it and drop the last
    // reference of its script object.
    Ref<TTimerJS> hold(this);
    Ref<Tv8Callable> callback = fCallback;
    try {
        // An exception escaping the function takes the road of one escaping a setInterval's:
        // a script's 'uncaughtException' listener that takes it lets the timer go on ticking,
        // as the interval goes on; one that nothing took counts against the host's run, and the
        // timer stops, so that one fault is one failure, not one per tick.
        if (callback->CallFromLoop(this) == Tv8Callable::TLoopCall::uncaught) Stop();
    } catch (...) {
        // The call could not be made or was terminated: no script code could handle that.
        const String message = detail::CurrentExceptionMessage();
        Stop();
        if (Tv8Context::IsAlive(js_context(), fContextSerial))
            js_context()->Calls().Unhandled(0, message);
    }
}

void TTimerJS::EnableAll() {
    _enabled = true;
}

void TTimerJS::DisableAll() {
    _enabled = false;
}

void TTimerJS::DescribeScript(TClassTemplateT<TTimerJS>& c) {
    c.NewWith<std::uint32_t, Ref<Tv8Callable>>(
         &TTimerJS::_new, u"constructor( interval: number, callback: ()=>any )")
        .Function(u"start", &TTimerJS::Start, u"start(): void")
        .Function(u"stop", &TTimerJS::Stop, u"stop(): void")
        .Function(u"clear", &TTimerJS::Clear, u"clear(): void");
}

// ---- LocalStorage and SessionStorage
// -------------------------------------------------------------

ISettingsStorage& TSettingsStorageJS::Store() {
    if (!fStore) {
        fStore = FindStore();
        QZ_SCRIPT_ASSERT_AT(fStore, MissingStore(), kScriptWrappersClasses, MissingStoreLine());
    }
    return *fStore;
}

void TSettingsStorageJS::SetItem(const String& AKey, const Variant& AValue) {
    Store().SetValue(AKey, AValue);
}

Variant TSettingsStorageJS::GetItem(const String& AKey, const Variant& ADefault) {
    return Store().ValueDefault(AKey, ADefault);
}

void TSettingsStorageJS::RemoveItem(const String& AKey) {
    Store().DeleteValue(AKey);
}

void TSettingsStorageJS::ClearItems() {
    Store().Clear();
}

Variant TSettingsStorageJS::NamedGet(const String& AKey) {
    return Store().GetValue(AKey);
}

void TSettingsStorageJS::NamedSet(const String& AKey, const Variant& AValue) {
    Store().SetValue(AKey, AValue);
}

std::vector<String> TSettingsStorageJS::NamedKeys() {
    return Store().Identifiers();
}

namespace {

Ref<ISessionUIManager> UIManagerOf(Tv8Object* AObject) {
    TSession* session = TSession::TryFrom(Tv8ObjectHelper::js_session(AObject));
    return session ? session->GetUIManager() : nullptr;
}

template <class T>
void DescribeStore(TClassTemplateT<T>& c) {
    // The name is not used: both constructors give objects over the same store.
    c.template NewWith<Variant>([](Tv8Context* AContext, const String&, Tv8Handle,
                                   Variant) { return AContext->template New<T>(); },
                                u"constructor(name: string)")
        .Function(u"setItem", &T::SetItem, u"setItem(key: string, value: any): void")
        .Function(u"getItem", &T::GetItem, u"getItem(key: string, defaultValue?: any): any")
        .Function(u"removeItem", &T::RemoveItem, u"removeItem(key: string): void")
        .Function(u"clear", &T::ClearItems, u"clear(): void")
        .template NamedProperty<Variant>(
            [](Tv8Context*, T* o, const String& key) { return o->NamedGet(key); },
            [](Tv8Context*, T* o, const String& key, const Variant& v) { o->NamedSet(key, v); },
            [](Tv8Context*, T* o) { return o->NamedKeys(); },
            u"[x: string | number | symbol]: any");
}

}  // namespace

Ref<ISettingsStorage> TLocalStorageJS::FindStore() {
    Ref<ISessionUIManager> ui = UIManagerOf(this);
    return ui ? ui->LocalSettings() : nullptr;
}

Ref<ISettingsStorage> TSessionStorageJS::FindStore() {
    Ref<ISessionUIManager> ui = UIManagerOf(this);
    return ui ? ui->SessionSettings() : nullptr;
}

void TLocalStorageJS::DescribeScript(TClassTemplateT<TLocalStorageJS>& c) {
    DescribeStore(c);
}

void TSessionStorageJS::DescribeScript(TClassTemplateT<TSessionStorageJS>& c) {
    DescribeStore(c);
}

}  // namespace qz
