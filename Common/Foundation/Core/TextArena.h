// TTextArena: the texts of many variants kept in a few large blocks, for a result set read
// from a stream. A table of a hundred thousand records holds hundreds of thousands of texts;
// keeping each in its own String costs two allocations and two frees per text, more than the
// rest of reading the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Common/Foundation/Core/Variant.h"

namespace qz {

// Owns the texts; the variants it fills point at them. Used by one thread at a time.
class TTextArena {
  public:
    TTextArena() = default;
    TTextArena(const TTextArena&) = delete;
    TTextArena& operator=(const TTextArena&) = delete;

    // Makes value a text of the given code (8 or 258, no flags) holding `units` UTF-16 code
    // units, read as little-endian byte pairs from `bytes`. The variant refers to this arena's
    // copy: it must be cleared, overwritten or destroyed before the arena is cleared or
    // destroyed, and it must not be moved to where it could outlive the arena. Copies of it
    // own their text. Raises std::bad_alloc when out of memory (value is then empty).
    void Assign(Variant& value, TVarType code, const std::uint8_t* bytes, std::size_t units) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Inline for the common case (one call per text cell): a text that fits in the current
        // block is its length and a copy of the bytes, already little-endian in memory.
        const std::size_t record = RoundUp(sizeof(TArenaText) + units * 2);
        if (units <= kMaxBlock && static_cast<std::size_t>(end_ - next_) >= record) {
            value.Clear();
            auto* text = new (next_) TArenaText{static_cast<std::uint32_t>(units)};
            if (units > 0) std::memcpy(next_ + sizeof(TArenaText), bytes, units * 2);
            next_ += record;
            value.vt_ = code;
            value.u_.u64 = reinterpret_cast<std::uintptr_t>(text) | Variant::kArenaTag;
            return;
        }
#endif
        AssignInNewBlock(value, code, bytes, units);
    }

    // Forgets every text. No variant may still refer to one.
    void Clear() noexcept;

    // Bytes held in blocks, for tests and diagnostics.
    std::size_t Capacity() const noexcept { return capacity_; }

  private:
    static constexpr std::size_t kAlign = alignof(TArenaText);
    static constexpr std::size_t RoundUp(std::size_t n) {
        return (n + kAlign - 1) & ~(kAlign - 1);
    }
    // Assign for any text, through Allocate.
    void AssignInNewBlock(Variant& value, TVarType code, const std::uint8_t* bytes,
                          std::size_t units);
    // Room for one record of `bytes` bytes, 4-byte aligned.
    char* Allocate(std::size_t bytes);

    // Blocks start at 64 KiB and double up to 1 MiB; a larger text gets a block of its own.
    static constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
    static constexpr std::size_t kMaxBlock = std::size_t{1} << 20;

    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::size_t nextBlock_ = kFirstBlock;
    std::size_t capacity_ = 0;
};

}  // namespace qz
