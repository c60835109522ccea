#include "Client/Session/Session.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <tuple>

#include "Client/Engine/Binding/Binding.h"
#include "Client/Engine/Debugger/v8Debugger.h"
#include "Client/Session/ScriptClassResolver.h"
#include "Client/Session/SessionCacheRoots.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Crypto/Cipher.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Runtime/Cache.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/TemporaryFiles.h"
#include "Common/Model/INamedProperties.h"

namespace qz {

namespace {

// A decimal integer of digits only (no sign, blanks or hexadecimal) that fits 32 bits.
bool TryDecimal(StringView text, std::int64_t& out) {
    if (text.empty() || text.size() > 10) return false;
    std::int64_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
        value = value * 10 + (c - u'0');
    }
    if (value > 0x7FFFFFFF) return false;
    out = value;
    return true;
}

}  // namespace

std::vector<String> DesignFontNames() {
    return {
        u"Arial",        u"Calibri", u"Courier New",     u"DejaVu Sans",     u"DejaVu Sans Mono",
        u"DejaVu Serif", u"Georgia", u"Liberation Mono", u"Liberation Sans", u"Liberation Serif",
        u"Segoe UI",     u"Tahoma",  u"Times New Roman", u"Trebuchet MS",    u"Verdana"};
}

namespace {

// The sessions that are logged in, in login order, with the cache roots their logins set.
std::mutex g_liveLock;
std::vector<std::pair<const TSession*, String>>& LiveSessions() {
    static std::vector<std::pair<const TSession*, String>> sessions;
    return sessions;
}

// Enters the session with its root, or takes it out when the root is empty.
void SetLiveCacheRoot(const TSession* ASession, const String& ARoot) {
    std::lock_guard<std::mutex> guard(g_liveLock);
    auto& sessions = LiveSessions();
    sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                  [ASession](const auto& e) { return e.first == ASession; }),
                   sessions.end());
    if (!ARoot.empty()) sessions.emplace_back(ASession, ARoot);
}

}  // namespace

std::vector<String> LiveSessionCacheRoots() {
    std::lock_guard<std::mutex> guard(g_liveLock);
    std::vector<String> roots;
    for (const auto& entry : LiveSessions())
        if (std::find(roots.begin(), roots.end(), entry.second) == roots.end())
            roots.push_back(entry.second);
    return roots;
}

// ---- construction ----------------------------------------------------------------------------

TSession::TSession(TSessionCreator ACommunicationSessionCreator, Ref<TErrorCallback> error_callback)
    : fSessionCreator(std::move(ACommunicationSessionCreator)) {
    Ref<ISession> op = fSessionCreator ? fSessionCreator() : Ref<ISession>();
    if (!op)
        throw EClientError(u"TSession", u"Create", -1, esError,
                           u"The session creator made no transport session");
    Init(std::move(op), std::move(error_callback));
}

TSession::TSession(Ref<ISession> ASession, Ref<TErrorCallback> error_callback) {
    if (!ASession)
        throw EClientError(u"TSession", u"Create", -1, esError, u"No transport session given");
    Init(std::move(ASession), std::move(error_callback));
}

void TSession::Init(Ref<ISession> ASession, Ref<TErrorCallback> error_callback) {
    fErrorCallback = std::move(error_callback);
    fIsClone = false;
    fEnableLocalizationLogging = false;
    fOp = std::move(ASession);
    if (Ref<ISessionEventDispatcher> dispatcher = fOp->GetEventDispatcher())
        dispatcher->Subscribe(Ref<IInterface>(static_cast<IOnServerMessage*>(this)));
    // The notifier and the application cache belong to the record and application layers,
    // which install their makers (SessionLayers.h).
    const TSessionLayers& layers = SessionLayers();
    if (layers.NewNotifier) fNotifier = layers.NewNotifier();
    if (layers.NewApplicationCache) fApplicationCache = layers.NewApplicationCache(*this);
    fResolver = std::make_unique<TScriptClassResolver>([](Tv8Object* AObject) {
        const auto& dataClassOf = SessionLayers().ScriptDataClassOf;
        return dataClassOf ? dataClassOf(AObject) : TScriptDataClass{};
    });
}

TSession& TSession::From(const TSessionHandle& AHandle) {
    TSession* session = dynamic_cast<TSession*>(&AHandle.Get());
    if (!session)
        throw EClientError(u"TSession", u"From", -1, esError,
                           u"The script context belongs to no client session");
    return *session;
}

