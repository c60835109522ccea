// The pieces of the layers above the session that the session owns or calls: the client
// notifier (records layer), the UI manager and the application cache (applications layer), and
// the logged-in user's record (records layer). The session library links none of those layers;
// each piece reaches it through an interface declared here and a maker that the top library
// installs once for the whole process (InstallClientLayers) before the first session is made.
// A maker that was never installed leaves its piece out: the session then has no notifier, no
// UI manager or no application cache, and loads the plain login user.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Client/Session/IPackage.h"
#include "Client/Session/SessionCatalogues.h"
#include "Common/Foundation/Core/Interfaces.h"
#include "Common/Foundation/Core/Ref.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/Variant.h"
#include "Common/Foundation/Interfaces/ISettingsStorage.h"

namespace qz {

class IData;
class IDataClass;
class IParameters;
class TInterfacedObject;
class ISessionUser;
class ITransaction;
class TQzClient;
class TSession;
class Tv8Engine;
class Tv8Object;
struct TScriptDataClass;

// One opening of a scope transaction: from the script scope that starts it at level 0 to the
// end that brings it back there. Every scope open in it holds it. A scope transaction is an
// object that later scopes start again, so whatever joins it (a record a script makes in a
// scope) keeps the opening weakly as well, and counts as outside any transaction once the
// opening has expired: its writes never go in a transaction that has ended, nor in a later
// scope's.
struct TScopeOpening {};

// The client's connection and pushed-message notifications, as the facade raises them. Each
// visits the notifier's subscribers on the calling thread: the thread that drained the pushed
// message (the main thread, or a pool thread running asynchronous native work).
class IClientNotifier {
  public:
    virtual ~IClientNotifier() = default;
    // Subscribers are counted objects implementing the client event interfaces; the notifier
    // holds a counted reference to each until it unsubscribes.
    virtual void Subscribe(const Ref<IBaseInterface>& ASubscriber, bool AHighPriority) = 0;
    virtual void Unsubscribe(const Ref<IBaseInterface>& ASubscriber) = 0;
    virtual void DoClientConnectionTerminated(TQzClient* AClient, const String& AMessage) = 0;
    // AParams (not owned, may be null) lives for the call only.
    virtual void DoServerMessageNotification(TQzClient* AClient, const String& AMessage,
                                             IParameters* AParams) = 0;
};

// The UI model's manager as the session's log-out needs it. Counted: scripts may hold it too.
class ISessionUIManager : public virtual IInterface {
  public:
    // Sets every host event sink the manager has to empty: the view events, then the session
    // events, then the navigation events.
    virtual void DetachHostSinks() = 0;
    // Empties the navigation tree.
    virtual void Clear() = 0;
    // The host's per-machine and per-session settings stores; none without a graphical host.
    virtual Ref<ISettingsStorage> LocalSettings() { return nullptr; }
    virtual Ref<ISettingsStorage> SessionSettings() { return nullptr; }
};

// A server-stored application as module loading needs it (the application layer's record of
// "SYS$APP"). Counted: the application cache and scripts may hold it.
class ISessionApplication : public virtual IInterface {
  public:
    virtual String GetID() = 0;
    virtual String GetName() = 0;
    virtual String GetLabel() = 0;
    // The class its module exports (the part of the name after its last ".").
    virtual String GetAppClassName() = 0;
    // The type code: "A" application, "M" module, "C" folder ...
    virtual String GetTypeCode() = 0;
    // The local path of the main file; empty when the application has none.
    virtual String MainFilePath() = 0;
    // The folder of the application's local files (ends with "/").
    virtual String FilesFolder() = 0;
    // Brings every file of the application into its folder (".mjs" files in their encoded
    // form); files whose local copy is current are left alone.
    virtual void RetrieveFiles() = 0;
};

// One entry of the session's application cache: the application kept under a full name and
// the running instances listed under it. Owned by its cache; valid until the cache is cleared.
class ISessionApplicationCacheEntry {
  public:
    virtual ~ISessionApplicationCacheEntry() = default;
    // The application kept under the name; none until one was launched or asked for.
    virtual Ref<ISessionApplication> EntryApplication() = 0;
    // The running instances listed under the name, in the order they were added.
    virtual std::vector<Ref<ISessionApplication>> EntryInstances() = 0;
};

// The session's cache of applications and their running instances; owned by the session.
class ISessionApplicationCache {
  public:
    virtual ~ISessionApplicationCache() = default;
    // Removes every cached application and its running instances.
    virtual void Clear() = 0;
    // The entry of the full name, made on first use; none from a cache that keeps no entries.
    virtual ISessionApplicationCacheEntry* Entry(const String& AName) {
        (void)AName;
        return nullptr;
    }
    // Every running instance of every entry, oldest first.
    virtual std::vector<Ref<ISessionApplication>> Instances() { return {}; }
    // The application of the cache entry for the full name (the entry made on demand); when the
    // entry holds none yet, the application is read from the server (by NAME, record security
    // off) and kept. None when the server has no application of that name.
    virtual Ref<ISessionApplication> Application(const String& AName) {
        (void)AName;
        return nullptr;
    }
};

// The makers of the upper layers' pieces. Each takes the session being built (or logging in);
// the session must outlive what it is given.
struct TSessionLayers {
    std::function<std::unique_ptr<IClientNotifier>()> NewNotifier;
    std::function<Ref<ISessionUIManager>(TSession& ASession)> NewUIManager;
    std::function<std::unique_ptr<ISessionApplicationCache>(TSession& ASession)>
        NewApplicationCache;
    // The logged-in user's record; a session's own SetUserFactory takes precedence.
    std::function<Ref<ISessionUser>(TSession& ASession)> NewUser;
    // Runs to their end the records' saves still on their way in the transaction (the record
    // layer's line of saves), before a script's transaction scope ends it.
    std::function<void(const ITransaction* ATransaction)> FinishSavesIn;
    // Sends the script library's asynchronous queries still on their way in the transaction,
    // before a script's transaction scope ends it.
    std::function<void(const ITransaction* ATransaction)> FinishQueriesIn;
    // Told after a script's transaction scope ended the transaction (committed, or rolled back
    // when ARolledBack), with the scope's opening still held: the record layer puts the records
    // whose saves a rollback undid back to what the server holds again. Not told by a scope
    // the collector ends.
    std::function<void(const ITransaction* ATransaction, bool ARolledBack)> TransactionEnded;

