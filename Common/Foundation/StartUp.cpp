#include "Common/Foundation/StartUp.h"

#include "Common/Foundation/ErrorRegistry.h"

namespace qz {

void FoundationStartUp() {
    // Each facility registers itself here, in start-up order.
    RegisterErrorClasses();
}

void FoundationShutDown() {
    // Reverse order of FoundationStartUp.
    ClearErrorClasses();
}

}  // namespace qz
