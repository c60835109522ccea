/*
 * Writes named variants, blocks and list elements as tagged binary items, straight to a stream or,
 * when it is a plain memory stream, through a local buffer and single appends. The primitives
 * build every counted string and header and end in WriteRaw. WriteVariant tries
 * WriteVariantInPlace first and otherwise checks the value and writes it piece by piece.
 * WriteListElementVariants gathers a whole record in buffer_ through PutVariants and hands a value
 * that does not fit the fast path to WriteVariant. The fast and general paths must give the same
 * layout, so a change to one payload belongs in both.
 */
#include "Common/Foundation/Serialization/BinaryFormWriter.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Serialization/SerializationContext.h"

namespace qz {

namespace {

// Raised for a variant the form has no layout for (interfaces inside arrays, decimals,
// objects, the script binding's custom codes, nested arrays).
[[noreturn]] void UnsupportedVariant() {
    throw Exception("Serialization: Unsupported variant type");
}

// The codes whose arrays go out as one block of element memory in WriteArray. Texts and varVariant
// are absent because their elements need an item each.
bool IsRawArrayCode(TVarType code) {
    switch (code) {
        case varSmallint:
        case varInteger:
        case varSingle:
        case varDouble:
        case varCurrency:
        case varDate:
        case varError:
        case varBoolean:
        case varShortInt:
        case varByte:
        case varWord:
        case varLongWord:
        case varInt64:
        case varUInt64:
            return true;
        default:
            return false;
    }
}

// The codes a single value may have. varError passes only as an array element type, so it is taken
// out of the shared list here, and WriteVariant has no payload for it.
bool IsScalarCode(TVarType code) {
    switch (code) {
        case varEmpty:
        case varNull:
        case varOleStr:
        case varUnknown:
        case varString:
        case varUString:
            return true;
        default:
            return IsRawArrayCode(code) && code != varError;
    }
}

bool IsTextArrayCode(TVarType code) {
    return code == varOleStr || code == varString || code == varUString;
}

// Counts travel as int32, so a size above 2147483647 raises here instead of wrapping to a negative
// count. Callers run it before writing the bytes it counts.
std::int32_t CheckedCount(std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw Exception("Serialization: value too large for the binary form");
    return static_cast<std::int32_t>(size);
}

}  // namespace

// Names one array item after its array: every trailing lower-case 's' is dropped and the index
// appended. "Items" with 0 gives "Item0", "Class" with 2 gives "Cla2", and a name made only of 's'
// leaves just the number.
std::string BinaryItemName(std::string_view name, std::int32_t index) {
    std::size_t end = name.size();
    while (end > 0 && name[end - 1] == 's') --end;
    return std::string(name.substr(0, end)) + std::to_string(index);
}

// memory_ is null for any stream that is not a plain memory stream, and that null is what turns
// the fast paths off.
TBinaryFormWriter::TBinaryFormWriter(TStream& stream)
    : stream_(stream), memory_(PlainMemoryStream(stream)) {}

// The single exit for the primitives; the buffered paths bypass it and call memory_->Put
// themselves, which is why they need memory_ to be set.
void TBinaryFormWriter::WriteRaw(const void* data, std::size_t size) {
    if (memory_)
        memory_->Put(data, size);
    else
        stream_.WriteBuffer(data, static_cast<std::int64_t>(size));
}

void TBinaryFormWriter::WriteType(TBinaryElementType type) {
    WriteUInt8(static_cast<std::uint8_t>(type));
}

void TBinaryFormWriter::WriteUInt8(std::uint8_t value) {
    WriteRaw(&value, 1);
}

void TBinaryFormWriter::WriteUInt16(std::uint16_t value) {
    // Low byte first whatever the machine's own order: 0x0102 goes out as 02 01.
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(value),
                               static_cast<std::uint8_t>(value >> 8)};
    WriteRaw(b, 2);
}

void TBinaryFormWriter::WriteUInt32(std::uint32_t value) {
    std::uint8_t b[4];
    // Shifting picks bytes by value, not by memory position, so 0x01020304 gives 04 03 02 01 on
    // any machine.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
    WriteRaw(b, 4);
}

void TBinaryFormWriter::WriteInt32(std::int32_t value) {
    // The cast keeps the two's complement bits, so -1 goes out as FF FF FF FF.
    WriteUInt32(static_cast<std::uint32_t>(value));
}

