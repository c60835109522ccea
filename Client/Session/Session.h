// The client session: every record, list and script object of the client is made with one. It
// wraps the transport's session with the login state, checks the server's version, sets the
// per-user cache folder, holds the logged-in user and the server information, owns the script
// engine, and offers every server request as a typed method that forwards to the transport.
//
// Used on the main thread, where its script engine lives; it takes no lock. The typed server
// operations hold no state and may also be called from a pool thread running asynchronous native
// work of a script member: the transport serialises requests on its connection.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <typeindex>
#include <vector>

#include "Client/Session/SessionCatalogues.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/ScriptError.h"
#include "Common/Foundation/Core/SmartPointer.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Interfaces/IGenerator.h"
#include "Common/Foundation/Interfaces/IGrantee.h"
#include "Common/Foundation/Interfaces/IServerMessage.h"
#include "Common/Foundation/Interfaces/ISession.h"
#include "Common/Foundation/Interfaces/ITransaction.h"

namespace qz {

class Tv8Engine;
class Tv8Context;
class Tv8Debugger;
class Tv8Object;
class Tv8JsObject;
class Tv8PromiseResolver;
class TClassTemplate;
class TScriptClassResolver;
class TSession;
template <class T>
class TSuccessCallback;

// How CheckServerVersion compares the server's version with the one asked about.
enum TDataRecordVersionCheckType {
    vctExact,
    vctSmaller,
    vctExactAndSmaller,
    vctGreater,
    vctExactAndGreater,
};

// The version of this client; the server must run the same major and minor version.
inline constexpr const char16_t* kClientVersion = u"1.3";
inline constexpr const char16_t* kClientVersionMajor = u"1";
inline constexpr const char16_t* kClientVersionMinor = u"3";
// Application type of the command-line host: its cache folder is kept per user.
inline constexpr const char16_t* kApplicationCommand = u"quor.vane.cmd";
// Application type a script-made second session logs in with.
inline constexpr const char16_t* kApplicationCenter = u"quor.vane.ac";
// Name of the system when the server does not give one.
inline constexpr const char16_t* kDefaultSystemName = u"Quorvane";

// The logged-in user as the session needs it: loaded from the login answer, its language, its
// role tests (IGrantee) and a counted strong hold on its script wrapper. The record layer's user
// record implements it; until one is installed (SetUserFactory) the session loads a TLoginUser.
class ISessionUser : public virtual IGrantee {
  public:
    // Fills the user from row AIndex of AData; AMemberOfData (may be none) holds the groups the
    // user belongs to.
    virtual void Load(const Ref<IData>& AData, std::int32_t AIndex,
                      const Ref<IData>& AMemberOfData) = 0;
    virtual String GetLanguage() = 0;
    virtual void MakeStrong() = 0;
    virtual void MakeWeak() = 0;
    // The identifiers of the groups the user is a member of, in list order.
    virtual std::vector<String> GetMemberOfIDs() { return {}; }
    // The user's own list of data classes (made and read on first use); none: the session's
    // list stands for it.
    virtual Ref<ISessionDataClasses> GetDataClasses() { return nullptr; }
    // The same only once it has been made; never reads.
    virtual Ref<ISessionDataClasses> PeekDataClasses() { return nullptr; }
    // The data class of the user's own record; none when it has none.
    virtual Ref<IDataClass> GetDataClass() { return nullptr; }
};

// Makes the (not yet loaded) logged-in user of a session.
using TSessionUserFactory = std::function<Ref<ISessionUser>(TSession& session)>;

// The saved-search query tree as the session stores and reads it: saved into and loaded from the
// stream the server keeps. The search layer's query tree implements it.
class ISearchQueriesStream {
  public:
    virtual ~ISearchQueriesStream() = default;
    virtual void SaveToStream(TStream& AStream) = 0;
    virtual void LoadFromStream(TStream& AStream) = 0;
    virtual void Clear() = 0;
};

// The callback that makes a new transport session.
using TSessionCreator = std::function<Ref<ISession>()>;
// The facade's handler of pushed server messages.
using TServerMessageEvent = std::function<void(const Ref<IServerMessage>& AMessage)>;

// The font names designs are offered: a fixed list, the same on every machine, since a design
// is drawn by whatever host shows it, not by this program (Client/Applications/UIModel.md).
std::vector<String> DesignFontNames();

class TSession : public TSessionBase, public IOnServerMessage {
  public:
    // Keeps the creator and builds the session on the transport session it answers.
    TSession(TSessionCreator ACommunicationSessionCreator, Ref<TErrorCallback> error_callback);
    // Builds the session on a transport session; it gets no creator, so it cannot be cloned.
    TSession(Ref<ISession> ASession, Ref<TErrorCallback> error_callback);
    // Closes the session's handles first (objects that outlive the session then raise "The
    // session has already been closed." instead of reaching it), then logs out, unsubscribes
    // from the transport and releases it.
    ~TSession() override;
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    // A new session on a fresh transport session, sharing this session's engine and error
    // callback; not logged in. The clone keeps the creator, so it can be cloned in turn. Raises
    // EClientError when this session has no creator (one built on a transport session alone).
    // The clone must not outlive this session.
    std::unique_ptr<TSession> Clone();

    // The client session behind a handle that an engine, record or script object keeps. Raises
    // EClientError "The session has already been closed." for a closed or empty handle, and
    // EClientError when the handle names a session that is no client session.
    static TSession& From(const TSessionHandle& AHandle);
    // The same without raising: null for a closed or empty handle and for another kind of session.
    static TSession* TryFrom(const TSessionHandle& AHandle) noexcept;

    // ---- life cycle --------------------------------------------------------------------------
    // Logs out, then in. False (and nothing else changed) when the server gives no user; raises
    // EClientError when the server's version is not supported or the system or user name cannot
    // name a cache folder, and passes server errors on.
    bool Login(const String& ASystem, const String& AUserName, const String& APassword,
               const String& AApplicationType, bool ADeveloperMode = false);
    void Logout();
    // Logs in again with the arguments of the last login (the password as first given).
    bool ReLogin();
    String LoginHost() const { return fLoggedSystem; }
    String LoginPassword() const { return fLoggedUserPassword; }
    String LoginUserName() const { return fLoggedUserName; }

