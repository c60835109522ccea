// The one bound on a byte value: a variant byte array, and every road that makes or takes one
// (file reads and writes of scripts, inflate and deflate, the script engine's conversions of
// Uint8Array and ArrayBuffer both ways). Each road checks the size before it allocates or
// changes a file, so a value too large is refused with this error, never cut short or overrun.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/Exception.h"

namespace qz {

// A variant array counts its elements in a signed 32-bit number (bounds 0 .. count - 1), so a
// byte value holds at most 2^31 - 1 = 2,147,483,647 bytes.
constexpr std::int64_t kMaxByteValueSize = (std::int64_t{1} << 31) - 1;

// A byte value larger than the limit: "A byte value of %d bytes exceeds the limit of %d bytes",
// or "A byte value of at least %d bytes exceeds the limit of %d bytes" where the whole size is
// not known (inflation stops as soon as its output would pass the limit).
class EByteValueTooLarge : public Exception {
  public:
    using Exception::Exception;
    String ClassName() const override { return u"EByteValueTooLarge"; }
};

// The limit in force: kMaxByteValueSize, unless lowered by SetByteValueLimit. Any thread.
std::int64_t ByteValueLimit() noexcept;
// Lowers the limit for the whole process (tests reach the refusal with small values this way);
// a value outside 0 .. kMaxByteValueSize sets kMaxByteValueSize back.
void SetByteValueLimit(std::int64_t bytes) noexcept;

// Raises EByteValueTooLarge when `size` bytes exceed ByteValueLimit(); with `atLeast` the
// message says the value has at least that many bytes.
void CheckByteValueSize(std::int64_t size, bool atLeast = false);

}  // namespace qz
