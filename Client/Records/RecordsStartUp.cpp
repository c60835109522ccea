#include "Client/Records/RecordsStartUp.h"

#include "Client/Records/AccessDenied.h"
#include "Common/Foundation/Core/ErrorRegistry.h"

namespace qz {

namespace {
bool started = false;  // start-up and shut-down run on the main thread only
}

void RecordsStartUp() {
    if (started) return;
    started = true;
    for (const String& name : RegisteredErrorClasses())
        if (name == EAccessDenied::kClassName) return;
    RegisterException<EAccessDenied>();
}

void RecordsShutDown() {
    started = false;
}

}  // namespace qz