TSession* TSession::TryFrom(const TSessionHandle& AHandle) noexcept {
    return dynamic_cast<TSession*>(AHandle.TryGet());
}

TSession::~TSession() {
    CloseHandles();
    try {
        Logout();
    } catch (...) {
        // A destructor reports nothing; Logout already swallowed what it may.
    }
    fApplicationCache.reset();
    fResolver.reset();
    fNotifier.reset();
    try {
        if (Ref<ISessionEventDispatcher> dispatcher = fOp->GetEventDispatcher())
            dispatcher->Unsubscribe(Ref<IInterface>(static_cast<IOnServerMessage*>(this)));
    } catch (...) {
    }
    fOp = nullptr;
    // The local cache is process-wide; only the session that owns the engine clears it.
    if (!fIsClone) Cache().Clear();
}

std::unique_ptr<TSession> TSession::Clone() {
    if (!fSessionCreator)
        throw EClientError(u"TSession", u"Clone", -1, esError,
                           u"A session without a session creator cannot be cloned");
    auto clone = std::make_unique<TSession>(fSessionCreator(), fErrorCallback);
    // The clone keeps the creator, so a script's second session can open a third.
    clone->fSessionCreator = fSessionCreator;
    clone->fClient = fClient;
    clone->fJavaScriptEngine = fJavaScriptEngine;  // shared, not owned
    clone->fIsDeveloperMode = fIsDeveloperMode;
    clone->fIsClone = true;
    clone->fUserFactory = fUserFactory;
    return clone;
}

// ---- login and logout ------------------------------------------------------------------------

String TSession::CacheRootFor(const String& AUserName, const String& AApplicationType) {
    // The system name comes from the server and the user name from whoever started the program;
    // each becomes exactly one folder under the default cache folder, which the session's end
    // clears: "/" and "\" become "_", and a name that still is no folder is refused.
    const String base = Environment().CacheRootDirDefault();
    const String system = MapToPathSegment(GetSystemName());
    String root = base + system + u"/";
    if (system.empty() || !IsPathUnderRoot(base, root))
        throw EClientError(
            u"TSession", u"Login", -1, esError,
            Format(u"The system name '%s' cannot name a cache folder", {GetSystemName()}));
    if (AApplicationType == kApplicationCommand) {
        const String user = MapToPathSegment(AUserName);
        root += user + u"/";
        if (user.empty() || !IsPathUnderRoot(base, root))
            throw EClientError(
                u"TSession", u"Login", -1, esError,
                Format(u"The user name '%s' cannot name a cache folder", {AUserName}));
    }
    return root;
}

bool TSession::Login(const String& ASystem, const String& AUserName, const String& APassword,
                     const String& AApplicationType, bool ADeveloperMode) {
    (void)ADeveloperMode;  // developer mode is never switched on by this program
    Logout();
    fLoggedSystem = ASystem;
    fLoggedUserName = AUserName;
    fLoggedUserPassword = APassword;

    TDataArray sets = fOp->GranteeLogin(ASystem, AUserName, CryptPassword(APassword),
                                        Environment().Computer(), AApplicationType);
    if (sets.size() < 2 || !sets[0] || sets[0]->GetRecordsCount() == 0) return false;

    String cacheRoot;
    try {
        GetServerInfo();
        CheckServerSupport();
        cacheRoot = CacheRootFor(AUserName, AApplicationType);
    } catch (...) {
        // The server accepted the login, but no user object will exist to end it later: end it
        // now so that no orphaned server session is left behind.
        fServerInfo = nullptr;
        try {
            fOp->GranteeLogOut();
        } catch (...) {
        }
        throw;
    }

    fIsDeveloperMode = false;
    fEnableLocalizationLogging = false;

    TQzEnvironment& env = Environment();
    env.SetCacheRootDir(cacheRoot);
    // Files half written into this cache by runs killed on the way (a module's download cut
    // short by a signal's grace) would otherwise stay for good. The cache also holds document
    // copies, which may be named like anything the program makes, so nothing is judged by its
    // name: what the records of killed runs name goes (or comes back), as at start-up, for a
    // run killed since.
    try {
        RemoveOrphanedMadeFiles();
    } catch (const std::exception&) {
    }
    // Records of copies kept by a higher layer whose copies are gone (a cache deleted whole)
    // would otherwise stay for good.
    PruneJudgedRecords();
    Cache().Exclude(env.GetAppsRootDir());
    SetLiveCacheRoot(this, cacheRoot);

    try {
        Ref<ISessionUser> user;
        if (fUserFactory)
            user = fUserFactory(*this);
        else if (SessionLayers().NewUser)
            user = SessionLayers().NewUser(*this);
        if (!user) user = Ref<ISessionUser>(Make<TLoginUser>());
        fLoggedUser = user;
        user->Load(sets[0], 0, sets[1]);
        user->MakeStrong();
    } catch (...) {
        Logout();
        throw;
    }

    const String language = fLoggedUser->GetLanguage();
    if (language.empty()) {
        fLanguage = env.ApplicationLanguage();
    } else {
        fLanguage = language;
        env.SetApplicationLanguage(language);
    }
    return true;
}