void TBinaryFormWriter::WriteUInt64(std::uint64_t value) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
    WriteRaw(b, 8);
}

void TBinaryFormWriter::WriteInt64(std::int64_t value) {
    WriteUInt64(static_cast<std::uint64_t>(value));
}

void TBinaryFormWriter::WriteDouble(double value) {
    std::uint64_t bits;
    // Copying the bits is the defined way to see a double as an integer; reading it through a cast
    // pointer would break the aliasing rules.
    std::memcpy(&bits, &value, sizeof bits);
    WriteUInt64(bits);
}

void TBinaryFormWriter::WriteByteString(std::string_view bytes) {
    WriteInt32(CheckedCount(bytes.size()));
    WriteRaw(bytes.data(), bytes.size());
}

void TBinaryFormWriter::WriteUtf16String(StringView text) {
    // The count is in UTF-16 code units, not bytes: "abc" writes 3 and then six bytes. A character
    // outside the basic plane counts as two.
    WriteInt32(CheckedCount(text.size()));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The code units are already little-endian in memory.
    WriteRaw(text.data(), text.size() * 2);
#else
    std::string bytes(text.size() * 2, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    WriteRaw(bytes.data(), bytes.size());
#endif
}

void TBinaryFormWriter::WriteByteBuffer(const void* data, std::int32_t size) {
    // Checked before the count goes out, so a bad size leaves the stream untouched. With size 0
    // the data pointer is not used.
    if (size < 0) throw EArgumentOutOfRange("Serialization: negative buffer size");
    WriteInt32(size);
    if (size > 0) WriteRaw(data, static_cast<std::size_t>(size));
}

void TBinaryFormWriter::WriteSignature(std::string_view version, std::string_view className) {
    // No type byte precedes these two strings, so a reader has to expect them by position.
    WriteByteString(version);
    WriteByteString(className);
}

void TBinaryFormWriter::WriteBlockStart(std::string_view name, std::int32_t count) {
    // The count is written as given and is not compared with the items that follow; the caller
    // must know it beforehand and close the block with WriteBlockEnd.
    WriteType(TBinaryElementType::etBlockStart);
    WriteByteString(name);
    WriteInt32(count);
}

void TBinaryFormWriter::WriteListElementStart(std::string_view name, std::int32_t index) {
    // Opens with the same type byte as a block, but no count follows the name.
    // WriteListElementVariants builds these same bytes by hand, so the two must stay alike.
    WriteType(TBinaryElementType::etBlockStart);
    WriteByteString(std::string(name) + std::to_string(index));
}

void TBinaryFormWriter::WriteBlockEnd() {
    // The marker carries no name, so it closes whichever block or list element was opened last;
    // starts and ends must nest.
    WriteType(TBinaryElementType::etBlockEnd);
}

void TBinaryFormWriter::WriteElementHeader(std::string_view name) {
    // Only the head: the caller must write the payload straight after it.
    WriteType(TBinaryElementType::etElement);
    WriteByteString(name);
}

// Everything is checked before the first byte goes out, so an unsupported value leaves no
// half-written element behind.
void TBinaryFormWriter::CheckWritable(const Variant& value) const {
    const TVarType code = value.BaseType();
    if (value.IsArray()) {
        if (!IsTextArrayCode(code) && code != varVariant && !IsRawArrayCode(code))
            UnsupportedVariant();
        // A variant array can hold a different kind in each slot, so each element is checked by
        // recursion. Both bounds are inclusive, and an empty array, whose high bound lies below
        // its low one, runs no check.
        if (code == varVariant)
            for (std::int32_t i = value.ArrayLowBound(); i <= value.ArrayHighBound(); ++i)
                CheckWritable(value.GetElement(i));
        return;
    }
    if (!IsScalarCode(code)) UnsupportedVariant();
}

namespace {

// With these two limits the stack buffer of WriteVariantInPlace has 1 + 4 + 64 + 2 + 8 + 176 = 255
// bytes.
constexpr std::size_t kInPlaceNameBytes = 64;
// Room for 88 UTF-16 code units; a longer text goes out in a second append.
constexpr std::size_t kInPlaceTextBytes = 176;

// Little-endian stores; on a little-endian machine one move each (the byte loop is not always
// merged into one, and these run several times per cell of a result set).
inline std::uint8_t* StoreUInt32(std::uint8_t* p, std::uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, &v, 4);
#else
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
#endif
    return p + 4;
}

inline std::uint8_t* StoreUInt64(std::uint8_t* p, std::uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, &v, 8);
#else
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
#endif
    return p + 8;
}