    // ---- version and server information -------------------------------------------------------
    void CheckServerSupport();
    bool CheckServerSupportSilent();
    bool CheckServerVersion(std::int32_t AMajor, std::int32_t AMinor, std::int32_t ABuild,
                            TDataRecordVersionCheckType ACheckType);
    // Fetched once per login and kept until Logout.
    Ref<INamedProperties> GetServerInfo();
    String GetServerInfoVersion();
    String GetServerHost();
    String GetSystemId();
    String GetSystemName();
    String GetSystemVersion();
    String GetSystem();
    double GetServerTime();
    String GetApplicationType();

    // ---- state -------------------------------------------------------------------------------
    Ref<ISessionUser> GetLoggedUser() const { return fLoggedUser; }
    Ref<ISessionUser> GetAdministrationUser();
    String GetLanguage() const { return fLanguage; }
    bool GetEnableLocalizationLogging() const { return fEnableLocalizationLogging; }
    void SetEnableLocalizationLogging(bool Value);
    bool IsDeveloperMode() const { return fIsDeveloperMode; }
    // The font names offered for designs (DesignFontNames until the host hands in its own).
    const std::vector<String>& GetAvailableFonts() const { return fAvailableFonts; }
    void SetAvailableFonts(std::vector<String> Value) { fAvailableFonts = std::move(Value); }
    bool IsClone() const { return fIsClone; }
    bool IsCommandMode() const { return fIsCommandMode; }
    void SetCommandMode(bool Value) { fIsCommandMode = Value; }
    bool IsIDEMode() const { return fIsIDEMode; }
    void SetIDEMode(bool Value) { fIsIDEMode = Value; }
    // The receiver of the error channel; may be null.
    Ref<TErrorCallback> GetErrorCallback() const { return fErrorCallback; }
    Ref<ISession> GetOp() const { return fOp; }
    Tv8Context* GetJSContext() const { return _js_context; }
    // The owning facade (not owned).
    TObject* GetClient() const { return fClient; }
    void SetClient(TObject* AClient) { fClient = AClient; }
    // The script engine: owned unless this session is a clone.
    Tv8Engine* GetJSEngine() const { return fJavaScriptEngine; }
    // Replaces the engine (destroying the previous one and its context): for hosts and tests
    // that make engines themselves; the script host's JSEngineCreate makes its own.
    void SetJSEngine(std::unique_ptr<Tv8Engine> AEngine);
    // Replaces the context of the owned engine; becomes _js_context (see SetJSEngine).
    void SetJSContext(std::unique_ptr<Tv8Context> AContext);

    // ---- the script host (ScriptHost.cpp; ScriptHost.md) ------------------------------------
    // Destroys any engine and context of this session, makes the applications folder and a new
    // engine whose resolve-class callback is ResolveObjectsJsClassTemplate.
    void JSEngineCreate();
    // Registers the script classes with the engine (the installed export table). Raises
    // EAssertionFailed "Cannot export classes to JS after Context is created." with a context.
    void JSExportClasses();
    // Destroys the context, then frees the engine; a clone only forgets the shared one.
    void JSEngineDestroy();
    // Destroys any context, switches the script timers on, makes the context, starts the
    // debugger when asked, gives the system data classes their record classes and evaluates
    // the prelude. Raises EClientError without an engine.
    void JSContextCreate(bool debug);
    // Stops the debugger, runs the clean-up script and releases what scripts left behind;
    // nothing without a context. Raises nothing: a failing step is reported on the error channel
    // at level 2 and the next one follows, so the context always goes.
    void JSContextDestroy();
    bool JSContextCreated() const { return _js_context != nullptr; }
    // Lets the engine process pending messages (budget 1000 when asked or while scripts raised
    // the context's priority, else 10); nothing without a context.
    void JSContextProcessMessages(bool high_priority);
    // With a context: starts (or restarts) its debugger, waiting up to wait_timeout ms for a
    // client (0: no wait), and keeps it. Raises when the endpoint cannot listen.
    void JSDebuggerStart(std::int32_t wait_timeout);
    // With a context and not a clone: stops and frees the debugger; always forgets it.
    void JSDebuggerStop();
    // Blocks until a DevTools client attaches or the wait is stopped; false without a debugger.
    bool JSDebuggerWaitForDebuggerClient();
    void JSDebuggerWaitForDebuggerClientStop();
    // Up to `count` frames of the running script's stack; none without a script context.
    std::vector<TStackFrameInfo> JSGetStackFrames(std::int32_t count);
    // The engine's class template registered under the name, or null (also without engine).
    TClassTemplate* JSGetClassTemplate(const String& name) const;
    // The engine's resolve-class callback (ScriptClassResolution.md).
    TClassTemplate* ResolveObjectsJsClassTemplate(Tv8Context* AContext, Tv8Object* AObject);
    // Evaluates the text in the session's context under the pseudo file name and answers its
    // value as a T (ScriptHelpers.h defines it). With a success callback the call is
    // asynchronous; a script error goes to the error callback, and without one raises. Raises
    // EClientError without a context.
    template <class T>
    T JSEval(const String& AFileName, const String& AText,
             Ref<TSuccessCallback<T>> on_success = nullptr, Ref<TErrorCallback> on_error = nullptr);
    // Evaluates the text and waits until its value, when a promise, settles; a script error or
    // rejection is reported on the error channel and raises nothing, unless `AFailureStops`:
    // then it raises EScriptFailed, unreported, for the caller to stop at (the engine's set-up,
    // whose later scripts would fail on what this one did not define). Used for the prelude and
    // the clean-up script. Native exceptions propagate.
    void JSEvalReporting(const String& AFileName, const String& AText, bool AFailureStops = false);
    // ---- small factories ----------------------------------------------------------------------
    // A plain script object, and a promise resolver, in the session's context. Without a context:
    // the assertions "Cannot create V8jsObject without JSContext!" and "Cannot create
    // V8PromiseResolver without JSContext!".
    Ref<Tv8JsObject> NewV8jsObject();
    Ref<Tv8PromiseResolver> NewV8PromiseResolver();
    // A new package, and a new document file with no owner, from the makers their layers install
    // (SessionLayers.h); none while a maker is missing.
    Ref<IPackage> NewPackage();
    Ref<IInterface> NewFile();

