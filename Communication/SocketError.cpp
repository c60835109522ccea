/*
 * Builds the base part shared by the transport errors.
 */
#include "Communication/SocketError.h"

namespace qz {

// The subclass picks `kind`: EFrameError passes Disconnected, so callers may reconnect.
ESocketError::ESocketError(TSocketErrorKind kind, String message)
    : Exception(std::move(message)), kind_(kind) {}

}  // namespace qz
