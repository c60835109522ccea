// Hands every session the pieces of all the layers above it, the script library's included: the
// records layer's notifier, the applications layer's UI manager (InstallClientLayers), and the
// script host's export table and script timers. The program calls it once at start-up, before
// it makes its first client facade; it lives in the highest library, which sees every layer.
#pragma once

#include <cstdint>

namespace qz {

// Installs the makers of every upper layer (SessionLayers.h), replacing earlier ones. Main
// thread, before any session exists.
void InstallScriptingLayers();

// The position of "SYS$APP" in the logged-in user's data-class list at the last context
// creation (the application list class of scripts takes its data class by it); -1 before.
std::int32_t ApplicationClassIndex();

}  // namespace qz
