/*
 * Lists the published members of one record lock for the text form and copies a lock from another
 * object through its interface.
 */
#include "Common/Model/RecordLockInfo.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TRecordLockInfo, TInterfacedObject);

void TRecordLockInfo::Describe(ClassBuilder<TRecordLockInfo>& b) {
    b.Prop("cls", &TRecordLockInfo::fCls);
    b.Prop("id", &TRecordLockInfo::fID);
    b.Prop("user", &TRecordLockInfo::fUser);
    b.Prop("comp", &TRecordLockInfo::fComp);
    b.Prop("ipAddress", &TRecordLockInfo::fIPAddress);
    // Names the date-time type explicitly instead of leaving it to the member's own C++ type.
    b.Prop("lockDate", &TRecordLockInfo::fLockDate).Type(TypeInfoDateTime());
    b.Prop("status", &TRecordLockInfo::fStatus);
}

// A null source resets every field to its empty value. The session number is copied here although
// Describe does not publish it, so it survives Assign but not a trip through text.
void TRecordLockInfo::Assign(const Ref<IRecordLockInfo>& ASource) {
    if (ASource.get() == static_cast<IRecordLockInfo*>(this)) return;
    if (!ASource) {
        fSessionID = 0;
        fUser.clear();
        fComp.clear();
        fIPAddress.clear();
        fCls.clear();
        fID.clear();
        fStatus.clear();
        fLockDate = 0;
        return;
    }
    fSessionID = ASource->GetSessionID();
    fUser = ASource->GetUser();
    fComp = ASource->GetComp();
    fIPAddress = ASource->GetIPAddress();
    fCls = ASource->GetCls();
    fID = ASource->GetID();
    fStatus = ASource->GetStatus();
    fLockDate = ASource->GetLockDate();
}

}  // namespace qz