// A copy of a few bytes (a value's name, "V0") without a library call: two overlapping moves
// of fixed size cover every length up to 16.
inline std::uint8_t* CopyShort(std::uint8_t* p, const char* from, std::size_t n) {
    // The most frequent length gets its own branch, since a fixed-size copy of two bytes needs no
    // loop or call.
    if (n == 2) {
        // The names of the values of a record up to ten fields ("V0" .. "V9").
        std::memcpy(p, from, 2);
    } else if (n < 4) {
        // Only 1 and 3 reach these stores. For 3 they write positions 0, 1 and 2; for 1 all three
        // hit position 0, which does no harm.
        if (n > 0) {
            p[0] = static_cast<std::uint8_t>(from[0]);
            p[n / 2] = static_cast<std::uint8_t>(from[n / 2]);
            p[n - 1] = static_cast<std::uint8_t>(from[n - 1]);
        }
    } else if (n < 8) {
        // The second move ends exactly at the last byte and may overlap the first: for 6 bytes
        // they cover 0-3 and 2-5. Neither reads or writes beyond n, so the caller needs no spare
        // room.
        std::memcpy(p, from, 4);
        std::memcpy(p + n - 4, from + n - 4, 4);
    } else if (n <= 16) {
        // The same with eight bytes: a length of 13 is covered by 0-7 and 5-12.
        std::memcpy(p, from, 8);
        std::memcpy(p + n - 8, from + n - 8, 8);
    } else {
        std::memcpy(p, from, n);
    }
    return p + n;
}

inline std::uint8_t* StoreDouble(std::uint8_t* p, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return StoreUInt64(p, bits);
}

// An element's head: the type byte, the counted name and the type word of its value.
inline std::uint8_t* StoreElementHead(std::uint8_t* p, std::string_view name, TVarType code) {
    *p++ = static_cast<std::uint8_t>(TBinaryElementType::etElement);
    // The size is cast without a check here; the name lengths are bounded by the callers' buffers,
    // and the caller must have room for name.size() + 7 bytes.
    p = StoreUInt32(p, static_cast<std::uint32_t>(name.size()));
    p = CopyShort(p, name.data(), name.size());
    *p++ = static_cast<std::uint8_t>(code);
    *p++ = static_cast<std::uint8_t>(code >> 8);
    return p;
}

}  // namespace

// Builds the element on the stack and appends it. False means nothing has reached the stream, so
// WriteVariant can start over from the type byte. An element "V0" holding the text "abc" takes 1 +
// 4 + 2 + 2 + 4 + 6 = 19 bytes.
bool TBinaryFormWriter::WriteVariantInPlace(std::string_view name, const Variant& value) {
    const TVarType code = value.VarType();
    // The two codes differ for an array, which needs WriteArray. The name limit protects the fixed
    // buffer.
    if (name.size() > kInPlaceNameBytes || code != value.BaseType()) return false;
    // Type byte, name, type word, the largest fixed payload; then room for a short text.
    std::uint8_t buffer[1 + 4 + kInPlaceNameBytes + 2 + 8 + kInPlaceTextBytes];
    std::uint8_t* p = StoreElementHead(buffer, name, code);
    StringView text;
    bool hasText = false;
    if (code == varOleStr || code == varUString) {
        text = value.HeldTextView();
        hasText = true;
        // The count uses four of the eight bytes set aside for a fixed payload. CheckedCount may
        // raise here, still before anything is appended.
        p = StoreUInt32(p, static_cast<std::uint32_t>(CheckedCount(text.size())));
    } else if (!(p = PutFixedPayload(p, value, false))) {
        return false;
    }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (hasText && text.size() * 2 <= kInPlaceTextBytes) {
        // A short text goes out with its header in one append.
        if (!text.empty()) std::memcpy(p, text.data(), text.size() * 2);
        p += text.size() * 2;
        // Cleared so that the text is not appended a second time below.
        hasText = false;
    }
#endif
    memory_->Put(buffer, static_cast<std::size_t>(p - buffer));
    // Reached with a text too long for the buffer or, on a big-endian machine, with any text,
    // whose units then need their bytes put in order.
    if (hasText && !text.empty()) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        memory_->Put(text.data(), text.size() * 2);
#else
        for (char16_t c : text) WriteUInt16(c);
#endif
    }
    return true;
}

