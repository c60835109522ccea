// A minimal debug trace for the foundation's own failures that must never raise (the environment
// and the log): the text goes to standard error, only when the variable QZ_TRACE is set to a
// non-empty value. The general `Trace` utility replaces it once it exists.
#pragma once

#include "Common/Foundation/Text.h"

namespace qz::internal {

// Writes 'text' (inner single quotes doubled) as one line to stderr when tracing is on.
void TraceText(StringView text) noexcept;

}  // namespace qz::internal