    // ---- generic record factories (defined by the record layer: Client/Records/SessionRecords.h)
    // A record of type T of the class (the assertion "Cannot create TDataRecord with no Data
    // Class specitied!" without one), with the transaction and its default values.
    template <class T>
    TSmartPointer<T> New(const Ref<IDataClass>& ADataClass, const Ref<ITransaction>& ATrans);
    // The same for the class of that name among the session's data classes.
    template <class T>
    TSmartPointer<T> New(const String& AClassName, const Ref<ITransaction>& ATrans);
    // A record list of type T of the class, with the archive switch and the transaction; without
    // a class EClientError "Cannot create TDataRecords with unknown Data Class!".
    template <class T>
    TSmartPointer<T> New(const Ref<IDataClass>& AClass, bool ASearchArchive,
                         const Ref<ITransaction>& ATrans);
    // The record of the class with that identifier, read from the server; empty when there is
    // none.
    template <class T>
    TSmartPointer<T> Get(const Ref<IDataClass>& ADataClass, bool ASearchArchive,
                         const String& ADataID, const Ref<ITransaction>& ATrans);
    // The record of that identifier in the storage, its class named by its "CLS" value.
    template <class T>
    TSmartPointer<T> Get(const Ref<IStorage>& AStorage, const String& ADataID,
                         const Ref<ITransaction>& ATrans);
    // One list of the first record's class holding every record, attached; empty for none.
    template <class TList, class TItem>
    TSmartPointer<TList> FromArray(const std::vector<Ref<TItem>>& ARecords);

    // ---- SQL for scripts --------------------------------------------------------------------
    // Runs an SQL statement (or, with AProcedure, a stored procedure) on the server for the
    // logged-in user, who must hold the right "sql" (the installed check raises EAccessDenied
    // otherwise, and nothing is sent). No result set: null. Rows: the installed maker's read-only,
    // opened record list of a temporary data class ("__anonymous_" and its number), made in one
    // call synchronized to the main thread, since it touches the engine; the request itself runs
    // on the calling thread, so any thread may call. ScriptHelpers.h gives the typed forms.
    Ref<TInterfacedObject> ExecuteSQLList(bool AProcedure, const TStorageArray& AStorages,
                                          const String& AText, const Ref<IParameters>& AParameters,
                                          const Ref<ITransaction>& ATransaction);
    template <class T>
    TSmartPointer<T> ExecuteSQL(const TStorageArray& AStorages, const String& ASQL,
                                const Ref<IParameters>& AParameters,
                                const Ref<ITransaction>& ATransaction);
    template <class T>
    TSmartPointer<T> ExecuteSQLProcedure(const TStorageArray& AStorages, const String& AProcedure,
                                         const Ref<IParameters>& AParameters,
                                         const Ref<ITransaction>& ATransaction);

    // Asked by waits on the main thread: true once the connection was terminated (the facade
    // installs it); waits end on it.
    void SetTerminatedQuery(std::function<bool()> AQuery) { fTerminatedQuery = std::move(AQuery); }
    bool IsTerminated() const { return fTerminatedQuery && fTerminatedQuery(); }

    // ---- pieces of the upper layers (SessionLayers.h) --------------------------------------
    // The client notifier made with the session; null when no maker is installed. Owned by the
    // session and freed by its destructor.
    IClientNotifier* GetNotifier() const { return fNotifier.get(); }
    // The application cache made with the session; null when no maker is installed.
    ISessionApplicationCache* GetApplicationCache() const { return fApplicationCache.get(); }
    // The cache's entry of the full application name, made on first use (an empty name is the
    // assertion "Cannot query ApplicationCache with empty app name!"); null without a cache.
    // Valid until the cache is cleared (when the script context goes).
    ISessionApplicationCacheEntry* ApplicationCache(const String& name);
    // The running instances listed under the name; none without a cache.
    std::vector<Ref<ISessionApplication>> ApplicationInstances(const String& name);
    // Every running instance of the cache, oldest first; none without a cache.
    std::vector<Ref<ISessionApplication>> ApplicationInstances();
    // The UI manager, made on first use and kept until Logout; null when no maker is installed.
    Ref<ISessionUIManager> GetUIManager();
    // Whether the running debugger waits for a client to attach; false without a debugger. Any
    // thread may ask (the program's pause-debug watcher does).
    bool JSDebuggerWaitingForDebuggerClient() const;

    // Installs the maker of the logged-in user (the record layer's user record).
    void SetUserFactory(TSessionUserFactory AFactory) { fUserFactory = std::move(AFactory); }