void TSession::Logout() {
    SetLiveCacheRoot(this, String());
    const bool wasLoggedIn = static_cast<bool>(fLoggedUser);
    if (wasLoggedIn) fLoggedUser->MakeWeak();

    for (TCatalogueSlot slot :
         {TCatalogueSlot::Users, TCatalogueSlot::Groups, TCatalogueSlot::Grantees}) {
        Ref<ISessionCatalogue>& catalogue = fCatalogueSlots[static_cast<std::size_t>(slot)];
        if (catalogue) catalogue->MakeWrappersWeak();
    }

    if (fUIManager) {
        fUIManager->DetachHostSinks();
        fUIManager->Clear();
    }

    // The generators keep script objects of the context: they go before it.
    fSystemGenerators = nullptr;
    try {
        fCatalogueSlots[static_cast<std::size_t>(TCatalogueSlot::SystemGenerators)] = nullptr;
    } catch (...) {
    }
    JSEngineDestroy();

    // Released after the engine, so no script still reaches it; destructors do not raise.
    fUIManager = nullptr;

    ReleaseCatalogues();

    if (wasLoggedIn) {
        const auto start = std::chrono::steady_clock::now();
        try {
            fOp->GranteeLogOut();
        } catch (...) {
            // The server may already be gone; the local state is released either way, but the
            // server may keep the session: the error channel tells why and after how long.
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            String reason = u"Unknown error";
            try {
                throw;
            } catch (const Exception& e) {
                reason = e.Message();
            } catch (const std::exception& e) {
                reason = Utf8ToString(e.what());
            } catch (...) {
            }
            try {
                Error(1,
                      Format("The log-out failed after %d ms: %s",
                             {static_cast<long long>(took.count()), reason}),
                      Variant(), 0);
            } catch (...) {
                // A report that cannot be made leaves the log-out as it is.
            }
        }
    }
    fServerInfo = nullptr;
}

void TSession::ReleaseCatalogues() {
    // Each goes on its own: a release that raises keeps none of the others for the next user.
    auto release = [](Ref<ISessionCatalogue>& ACatalogue) {
        try {
            ACatalogue = nullptr;
        } catch (...) {
            // The reference is gone either way; a destructor's failure has nobody to go to.
        }
    };
    try {
        fLoggedUser = nullptr;
    } catch (...) {
    }
    for (Ref<ISessionCatalogue>& slot : fCatalogueSlots) release(slot);
    while (!fOtherCatalogues.empty()) {
        Ref<ISessionCatalogue> catalogue = std::move(fOtherCatalogues.front());
        fOtherCatalogues.erase(fOtherCatalogues.begin());
        release(catalogue);
    }
}

void TSession::HoldCatalogue(TCatalogue AKind, Ref<ISessionCatalogue> ACatalogue) {
    if (!ACatalogue) return;
    Ref<ISessionCatalogue>* slot = nullptr;
    switch (AKind) {
        case TCatalogue::Users:
            slot = &fCatalogueSlots[static_cast<std::size_t>(TCatalogueSlot::Users)];
            break;
        case TCatalogue::Groups:
            slot = &fCatalogueSlots[static_cast<std::size_t>(TCatalogueSlot::Groups)];
            break;
        case TCatalogue::Grantees:
            slot = &fCatalogueSlots[static_cast<std::size_t>(TCatalogueSlot::Grantees)];
            break;
        case TCatalogue::Other:
            break;
    }
    if (slot && !*slot)
        *slot = std::move(ACatalogue);
    else
        fOtherCatalogues.push_back(std::move(ACatalogue));
}

