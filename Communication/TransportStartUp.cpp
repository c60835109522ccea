#include "Communication/TransportStartUp.h"

#include "Common/Foundation/Core/ErrorRegistry.h"
#include "Communication/RequestMapping.h"
#include "Communication/SocketRequestTable.h"
#include "Communication/TransferError.h"

namespace qz {

namespace {
bool started = false;  // start-up and shut-down run on the main thread only
}

void TransportStartUp() {
    if (started) return;
    started = true;
    // The registry may outlive a transport shut-down (it is emptied by the foundation's).
    bool registered = false;
    for (const String& name : RegisteredErrorClasses())
        if (name == ETransferError::kClassName) registered = true;
    if (!registered) RegisterException<ETransferError>();
    TRequestMapping::InitMappings(SocketRequestTable());
}

void TransportShutDown() {
    TRequestMapping::ClearMappings();
    started = false;
}

}  // namespace qz