    // ---- catalogues (SessionCatalogues.cpp; SessionCatalogues.md) ---------------------------
    // The catalogue of the slot: made, set up, stored and opened on first use (a guarded slot
    // whose system class is not visible answers none and looks again next time; a slot without
    // an installed maker answers none). An opening that raises empties the slot and raises
    // again, so the next access tries anew. Check-outs without "SYS$CHECKOUT" raise EClientError.
    // AMaker makes the list when no maker is installed for the slot (the record layer's own
    // getters pass theirs, so they work in every host).
    Ref<ICatalogueList> GetCatalogue(TCatalogueSlot ASlot, const TCatalogueMaker& AMaker = {});
    // The catalogue of the slot when it is loaded; never loads.
    Ref<ICatalogueList> PeekCatalogue(TCatalogueSlot ASlot) const;
    Ref<ISessionDataClasses> GetDataClasses();
    Ref<ISessionDataClasses> PeekDataClasses() const;
    // The logged-in user's data classes; the session's list when the user has none of its own.
    Ref<ISessionDataClasses> GetUserDataClasses();
    Ref<ICatalogueList> GetChickenEggDataClass() {
        return GetCatalogue(TCatalogueSlot::ChickenEggDataClass);
    }
    Ref<ICatalogueList> GetUsers() { return GetCatalogue(TCatalogueSlot::Users); }
    Ref<ICatalogueList> GetGroups() { return GetCatalogue(TCatalogueSlot::Groups); }
    Ref<ICatalogueList> GetGrantees() { return GetCatalogue(TCatalogueSlot::Grantees); }
    Ref<ICatalogueList> GetStorages() { return GetCatalogue(TCatalogueSlot::Storages); }
    Ref<ICatalogueList> GetDataClassStorages() {
        return GetCatalogue(TCatalogueSlot::DataClassStorages);
    }
    Ref<ICatalogueList> GetSystemGeneratorsCatalogue() {
        return GetCatalogue(TCatalogueSlot::SystemGenerators);
    }
    Ref<ICatalogueList> GetIcons() { return GetCatalogue(TCatalogueSlot::Icons); }
    Ref<ICatalogueList> GetCertificates() { return GetCatalogue(TCatalogueSlot::Certificates); }
    Ref<ICatalogueList> GetSigners() { return GetCatalogue(TCatalogueSlot::Signers); }
    Ref<ICatalogueList> GetConverters() { return GetCatalogue(TCatalogueSlot::Converters); }
    Ref<ICatalogueList> GetFileViewers() { return GetCatalogue(TCatalogueSlot::FileViewers); }
    Ref<ICatalogueList> GetNewFileTemplates() {
        return GetCatalogue(TCatalogueSlot::NewFileTemplates);
    }
    Ref<ICatalogueList> GetLinkDestinations() {
        return GetCatalogue(TCatalogueSlot::LinkDestinations);
    }
    Ref<ICatalogueList> GetLocalizations() { return GetCatalogue(TCatalogueSlot::Localizations); }
    Ref<ICatalogueList> GetCheckOuts() { return GetCatalogue(TCatalogueSlot::CheckOuts); }
    // Registers a catalogue loaded by its own layer: a grantee kind fills its slot when empty;
    // Logout releases it with the others.
    enum class TCatalogue { Users, Groups, Grantees, Other };
    void HoldCatalogue(TCatalogue AKind, Ref<ISessionCatalogue> ACatalogue);
    // The first held catalogue of that kind, or none.
    Ref<ISessionCatalogue> GetCatalogue(TCatalogue AKind) const;
    // The server's number generators as records draw their values from them: the ones installed
    // (SetSystemGenerators: tests), else the generators catalogue's; none when neither exists.
    // Released by Logout before the script context, whose objects they may keep.
    Ref<IGenerators> GetSystemGenerators();
    void SetSystemGenerators(Ref<IGenerators> AGenerators) {
        fSystemGenerators = std::move(AGenerators);
    }

    // ---- error channel -----------------------------------------------------------------------
    // kind: 0 information, 1 warning, 2 error. For kind > 0 up to call_stack_depth frames of the
    // running script go with the message.
    void Error(std::int32_t kind, const String& message, const Variant& handler,
               std::int32_t call_stack_depth);
    void Error(TErrorData& error_);

    // ---- server messages ---------------------------------------------------------------------
    void SetOnServerMessage(TServerMessageEvent AEvent) { fOnServerMessage = std::move(AEvent); }
    void OnServerMessage(const Ref<ISession>& ASession,
                         const Ref<IServerMessage>& AMessage) override;

    // ---- transactions and diagnostics ---------------------------------------------------------
    Ref<ITransactions> Transactions();
    Ref<ITransaction> AcquireTransaction();
    // Script transaction scopes. Opening one enters it, as AsyncLocalStorage.enterWith enters a
    // store, in the program's store of the engine host (Tv8Engine::EnterScopeFlow): the rest of
    // the synchronous run that opened it and everything started from there carry it, as the
    // host carries a store, and nothing else does. Work belongs to the innermost scope still
    // open of the flow the store names where the work is asked for: that scope while it is
    // open, else the scope it was opened in, and so on; none, as with no scope open, when none
    // of them is. A scope opened where another is open is a level more of that one's
    // transaction; one opened where none is starts a transaction of its own.
    struct TScriptScope {
        Ref<ITransaction> Transaction;
        // The opening the scopes open in it hold (SessionLayers.h).
        std::shared_ptr<const TScopeOpening> Opening;
        // Set where another level has rolled the scope's transaction back while this scope is
        // still open (Transaction is none then): the error that work in it raises, naming the
        // scope that rolled back.
        String RolledBack;
    };
    // The levels of one opening of a scope transaction: the first decisive end holds. A
    // rollback at any level rolls the transaction back at once and ends every level; work in
    // a level still open afterwards, and its commit, raise RolledBack. An inner level's commit
    // decides nothing; the outermost level's commit while another level is open rolls back.
    struct TScopeLevels {
        std::uint64_t Outermost = 0;
        // The levels not yet ended by their own scope, each with the words naming it ("the
        // scope opened at app.js:12:17").
        std::map<std::uint64_t, String> Open;
        String RolledBack;
    };
    // The scope whose work the main thread does now, by its number: the one a
    // TScopeChainOverride names while it lives, else the innermost open scope of the flow the
    // engine's store names (0: none, or no engine). A scope whose transaction another level
    // rolled back counts as open until it ends itself. Main thread.
    std::uint64_t ScopeChain() const;
    // An open scope by its number: none once it ended (or never opened).
    TScriptScope OpenScope(std::uint64_t AChain) const;
    TScriptScope OpenScope() const { return OpenScope(ScopeChain()); }
    // The open scope's transaction and opening of the work done now; none without one (also in
    // a scope whose transaction was rolled back).
    Ref<ITransaction> GetScopeTransaction() const { return OpenScope().Transaction; }
    std::shared_ptr<const TScopeOpening> ScopeOpening() const { return OpenScope().Opening; }
    // Raises the scope's error when the work done now is in a scope whose transaction another
    // level rolled back: nothing is sent in it, nor outside it as if no scope were open.
    void CheckScopeWork() const;
    // What OpenScriptScope opened: the scope's number and whether the number is the scope's
    // own (it is not where no script code runs to enter it: the scope then holds the work
    // done now, AChain of the scope current, as its level); its level among its transaction's.
    struct TOpenedScope {
        std::uint64_t Chain = 0;
        bool Own = false;
        std::uint64_t Level = 0;
        std::shared_ptr<TScopeLevels> Levels;
    };
    // Opens a scope where the work done now is: a level more of the current scope's
    // transaction, or (with none) a new transaction, started; enters it in the engine's store
    // for the code running now and what it starts. APlace names the scope in messages. A start
    // that fails raises and leaves nothing open; so does a current scope whose transaction was
    // rolled back.
    TOpenedScope OpenScriptScope(TScriptScope& AScope, const String& APlace);
    // Told when a scope ended (committed, rolled back, or collected): its level is no longer
    // open and its own number no longer names an open scope; a number it shared is let go once
    // its transaction has ended.
    void ScriptScopeEnded(const TOpenedScope& AScope, const ITransaction* ATransaction);
    // Marks every level of the scope's transaction rolled back, with the error later work in
    // them raises.
    static void ScriptScopeRolledBack(const TOpenedScope& AScope, const String& AError);
    // While it lives, the main thread works for the scope AChain whatever script code runs: a
    // save is prepared for the scope current where it was lined up, whoever's code runs then.
    class TScopeChainOverride {
      public:
        TScopeChainOverride(TSession* ASession, std::uint64_t AChain);
        ~TScopeChainOverride();
        TScopeChainOverride(const TScopeChainOverride&) = delete;
        TScopeChainOverride& operator=(const TScopeChainOverride&) = delete;