// Makes sure `more` bytes fit from p on. A null p, as on the first record, goes to Grow and gets a
// first buffer.
inline std::uint8_t* TBinaryFormWriter::Room(std::uint8_t* p, std::size_t more) {
    if (p && bufferSize_ - static_cast<std::size_t>(p - buffer_.get()) >= more) return p;
    return Grow(p, more);
}

// Moves the bytes before p into a larger buffer and returns the matching place there. Pointers
// into the old buffer are dead afterwards, so callers must go on with the result.
std::uint8_t* TBinaryFormWriter::Grow(std::uint8_t* p, std::size_t more) {
    const std::size_t used = p ? static_cast<std::size_t>(p - buffer_.get()) : 0;
    // Starts from double the old size, at least 4096, and doubles until the request fits: with
    // 4096 bytes, 4000 used and 5000 wanted, 8192 leaves only 4192, so it becomes 16384.
    std::size_t size = std::max<std::size_t>(bufferSize_ * 2, 4096);
    while (size - used < more) size *= 2;
    std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[size]);
    if (used > 0) std::memcpy(grown.get(), buffer_.get(), used);
    buffer_ = std::move(grown);
    bufferSize_ = size;
    return buffer_.get() + used;
}

// The payloads are taken as the variants hold them, which is what their converting getters
// answer for these exact types.
std::uint8_t* TBinaryFormWriter::PutFixedPayload(std::uint8_t* q, const Variant& value,
                                                 bool recordShift) {
    // Writes at most eight bytes at q and returns the place behind them. Null means the value is
    // left to WriteVariant, either because it has no fixed payload or because its conversion would
    // raise there.
    switch (value.vt_) {
        case varEmpty:
        case varNull:
            // No payload at all: the type word alone says it, and the unchanged pointer still
            // counts as success.
            return q;
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord: {
            // The small integer kinds all travel as four bytes, so the held 64-bit number must
            // survive the trip through int32.
            const std::int64_t v = value.u_.i64;
            if (v != static_cast<std::int32_t>(v)) return nullptr;  // AsInt32 raises
            return StoreUInt32(q, static_cast<std::uint32_t>(v));
        }
        case varLongWord:
            if (value.u_.i64 < 0) return nullptr;  // AsUInt64 raises
            return StoreUInt32(q, static_cast<std::uint32_t>(value.u_.u64));
        case varBoolean:
            // True is all bits set, the same bytes as the -1 that WriteVariant writes.
            return StoreUInt32(q, value.u_.b ? 0xFFFFFFFFu : 0u);
        case varSingle:
        case varCurrency:
            return StoreDouble(q, value.AsDouble());
        case varDouble:
            return StoreDouble(q, value.u_.d);
        case varDate: {
            TDateTime utc;
            if (recordShift) {
                // Relies on the shift_.Refresh() that PutVariants makes first; WriteVariantInPlace
                // makes none and so passes recordShift as false.
                if (!shift_.TryToUTC(value.u_.d, TAmbiguousTime::Standard, utc)) return nullptr;
            } else {
                try {
                    utc = SerializerLocalToUTC(value.u_.d, TAmbiguousTime::Standard);
                } catch (...) {
                    return nullptr;  // WriteVariant converts again and raises
                }
            }
            return StoreDouble(q, utc);
        }
        case varInt64:
        case varUInt64:
            // Signed and unsigned share this line because only the 64 bits are stored; the type
            // word tells the reader how to take them.
            return StoreUInt64(q, value.u_.u64);
        default:
            return nullptr;
    }
}