    // ---- catalogues (SessionCatalogues.h) ----------------------------------------------------
    // The maker of each slot's list, made for the session before it is set up and opened; a
    // slot without a maker answers none.
    std::array<TCatalogueMaker, kCatalogueSlotCount> Catalogues;

    // ---- the script host ---------------------------------------------------------------------
    // Registers every script class and global function with a new engine, before its first
    // context (the script library's export table).
    std::function<void(TSession& ASession, Tv8Engine& AEngine)> ExportClasses;
    // The native record and list classes of the system data classes, set when a context is made
    // (the record classes table of the script host); each gets the class and its position in the
    // logged-in user's data-class list. A row without a setter is skipped.
    std::function<void(IDataClass& AClass, std::int32_t APosition)> ApplicationRecordClasses;
    std::function<void(IDataClass& AClass, std::int32_t APosition)> DataClassRecordClasses;
    std::function<void(IDataClass& AClass, std::int32_t APosition)> GranteeRecordClasses;
    std::function<void(IDataClass& AClass, std::int32_t APosition)> LogChangeRecordClasses;
    // The data class and script class templates of a record or list the script class resolver
    // recognised by its native class (the record layer's).
    std::function<TScriptDataClass(Tv8Object* AObject)> ScriptDataClassOf;
    // Script timers: switched on before a context is made, off when it goes.
    std::function<void()> EnableScriptTimers;
    std::function<void()> DisableScriptTimers;
    // Removes the script classes of every temporary data class from the session's context.
    std::function<void(TSession& ASession)> RemoveTemporaryClasses;
    // Unloads the native libraries that scripts loaded.
    std::function<void()> UnloadScriptLibraries;
    // A new package (Packages on disk) and a new document file with no owner (document files).
    std::function<Ref<IPackage>(TSession& ASession)> NewPackage;
    std::function<Ref<IInterface>(TSession& ASession)> NewFile;
    // The layout readers' tests of the UI model, for a host: a list of possible values or of
    // attributes as the readers make them in the session's context, and whether a value already
    // holds a native attribute or attribute list (nothing made).
    std::function<bool(TSession& ASession, const Variant& AValue, Ref<Tv8Object>& AResult)>
        IsAttributeValuesObject;
    std::function<bool(TSession& ASession, const Variant& AValue, Ref<Tv8Object>& AResult)>
        IsAttributesObject;
    std::function<bool(const Variant& AValue, Ref<Tv8Object>& AResult)> IsAttributeObjectExplicit;
    std::function<bool(const Variant& AValue, Ref<Tv8Object>& AResult)> IsAttributesObjectExplicit;
    // SQL for scripts: the logged-in user's right "sql" checked (raising when missing), and the
    // read-only record list of a temporary data class made for a result set (main thread).
    std::function<void(TSession& ASession)> CheckSqlRight;
    std::function<Ref<TInterfacedObject>(TSession& ASession, const Ref<IData>& AData)>
        SqlResultList;
};

// Replaces the process-wide makers. Call it at start-up on the main thread, before any session
// exists; sessions read the makers when they are built and when they log in.
void InstallSessionLayers(TSessionLayers ALayers);
// The installed makers (empty ones when nothing was installed).
const TSessionLayers& SessionLayers();

}  // namespace qz
