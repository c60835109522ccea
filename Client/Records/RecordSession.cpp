/*
 * Reaches the session, its user, its user and group catalogues and the clock on behalf of the
 * records. ClientSessionOf raises when the session is gone, while the other session helpers go
 * through TryFrom and answer with none, the empty identifier or false. The lookups share Search,
 * and the installed clock is the one state kept here.
 */
#include "Client/Records/RecordSession.h"

#include "Client/Records/Grantee.h"
#include "Common/Foundation/Core/Exception.h"

namespace qz {

namespace {

std::function<TDateTime()>& Clock() {
    // Empty until SetRecordClock fills it; RecordNow takes an empty function as the local time.
    static std::function<TDateTime()> clock;
    return clock;
}

Ref<IGrantee> Search(const TSessionHandle& AHandle, TSession::TCatalogue AKind, const String& AKey,
                     bool AByName) {
    TSession* session = TSession::TryFrom(AHandle);
    // Stops before a catalogue is fetched, so an empty key costs no read.
    if (!session || AKey.empty()) return nullptr;
    // A catalogue the session already holds answers; otherwise the users (groups) are read.
    Ref<ISessionCatalogue> catalogue = session->GetCatalogue(AKind);
    // The cast fails both for a catalogue that is not held and for one that cannot be searched;
    // for users and groups either is replaced by a read.
    if (!dynamic_cast<IGranteeCatalogue*>(catalogue.get())) {
        if (AKind == TSession::TCatalogue::Users)
            catalogue = Ref<ISessionCatalogue>(GetUsers(*session).get());
        else if (AKind == TSession::TCatalogue::Groups)
            catalogue = Ref<ISessionCatalogue>(GetGroups(*session).get());
    }
    // Cast again, as the branch above may have put another catalogue in place.
    auto* grantees = dynamic_cast<IGranteeCatalogue*>(catalogue.get());
    if (!grantees) return nullptr;
    return AByName ? grantees->GranteeByName(AKey) : grantees->GranteeByID(AKey);
}

}  // namespace

TSession& ClientSessionOf(const TSessionHandle& AHandle) {
    return TSession::From(AHandle);
}

Ref<ISessionUser> LoggedUserOf(const TSessionHandle& AHandle) {
    TSession* session = TSession::TryFrom(AHandle);
    return session ? session->GetLoggedUser() : nullptr;
}

String LoggedUserIDOf(const TSessionHandle& AHandle) {
    Ref<ISessionUser> user = LoggedUserOf(AHandle);
    return user ? user->GetID() : String(kEmptyID);
}

bool IsAdministratorOf(const TSessionHandle& AHandle) {
    Ref<ISessionUser> user = LoggedUserOf(AHandle);
    return user && user->IsAdministrator();
}

Ref<IGrantee> FindUserByID(const TSessionHandle& AHandle, const String& AID) {
    return Search(AHandle, TSession::TCatalogue::Users, AID, false);
}

Ref<IGrantee> FindUserByName(const TSessionHandle& AHandle, const String& AName) {
    return Search(AHandle, TSession::TCatalogue::Users, AName, true);
}

Ref<IGrantee> FindGroupByID(const TSessionHandle& AHandle, const String& AID) {
    return Search(AHandle, TSession::TCatalogue::Groups, AID, false);
}

TDateTime RecordNow() {
    const std::function<TDateTime()>& clock = Clock();
    return clock ? clock() : Now();
}

void SetRecordClock(std::function<TDateTime()> AClock) {
    Clock() = std::move(AClock);
}

}  // namespace qz