      private:
        TSession* fSession;
        bool fHad = false;
        std::uint64_t fPrevious = 0;
    };
    // The transaction of script work that names none (records, queries, schemas, SQL): the
    // scope transaction while a script scope holds it open (InTransaction), else a new one. A
    // scope that has ended leaves no finished transaction behind for later work.
    Ref<ITransaction> ScriptTransaction();
    Ref<ISessionDiagnostics> GetDiagnostics();
    void SetDiagnostics(const Ref<ISessionDiagnostics>& Value);

    // ---- records -----------------------------------------------------------------------------
    TDataArray RecordsRead(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                           const Ref<IStorage>& AStorage, bool ASearchArchive,
                           const Ref<ICondition>& ACondition, const Ref<ISorting>& ASorting,
                           std::int32_t AMaxRecordCount, bool ACheckSecurity);
    void RecordAdd(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                   const String& AID, const Ref<IParameters>& AAttributes,
                   const Ref<ILogAttributes>& AChangeLog);
    void RecordEdit(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                    const String& AID, const Ref<IParameters>& AAttributes, bool AUnlockRecord,
                    const Ref<ILogAttributes>& AChangeLog);
    void RecordDelete(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                      const String& AID, bool AUnlockRecord, const Ref<ILogAttributes>& AChangeLog);
    void RecordReplace(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                       const String& AID, const String& ANewID, bool ATakeOverDetails);
    void RecordMarkAsRead(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                          const String& AID, double& AccessDate);
    void RecordFinalize(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                        const String& AID);
    bool RecordsLock(const Ref<IRecordLockInfos>& ALockInfos);
    bool RecordsUnlock(bool ALockForce, const Ref<IRecordLockInfos>& ALockInfos);
    void PostServerMessage(const String& AGranteeName, const String& AComputer,
                           const Ref<IServerMessage>& AMessage);

    // ---- documents, files and remarks ---------------------------------------------------------
    void DocumentAdd(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                     const String& AID, const Ref<IParameters>& AAttributes,
                     const Ref<IFileTransfer>& AFileTransfer, bool ACheckIn,
                     const Ref<ILogAttributes>& AChangeLog);
    void DocumentEdit(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                      const String& AID, const String& AVersionID,
                      const Ref<IParameters>& AAttributes, const Ref<IFileTransfer>& AFileTransfer,
                      bool ACheckIn, bool AUnlockRecord, const Ref<ILogAttributes>& AChangeLog);
    void DocumentDelete(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                        const String& AID, bool AUnlockRecord,
                        const Ref<ILogAttributes>& AChangeLog);
    void DocumentCheckIn(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                         const String& AID, const String& AWorkingVersionID,
                         std::int32_t AVersionMajor, std::int32_t AVersionMinor,
                         const String& AVersionComment);
    Ref<IData> DocumentCheckOut(const Ref<ITransaction>& ATransaction,
                                const Ref<IDataClass>& ADataClass, const String& AID,
                                const String& AVersionID, const String& AWorkingVersionID,
                                const String& ADisplayLabel);
    void DocumentUndoCheckOut(const Ref<ITransaction>& ATransaction,
                              const Ref<IDataClass>& ADataClass, const String& AID,
                              const String& AWorkingVersionID);
    void DocumentFinalize(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                          const String& AID, const TStringArray& AVersionIDs);
    void DocumentPack(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                      const String& AID, const TStringArray& AVersionIDs);
    TDataArray DocumentVersionsRead(const Ref<ITransaction>& ATransaction,
                                    const Ref<IDataClass>& ADataClass,
                                    const Ref<IStorage>& AStorage, const String& AID);
    Ref<IData> FilesRead(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                         const Ref<IStorage>& AStorage, const String& AVersionID);
    Ref<IData> FileVersionsRead(const Ref<ITransaction>& ATransaction,
                                const Ref<IDataClass>& ADataClass, const Ref<IStorage>& AStorage,
                                const String& AFileID);
    // A file a user reads unless told it is scratch (ISession::FileRetrieve).
    void FileRetrieve(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                      const Ref<IStorage>& AStorage, const String& ArchiveID,
                      const String& AFilePath, bool ARetrieveFileExt, String& AFileExt,
                      bool ARetrieveFileFlags, TDocumentFileFlags& AFileFlags,
                      TFileDurability ADurability = TFileDurability::fdDurable);
    Ref<IData> RemarksRead(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                           const Ref<IStorage>& AStorage, const String& ARecordID);
    void RemarkAdd(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                   const String& ARecordID, double ADate, const String& ARemarkText);
    void RemarkDelete(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                      const String& ARecordID, double ADate);

