// Debug trace: notes for a developer watching the program, never for the user. Nothing is
// written unless tracing has been switched on; then each text goes, enclosed in single quotes
// with inner single quotes doubled, to the sink (standard error unless a sink is set).
// May be called from any thread.
#pragma once

#include <functional>

#include "Common/Foundation/Text.h"

namespace qz {

using TTraceSink = std::function<void(StringView line)>;

void Trace(StringView text);

void SetTraceEnabled(bool enabled);
bool TraceEnabled();

// Replaces where trace lines go and answers the previous sink; an empty sink means standard
// error.
TTraceSink SetTraceSink(TTraceSink sink);

}  // namespace qz
