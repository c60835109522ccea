// The run of plain characters inside a JSON string: printable ASCII other than '"' and '\'.
// Such a run needs neither decoding nor unescaping, so the reader takes it in blocks instead of
// character by character; a response of a few kilobytes of text is mostly one run.
#pragma once

#include <cstddef>

#include "Common/Foundation/Core/Text.h"

namespace qz {

// Length of the plain run at the start of [p, end).
std::size_t JSONPlainRunLength(const char* p, const char* end);

}  // namespace qz
