#include "Client/Records/RecordSecurity.h"

#include "Client/Records/Record.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

TRecordSecurity::TRecordSecurity(const TSessionHandle& ASession, IDataClass* ADataClass,
                                 TSecurity* AParent, TRightInfos* AAvailableRights,
                                 std::int32_t AIdxID, TRecord* ARecord,
                                 const Ref<IGrantee>& AGrantee)
    : TSecurity(AParent, AAvailableRights, AGrantee.get()),
      fSession(ASession),
      fObject(ARecord),
      fIdx_ID(AIdxID),
      fDataClass(ADataClass),
      fGranteeRef(AGrantee) {}

std::string TRecordSecurity::Acl() {
    return fObject ? fObject->Acl() : std::string();
}

bool TRecordSecurity::IsMemberOf(IGrantee* AGrantee, const std::string& AGroupName) {
    return AGrantee && !AGroupName.empty() && AGrantee->IsMemberOf(AnsiToString(AGroupName));
}

TRights TRecordSecurity::EffectiveRights(IGrantee* AGrantee) {
    if (fObject && (fObject->IsNew() || fObject->IsNewDeleted())) return MaximumRights();
    return TSecurity::EffectiveRights(AGrantee);
}

}  // namespace qz
