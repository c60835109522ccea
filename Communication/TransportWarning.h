// Warnings of the transport that must reach the user or the log without failing the operation
// (for example a TLS connection that fell back to plain TCP), and notices that are no warning
// but that the user must see once (a server's key remembered at the first TLS connection).
// Until the program installs its own hooks both go to standard error.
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

// The same for notices: a hook of their own (the default writes the message as one line on
// standard error, without the "Warning: " of a warning), so that a caller who collects warnings
// does not take a notice for one.
TTransportWarningHook SetTransportNoticeHook(TTransportWarningHook hook);
void TransportNotice(const String& message);

}  // namespace qz
