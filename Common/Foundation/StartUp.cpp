#include "Common/Foundation/StartUp.h"

#include "Common/Foundation/Cache.h"
#include "Common/Foundation/TaskPool.h"

namespace qz {

void FoundationStartUp() {
    // Each facility registers itself here, in start-up order.
}

void FoundationShutDown() {
    // Reverse order of FoundationStartUp.
    FreeCache();
    FreeTaskPool();
}

}  // namespace qz
