// Start-up and shut-down of the transport, called explicitly by the program's main and the test
// main after FoundationStartUp (and before FoundationShutDown), never from static constructors.
#pragma once

namespace qz {

// Registers ETransferError with the error-class registry, then builds the request table. Runs
// once however often it is called until TransportShutDown.
void TransportStartUp();
// Empties the request table; a later TransportStartUp starts afresh. Call it before
// FoundationShutDown (which empties the error-class registry).
void TransportShutDown();

}  // namespace qz