// The layout is WriteVariant's. One loop for the whole record rather than a call per value: this
// runs for every cell of a result set.
std::int32_t TBinaryFormWriter::PutVariants(std::uint8_t*& at, const std::string* names,
                                            const Variant* values, std::int32_t from,
                                            std::int32_t count) {
    std::uint8_t* p = at;
    const std::uint8_t* limit = buffer_.get() + bufferSize_;
    // Refreshed once per call, so the dates of a run share one state of the shift instead of each
    // paying for it.
    shift_.Refresh();
    std::int32_t i = from;
    for (; i < count; ++i) {
        const Variant& value = values[i];
        const TVarType code = value.vt_;
        const std::string& name = names[i];
        StringView text;
        if (code == varOleStr || code == varUString) {
            text = value.TextPayload();
            if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
                break;  // WriteVariant raises
        }
        // Type byte, name, type word and the largest fixed payload, or a text's count and units.
        const std::size_t most = 1 + 4 + name.size() + 2 + 8 + text.size() * 2;
        // The test uses the upper bound for this value, so the stores below need no checks of
        // their own. After a growth both p and limit must be taken anew.
        if (static_cast<std::size_t>(limit - p) < most) {
            p = Grow(p, most);
            limit = buffer_.get() + bufferSize_;
        }
        std::uint8_t* q = StoreElementHead(p, name, code);
        if (code == varOleStr || code == varUString) {
            q = StoreUInt32(q, static_cast<std::uint32_t>(text.size()));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            if (!text.empty()) std::memcpy(q, text.data(), text.size() * 2);
            q += text.size() * 2;
#else
            for (char16_t c : text) {
                *q++ = static_cast<std::uint8_t>(c & 0xFF);
                *q++ = static_cast<std::uint8_t>(c >> 8);
            }
#endif
        } else {
            q = PutFixedPayload(q, value, true);
        }
        // p has not moved, so the head already stored for this value is dropped and the next write
        // covers it.
        if (!q) break;  // left to WriteVariant
        p = q;
    }
    // Hands back the end of the finished elements, possibly in a new buffer. The result is the
    // index of the first value not written, or count when all are done.
    at = p;
    return i;
}

void TBinaryFormWriter::WriteListElementVariants(std::string_view name, std::int32_t index,
                                                 const std::string* names, const Variant* values,
                                                 std::int32_t count) {
    // Without a memory stream the record is written item by item, with the same layout.
    if (!memory_) {
        WriteListElementStart(name, index);
        for (std::int32_t i = 0; i < count; ++i) WriteVariant(names[i], values[i]);
        WriteBlockEnd();
        return;
    }
    // The start: type byte, then the name and the index in decimal as one byte string. Records
    // come in order, so the decimal of the last index is counted up rather than written anew.
    if (lastIndex_ >= 0 && index == std::int64_t{lastIndex_} + 1) {
        // Adds one in decimal: trailing nines become zeros and the digit before them rises, so
        // "199" turns into "200". Negative numbers are kept out by the condition, since raising
        // the last digit of "-5" would give "-6".
        std::size_t k = lastDigitCount_;
        while (k > 0 && lastDigits_[k - 1] == '9') lastDigits_[--k] = '0';
        if (k > 0) {
            ++lastDigits_[k - 1];
        } else {
            // Every digit was a nine, so the number grows by one place: "99" has become "00",
            // shifts right and gets a leading '1' to make "100".
            std::memmove(lastDigits_ + 1, lastDigits_, lastDigitCount_);
            lastDigits_[0] = '1';
            ++lastDigitCount_;
        }
    } else {
        // The first record, or an index out of sequence, is converted in full and becomes the base
        // for counting on.
        lastDigitCount_ = static_cast<std::size_t>(
            std::to_chars(lastDigits_, lastDigits_ + sizeof lastDigits_, index).ptr - lastDigits_);
    }
    lastIndex_ = index;
    // buffer_ is kept between records and filled from its start each time, so it soon stops
    // growing.
    std::uint8_t* p = Room(buffer_.get(), 1 + 4 + name.size() + lastDigitCount_);
    *p++ = static_cast<std::uint8_t>(TBinaryElementType::etBlockStart);
    p = StoreUInt32(p, static_cast<std::uint32_t>(CheckedCount(name.size() + lastDigitCount_)));
    p = CopyShort(p, name.data(), name.size());
    p = CopyShort(p, lastDigits_, lastDigitCount_);
    // Each pass stops at a value PutVariants cannot take and resumes behind it. If value 3 of 5
    // (counted from 0) is such a one, values 0 to 2 are appended, 3 goes through WriteVariant, and
    // 4 is gathered afresh.
    for (std::int32_t i = PutVariants(p, names, values, 0, count); i < count;
         i = PutVariants(p, names, values, i + 1, count)) {
        // Out with what is ready, then this value the general way (which raises where it must).
        memory_->Put(buffer_.get(), static_cast<std::size_t>(p - buffer_.get()));
        // The buffered bytes had to go out first, because WriteVariant appends to the stream
        // directly and the order of items matters. The buffer is then empty again.
        p = buffer_.get();
        WriteVariant(names[i], values[i]);
    }
    // Asks for the end marker's byte separately, since the values may have filled the buffer
    // exactly.
    p = Room(p, 1);
    *p++ = static_cast<std::uint8_t>(TBinaryElementType::etBlockEnd);
    memory_->Put(buffer_.get(), static_cast<std::size_t>(p - buffer_.get()));
}

