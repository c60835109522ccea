// The fixed list of request identifiers and the paths that name them on the wire. The
// transport's start-up hands it to TRequestMapping.
#pragma once

#include <vector>

#include "Communication/RequestMapping.h"

namespace qz {

// The 103 (identifier, path) pairs of the server protocol, in the protocol's order.
const std::vector<TRequestPair>& SocketRequestTable();

}  // namespace qz
