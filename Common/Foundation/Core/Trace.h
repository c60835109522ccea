// Debug trace: notes for a developer watching the program, never for the user. Nothing is
// written unless tracing is on: it starts on when the variable QZ_TRACE is set to a non-empty
// value and can be switched at run time. Each text goes as one line, enclosed in single quotes
// with inner single quotes doubled, to the sink (standard error unless a sink is set).
// May be called from any thread; never raises, so failure paths may trace freely.
#pragma once

#include <functional>

#include "Common/Foundation/Core/Text.h"

namespace qz {

using TTraceSink = std::function<void(StringView line)>;

void Trace(StringView text) noexcept;

void SetTraceEnabled(bool enabled);
bool TraceEnabled();

// Replaces where trace lines go and answers the previous sink; an empty sink means standard
// error. The sink is called under a lock, one line at a time, and must not trace itself.
TTraceSink SetTraceSink(TTraceSink sink);

}  // namespace qz
