// Users and groups as the session and the rights checks see them. Implemented by TGrantee and
// TUser, and by the socket session for the logged-in user.
#pragma once

#include <cstdint>

#include "Common/Foundation/Interfaces/SharedTypesFwd.h"

namespace qz {

class IGrantee : public virtual IBaseInterface {
  public:
    virtual String GetID() = 0;
    virtual String GetName() = 0;
    virtual void SetName(const String& Value) = 0;
    virtual String GetLabel() = 0;
    virtual void SetLabel(const String& Value) = 0;
    virtual String GetDistinguishedName() = 0;
    virtual void SetDistinguishedName(const String& Value) = 0;
    virtual bool GetEnabled() = 0;
    virtual void SetEnabled(bool Value) = 0;
    virtual String GetDescription() = 0;
    virtual void SetDescription(const String& Value) = 0;
    virtual std::uint16_t GetGranteeType() = 0;
    virtual void SetGranteeType(std::uint16_t Value) = 0;
    virtual String GetEmail() = 0;
    virtual void SetEmail(const String& Value) = 0;
    virtual bool IsMemberOf(const String& AGroupName) = 0;
    virtual bool IsAdministrator() = 0;
    virtual bool IsDeveloper() = 0;
};

// The logged-in user of a session, with where and how the login happened.
class ISessionGrantee : public IGrantee {
  public:
    virtual String GetGranteeComputer() = 0;
    virtual String GetGranteeApplicationType() = 0;
    // A date-time (days since 30 December 1899).
    virtual double GetGranteeLastLoginAt() = 0;
};

}  // namespace qz
