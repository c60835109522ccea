// How the record layer reaches its session: records, lists and classes hold a TSessionHandle,
// which fails cleanly once the session is gone, and reach the client session, its logged-in user
// and the user catalogues through these helpers only.
#pragma once

#include <functional>

#include "Client/Session/Session.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/SessionHandle.h"

namespace qz {

// The client session behind the handle. Raises EClientError "The session has already been
// closed." once the session is gone, and an assertion when the session is not a client session.
TSession& ClientSessionOf(const TSessionHandle& AHandle);

// The logged-in user of the session, or none.
Ref<ISessionUser> LoggedUserOf(const TSessionHandle& AHandle);
// The logged-in user's identifier, or the empty identifier (32 zeros) without one.
String LoggedUserIDOf(const TSessionHandle& AHandle);
// Whether the logged-in user is an administrator; false without one.
bool IsAdministratorOf(const TSessionHandle& AHandle);

// A catalogue of users or groups that can be searched (the users and groups lists implement it
// when they are held by the session).
class IGranteeCatalogue : public virtual ISessionCatalogue {
  public:
    virtual Ref<IGrantee> GranteeByID(const String& AID) = 0;
    virtual Ref<IGrantee> GranteeByName(const String& AName) = 0;
};

// The one place where the record layer looks users and groups up: the session's users (groups)
// catalogue when the session holds one that can be searched; none otherwise.
Ref<IGrantee> FindUserByID(const TSessionHandle& AHandle, const String& AID);
Ref<IGrantee> FindUserByName(const TSessionHandle& AHandle, const String& AName);
Ref<IGrantee> FindGroupByID(const TSessionHandle& AHandle, const String& AID);

// The time the record layer stamps records with (CDAT, MDAT, ACSDAT ...): the local time unless a
// test installs its own clock. Main thread only.
TDateTime RecordNow();
// Installs a clock (none: the local time again).
void SetRecordClock(std::function<TDateTime()> AClock);

// The identifier that stands for "nobody" and "nothing": 32 zeros.
inline constexpr const char16_t* kEmptyID = u"00000000000000000000000000000000";

}  // namespace qz
