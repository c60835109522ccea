// The connection-info record that client and server exchange, unframed, right after a connection
// opens: who the client is, why it connects, and the server's answer (its identifiers, or a
// refusal).
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/TypeInfo.h"
#include "Common/Foundation/Serialization/QzPersistent.h"

namespace qz {

// Why the client opens a connection; travels by name ("crConnect", "crReconnect").
enum class TConnectionReason : std::uint8_t { crConnect, crReconnect };
QZ_DECLARE_ENUM_TYPE(TConnectionReason);

// Published in this order, the names being the JSON keys: "clientConnectionID",
// "serverConnectionID", "app", "MACAddress", "computer", "IPAddress", "os", "reason",
// "lastConnected", "refused", "refusedReason". The text form leaves out zero numbers, empty
// texts, false, crConnect and an unset date; reading resets every key the text leaves out.
class TConnectionInfo : public TQzPersistent {
    QZ_CLASSINFO(TConnectionInfo)
  public:
    TConnectionInfo() = default;
    static void Describe(ClassBuilder<TConnectionInfo>& b);

    // Copies all eleven fields from another connection info; other sources as the base does.
    void Assign(const TPersistent* source) override;

    // The base's forms with the caller's options stay callable beside the ones below.
    using TQzPersistent::FromString;
    using TQzPersistent::ToString;
    // Compact JSON, one line, pure ASCII.
    String ToString();
    // Reads a JSON object; raises when the text is not one.
    void FromString(const String& text);

    std::int64_t clientConnectionID = 0;
    std::int64_t serverConnectionID = 0;
    String app;
    String MACAddress;
    String computer;
    String IPAddress;
    String os;
    TConnectionReason reason = TConnectionReason::crConnect;
    TDateTime lastConnected = NullDate;
    bool refused = false;
    String refusedReason;
};

// The operating system's name, release and architecture, for the "os" key, for example
// "Linux (Version 6.1, Build 0, x86_64)".
String OperatingSystemText();

}  // namespace qz
