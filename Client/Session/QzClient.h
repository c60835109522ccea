// The client facade: the host program's entry to the client object model. It owns one client
// session, forwards to it, and routes the server's pushed messages to the client notifier. When
// the server terminates the connection it does not log out on the spot (the message arrives
// inside a request, possibly on a pool thread and under a running script call): it raises a
// "terminated" flag and wakes the main thread, whose top level then calls HandleTermination.
// ClientFacade.md beside this file describes the routing and the deferred log-out.
//
// Used on the main thread, except where a member says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Object.h"

namespace qz {

class TQzClient : public TObject {
  public:
    // The pushed message types the facade routes.
    static constexpr std::uint32_t kConnectionTerminatedMessage = 100001;
    static constexpr std::uint32_t kNotificationMessage = 100002;

    // Creates the session with both callbacks (the creator is called once now) and makes
    // this facade its client and the receiver of its pushed messages.
    TQzClient(TSessionCreator ACommunicationSessionCreator, Ref<TErrorCallback> error_callback);
    // Frees the session, which logs out first.
    ~TQzClient() override;

    // The client version of this build, "1.3", whatever server is connected.
    static String GetVersion() { return kClientVersion; }

    // ---- life cycle --------------------------------------------------------------------------
    // The session's Login. Clears the terminated flag first, so only a termination that
    // arrives from now on (during the login included) counts for this login.
    bool Login(const String& ASystem, const String& AUserName, const String& APassword,
               const String& AApplicationType, bool ADeveloperMode = false);
    void Logout() { _session->Logout(); }
    bool ReLogin() { return _session->ReLogin(); }

    // ---- connection terminated by the server ---------------------------------------------------
    // Any thread: whether the server has terminated the connection since the last Login. Waits
    // and loops that run inside requests or script calls end on it; they never log out.
    bool Terminated() const { return fTerminated.load(); }
    // Any thread: the server's text that came with the termination (may be empty).
    String TerminationMessage() const;
    // Main thread only, outside any request and script call: once the server has terminated
    // the connection, logs the session out (the first call only) and answers true; answers
    // false while the connection stands. Raises EAssertionFailed on another thread.
    bool HandleTermination();

    // ---- script host -------------------------------------------------------------------------
    // The session's engine, then every script class registered with it before any context.
    void JSEngineCreate() {
        _session->JSEngineCreate();
        _session->JSExportClasses();
    }
    void JSEngineDestroy() { _session->JSEngineDestroy(); }
    void JSContextCreate(bool debug) { _session->JSContextCreate(debug); }
    void JSContextDestroy() { _session->JSContextDestroy(); }
    void JSContextProcessMessages(bool high_priority) {
        _session->JSContextProcessMessages(high_priority);
    }
    void JSDebuggerStart(std::int32_t wait_timeout) { _session->JSDebuggerStart(wait_timeout); }
    void JSDebuggerStop() { _session->JSDebuggerStop(); }
    bool JSDebuggerWaitForDebuggerClient() { return _session->JSDebuggerWaitForDebuggerClient(); }
    void JSDebuggerWaitForDebuggerClientStop() { _session->JSDebuggerWaitForDebuggerClientStop(); }
    // Any thread (the pause-debug watcher asks): whether the debugger waits for its client.
    bool JSDebuggerWaitingForDebuggerClient() const {
        return _session->JSDebuggerWaitingForDebuggerClient();
    }

    // ---- generic record factories (defined by the record layer: Client/Records/ClientRecords.h)
    // By class name: the class is looked up among the logged-in user's data classes, so a class
    // the user cannot see is refused like a missing one (EClientError of "TQzClient", -1,
    // esError). New record: method "Client.New"; new list: "Client.New" without a user,
    // "CreateRecords" for an unknown class; Get: "Client.Get". Get answers empty when the server
    // has no record of that identifier.
    template <class T>
    TSmartPointer<T> New(const String& AClassName, const Ref<ITransaction>& ATrans);
    template <class T>
    TSmartPointer<T> NewList(const String& AClassName, bool ASearchArchive,
                             const Ref<ITransaction>& ATrans);
    template <class T>
    TSmartPointer<T> Get(const String& AClassName, const String& ADataID, bool ASearchArchive,
                         const Ref<ITransaction>& ATrans);
    // Given the class: straight to the session.
    template <class T>
    TSmartPointer<T> Get(const Ref<IDataClass>& AClass, const String& ADataID, bool ASearchArchive,
                         const Ref<ITransaction>& ATrans) {
        return _session->Get<T>(AClass, ASearchArchive, ADataID, ATrans);
    }

