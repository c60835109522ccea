/*
 * Runs one server login over one socket connection and turns session calls into request exchanges
 * on it. A login connects if needed, posts the credentials, follows redirections by calling
 * itself, and then stores the user's fields under fUserSync for the getters and for the repeated
 * login after a reconnection. Messages pushed by the server go from the connection's handler to
 * the dispatcher and on to its listeners. Transactions reach the session through a shared link
 * that the destructor clears. Log-out clears the login flag and closes the connection, so that the
 * next login may choose another server.
 */
#include "Communication/ClientSession.h"

#include <ctime>

#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Model/NamedProperties.h"
#include "Common/Model/Parameters.h"
#include "Communication/SessionRequest.h"
#include "Communication/SocketRequestIds.h"
#include "Communication/Transaction.h"

namespace qz {

namespace {

constexpr StringView kClass = u"TClientSession";
constexpr std::int32_t kDefaultPort = 8090;

// Milliseconds since the system started, as a 32-bit tick count widened without sign.
std::int64_t SystemTickCount() {
    timespec ts{};
    // The monotonic clock does not jump when the system time is set, which a tick count needs.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    // The narrowing wraps after 2^32 ms, about 49.7 days: an uptime of 4294967301 ms gives 5.
    // Going through the unsigned type keeps the result from turning negative in the upper half of
    // the range.
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(ms));
}

// The port after the first ":" of a system text; the runtime's conversion error when it is no
// 32-bit integer.
std::int32_t PortOf(const String& text) {
    // Parsed as 64 bits and checked before narrowing: 4294975386 would otherwise be cut down to
    // 8090 and pass for a real port.
    const std::int64_t port = StrToInt64(text);
    if (port < INT32_MIN || port > INT32_MAX) {
        throw EConvertError(Format("'%s' is not a valid integer value", {text}));
    }
    return static_cast<std::int32_t>(port);
}

}  // namespace

// ---- the link ------------------------------------------------------------------------------

TClientSession& TClientSessionLink::Get() const {
    // Loaded once, so the test and the returned reference use the same pointer even if Clear()
    // runs in between. The reference is not counted: the caller must keep the session alive while
    // using it.
    TClientSession* session = fSession.load();
    if (!session) {
        throw EClientError(String(kClass), u"Session", -1, esError,
                           String(u"The session has already been closed."));
    }
    return *session;
}

// ---- the dispatcher ------------------------------------------------------------------------

void TClientSession::TEventDispatcher::Subscribe(const Ref<IInterface>& ASync) {
    if (!ASync) return;
    // The test and the addition under one write lock, so that two threads subscribing the same
    // listener leave one entry.
    TRecursiveLightweightMREW::TWriteScope hold(fEventList.LockObject());
    // Exists and Add take the list's lock again, which works only because that lock is recursive
    // for the thread already holding it.
    if (!fEventList.Exists(ASync)) fEventList.Add(ASync);
}

void TClientSession::TEventDispatcher::Unsubscribe(const Ref<IInterface>& ASync) {
    // Removal is a single list call under the list's own lock, so it needs no outer scope as
    // Subscribe does.
    if (ASync) fEventList.Remove(ASync);
}

void TClientSession::TEventDispatcher::DoServerMessage(const Ref<IServerMessage>& AMsg) {
    // The listeners are taken once, at the start: a listener removed by another thread during
    // the dispatch cannot make an index run past the end of the list.
    std::vector<Ref<IInterface>> listeners;
    {
        // The lock covers the copy only. Listeners are called after it is released, so one may
        // subscribe or unsubscribe from within its callback, and a slow one does not block other
        // threads that change the list. The copied references keep the listeners alive meanwhile.
        TRecursiveLightweightMREW::TReadScope hold(fEventList.LockObject());
        listeners = fEventList.ToArray();
    }
    // Holds a counted reference for the whole dispatch and gives every listener the same session.
    // It is null once DetachSession() has run.
    Ref<ISession> session(static_cast<ISession*>(fSession.load()));
    for (const Ref<IInterface>& listener : listeners) {
        // Any interface may subscribe; those without IOnServerMessage are passed over here.
        if (Ref<IOnServerMessage> target = Supports<IOnServerMessage>(listener)) {
            target->OnServerMessage(session, AMsg);
        }
    }
}