    // ---- applications and sessions -------------------------------------------------------------
    String AppRun(const String& AAppName, const String& AArgs, bool AWait);
    void EndSession(std::int64_t AID);
    String CheckForOpenedSessions();
    // Only for an administrator; anyone else (or nobody logged in) gets none without a request.
    Ref<IRecordLockInfos> GetLockedRecords();
    Ref<ILoggedUsers> GetLoggedUsers();
    void ServerRestart();

    // ---- grantees and rights -----------------------------------------------------------------
    Ref<IData> GranteesRead();
    Ref<IData> GranteesRead(std::uint16_t AType);
    Ref<IData> GranteeMembersRead(const Ref<IGrantee>& AGrantee);
    Ref<IData> GranteeMemberOfRead(const Ref<IGrantee>& AGrantee);
    // Forwards as given; Login enciphers the password before calling it.
    TDataArray GranteeLogin(const String& ASystem, const String& AUserName, const String& APassword,
                            const String& AComputer, const String& AApplicationType);
    void GranteeAdd(const String& AID, const String& AName, const String& ALabel,
                    const String& ADistinguishedName, bool AEnabled, std::uint16_t AGranteeType,
                    const String& ADescription, const String& AOccupation, const String& ATitle,
                    const String& AEmail, std::int32_t ALockingPeriod);
    void GranteeEdit(const String& AID, const String& AName, const String& ALabel,
                     const String& ADistinguishedName, bool AEnabled, std::uint16_t AGranteeType,
                     const String& ADescription, const String& AOccupation, const String& ATitle,
                     const String& AEmail, std::int32_t ALockingPeriod);
    void GranteeDelete(const String& AID);
    void GranteeRelationAdd(const String& AGranteeID, const String& AGranteeParentID);
    void GranteeRelationDelete(const String& AGranteeID, const String& AGranteeParentID);
    // Both passwords go to the server enciphered.
    void GranteeChangePassword(const String& AID, const String& APassword,
                               const String& AOldPassword);
    // Only for an administrator (raises EClientError otherwise); the password goes enciphered.
    void GranteeResetPassword(const String& AID, const String& APassword);
    void GranteeChangeLanguage(const String& AID, const String& ALanguage);
    String RightsOnObjectRead(const Ref<IDataClass>& ADataClass, const String& AObjectID);
    void RightsOnObjectGrant(const Ref<IDataClass>& ADataClass, const String& AObjectID,
                             const String& AGranteeID, const TAnsiText& AACL);
    void RightsOnObjectRevoke(const Ref<IDataClass>& ADataClass, const String& AObjectID,
                              const String& AGranteeID, const TAnsiText& AACL);

    // ---- storages ----------------------------------------------------------------------------
    Ref<IData> StoragesRead();
    // The storages of a class; with no class, the class-filtered read with an empty identifier.
    Ref<IData> StoragesRead(const Ref<IDataClass>& ADataClass);
    void StorageAdd(const String& AID, const TStorageType& AStorageType, const String& AName,
                    const String& ADisplayLabel, const String& ADescripiton,
                    bool AReplicateGrantees, bool AReadonly, const String& AOptions,
                    const String& ADataStorageName, const String& ADataStorageHostName,
                    const String& ADataStorageUserName, const String& ADataStoragePassword,
                    const String& ADataStorageCharset, bool ADataStorageUTC,
                    const String& ADataStorageDriver, const String& AFileStorageName,
                    const String& AFileStorageHostName, const String& AFileStorageUserName,
                    const String& AFileStoragePassword, const String& AFileStorageDriver);
    void StorageEdit(const String& AID, const TStorageType& AStorageType, const String& AName,
                     const String& ADisplayLabel, const String& ADescripiton,
                     bool AReplicateGrantees, bool AReadonly, const String& AOptions,
                     const String& ADataStorageName, const String& ADataStorageHostName,
                     const String& ADataStorageUserName, const String& ADataStoragePassword,
                     const String& ADataStorageCharset, bool ADataStorageUTC,
                     const String& ADataStorageDriver, const String& AFileStorageName,
                     const String& AFileStorageHostName, const String& AFileStorageUserName,
                     const String& AFileStoragePassword, const String& AFileStorageDriver);
    void StorageDelete(const String& AID);
    bool StorageTestDataStorageConnection(const String& AStorageID);
    bool StorageTestFileStorageConnection(const String& AStorageID);
    bool StorageBackupDataStorage(const String& AID, const String& APath);
    bool StorageBackupFileStorage(const String& AID, const String& APath);