    // ---- transactions ------------------------------------------------------------------------
    Ref<ITransaction> AcquireTransaction() { return _session->AcquireTransaction(); }
    Ref<ITransactions> Transactions() { return _session->Transactions(); }

    // ---- information and settings ------------------------------------------------------------
    TSession& Session() const { return *_session; }
    bool GetEnableCache() const;
    void SetEnableCache(bool Value);
    void ClearCache();
    bool GetEnableLocalizationLogging() const { return _session->GetEnableLocalizationLogging(); }
    void SetEnableLocalizationLogging(bool Value) { _session->SetEnableLocalizationLogging(Value); }
    Ref<TErrorCallback> GetErrorCallback() const { return _session->GetErrorCallback(); }
    Ref<ISessionDiagnostics> GetDiagnostics() { return _session->GetDiagnostics(); }
    void SetDiagnostics(const Ref<ISessionDiagnostics>& Value) { _session->SetDiagnostics(Value); }
    // The session's notifier (null when the records layer installed no maker).
    IClientNotifier* GetNotifier() const { return _session->GetNotifier(); }
    bool GetIsLoggedUser() const { return static_cast<bool>(_session->GetLoggedUser()); }
    bool GetIsLoggedAdministrator() const {
        return static_cast<bool>(_session->GetAdministrationUser());
    }
    Ref<ISessionUser> GetLoggedUser() const { return _session->GetLoggedUser(); }
    Ref<ISessionUser> GetAdministrationUser() const { return _session->GetAdministrationUser(); }
    String GetLanguage() const { return _session->GetLanguage(); }
    String GetApplicationType() const { return _session->GetApplicationType(); }
    String GetSystem() const { return _session->GetSystem(); }
    String GetSystemId() const { return _session->GetSystemId(); }
    String GetSystemName() const { return _session->GetSystemName(); }
    String GetSystemVersion() const { return _session->GetSystemVersion(); }
    Ref<INamedProperties> GetServerInfo() const;
    String GetServerInfoVersion() const { return _session->GetServerInfoVersion(); }
    String GetServerHost() const { return _session->GetServerHost(); }
    double GetServerTime() const { return _session->GetServerTime(); }
    Ref<ISessionUIManager> GetUIManager() const { return _session->GetUIManager(); }
    // A new package of the session (none without the applications layer installed).
    Ref<IPackage> NewPackage() { return _session->NewPackage(); }
    // The layout readers' tests (SessionLayers.h); the result is cleared first, and without the
    // UI model installed every test answers false.
    bool IsAttributeValuesObject(const Variant& AValue, Ref<Tv8Object>& AResult);
    bool IsAttributesObject(const Variant& AValue, Ref<Tv8Object>& AResult);
    bool IsAttributeObjectExplicit(const Variant& AValue, Ref<Tv8Object>& AResult);
    bool IsAttributesObjectExplicit(const Variant& AValue, Ref<Tv8Object>& AResult);
    bool GetIsDeveloperMode() const { return _session->IsDeveloperMode(); }
    bool GetIsIDEMode() const { return _session->IsIDEMode(); }
    void SetIsIDEMode(bool Value) { _session->SetIDEMode(Value); }
    bool GetIsCommandMode() const { return _session->IsCommandMode(); }
    void SetIsCommandMode(bool Value) { _session->SetCommandMode(Value); }

    Ref<IRecordLockInfos> GetLockedRecords();
    Ref<ILoggedUsers> GetLoggedUsers();
    String CheckForOpenedSessions() { return _session->CheckForOpenedSessions(); }
    bool CheckServerVersion(std::int32_t AMajor, std::int32_t AMinor, std::int32_t ABuild,
                            TDataRecordVersionCheckType ACheckType) {
        return _session->CheckServerVersion(AMajor, AMinor, ABuild, ACheckType);
    }

  private:
    // The session's server-message event; runs on the thread that drained the message.
    void DoServerMessage(const Ref<IServerMessage>& AMessage);
    void MarkTerminated(const String& AMessage);

    std::unique_ptr<TSession> _session;
    std::atomic<bool> fTerminated{false};
    mutable std::mutex fTerminationSync;
    String fTerminationMessage;        // guarded by fTerminationSync
    bool fTerminationHandled = false;  // main thread only
};

}  // namespace qz