// ---- construction --------------------------------------------------------------------------

TClientSession::TClientSession(TSocketClientConnectionOptions options) {
    fEventDispatcher = Make<TEventDispatcher>(this);
    // Must come before the next statement, which moves the options away.
    fLogOutAside = TLogOutAside::Make(options);
    fSocketConnection = std::make_unique<TSocketClientConnection>(std::move(options));
    // Both handlers capture a bare this, so the destructor has to take them off before the
    // session's memory goes.
    fSocketConnection->SetOnReconnect(
        [this](TSocketClientConnection* sender) { OnReconnect(sender); });
    fSocketConnection->SetOnServerMessage(
        [this](TSocketClientConnection* sender, const Ref<IServerMessage>& message) {
            OnServerMessage(sender, message);
        });
    fID = 0;
    fCreatedAt = SystemTickCount();
    fTransactions = Make<TTransactions>();
    fLink = std::make_shared<TClientSessionLink>(this);
}

// The order matters: the link and the dispatcher forget the session first, so transactions and
// listeners that outlive it cannot reach it; then the handlers are removed and the connection is
// freed. No log-out request is posted here; that is GranteeLogOut's work.
TClientSession::~TClientSession() {
    fLogOutAside->LoggingOut();
    fLink->Clear();
    fEventDispatcher->DetachSession();
    fSocketConnection->SetOnReconnect(nullptr);
    fSocketConnection->SetOnServerMessage(nullptr);
    // Freed explicitly because members are destroyed in reverse order of declaration, which would
    // let the dispatcher go before the connection that feeds it.
    fSocketConnection.reset();
    fEventDispatcher.reset();
}

Ref<ISession> CreateSession() {
    return Ref<ISession>(Make<TClientSession>());
}

// ---- ISessionGrantee -----------------------------------------------------------------------

#define QZ_SESSION_FIELD(Getter, Field)           \
    String TClientSession::Getter() {             \
        std::lock_guard<std::mutex> g(fUserSync); \
        return Field;                             \
    }
// Each getter returns a copy made under the lock. Two getters called in a row are two separate
// locks, so a login in between can give the ID of one user and the name of the next.
QZ_SESSION_FIELD(GetID, fGranteeID)
QZ_SESSION_FIELD(GetName, fGranteeName)
QZ_SESSION_FIELD(GetLabel, fGranteeLabel)
QZ_SESSION_FIELD(GetDistinguishedName, fGranteeDistinguishedName)
QZ_SESSION_FIELD(GetDescription, fGranteeDescription)
QZ_SESSION_FIELD(GetEmail, fGranteeEmail)
QZ_SESSION_FIELD(GetGranteeComputer, fGranteeComputer)
QZ_SESSION_FIELD(GetGranteeApplicationType, fGranteeApplicationType)
QZ_SESSION_FIELD(System, fSystem)
#undef QZ_SESSION_FIELD

double TClientSession::GetGranteeLastLoginAt() {
    // Zero until the first successful login; a log-out leaves the last value in place.
    std::lock_guard<std::mutex> g(fUserSync);
    return fGranteeLastLoginAt;
}

bool TClientSession::IsMemberOf(const String&) {
    throw Exception(
        String(u"ISessionGrantee.IsMemberOf() is not available on the client side. "
               u"Use LoggedUser.IsMemberOf()."));
}

bool TClientSession::IsAdministrator() {
    throw Exception(
        String(u"ISessionGrantee.IsAdministrator is not available on the client "
               u"side. Use LoggedUser.IsAdministrator."));
}

bool TClientSession::IsDeveloper() {
    throw Exception(
        String(u"ISessionGrantee.IsDeveloper is not available on the client side. "
               u"Use LoggedUser.IsDeveloper."));
}

// ---- session state -------------------------------------------------------------------------

std::int64_t TClientSession::ID() {
    // Atomic, so it is read without fUserSync. A log-out does not reset it.
    return fID.load();
}

std::int64_t TClientSession::CreatedAt() {
    // Written in the constructor alone, hence no lock.
    return fCreatedAt;
}

double TClientSession::ServerTime() {
    return fSocketConnection->GetServerTime();
}