void TBinaryFormWriter::WriteVariant(std::string_view name, const Variant& value) {
    // The values written in place are all of kinds the form carries, so the check is for the
    // others.
    if (memory_ && WriteVariantInPlace(name, value)) return;
    // Must come before the element header, because the calls below write to the stream at once.
    CheckWritable(value);
    WriteElementHeader(name);
    // The full type word, array flag included; WriteArray adds the element code after it.
    WriteUInt16(value.VarType());
    if (value.IsArray()) {
        WriteArray(name, value);
        return;
    }
    switch (value.BaseType()) {
        case varEmpty:
        case varNull:
            break;
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord:
            WriteInt32(value.AsInt32());
            break;
        // Kept apart from the int32 group because values above 2147483647 are valid here:
        // 4294967295 goes out as FF FF FF FF.
        case varLongWord:
            // All 32 bits: the reader takes them as an unsigned number.
            WriteUInt32(static_cast<std::uint32_t>(value.AsUInt64()));
            break;
        case varBoolean:
            WriteInt32(value.AsBool() ? -1 : 0);
            break;
        case varSingle:
        case varDouble:
        case varCurrency:
            WriteDouble(value.AsDouble());
            break;
        case varDate: {
            // The no-date values travel as they are, so that they read back as no date.
            const TDateTime local = value.AsDateTime();
            WriteDouble(SerializerLocalToUTC(local, TAmbiguousTime::Standard));
            break;
        }
        case varOleStr:
        case varUString:
            // The general path for texts, used for another kind of stream or a name longer than
            // the in-place limit.
            WriteUtf16String(value.AsString());
            break;
        case varString:
            WriteByteString(value.AsAnsi());
            break;
        case varInt64:
            WriteInt64(value.AsInt64());
            break;
        case varUInt64:
            WriteUInt64(value.AsUInt64());
            break;
        case varUnknown: {
            // Without an interfaceWriter_ the text is empty, but it is still written, so the
            // layout does not depend on the callback.
            std::string text = interfaceWriter_ ? interfaceWriter_(value) : std::string();
            // The payload is itself an element: a second header with the same name, then the text
            // without a type word of its own.
            WriteElementHeader(name);
            WriteUtf16String(AnsiToString(text));
            break;
        }
        // CheckWritable lets through only codes that have a case above, so this guards against the
        // two lists drifting apart.
        default:
            UnsupportedVariant();
    }
}

void TBinaryFormWriter::WriteArray(std::string_view name, const Variant& value) {
    const TVarType code = value.BaseType();
    const std::int32_t low = value.ArrayLowBound();
    const std::int32_t count = value.ArrayCount();
    // The element code and the count come first. The low bound is not stored as a number; it shows
    // only in the item names.
    WriteUInt16(code);
    WriteInt32(count);
    if (IsTextArrayCode(code) || code == varVariant) {
        for (std::int32_t i = 0; i < count; ++i) {
            // Names follow the array's own indexes: an array "Items" with low bound 1 has "Item1"
            // as its first item.
            const std::string itemName = BinaryItemName(name, low + i);
            const Variant item = value.GetElement(low + i);
            if (code == varVariant) {
                // A variant item is a complete element with its own type word and may take the
                // in-place path.
                WriteVariant(itemName, item);
            } else {
                // Text items carry no type word, because the array's element code already fixes
                // their kind.
                WriteElementHeader(itemName);
                if (code == varString)
                    WriteByteString(item.AsAnsi());
                else
                    WriteUtf16String(item.AsString());
            }
        }
        return;
    }
    // The multiplication is done in size_t, so a large count does not overflow int32. The elements
    // go out at their size in memory, without the widening a single small integer gets.
    const std::size_t bytes = static_cast<std::size_t>(count) * value.ArrayElemSize();
    if (bytes > 0) WriteRaw(value.ArrayData(), bytes);
}

}  // namespace qz
