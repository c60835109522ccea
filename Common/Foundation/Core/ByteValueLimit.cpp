/*
 * Keeps one process-wide limit in an atomic and throws when a size passes it. Relaxed order is
 * enough because the number guards no other data.
 */
#include "Common/Foundation/Core/ByteValueLimit.h"

#include <atomic>

#include "Common/Foundation/Core/Format.h"

namespace qz {

namespace {

std::atomic<std::int64_t> gLimit{kMaxByteValueSize};

}  // namespace

std::int64_t ByteValueLimit() noexcept {
    return gLimit.load(std::memory_order_relaxed);
}

void SetByteValueLimit(std::int64_t bytes) noexcept {
    gLimit.store(bytes < 0 || bytes > kMaxByteValueSize ? kMaxByteValueSize : bytes,
                 std::memory_order_relaxed);
}

void CheckByteValueSize(std::int64_t size, bool atLeast) {
    // Read once, so the test and the message use the same limit even if another thread changes it
    // meanwhile. A size equal to the limit passes.
    const std::int64_t limit = ByteValueLimit();
    if (size <= limit) return;
    throw EByteValueTooLarge(Format(atLeast ? u"A byte value of at least %d bytes exceeds the "
                                              u"limit of %d bytes"
                                            : u"A byte value of %d bytes exceeds the limit of %d "
                                              u"bytes",
                                    {static_cast<long long>(size), static_cast<long long>(limit)}));
}

}  // namespace qz
