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

class TSearch;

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
    // The session's JSEval of the same result type (ScriptHelpers.h defines it).
    template <class T>
    T JSEval(const String& AFileName, const String& AText,
             Ref<TSuccessCallback<T>> on_success = nullptr,
             Ref<TErrorCallback> on_error = nullptr) {
        return _session->JSEval<T>(AFileName, AText, std::move(on_success), std::move(on_error));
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
    // Given the class or the storage: straight to the session, which makes its own checks.
    template <class T>
    TSmartPointer<T> New(const Ref<IDataClass>& AClass, const Ref<ITransaction>& ATrans) {
        return _session->New<T>(AClass, ATrans);
    }
    template <class T>
    TSmartPointer<T> NewList(const Ref<IDataClass>& AClass, bool ASearchArchive,
                             const Ref<ITransaction>& ATrans) {
        return _session->New<T>(AClass, ASearchArchive, ATrans);
    }
    template <class T>
    TSmartPointer<T> Get(const Ref<IStorage>& AStorage, const String& ADataID,
                         const Ref<ITransaction>& ATrans) {
        return _session->Get<T>(AStorage, ADataID, ATrans);
    }
    template <class T>
    TSmartPointer<T> Get(const Ref<IDataClass>& AClass, const String& ADataID, bool ASearchArchive,
                         const Ref<ITransaction>& ATrans) {
        return _session->Get<T>(AClass, ASearchArchive, ADataID, ATrans);
    }

    // One list of the first record's class holding every record (the session's FromArray).
    template <class TList, class TItem>
    TSmartPointer<TList> FromArray(const std::vector<Ref<TItem>>& ARecords) {
        return _session->FromArray<TList, TItem>(ARecords);
    }
    // A new, unsaved saved search of the logged-in user; none while nobody is logged in.
    // Defined by the record layer (Client/Records/ClientRecords.cpp).
    Ref<TSearch> CreateSearch();

    // ---- small factories (the session's) ------------------------------------------------------
    Ref<Tv8JsObject> NewV8jsObject();
    Ref<Tv8PromiseResolver> NewV8PromiseResolver();
    // A new document file with no owner; none without the documents layer installed.
    Ref<IInterface> NewFile() { return _session->NewFile(); }

    // ---- the session's catalogues (SessionCatalogues.h): loaded on first use -----------------
    Ref<ICatalogueList> GetSystemGenerators() { return _session->GetSystemGeneratorsCatalogue(); }
    Ref<ICatalogueList> GetIcons() { return _session->GetIcons(); }
    Ref<ICatalogueList> GetCertificates() { return _session->GetCertificates(); }
    Ref<ICatalogueList> GetSigners() { return _session->GetSigners(); }
    Ref<ICatalogueList> GetConverters() { return _session->GetConverters(); }
    Ref<ICatalogueList> GetFileViewers() { return _session->GetFileViewers(); }
    Ref<ICatalogueList> GetNewFileTemplates() { return _session->GetNewFileTemplates(); }
    Ref<ICatalogueList> GetGrantees() { return _session->GetGrantees(); }
    Ref<ICatalogueList> GetGroups() { return _session->GetGroups(); }
    Ref<ICatalogueList> GetUsers() { return _session->GetUsers(); }
    Ref<ICatalogueList> GetStorages() { return _session->GetStorages(); }
    // Raises EClientError when the user cannot see "SYS$CHECKOUT".
    Ref<ICatalogueList> GetCheckOuts() { return _session->GetCheckOuts(); }
    Ref<ICatalogueList> GetLinkDestinations() { return _session->GetLinkDestinations(); }
    Ref<ICatalogueList> GetLocalizations() { return _session->GetLocalizations(); }

    // ---- applications ------------------------------------------------------------------------
    // Every running application instance, oldest first; and those of one full name.
    std::vector<Ref<ISessionApplication>> ApplicationInstances() {
        return _session->ApplicationInstances();
    }
    std::vector<Ref<ISessionApplication>> ApplicationInstances(const String& AName) {
        return _session->ApplicationInstances(AName);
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
    // The same two tests answering the list through its interface (IUIAttributeValues,
    // IUIAttributes); the result is cleared first.
    bool IsAttributeValuesObject(const Variant& AValue, Ref<IInterface>& AResult);
    bool IsAttributesObject(const Variant& AValue, Ref<IInterface>& AResult);
    bool GetIsDeveloperMode() const { return _session->IsDeveloperMode(); }
    bool GetIsIDEMode() const { return _session->IsIDEMode(); }
    void SetIsIDEMode(bool Value) { _session->SetIDEMode(Value); }
    bool GetIsCommandMode() const { return _session->IsCommandMode(); }
    void SetIsCommandMode(bool Value) { _session->SetCommandMode(Value); }
    // The font names offered for designs; the host may hand in its own.
    const std::vector<String>& GetAvailableFonts() const { return _session->GetAvailableFonts(); }
    void SetAvailableFonts(std::vector<String> Value) {
        _session->SetAvailableFonts(std::move(Value));
    }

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
