// Start-up and shut-down of the foundation, called explicitly by the program's main and the
// test main (never from static constructors) so that the order of start-up stays fixed:
// error classes, log settings, cryptography, conversion hooks, serializer tables.
#pragma once

namespace qz {

void FoundationStartUp();
void FoundationShutDown();

}  // namespace qz