double TClientSession::GetLastRequestAt() {
    return fSocketConnection->GetLastRequestAt();
}

// Ignored: the connection keeps this time itself, and GetLastRequestAt reads it from there.
void TClientSession::SetLastRequestAt(double) {}

Ref<ISessionGrantee> TClientSession::Grantee() {
    // The session is its own grantee, so the returned reference counts the session and keeps it
    // alive.
    return Ref<ISessionGrantee>(this);
}

Ref<ITransactions> TClientSession::Transactions() {
    return fTransactions;
}

Ref<ITransaction> TClientSession::AcquireTransaction() {
    return Ref<ITransaction>(Make<TTransaction>(fLink));
}

Ref<ISessionDiagnostics> TClientSession::GetDiagnostics() {
    return fSocketConnection->GetDiagnostics();
}

void TClientSession::SetDiagnostics(const Ref<ISessionDiagnostics>& Value) {
    fSocketConnection->SetDiagnostics(Value);
}

Ref<ISessionEventDispatcher> TClientSession::GetEventDispatcher() {
    // The dispatcher is counted separately and may outlive the session, which is why the
    // destructor detaches it.
    return Ref<ISessionEventDispatcher>(fEventDispatcher);
}

// ---- login and logout ----------------------------------------------------------------------

TDataArray TClientSession::GranteeLogin(const String& ASystem, const String& AUserName,
                                        const String& APassword, const String& AComputer,
                                        const String& AApplicationType) {
    return GranteeLoginAt(ASystem, AUserName, APassword, AComputer, AApplicationType, 0);
}

TDataArray TClientSession::GranteeLoginAt(const String& ASystem, const String& AUserName,
                                          const String& APassword, const String& AComputer,
                                          const String& AApplicationType,
                                          std::int32_t redirections) {
    // On an open connection the host and port in ASystem are not applied and fSystem stays as it
    // was; the login goes to the server already connected.
    if (!fSocketConnection->GetConnected()) {
        const std::size_t colon = ASystem.find(u':');
        const String host = colon == String::npos ? ASystem : ASystem.substr(0, colon);
        // Splits at the first colon: "srv:9000" gives host "srv" and port 9000, while "srv" alone
        // gives port 8090. "srv:1:2" leaves "1:2" for PortOf, which raises before anything is
        // stored.
        const std::int32_t port =
            colon == String::npos ? kDefaultPort : PortOf(ASystem.substr(colon + 1));
        {
            // Stored before connecting, so after a redirection System() names the server
            // redirected to, and after a failed attempt the one last tried.
            std::lock_guard<std::mutex> g(fUserSync);
            fSystem = ASystem;
        }
        fSocketConnection->SetHost(host);
        fSocketConnection->SetPort(port);
        fSocketConnection->SetApplicationType(AApplicationType);
        fSocketConnection->Connect();
    }

    String redirect;
    TDataArray sets;
    String sid;
    {
        TSessionRequest login(*fSocketConnection, rqLogin);
        login.Param(u"serverHost", ASystem)
            .Param(u"NAME", AUserName)
            .Param(u"PWD", APassword)
            .Param(u"COMPUTER_NAME", AComputer)
            .Param(u"APP_TYP", AApplicationType);
        // An empty array tells the caller that the login failed. Up to here no user field has been
        // touched, and the connection stays open.
        if (!login.Post()) return {};
        // The empty default makes a missing entry mean "no redirection". It is read first because
        // a redirecting answer is not examined for success or a session identifier.
        redirect = V2Str(login.Result(u"loginRedirect", Variant(String())));
        if (redirect.empty()) {
            if (!login.Result(u"loginSuccess").AsBool()) return {};
            // Set 0 holds the user's row, read below; set 1 is only handed on to the caller.
            sets.push_back(login.ResultSetOrEmpty(0));
            sets.push_back(login.ResultSetOrEmpty(1));
            fID = V2Int64(login.Result(u"sid", Variant()), 0);
        }
    }
    if (!redirect.empty()) {
        // Another server serves this user: start the login again there. Each redirection is a
        // new login, and servers that send the client round in a circle are given up on.
        fSocketConnection->Disconnect();
        // The first login passes 0, so the tenth redirection is still followed (9 becomes 10) and
        // the eleventh raises. The connection is already closed by then.
        if (redirections >= kMaxLoginRedirections)
            throw EClientError(String(u"TClientSession"), u"GranteeLogin", -1, esError,
                               Format(u"The login was redirected more than %d times (last to '%s')",
                                      {kMaxLoginRedirections, redirect}));
        // The Disconnect above makes the nested call take the connecting branch; with the old
        // connection open it would ask the same server again. The redirection text has the same
        // "host:port" form as ASystem.
        return GranteeLoginAt(redirect, AUserName, APassword, AComputer, AApplicationType,
                              redirections + 1);
    }

    const Ref<IData>& user = sets[0];
    auto field = [&](const char16_t* name) { return V2Str(user->GetValueByName(0, name)); };
    String name;
    {
        // All fields change under one lock, so OnReconnect, which copies them under the same lock,
        // never mixes two users.
        std::lock_guard<std::mutex> g(fUserSync);
        fGranteeID = field(u"ID");
        fGranteeName = field(u"NAME");
        fGranteeDistinguishedName = field(u"DSDN");
        fGranteeLabel = field(u"LABEL");
        fGranteeDescription = field(u"DESCRIPTION");
        fGranteeEmail = field(u"EMAIL");
        // Kept because OnReconnect has to send it again without asking the user.
        fGranteePassword = APassword;
        fGranteeComputer = AComputer;
        fGranteeApplicationType = AApplicationType;
        fGranteeLastLoginAt = Now();
        // Copied out so that the steps below can use the name without the lock.
        name = fGranteeName;
    }
    // The administrator's operations (schema changes, backups) may run far longer than any
    // sensible limit: from now on responses are awaited without one, process-wide.
    if (SameText(name, u"root")) SetSocketTransferTimeout(0);
    // Set only after the fields are complete: OnReconnect takes this flag as proof that there is a
    // user to log in.
    fLoggedIn = true;
    TLogOutAside::TLogin aside;
    // Host and port come from the connection, not from ASystem, so after redirections the separate
    // log-out goes to the server that accepted the login.
    aside.host = fSocketConnection->GetHost();
    aside.port = fSocketConnection->GetPort();
    aside.applicationType = AApplicationType;
    aside.sid = fID.load();
    aside.name = name;
    aside.password = APassword;
    aside.computer = AComputer;
    fLogOutAside->LoggedIn(std::move(aside));
    return sets;
}