Ref<ISessionCatalogue> TSession::GetCatalogue(TCatalogue AKind) const {
    switch (AKind) {
        case TCatalogue::Users:
            return fCatalogueSlots[static_cast<std::size_t>(TCatalogueSlot::Users)];
        case TCatalogue::Groups:
            return fCatalogueSlots[static_cast<std::size_t>(TCatalogueSlot::Groups)];
        case TCatalogue::Grantees:
            return fCatalogueSlots[static_cast<std::size_t>(TCatalogueSlot::Grantees)];
        case TCatalogue::Other:
            break;
    }
    return fOtherCatalogues.empty() ? nullptr : fOtherCatalogues.front();
}

bool TSession::ReLogin() {
    const String system = fLoggedSystem, user = fLoggedUserName, password = fLoggedUserPassword;
    const String applicationType = GetApplicationType();
    Logout();
    return Login(system, user, password, applicationType, fIsDeveloperMode);
}

// ---- pieces of the upper layers ----------------------------------------------------------------

Ref<ISessionUIManager> TSession::GetUIManager() {
    if (!fUIManager && SessionLayers().NewUIManager)
        fUIManager = SessionLayers().NewUIManager(*this);
    return fUIManager;
}

ISessionApplicationCacheEntry* TSession::ApplicationCache(const String& name) {
    QZ_ASSERT(!name.empty(), u"Cannot query ApplicationCache with empty app name!");
    return fApplicationCache ? fApplicationCache->Entry(name) : nullptr;
}

std::vector<Ref<ISessionApplication>> TSession::ApplicationInstances(const String& name) {
    ISessionApplicationCacheEntry* entry = ApplicationCache(name);
    return entry ? entry->EntryInstances() : std::vector<Ref<ISessionApplication>>{};
}

std::vector<Ref<ISessionApplication>> TSession::ApplicationInstances() {
    return fApplicationCache ? fApplicationCache->Instances()
                             : std::vector<Ref<ISessionApplication>>{};
}

// ---- version and server information ------------------------------------------------------------

bool TSession::CheckServerSupportSilent() {
    const std::vector<String> parts = SplitString(GetServerInfoVersion(), u'.');
    // A version without a minor part is not this client's version either.
    if (parts.size() < 2) return false;
    return parts[0] == kClientVersionMajor && parts[1] == kClientVersionMinor;
}

void TSession::CheckServerSupport() {
    if (!CheckServerSupportSilent())
        throw EClientError(u"TSession", u"CheckServerSupport", -1, esError,
                           u"Client application %s reuires server version %s.%s. Current server "
                           u"version %s",
                           {String(kClientVersion), String(kClientVersionMajor),
                            String(kClientVersionMinor), GetServerInfoVersion()});
}

bool TSession::CheckServerVersion(std::int32_t AMajor, std::int32_t AMinor, std::int32_t ABuild,
                                  TDataRecordVersionCheckType ACheckType) {
    const std::vector<String> parts = SplitString(GetServerInfoVersion(), u'.');
    if (parts.size() < 3) return false;
    std::int64_t major = 0, minor = 0, build = 0;
    if (!TryDecimal(parts[0], major) || !TryDecimal(parts[1], minor) ||
        !TryDecimal(parts[2], build))
        return false;
    const auto server = std::make_tuple(major, minor, build);
    const auto asked =
        std::make_tuple(std::int64_t(AMajor), std::int64_t(AMinor), std::int64_t(ABuild));
    switch (ACheckType) {
        case vctExact:
            return server == asked;
        case vctSmaller:
            return server < asked;
        case vctExactAndSmaller:
            return server <= asked;
        case vctGreater:
            return server > asked;
        case vctExactAndGreater:
            return server >= asked;
    }
    return false;
}

Ref<INamedProperties> TSession::GetServerInfo() {
    if (!fServerInfo) fServerInfo = fOp->ServerInfo();
    return fServerInfo;
}

namespace {
String InfoValue(const Ref<INamedProperties>& info, const String& key) {
    if (!info) return String();
    Ref<INamedProperty> p = info->Get(key);
    return p ? V2Str(p->GetValue()) : String();
}
}  // namespace

String TSession::GetServerInfoVersion() {
    return InfoValue(GetServerInfo(), u"serverVersion");
}
String TSession::GetServerHost() {
    return InfoValue(GetServerInfo(), u"serverHost");
}
String TSession::GetSystemId() {
    return InfoValue(GetServerInfo(), u"systemId");
}
String TSession::GetSystemVersion() {
    return InfoValue(GetServerInfo(), u"SystemVersion");
}
String TSession::GetSystemName() {
    String name = InfoValue(GetServerInfo(), u"systemName");
    return name.empty() ? String(kDefaultSystemName) : name;
}
String TSession::GetSystem() {
    return fOp->System();
}
double TSession::GetServerTime() {
    return fOp->ServerTime();
}
String TSession::GetApplicationType() {
    Ref<ISessionGrantee> grantee = fOp->Grantee();
    return grantee ? grantee->GetGranteeApplicationType() : String();
}

