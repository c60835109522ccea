// One exchange of a socket-session operation: a request frame and its response frame made for
// the session's connection, the parameters added in order, the post under the request lock, and
// the reading of named results and result sets. Both frames are freed with the object, on every
// path.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/Variant.h"
#include "Common/Foundation/Interfaces/SharedTypesFwd.h"
#include "Communication/SocketRequest.h"
#include "Communication/SocketResponse.h"

namespace qz {

class TSocketClientConnection;

// Used on one thread. The connection must outlive the object.
class TSessionRequest {
  public:
    // The transaction identifier is the transaction's ID, or 0 when none is given.
    TSessionRequest(TSocketClientConnection& connection, std::int32_t requestId,
                    const Ref<ITransaction>& transaction = nullptr);
    TSessionRequest(TSocketClientConnection& connection, std::int32_t requestId,
                    std::int64_t transactionId);

    TSessionRequest(const TSessionRequest&) = delete;
    TSessionRequest& operator=(const TSessionRequest&) = delete;

    // Adds the parameter, or overwrites the value of the one already of that name (names
    // compare without regard to case). Returns this object so that parameters chain.
    TSessionRequest& Param(const String& name, const Variant& value);
    // The same, taking the value over (a value made for the call is not copied).
    TSessionRequest& Param(const String& name, Variant&& value);

    // Posts with the request lock. True once the server has answered with success; a failure
    // has become an exception.
    bool Post();

    // A result that must be present: its absence raises "Mandatory parameter %s is missing".
    Variant Result(const String& name) const;
    Variant Result(const String& name, const Variant& defaultValue) const;
    bool HasResult(const String& name) const;

    // Attachment `index` read as a result set from its first byte, whatever its size: an empty
    // or missing attachment makes the result-set reader raise.
    Ref<IData> ResultSet(std::int32_t index);
    // The same, but an attachment of 0 bytes (or one the response does not carry) gives a new
    // empty result set.
    Ref<IData> ResultSetOrEmpty(std::int32_t index);
    // The same, but an attachment of 0 bytes (or one the response does not carry) gives none:
    // the answer of a statement that returns no rows.
    Ref<IData> ResultSetIfAny(std::int32_t index);
    // One result set per attachment, in order, an empty one for each attachment of 0 bytes.
    TDataArray ResultSets();

    TSocketRequest& Request() { return fRequest; }
    TSocketResponse& Response() { return fResponse; }

  private:
    TSocketClientConnection& fConnection;
    TSocketRequest fRequest;
    TSocketResponse fResponse;
};

// The names of the storages in array order, as a variant array of OLE strings with bounds
// 0 .. n - 1 (an empty input gives an empty array, high bound -1): the value of a storage list
// parameter.
Variant GetStorageNames(const TStorageArray& storages);

}  // namespace qz
