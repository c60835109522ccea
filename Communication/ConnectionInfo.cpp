/*
 * Holds the details that identify a connection, such as its IDs, computer and reason, and turns
 * them into text and back. The property list in Describe drives that conversion, while Assign
 * copies field by field, so a new field has to be added to both. A separate function words the
 * operating system's name and version.
 */
#include "Communication/ConnectionInfo.h"

#include <sys/utsname.h>

#include <cstdio>

#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Serialization/ObjectText.h"

namespace qz {

QZ_DEFINE_ENUM_TYPE(TConnectionReason, "crConnect", "crReconnect")

QZ_DEFINE_CLASSINFO(TConnectionInfo, TQzPersistent);

void TConnectionInfo::Describe(ClassBuilder<TConnectionInfo>& b) {
    b.Prop("clientConnectionID", &TConnectionInfo::clientConnectionID);
    b.Prop("serverConnectionID", &TConnectionInfo::serverConnectionID);
    b.Prop("app", &TConnectionInfo::app);
    b.Prop("MACAddress", &TConnectionInfo::MACAddress);
    b.Prop("computer", &TConnectionInfo::computer);
    b.Prop("IPAddress", &TConnectionInfo::IPAddress);
    b.Prop("os", &TConnectionInfo::os);
    b.Prop("reason", &TConnectionInfo::reason).Default(0);
    b.Prop("lastConnected", &TConnectionInfo::lastConnected).Type(TypeInfoDateTime());
    b.Prop("refused", &TConnectionInfo::refused);
    b.Prop("refusedReason", &TConnectionInfo::refusedReason);
}

void TConnectionInfo::Assign(const TPersistent* source) {
    // A null source or one of another class fails the cast and is left to the base class.
    const auto* other = dynamic_cast<const TConnectionInfo*>(source);
    if (!other) {
        TQzPersistent::Assign(source);
        return;
    }
    clientConnectionID = other->clientConnectionID;
    serverConnectionID = other->serverConnectionID;
    app = other->app;
    MACAddress = other->MACAddress;
    computer = other->computer;
    IPAddress = other->IPAddress;
    os = other->os;
    reason = other->reason;
    lastConnected = other->lastConnected;
    refused = other->refused;
    refusedReason = other->refusedReason;
}

String TConnectionInfo::ToString() {
    return ObjectToString(this, soWriteText);
}

void TConnectionInfo::FromString(const String& text) {
    StringToObject(text, this, soReadText);
}

String OperatingSystemText() {
    utsname u{};
    if (::uname(&u) != 0) return u"Linux";
    // The zeros remain for parts that sscanf cannot read. A release "5.15.0-91-generic" gives 5,
    // 15 and 0, and "6.1" leaves the build at 0.
    int major = 0, minor = 0, build = 0;
    std::sscanf(u.release, "%d.%d.%d", &major, &minor, &build);
    return Format("%s (Version %d.%d, Build %d, %s)",
                  {Utf8ToString(u.sysname), major, minor, build, Utf8ToString(u.machine)});
}

}  // namespace qz