    // ---- storage attachments and schemas of data classes -------------------------------------
    Ref<ISchemaVerifies> DataClassStorageAttach(const Ref<IDataClass>& ADataClass,
                                                const Ref<IStorage>& AStorage, bool ACreateSchema,
                                                bool AActive, TStringArray* AMessages);
    bool DataClassStorageDetach(const Ref<IDataClass>& ADataClass, const Ref<IStorage>& AStorage,
                                bool ADeleteSchema, TStringArray* AMessages);
    Ref<ISchemaVerifies> DataClassStorageCreate(const Ref<IDataClass>& ADataClass,
                                                const Ref<IStorage>& AStorage,
                                                TSchemaKinds ACreateKinds, TStringArray* AMessages);
    String DataClassStorageCreateDDL(const Ref<IDataClass>& ADataClass,
                                     const Ref<IStorage>& AStorage, TSchemaKinds ACreateKinds);
    String DataClassStorageAlterDDL(const Ref<IDataClass>& ADataClass,
                                    const Ref<IStorage>& AStorage, TSchemaKinds AAlterKinds);
    void DataClassStorageUpdate(const Ref<IDataClass>& ADataClass, const Ref<IStorage>& AStorage,
                                bool AActive);
    Ref<ISchemaVerifies> DataClassSchemaAlter(const Ref<IDataClass>& ADataClass,
                                              const Ref<IStorage>& AStorage,
                                              const TStringArray& AFields,
                                              const TStringArray& AIndices,
                                              TStringArray* AMessages);
    Ref<ISchemaVerifies> DataClassSchemaDrop(const Ref<IDataClass>& ADataClass,
                                             const Ref<IStorage>& AStorage,
                                             const TStringArray& AFields,
                                             const TStringArray& AIndices, TStringArray* AMessages);
    Ref<ISchemaVerifies> DataClassSchemaRebuild(const Ref<IDataClass>& ADataClass,
                                                const Ref<IStorage>& AStorage,
                                                const TStringArray& AFields,
                                                const TStringArray& AIndices,
                                                TStringArray* AMessages);
    Ref<ISchemaVerifies> DataClassStorageVerify(const Ref<IDataClass>& ADataClass,
                                                const Ref<IStorage>& AStorage);
    void DataClassDocumentSchema(const Ref<IDataClass>& ADataClass, const Ref<IStorage>& AStorage);
    void DataClassAccessSchema(const Ref<IDataClass>& ADataClass, const Ref<IStorage>& AStorage);

    // ---- data classes ------------------------------------------------------------------------
    // The definition goes as its stream form, layout and script as UTF-8 text streams; without a
    // transaction a new (not started) one is used.
    void DataClassAdd(const Ref<ITransaction>& ATransaction, const String& ADataClassID,
                      const Ref<IParameters>& AAttributes, TClassDefinition* ADefinition,
                      const String& AAttributesLayout, const String& AScript,
                      const Ref<IFileTransfer>& AFileTransfer,
                      const Ref<ILogAttributes>& AChangeLog);
    void DataClassEdit(const Ref<ITransaction>& ATransaction, const String& ADataClassID,
                       const String& ADataClassVersionID, const Ref<IParameters>& AAttributes,
                       TClassDefinition* ADefinition, const String& AAttributesLayout,
                       const String& AScript, const Ref<IFileTransfer>& AFileTransfer,
                       bool AUnlockRecord, const Ref<ILogAttributes>& AChangeLog);
    // The same with the definition already in its stream form (ADefinition, empty for none), as
    // a save reads it before its request goes.
    void DataClassAdd(const Ref<ITransaction>& ATransaction, const String& ADataClassID,
                      const Ref<IParameters>& AAttributes, const std::string& ADefinition,
                      const String& AAttributesLayout, const String& AScript,
                      const Ref<IFileTransfer>& AFileTransfer,
                      const Ref<ILogAttributes>& AChangeLog);
    void DataClassEdit(const Ref<ITransaction>& ATransaction, const String& ADataClassID,
                       const String& ADataClassVersionID, const Ref<IParameters>& AAttributes,
                       const std::string& ADefinition, const String& AAttributesLayout,
                       const String& AScript, const Ref<IFileTransfer>& AFileTransfer,
                       bool AUnlockRecord, const Ref<ILogAttributes>& AChangeLog);
    void DataClassDelete(const Ref<ITransaction>& ATransaction, const String& ADataClassID,
                         const String& ADataClassName, const Ref<ILogAttributes>& AChangeLog);
    Ref<IClassMetadatas> DataClassGetMetadata(const Ref<ITransaction>& ATransaction,
                                              const Ref<IDataClass>& ADataClass,
                                              double AModifiedAfter);
    // The definition goes as its text form; the transaction is passed on as given.
    void DataClassSetMetadata(const Ref<ITransaction>& ATransaction,
                              const Ref<IDataClass>& ADataClass, TClassDefinition* ADefinition,
                              const String& AAttributesLayout, const String& AScript);
    void DataClassSaveScript(const Ref<ITransaction>& ATransaction,
                             const Ref<IDataClass>& ADataClass, const String& AScript);
    Ref<IData> DataClassDependencysRead(const Ref<IDataClass>& ADataClass,
                                        TDependencyRelation ARelation);
    void DataClassDependencyEdit(const String& ALabel, const String& AJSName,
                                 const Ref<IDataClass>& ADataClass, const String& AFieldName,
                                 const Ref<IDataClass>& ARefDataClass, const String& ARefFieldName,
                                 TDependencyType AType, TDependencyRelation ARelation,
                                 std::int32_t APosition);

    // ---- number generators -------------------------------------------------------------------
    Ref<IData> GeneratorsRead();
    void GeneratorAdd(const String& AID, const String& AName, const String& ACode,
                      std::int32_t AStart, std::int32_t AIncrement);
    void GeneratorEdit(const String& AID, const String& AName, const String& ACode,
                       std::int32_t AStart, std::int32_t AIncrement);
    void GeneratorDelete(const String& AID, const String& AName);
    Variant GeneratorNextValue(const String& AName);

    // ---- saved searches ----------------------------------------------------------------------
    Ref<IData> SearchesRead(const String& AGranteeID);
    void SearchAdd(const String& ASearchID, const Ref<IParameters>& AAttributes,
                   ISearchQueriesStream* AQueries);
    void SearchEdit(const String& ASearchID, const Ref<IParameters>& AAttributes,
                    ISearchQueriesStream* AQueries);
    void SearchDelete(const String& ASearchID);
    // An empty stored definition clears the queries; any other is loaded into them.
    void SearchGetDefinition(const String& ASeacrhID, ISearchQueriesStream* AQueries);
    // With no queries no stream is handed on.
    void SearchSetDefinition(const String& ASeacrhID, ISearchQueriesStream* AQueries);

