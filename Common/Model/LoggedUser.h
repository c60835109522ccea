// One server session of a logged-in user, as the server reports it.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Model/ILoggedUsers.h"

namespace qz {

// Counted, so that an interface taken from the list stays valid after the list lets the entry
// go.
class TLoggedUser : public TInterfacedObject, public ILoggedUserStatistics {
    QZ_CLASSINFO(TLoggedUser)
  public:
    // Published: sid, id, userName, label, computer, ipAddress, lastLoginAt, lastRequestAt,
    // bytesSent, bytesReceived, applicationType; no declared defaults.
    static void Describe(ClassBuilder<TLoggedUser>& b);

    std::int64_t GetSID() override { return fSessionID; }
    String GetApplicationType() override { return fApplicationType; }
    std::uint32_t GetBytesReceived() override { return fBytesReceived; }
    std::uint32_t GetBytesSent() override { return fBytesSent; }
    String GetComputer() override { return fComputer; }
    String GetLabel() override { return fLabel; }
    String GetID() override { return fID; }
    TDateTime GetLastLoginAt() override { return fLastLoginAt; }
    TDateTime GetLastRequestAt() override { return fLastRequestAt; }
    String GetUserName() override { return fUserName; }
    String GetIPAddress() override { return fIPAddress; }
    void SetSID(std::int64_t AValue) override { fSessionID = AValue; }
    void SetApplicationType(const String& AValue) override { fApplicationType = AValue; }
    void SetBytesReceived(std::uint32_t AValue) override { fBytesReceived = AValue; }
    void SetBytesSent(std::uint32_t AValue) override { fBytesSent = AValue; }
    void SetComputer(const String& AValue) override { fComputer = AValue; }
    void SetLabel(const String& AValue) override { fLabel = AValue; }
    void SetID(const String& AValue) override { fID = AValue; }
    void SetLastLoginAt(TDateTime AValue) override { fLastLoginAt = AValue; }
    void SetLastRequestAt(TDateTime AValue) override { fLastRequestAt = AValue; }
    void SetUserName(const String& AValue) override { fUserName = AValue; }
    void SetIPAddress(const String& AValue) override { fIPAddress = AValue; }
    void Assign(const Ref<ILoggedUserStatistics>& ASource) override;

  private:
    std::int64_t fSessionID = 0;
    String fID;
    TDateTime fLastLoginAt = 0;
    String fLabel;
    String fComputer;
    String fIPAddress;
    String fUserName;
    std::uint32_t fBytesReceived = 0;
    std::uint32_t fBytesSent = 0;
    TDateTime fLastRequestAt = 0;
    String fApplicationType;
};

}  // namespace qz
