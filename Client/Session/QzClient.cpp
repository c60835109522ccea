/*
 * Ties one session to the facade and turns a pushed termination message into state that other
 * threads can read. The message handler tells the notifier, then records the text and flag under a
 * mutex and queues an empty call; the main thread later finds the flag and logs out. Login resets
 * that state, so each login starts a new cycle. The remaining methods pass through to the session,
 * the cache or the installed session layers.
 */
#include "Client/Session/QzClient.h"

#include "Client/Engine/Binding/Binding.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/V8Object.h"
#include "Common/Foundation/Runtime/Cache.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Model/ILoggedUsers.h"
#include "Common/Model/INamedProperties.h"
#include "Common/Model/IParameters.h"
#include "Common/Model/IRecordLockInfos.h"

namespace qz {

// Both callbacks capture this as a plain pointer, so they must be removed before the facade goes,
// as the destructor does.
TQzClient::TQzClient(TSessionCreator ACommunicationSessionCreator,
                     Ref<TErrorCallback> error_callback)
    : _session(std::make_unique<TSession>(std::move(ACommunicationSessionCreator),
                                          std::move(error_callback))) {
    _session->SetClient(this);
    _session->SetOnServerMessage([this](const Ref<IServerMessage>& m) { DoServerMessage(m); });
    // Waits for scripts end once the server has terminated the connection.
    _session->SetTerminatedQuery([this] { return Terminated(); });
}

TQzClient::~TQzClient() {
    // The session's log-out may drain pushed messages; none may reach a facade that is going.
    _session->SetOnServerMessage(nullptr);
    _session->SetTerminatedQuery(nullptr);
    // Reset here rather than left to member destruction: _session is declared before the
    // termination members, so it would otherwise outlive the mutex and text while logging out.
    _session.reset();
}

bool TQzClient::Login(const String& ASystem, const String& AUserName, const String& APassword,
                      const String& AApplicationType, bool ADeveloperMode) {
    {
        // Text and flag change under one lock, so a termination arriving on another thread falls
        // wholly before or wholly after this reset.
        std::lock_guard<std::mutex> guard(fTerminationSync);
        fTerminationMessage.clear();
        fTerminated.store(false);
    }
    // Re-arms HandleTermination, which otherwise logs out only once.
    fTerminationHandled = false;
    return _session->Login(ASystem, AUserName, APassword, AApplicationType, ADeveloperMode);
}

// ---- pushed messages ---------------------------------------------------------------------------

void TQzClient::DoServerMessage(const Ref<IServerMessage>& AMessage) {
    // A null message and any type other than the two tested below are ignored.
    if (!AMessage) return;
    const std::uint32_t type = AMessage->Type();
    if (type == kConnectionTerminatedMessage) {
        const String text = AMessage->Message();
        IClientNotifier* notifier = _session->GetNotifier();
        try {
            // Subscribers run before the flag is set, so during a first termination Terminated()
            // still answers false to them. A repeated message notifies them again, though
            // MarkTerminated then changes nothing.
            if (notifier) notifier->DoClientConnectionTerminated(this, text);
        } catch (...) {
            // A subscriber's failure reaches the request that drained the message, but the
            // connection is gone all the same.
            MarkTerminated(text);
            throw;
        }
        MarkTerminated(text);
    } else if (type == kNotificationMessage) {
        if (IClientNotifier* notifier = _session->GetNotifier()) {
            Ref<IParameters> params = AMessage->Params();
            notifier->DoServerMessageNotification(this, AMessage->Message(), params.get());
        }
    }
}

// The text is stored before the flag, so a thread that sees Terminated() answer true can then read
// the matching text. A second termination returns early and queues no further wake-up.
void TQzClient::MarkTerminated(const String& AMessage) {
    {
        std::lock_guard<std::mutex> guard(fTerminationSync);
        if (fTerminated.load()) return;  // the first termination's text stays
        fTerminationMessage = AMessage;
        fTerminated.store(true);
    }
    // Wake a main loop that waits for queued calls; it finds the flag and ends its wait.
    Queue([] {});
}

// Returns a copy made under the lock, because Login or MarkTerminated may rewrite the string on
// another thread.
String TQzClient::TerminationMessage() const {
    std::lock_guard<std::mutex> guard(fTerminationSync);
    return fTerminationMessage;
}

bool TQzClient::HandleTermination() {
    QZ_ASSERT(IsMainThread(), u"The session is logged out after a termination on the main thread");
    if (!fTerminated.load()) return false;
    if (!fTerminationHandled) {
        // Set before Logout, so a nested call, or a later one after Logout has thrown, does not
        // log out again. Until the next Login such calls still answer true.
        fTerminationHandled = true;
        if (_session->GetLoggedUser()) _session->Logout();
    }
    return true;
}

// ---- information and settings
// ----------------------------------------------------------------------------------

Ref<INamedProperties> TQzClient::GetServerInfo() const {
    return _session->GetServerInfo();
}

Ref<IRecordLockInfos> TQzClient::GetLockedRecords() {
    return _session->GetLockedRecords();
}

Ref<ILoggedUsers> TQzClient::GetLoggedUsers() {
    return _session->GetLoggedUsers();
}

bool TQzClient::GetEnableCache() const {
    // The switch belongs to the object behind Cache(), not to this session.
    return Cache().Enabled();
}

void TQzClient::SetEnableCache(bool Value) {
    Cache().SetEnabled(Value);
}

void TQzClient::ClearCache() {
    Cache().Clear();
}

Ref<Tv8JsObject> TQzClient::NewV8jsObject() {
    return _session->NewV8jsObject();
}

Ref<Tv8PromiseResolver> TQzClient::NewV8PromiseResolver() {
    return _session->NewV8PromiseResolver();
}

// ---- attribute tests ----

bool TQzClient::IsAttributeValuesObject(const Variant& AValue, Ref<Tv8Object>& AResult) {
    AResult = nullptr;
    const auto& test = SessionLayers().IsAttributeValuesObject;
    // The test may be unset, and checking it first avoids calling an empty function.
    return test && test(*_session, AValue, AResult);
}

bool TQzClient::IsAttributesObject(const Variant& AValue, Ref<Tv8Object>& AResult) {
    AResult = nullptr;
    const auto& test = SessionLayers().IsAttributesObject;
    return test && test(*_session, AValue, AResult);
}

bool TQzClient::IsAttributeObjectExplicit(const Variant& AValue, Ref<Tv8Object>& AResult) {
    AResult = nullptr;
    const auto& test = SessionLayers().IsAttributeObjectExplicit;
    // The explicit tests judge the value alone; unlike the two above, they are not given the
    // session.
    return test && test(AValue, AResult);
}

bool TQzClient::IsAttributesObjectExplicit(const Variant& AValue, Ref<Tv8Object>& AResult) {
    AResult = nullptr;
    const auto& test = SessionLayers().IsAttributesObjectExplicit;
    return test && test(AValue, AResult);
}

bool TQzClient::IsAttributeValuesObject(const Variant& AValue, Ref<IInterface>& AResult) {
    AResult = nullptr;
    Ref<Tv8Object> list;
    // The type of list selects the Tv8Object overload, so this is not a recursive call. On false,
    // AResult stays null.
    if (!IsAttributeValuesObject(AValue, list)) return false;
    AResult = Ref<IInterface>(list.get());
    return true;
}

bool TQzClient::IsAttributesObject(const Variant& AValue, Ref<IInterface>& AResult) {
    AResult = nullptr;
    Ref<Tv8Object> list;
    if (!IsAttributesObject(AValue, list)) return false;
    AResult = Ref<IInterface>(list.get());
    return true;
}

}  // namespace qz
