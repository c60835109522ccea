// Frame bytes written by hand, independent of the code under test: a block as the wire carries
// it, its length in four big-endian bytes and then its bytes.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/Text.h"

namespace qz::test {

inline Bytes Be32(std::uint32_t n) {
    return Bytes{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                 static_cast<char>(n)};
}

inline Bytes Block(const Bytes& bytes) {
    return Be32(static_cast<std::uint32_t>(bytes.size())) + bytes;
}

}  // namespace qz::test
