/*
 * Supplies the slower path of filling a variant with arena text, used when the inline path in the
 * header cannot place the record in the current block. Each record is a length followed by its
 * UTF-16 units, and the variant keeps the record's tagged address.
 */
#include "Common/Foundation/Core/TextArena.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace qz {

static_assert(alignof(TArenaText) >= 2,
              "the arena tag of a variant needs bit 0 of a record's address");

char* TTextArena::Allocate(std::size_t bytes) {
    bytes = RoundUp(bytes);
    // With no block yet both pointers are null, so the room is 0 and the first record opens a
    // block.
    if (static_cast<std::size_t>(end_ - next_) < bytes) {
        // With nextBlock_ at 64 KiB, a 40 KiB record gets its own block, while a 10 KiB one starts
        // a new shared block and abandons the old one's tail.
        if (bytes > nextBlock_ / 2) {
            // A large text gets a block of its own; the current block stays in use.
            blocks_.emplace_back(new char[bytes]);
            capacity_ += bytes;
            return blocks_.back().get();
        }
        blocks_.emplace_back(new char[nextBlock_]);
        capacity_ += nextBlock_;
        next_ = blocks_.back().get();
        end_ = next_ + nextBlock_;
        if (nextBlock_ < kMaxBlock) nextBlock_ *= 2;
    }
    char* record = next_;
    next_ += bytes;
    return record;
}

void TTextArena::AssignInNewBlock(Variant& value, TVarType code, const std::uint8_t* bytes,
                                  std::size_t units) {
    // Cleared first and given its type last, so an exception in between leaves the variant empty.
    value.Clear();
    if (units > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("text too long for the text arena");
    char* record = Allocate(sizeof(TArenaText) + units * 2);
    auto* text = new (record) TArenaText{static_cast<std::uint32_t>(units)};
    auto* data = record + sizeof(TArenaText);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (units > 0) std::memcpy(data, bytes, units * 2);
#else
    auto* out = reinterpret_cast<char16_t*>(data);
    for (std::size_t i = 0; i < units; ++i)
        out[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
#endif
    value.vt_ = code;
    value.u_.u64 = reinterpret_cast<std::uintptr_t>(text) | Variant::kArenaTag;
}

void TTextArena::Clear() noexcept {
    blocks_.clear();
    next_ = end_ = nullptr;
    nextBlock_ = kFirstBlock;
    capacity_ = 0;
}

}  // namespace qz
