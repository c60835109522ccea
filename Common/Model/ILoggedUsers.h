// The users logged in to the server, one entry per server session.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/Interfaces.h"
#include "Common/Foundation/Core/Ref.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

// One server session of a user. Entries are counted: a reference taken from the list keeps the
// entry alive after the list lets it go.
class ILoggedUserStatistics : public virtual IBaseInterface {
  public:
    virtual std::int64_t GetSID() = 0;
    virtual String GetApplicationType() = 0;
    virtual std::uint32_t GetBytesReceived() = 0;
    virtual std::uint32_t GetBytesSent() = 0;
    virtual String GetComputer() = 0;
    virtual String GetLabel() = 0;
    virtual String GetID() = 0;
    virtual TDateTime GetLastLoginAt() = 0;
    virtual TDateTime GetLastRequestAt() = 0;
    virtual String GetUserName() = 0;
    virtual String GetIPAddress() = 0;
    virtual void SetSID(std::int64_t AValue) = 0;
    virtual void SetApplicationType(const String& AValue) = 0;
    virtual void SetBytesReceived(std::uint32_t AValue) = 0;
    virtual void SetBytesSent(std::uint32_t AValue) = 0;
    virtual void SetComputer(const String& AValue) = 0;
    virtual void SetLabel(const String& AValue) = 0;
    virtual void SetID(const String& AValue) = 0;
    virtual void SetLastLoginAt(TDateTime AValue) = 0;
    virtual void SetLastRequestAt(TDateTime AValue) = 0;
    virtual void SetUserName(const String& AValue) = 0;
    virtual void SetIPAddress(const String& AValue) = 0;
    // Copies all eleven fields; a null source zeroes and empties them.
    virtual void Assign(const Ref<ILoggedUserStatistics>& ASource) = 0;
};

class ILoggedUsers : public virtual IBaseInterface {
  public:
    // Appends a new empty entry and answers it.
    virtual Ref<ILoggedUserStatistics> Add() = 0;
    // Raises EArgumentOutOfRange for a position outside 0 .. Count - 1.
    virtual Ref<ILoggedUserStatistics> Get(std::int32_t AIndex) = 0;
    virtual std::int32_t Count() = 0;
    virtual void Clear() = 0;
    virtual void FromString(const String& s) = 0;
    virtual String ToString() = 0;
};

}  // namespace qz