void TClientSession::OnReconnect(TSocketClientConnection*) {
    // A login under way would otherwise be preceded by one with the fields of no user.
    if (!fLoggedIn) return;
    // The parameters are built by hand instead of through TSessionRequest because this exchange
    // must be posted without taking the request lock.
    auto params = Make<TParameters>();
    String name;
    {
        // Held for the copying only; the exchange below runs without it, so the getters do not
        // wait for the network.
        std::lock_guard<std::mutex> g(fUserSync);
        name = fGranteeName;
        params->Add(u"sid", Variant(static_cast<long long>(fID.load())));
        params->Add(u"NAME", Variant(fGranteeName));
        params->Add(u"PWD", Variant(fGranteePassword));
        params->Add(u"COMPUTER_NAME", Variant(fGranteeComputer));
        params->Add(u"APP_TYP", Variant(fGranteeApplicationType));
    }
    // Sent here only: GranteeLoginAt sends no loginReason.
    params->Add(u"loginReason", Variant(1));
    auto results = Make<TParameters>();
    // The request that found the connection down already holds the request lock.
    fSocketConnection->PostRequest(rqLogin, params.get(), results.get(), nullptr, false, 0, false);
    // Only the success flag is examined. A "sid" in the answer would not be read, so fID keeps the
    // identifier of the first login.
    if (!results->Value(u"loginSuccess").AsBool()) {
        throw EClientError(String(kClass), u"OnReconnect", -1, esError,
                           u"User '%s' does not egsist in the system or is deactivated", {name});
    }
}

void TClientSession::OnServerMessage(TSocketClientConnection*, const Ref<IServerMessage>& message) {
    // The local reference keeps the dispatcher alive until the message has been handed out;
    // without a dispatcher the message is dropped.
    if (Ref<TEventDispatcher> dispatcher = fEventDispatcher) dispatcher->DoServerMessage(message);
}

