// Warnings of the transport that must reach the user or the log without failing the operation
// (for example a TLS connection that fell back to plain TCP). Until the program installs its
// own hook they go to standard error.
#pragma once

#include <functional>

#include "Common/Foundation/Core/Text.h"

namespace qz {

using TTransportWarningHook = std::function<void(const String& message)>;

// Installs `hook` for every later warning and returns the one it replaces. An empty function
// restores the default (one line on standard error). Safe to call from any thread; the hook
// may be called from any thread that uses a socket.
TTransportWarningHook SetTransportWarningHook(TTransportWarningHook hook);

// Hands `message` to the installed hook. Never raises: a failing hook is ignored.
void TransportWarning(const String& message);

}  // namespace qz
