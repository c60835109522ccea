#include "Common/Foundation/StartUp.h"

#include "Common/Foundation/Environment.h"
#include "Common/Foundation/Log.h"

namespace qz {

void FoundationStartUp() {
    // Each facility registers itself here, in start-up order.
    InitLog();  // creates the environment on the way: the settings sit beside the program
}

void FoundationShutDown() {
    // Reverse order of FoundationStartUp.
    LogShutDown();
    EnvironmentShutDown();
}

}  // namespace qz
