// Translation between the numeric request identifiers used inside the client and the path texts
// that name requests on the wire ("/record/read"). Built once during start-up from the request
// table, read-only afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Common/Foundation/Core/Text.h"

namespace qz {

// One request of the protocol: its identifier and its path.
struct TRequestPair {
    std::int32_t Request;
    String Path;
};

// The message of the error raised for an identifier without a path. The misspelling is the
// protocol's own and callers may match on it.
inline constexpr StringView kUnrecognizedRequestMessage = u"Unrecoginzed TSocketRequest.Request";

// Class-level lookups only; no instances. The maps are written only by InitMappings and
// ClearMappings, which run during start-up and shut-down while no other thread uses them, so
// the lookups take no lock.
class TRequestMapping {
  public:
    TRequestMapping() = delete;

    // Replaces the maps with the given pairs, added in order. Paths compare exactly (case
    // matters). A duplicate identifier or path, or the identifier 0 or -1 (which mean "not set"
    // and "unknown path"), is a programming error: raises EAssertionFailed and leaves the maps
    // empty.
    static void InitMappings(std::vector<TRequestPair> map);
    // Empties the maps; every identifier is then unknown.
    static void ClearMappings();

    // The pairs as handed to InitMappings (empty after ClearMappings).
    static const std::vector<TRequestPair>& Map();

    // The path of an identifier. An identifier without a path (among them 0, never set, and
    // -1) raises a plain Exception (not of the EBaseError family) with the message
    // kUnrecognizedRequestMessage.
    static const String& RequestToPath(std::int32_t request);
    // The same without raising: empty when the identifier has no path.
    static std::optional<String> TryRequestToPath(std::int32_t request);

    // The identifier of a path, or -1 when the path is not in the table.
    static std::int32_t PathToRequest(StringView path);
};

}  // namespace qz
