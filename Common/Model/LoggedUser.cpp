/*
 * Holds the data of one user session. Describe registers the eleven fields as named properties,
 * and Assign fills the same fields from another entry through its interface getters, so a field
 * added here needs a line in Describe and in both branches of Assign.
 */
#include "Common/Model/LoggedUser.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TLoggedUser, TInterfacedObject);

void TLoggedUser::Describe(ClassBuilder<TLoggedUser>& b) {
    b.Prop("sid", &TLoggedUser::fSessionID);
    b.Prop("id", &TLoggedUser::fID);
    b.Prop("userName", &TLoggedUser::fUserName);
    b.Prop("label", &TLoggedUser::fLabel);
    b.Prop("computer", &TLoggedUser::fComputer);
    b.Prop("ipAddress", &TLoggedUser::fIPAddress);
    // Both date fields name their type information explicitly; the other nine leave it to Prop.
    b.Prop("lastLoginAt", &TLoggedUser::fLastLoginAt).Type(TypeInfoDateTime());
    b.Prop("lastRequestAt", &TLoggedUser::fLastRequestAt).Type(TypeInfoDateTime());
    b.Prop("bytesSent", &TLoggedUser::fBytesSent);
    b.Prop("bytesReceived", &TLoggedUser::fBytesReceived);
    b.Prop("applicationType", &TLoggedUser::fApplicationType);
}

void TLoggedUser::Assign(const Ref<ILoggedUserStatistics>& ASource) {
    // Assigning an entry to itself changes nothing. The cast compares interface pointer with
    // interface pointer; a null source never matches and goes on to the reset.
    if (ASource.get() == static_cast<ILoggedUserStatistics*>(this)) return;
    if (!ASource) {
        fSessionID = 0;
        fID.clear();
        fLastLoginAt = 0;
        fLabel.clear();
        fComputer.clear();
        fIPAddress.clear();
        fUserName.clear();
        fBytesReceived = 0;
        fBytesSent = 0;
        fLastRequestAt = 0;
        fApplicationType.clear();
        return;
    }
    // Reached only with a source, since the reset above returns before these dereferences.
    fSessionID = ASource->GetSID();
    fID = ASource->GetID();
    fLastLoginAt = ASource->GetLastLoginAt();
    fLabel = ASource->GetLabel();
    fComputer = ASource->GetComputer();
    fIPAddress = ASource->GetIPAddress();
    fUserName = ASource->GetUserName();
    fBytesReceived = ASource->GetBytesReceived();
    fBytesSent = ASource->GetBytesSent();
    fLastRequestAt = ASource->GetLastRequestAt();
    fApplicationType = ASource->GetApplicationType();
}

}  // namespace qz
