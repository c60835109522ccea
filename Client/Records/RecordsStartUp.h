// Start-up and shut-down of the record layer, called by the program's main and the test main
// after the foundation, model and transport start-ups, never from static constructors.
#pragma once

namespace qz {

struct TSessionLayers;

// Registers EAccessDenied with the error-class registry, so that a server text naming it is
// raised again as that class. Runs once however often it is called until RecordsShutDown.
void RecordsStartUp();
// Lets a later RecordsStartUp register again (the foundation's shut-down empties the registry),
// and frees the shared fields of class storages (no storage list may be left).
void RecordsShutDown();

// Puts the record layer's makers into the session layers: the logged-in user of every session
// is a TUser (Grantee.h) over the bootstrap grantee class; the storage and class-storage
// catalogues are storage lists (DataClassStorage.h).
void InstallRecordLayers(TSessionLayers& ALayers);

}  // namespace qz
