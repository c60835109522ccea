// One record lock as the server reports it.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Model/IRecordLockInfos.h"

namespace qz {

// Counted, so that an interface taken from the list stays valid after the list lets the entry
// go. The session number is not part of the text form.
class TRecordLockInfo : public TInterfacedObject, public IRecordLockInfo {
    QZ_CLASSINFO(TRecordLockInfo)
  public:
    // Published: cls, id, user, comp, ipAddress, lockDate, status; no declared defaults.
    static void Describe(ClassBuilder<TRecordLockInfo>& b);

    std::int64_t GetSessionID() override { return fSessionID; }
    String GetCls() override { return fCls; }
    String GetID() override { return fID; }
    String GetComp() override { return fComp; }
    String GetIPAddress() override { return fIPAddress; }
    TDateTime GetLockDate() override { return fLockDate; }
    String GetUser() override { return fUser; }
    String GetStatus() override { return fStatus; }
    void SetSessionID(std::int64_t AValue) override { fSessionID = AValue; }
    void SetCls(const String& AValue) override { fCls = AValue; }
    void SetID(const String& AValue) override { fID = AValue; }
    void SetComp(const String& AValue) override { fComp = AValue; }
    void SetIPAddress(const String& AValue) override { fIPAddress = AValue; }
    void SetLockDate(TDateTime AValue) override { fLockDate = AValue; }
    void SetUser(const String& AValue) override { fUser = AValue; }
    void SetStatus(const String& AValue) override { fStatus = AValue; }
    void Assign(const Ref<IRecordLockInfo>& ASource) override;

    const String& ID() const { return fID; }

  private:
    std::int64_t fSessionID = 0;
    String fUser;
    String fCls;
    String fID;
    String fStatus;
    TDateTime fLockDate = 0;
    String fComp;
    String fIPAddress;
};

}  // namespace qz