  private:
    // The cache root of a login: the default cache folder, the system name and (for the command
    // host) the user name, each one folder; raises EClientError for a name that cannot be one.
    String CacheRootFor(const String& AUserName, const String& AApplicationType);

    void Init(Ref<ISession> ASession, Ref<TErrorCallback> error_callback);
    bool IsAdministrator();
    void ReleaseCatalogues();
    bool DataClassVisible(const String& AName);
    void AssignRecordClasses();
    void ReleaseScriptClasses();
    // Runs one step of the context's destruction; a failure is reported, never raised.
    void DestroyStep(const std::function<void()>& AStep);
    Ref<ITransaction> TransactionOrNew(const Ref<ITransaction>& ATransaction);

    Ref<ISession> fOp;
    TSessionCreator fSessionCreator;
    Ref<TErrorCallback> fErrorCallback;
    Tv8Engine* fJavaScriptEngine = nullptr;     // owned through fOwnedEngine unless a clone
    std::unique_ptr<Tv8Engine> fOwnedEngine;    // empty in a clone
    std::unique_ptr<Tv8Context> fOwnedContext;  // the context _js_context points at
    std::atomic<Tv8Debugger*> fJavaScriptDebugger{nullptr};  // the script host's; not owned
    std::unique_ptr<IClientNotifier> fNotifier;
    std::unique_ptr<ISessionApplicationCache> fApplicationCache;
    Ref<ISessionUIManager> fUIManager;
    // The open script scopes by number (main thread): only open ones, so that it stays as
    // small as the scopes open at once.
    struct TScopeEntry {
        TScriptScope Scope;
        std::shared_ptr<TScopeLevels> Levels;
        // The levels the number stands for that have not ended (several where no script code
        // ran to enter them).
        std::set<std::uint64_t> Holders;
    };
    std::map<std::uint64_t, TScopeEntry> fScopes;
    // The flow the engine's store names, read into here (main thread; kept for its buffer).
    mutable std::vector<std::uint64_t> fScopeFlow;
    // Scope transactions no scope holds open, for the next scope opened where none is.
    std::vector<Ref<ITransaction>> fIdleScopeTransactions;
    bool fChainOverridden = false;
    std::uint64_t fChainOverride = 0;
    // The engine's resolve-class callback with its cache of fixed classes (the part's
    // fClassTemplatesCache); cleared when the context goes.
    std::unique_ptr<TScriptClassResolver> fResolver;
    std::function<bool()> fTerminatedQuery;
    bool fIsClone = false;
    // Catalogues by slot, released in slot order; then those held by their own layers.
    std::array<Ref<ISessionCatalogue>, kCatalogueSlotCount> fCatalogueSlots;
    std::vector<Ref<ISessionCatalogue>> fOtherCatalogues;
    Ref<ISessionUser> fLoggedUser;
    Ref<IGenerators> fSystemGenerators;
    String fLoggedUserName, fLoggedUserPassword, fLoggedSystem;
    TObject* fClient = nullptr;  // the owning facade; not owned
    Ref<INamedProperties> fServerInfo;
    TServerMessageEvent fOnServerMessage;
    String fLanguage;
    std::vector<String> fAvailableFonts = DesignFontNames();
    bool fIsDeveloperMode = false;
    bool fIsIDEMode = false, fIsCommandMode = false;
    bool fEnableLocalizationLogging = false;
    TSessionUserFactory fUserFactory;
};

// The logged-in user read straight from the login answer: the grantee fields of its row and the
// identifiers of its groups. Root (in any letter case) is administrator and developer; others by
// membership of the administrators and developers groups.
class TLoginUser : public TInterfacedObject, public ISessionUser {
  public:
    static constexpr const char16_t* kAdministratorsGroupID = u"0000000000000000000000000000000A";
    static constexpr const char16_t* kDevelopersGroupID = u"0000000000000000000000000000000D";

    void Load(const Ref<IData>& AData, std::int32_t AIndex,
              const Ref<IData>& AMemberOfData) override;
    String GetLanguage() override { return fLanguage; }
    void MakeStrong() override { ++fStrong; }
    void MakeWeak() override {
        if (fStrong > 0) --fStrong;
    }
    std::int32_t StrongCount() const { return fStrong; }
    std::vector<String> GetMemberOfIDs() override;

    String GetID() override { return fID; }
    String GetName() override { return fName; }
    void SetName(const String& Value) override { fName = Value; }
    String GetLabel() override { return fLabel; }
    void SetLabel(const String& Value) override { fLabel = Value; }
    String GetDistinguishedName() override { return fDistinguishedName; }
    void SetDistinguishedName(const String& Value) override { fDistinguishedName = Value; }
    bool GetEnabled() override { return fEnabled; }
    void SetEnabled(bool Value) override { fEnabled = Value; }
    String GetDescription() override { return fDescription; }
    void SetDescription(const String& Value) override { fDescription = Value; }
    std::uint16_t GetGranteeType() override { return fGranteeType; }
    void SetGranteeType(std::uint16_t Value) override { fGranteeType = Value; }
    String GetEmail() override { return fEmail; }
    void SetEmail(const String& Value) override { fEmail = Value; }
    bool IsMemberOf(const String& AGroupName) override;
    bool IsAdministrator() override;
    bool IsDeveloper() override;

  private:
    bool IsRoot();
    bool IsMemberOfID(const String& AGroupID);

    String fID, fName, fLabel, fDistinguishedName, fDescription, fEmail, fLanguage;
    bool fEnabled = false;
    std::uint16_t fGranteeType = 0;
    std::vector<std::pair<String, String>> fMemberOf;  // group identifier, group name
    std::int32_t fStrong = 0;
};

}  // namespace qz
