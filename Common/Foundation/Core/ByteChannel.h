// The two ends through which the streaming routines (cipher, digest, compression) move bytes,
// so that they work on any stream, file or buffer without knowing its type.
#pragma once

#include <cstddef>
#include <functional>

namespace qz {

// Fills up to `size` bytes of `buffer` from the source's current position and returns how
// many it gave; 0 means the source is exhausted. May raise the source's own error.
using TByteReader = std::function<std::size_t(char* buffer, std::size_t size)>;

// Takes all `size` bytes at the target's current position. May raise the target's own error.
using TByteWriter = std::function<void(const char* data, std::size_t size)>;

}  // namespace qz