// ---- state -----------------------------------------------------------------------------------

bool TSession::IsAdministrator() {
    return fLoggedUser && fLoggedUser->IsAdministrator();
}

Ref<ISessionUser> TSession::GetAdministrationUser() {
    return IsAdministrator() ? fLoggedUser : Ref<ISessionUser>();
}

void TSession::SetEnableLocalizationLogging(bool Value) {
    if (Value == fEnableLocalizationLogging) return;
    // Logging localizations needs developer mode while a user is logged in, and that is never on.
    fEnableLocalizationLogging = fLoggedUser ? false : Value;
}

// ---- error channel ---------------------------------------------------------------------------

void TSession::Error(std::int32_t kind, const String& message, const Variant& handler,
                     std::int32_t call_stack_depth) {
    TErrorData error;
    error._kind = 0;
    if (kind != 0 && call_stack_depth > 0) {
        std::vector<TStackFrameInfo> frames = JSGetStackFrames(call_stack_depth);
        if (!frames.empty()) {
            error._source_url = frames[0]._source_url;
            error._source_line = frames[0]._source_line;
            error._line = frames[0]._line;
            error._column = frames[0]._column;
            error._call_stack = std::move(frames);
        }
    }
    error._kind = kind;
    error._error = message;
    error._action_handler = handler;
    Error(error);
}

void TSession::Error(TErrorData& error_) {
    if (fErrorCallback) fErrorCallback->Invoke(&error_);
}

void TSession::OnServerMessage(const Ref<ISession>& ASession, const Ref<IServerMessage>& AMessage) {
    (void)ASession;
    if (fOnServerMessage) fOnServerMessage(AMessage);
}

// ---- the logged-in user read from the login answer ----------------------------------------------

namespace {
// The value of a named field of a row as text; empty when the result set lacks the field.
String FieldText(const Ref<IData>& data, std::int32_t row, const String& name) {
    for (const String& field : data->GetFields())
        if (SameText(field, name)) return V2Str(data->GetValueByName(row, field));
    return String();
}
}  // namespace

void TLoginUser::Load(const Ref<IData>& AData, std::int32_t AIndex,
                      const Ref<IData>& AMemberOfData) {
    fID = FieldText(AData, AIndex, u"ID");
    fName = FieldText(AData, AIndex, u"NAME");
    fLabel = FieldText(AData, AIndex, u"LABEL");
    fDistinguishedName = FieldText(AData, AIndex, u"DSDN");
    fDescription = FieldText(AData, AIndex, u"DESCRIPTION");
    fEmail = FieldText(AData, AIndex, u"EMAIL");
    fLanguage = FieldText(AData, AIndex, u"LANG");
    fEnabled = FieldText(AData, AIndex, u"ENABLED") == u"T";
    std::int64_t type = 0;
    fGranteeType =
        TryDecimal(FieldText(AData, AIndex, u"TYP"), type) ? static_cast<std::uint16_t>(type) : 0;
    fMemberOf.clear();
    if (AMemberOfData)
        for (std::int32_t i = 0; i < AMemberOfData->GetRecordsCount(); ++i)
            fMemberOf.emplace_back(FieldText(AMemberOfData, i, u"ID"),
                                   FieldText(AMemberOfData, i, u"NAME"));
}

bool TLoginUser::IsRoot() {
    return SameText(fName, u"ROOT");
}

bool TLoginUser::IsMemberOfID(const String& AGroupID) {
    for (const auto& group : fMemberOf)
        if (group.first == AGroupID) return true;
    return false;
}

bool TLoginUser::IsMemberOf(const String& AGroupName) {
    for (const auto& group : fMemberOf)
        if (group.second == AGroupName) return true;
    return false;
}

std::vector<String> TLoginUser::GetMemberOfIDs() {
    std::vector<String> ids;
    for (const auto& group : fMemberOf) ids.push_back(group.first);
    return ids;
}

bool TLoginUser::IsAdministrator() {
    return IsRoot() || IsMemberOfID(kAdministratorsGroupID);
}
bool TLoginUser::IsDeveloper() {
    return IsRoot() || IsMemberOfID(kDevelopersGroupID);
}

}  // namespace qz
