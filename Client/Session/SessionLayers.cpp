/*
 * Holds one process-wide set of makers, created empty on first use; installing replaces the whole
 * set.
 */
#include "Client/Session/SessionLayers.h"

namespace qz {

namespace {
TSessionLayers& Installed() {
    static TSessionLayers layers;
    return layers;
}
}  // namespace

void InstallSessionLayers(TSessionLayers ALayers) {
    Installed() = std::move(ALayers);
}

const TSessionLayers& SessionLayers() {
    return Installed();
}

}  // namespace qz
