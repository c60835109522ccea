// The cache roots of the client sessions that are logged in. Every login sets the process-wide
// cache root (Environment), so the root follows the last login of any session; what a session
// cached under its own login lies below the root it set, which stays valid while the session
// is logged in.
#pragma once

#include <vector>

#include "Common/Foundation/Core/Text.h"

namespace qz {

// The cache roots (each ending with "/") that the logins of the sessions still logged in set,
// in login order; a root two sessions share appears once. Any thread.
std::vector<String> LiveSessionCacheRoots();

}  // namespace qz
