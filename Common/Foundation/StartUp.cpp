#include "Common/Foundation/StartUp.h"

#include "Common/Foundation/Environment.h"
#include "Common/Foundation/ErrorRegistry.h"
#include "Common/Foundation/Log.h"

namespace qz {

void FoundationStartUp() {
    // Each facility registers itself here, in start-up order.
    RegisterErrorClasses();
    InitLog();  // creates the environment on the way: the settings sit beside the program
}

void FoundationShutDown() {
    // Reverse order of FoundationStartUp.
    LogShutDown();
    ClearErrorClasses();
    EnvironmentShutDown();
}

}  // namespace qz
