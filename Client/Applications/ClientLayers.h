// Hands the session the pieces of the layers above it. The session library links none of them;
// a host program calls InstallClientLayers once at start-up, before it makes its first client
// facade, so that every session gets the records layer's client notifier and the applications
// layer's UI manager. Lives in the highest library, which sees every layer it installs.
#pragma once

namespace qz {

// Installs the makers of the upper layers' pieces (SessionLayers.h), replacing earlier ones, and
// the reader of data classes' attribute layouts (DataClass.h). Main thread, before any session
// exists.
void InstallClientLayers();

}  // namespace qz