void TClientSession::GranteeLogOut() {
    // A log-out sent aside, on a connection of its own, has ended the server session already.
    if (fLogOutAside->LoggingOut()) {
        // Posted while fLoggedIn is still true, so if this request finds the connection down,
        // OnReconnect logs the user in again before the log-out goes out.
        TSessionRequest logout(*fSocketConnection, rqLogout);
        logout.Post();
    }
    // Cleared before the fields, the reverse of the login's order, so that a later reconnection
    // does not log in with emptied names.
    fLoggedIn = false;
    {
        std::lock_guard<std::mutex> g(fUserSync);
        fGranteeID.clear();
        fGranteeName.clear();
        fGranteeDistinguishedName.clear();
        fGranteeLabel.clear();
        fGranteeComputer.clear();
        fGranteeEmail.clear();
    }
    // Needed for the next login: GranteeLoginAt applies a new host and port only when the
    // connection is closed.
    if (fSocketConnection->GetConnected()) fSocketConnection->Disconnect();
}

// ---- session-level requests ----------------------------------------------------------------

Ref<INamedProperties> TClientSession::ServerInfo() {
    TSessionRequest info(*fSocketConnection, rqLicenseServerInfo);
    info.Post();
    auto properties = Make<TNamedProperties>();
    properties->FromString(V2Str(info.Result(u"systemInfo")));
    return Ref<INamedProperties>(properties);
}

String TClientSession::CheckForOpenedSessions() {
    TSessionRequest sessions(*fSocketConnection, rqSessionsRead);
    sessions.Post();
    // A missing entry is a normal answer and gives an empty text.
    if (!sessions.HasResult(u"openedSessions")) return String();
    return V2Str(sessions.Result(u"openedSessions"));
}

void TClientSession::EndSession(std::int64_t AID) {
    TSessionRequest end(*fSocketConnection, rqLogoutother);
    // The cast picks one definite Variant integer type, since std::int64_t is long on some
    // platforms and long long on others.
    end.Param(u"sid", Variant(static_cast<long long>(AID)));
    end.Post();
}

void TClientSession::ServerRestart() {
    TSessionRequest restart(*fSocketConnection, rqRestart);
    restart.Post();
}

// ---- SQL -----------------------------------------------------------------------------------

Ref<IData> TClientSession::RunSQL(std::int32_t requestId, const Ref<ITransaction>& ATransaction,
                                  const TStorageArray& AStorages, const String& ASQL,
                                  const Ref<IParameters>& ASQLParams) {
    // Shared by both SQL calls. A null parameter bag is not sent, and then returned parameters are
    // not looked for either.
    TSessionRequest run(*fSocketConnection, requestId, ATransaction);
    run.Param(u"storage", GetStorageNames(AStorages)).Param(u"sql", ASQL);
    if (ASQLParams) run.Param(u"params", Variant(ASQLParams));
    run.Post();
    // Output parameters come back in the caller's bag.
    if (ASQLParams && run.HasResult(u"params")) {
        // Overwrites the bag the caller passed in, so a caller that reuses it for a second
        // statement sends the returned values.
        ASQLParams->FromString(V2Str(run.Result(u"params")));
    }
    // A statement without rows (an update, a procedure without result set) sends none.
    return run.ResultSetIfAny(0);
}

Ref<IData> TClientSession::ExecuteSQL(const Ref<ITransaction>& ATransaction,
                                      const TStorageArray& AStorages, const String& ASQL,
                                      const Ref<IParameters>& ASQLParams) {
    return RunSQL(rqRecordQueryRunsql, ATransaction, AStorages, ASQL, ASQLParams);
}

Ref<IData> TClientSession::ExecuteSQLProcedure(const Ref<ITransaction>& ATransaction,
                                               const TStorageArray& AStorages,
                                               const String& ASQLProc,
                                               const Ref<IParameters>& ASQLParams) {
    // Differs from ExecuteSQL in the request identifier alone; the procedure text also travels
    // under "sql".
    return RunSQL(rqRecordQueryRunproc, ATransaction, AStorages, ASQLProc, ASQLParams);
}

}  // namespace qz
