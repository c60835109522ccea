/*
 * Decodes the items of the binary form: a type byte, a counted name and, for variants, a type word
 * and payload, numbers little-endian. Two routes lead through it: the general one pulls bytes
 * through ReadRaw from either kind of stream, while the in-place one parses the buffer of a memory
 * stream directly. When the in-place parsing meets something it does not handle, it leaves the
 * position where it was, and the general route then reads the item or raises. Both keep track of
 * the name of the item last read, which Current turns into text for error messages. Every count is
 * checked against the bytes that remain before memory is reserved for it.
 */
#include "Common/Foundation/Serialization/BinaryFormReader.h"

#include <cstring>
#include <limits>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Serialization/SerializationContext.h"

namespace qz {

namespace {

// Marked noreturn so that ReadVariantPayload can end its default case with this call and needs no
// return value there.
[[noreturn]] void UnsupportedVariant() {
    throw Exception("Serialization: Unsupported variant type");
}

// Only converts the UTF-8 name for Format; the quotation marks themselves stand in the message
// texts.
String Quoted(const std::string& name) {
    return Utf8ToString(name);
}

}  // namespace

// A position beyond the end counts as nothing left, so size checks and messages never see a
// negative remainder.
std::int64_t TBinaryFormReader::RemainingInStream() {
    const std::int64_t left = stream_.Size() - stream_.Position();
    return left > 0 ? left : 0;
}

// Names the item through Current, so a caller sets the name or label before it starts a read that
// may fail.
void TBinaryFormReader::RaiseShort(std::int64_t needed, std::int64_t left) {
    throw EBinaryFormError(Format(u"Binary stream ends inside \"%s\": %d bytes needed, %d left",
                                  {Quoted(Current()), needed, left}));
}

// Settles the name on demand: a pending label is taken first, then a name remembered only as
// offset and size in the memory stream, else the text already held. The returned reference is to
// current_, which a later SetCurrent or Current may overwrite, so a caller that needs the name
// across further reads copies it.
const std::string& TBinaryFormReader::Current() const {
    if (label_) {
        current_ = label_;
        label_ = nullptr;
    } else if (lazyOffset_ >= 0) {
        // The bytes are where the element was read, unless the stream changed since.
        const std::int64_t length = memory_ ? memory_->Length() : 0;
        // With offset 105 and size 4 the end is 109, so the buffer must still hold at least 109
        // bytes. If it has shrunk, the name becomes empty and no bytes outside the buffer are
        // read.
        const std::int64_t end = lazyOffset_ + static_cast<std::int64_t>(lazySize_);
        if (end <= length)
            current_.assign(memory_->Memory() + lazyOffset_, lazySize_);
        else
            current_.clear();
        // Marks the name as copied; later calls return current_ without looking at the buffer
        // again.
        lazyOffset_ = -1;
    }
    return current_;
}

void TBinaryFormReader::RaiseUnmatched(const std::string& name) {
    throw EBinaryFormError(Format(
        u"Binary stream element \"%s\" matches no property and cannot be skipped", {Quoted(name)}));
}

// The fixed-size numbers and the general text reads all come through here. A size of zero or less
// returns before data is touched.
void TBinaryFormReader::ReadRaw(void* data, std::int64_t size) {
    if (size <= 0) return;
    if (memory_) {
        std::memcpy(data, Take(size), static_cast<std::size_t>(size));
        return;
    }
    // Compared before reading, so a stream that is too short raises without having consumed part
    // of the item.
    const std::int64_t left = Remaining();
    if (left < size) RaiseShort(size, left);
    // The size check above makes a short read here a fault of the stream itself.
    const std::int64_t got = stream_.Read(data, size);
    if (got != size) RaiseShort(size, got);
}

std::uint8_t TBinaryFormReader::ReadUInt8() {
    std::uint8_t b;
    ReadRaw(&b, 1);
    return b;
}

std::uint16_t TBinaryFormReader::ReadUInt16() {
    std::uint8_t b[2];
    ReadRaw(b, 2);
    // The low byte comes first: 34 12 (hex) gives 0x1234.
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t TBinaryFormReader::ReadUInt32() {
    std::uint8_t b[4];
    ReadRaw(b, 4);
    std::uint32_t v = 0;
    // Runs from the last byte to the first because the last is the most significant: 01 02 00 00
    // gives 0x201, which is 513.
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

std::int32_t TBinaryFormReader::ReadInt32() {
    return static_cast<std::int32_t>(ReadUInt32());
}

std::uint64_t TBinaryFormReader::ReadUInt64() {
    std::uint8_t b[8];
    ReadRaw(b, 8);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

std::int64_t TBinaryFormReader::ReadInt64() {
    return static_cast<std::int64_t>(ReadUInt64());
}

double TBinaryFormReader::ReadDouble() {
    const std::uint64_t bits = ReadUInt64();
    double v;
    // Copies the bit pattern unchanged; a cast would convert the integer's numeric value instead.
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// A count of units of unitSize bytes that must all be in the stream.
std::int32_t TBinaryFormReader::ReadCount(std::int64_t unitSize) {
    const std::int32_t count = ReadInt32();
    const std::int64_t left = Remaining();
    // The remainder is measured after the count itself was consumed. A count of 3 with units of 2
    // bytes needs 6, so 5 left raises, while a count of 0 passes even at the end. The product is
    // formed in 64 bits and cannot overflow.
    if (count < 0 || static_cast<std::int64_t>(count) * unitSize > left)
        throw EBinaryFormError(
            Format(u"Binary stream holds an impossible count %d in \"%s\" (%d bytes left)",
                   {count, Quoted(Current()), left}));
    return count;
}

std::string TBinaryFormReader::ReadByteString() {
    const std::int32_t n = ReadCount(1);
    if (memory_) return std::string(Take(n), static_cast<std::size_t>(n));
    std::string s(static_cast<std::size_t>(n), '\0');
    ReadRaw(s.data(), n);
    return s;
}

void TBinaryFormReader::SkipByteString() {
    const std::int32_t n = ReadCount(1);
    if (memory_) {
        Take(n);
        return;
    }
    // The seek cannot pass the end, because ReadCount has just proved that n bytes remain.
    stream_.Seek(n, TSeekOrigin::soCurrent);
}

String TBinaryFormReader::ReadUtf16String() {
    // The count is in UTF-16 units, not bytes: 3 means that 6 bytes follow.
    const std::int32_t n = ReadCount(2);
    if (memory_) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(Take(std::int64_t{n} * 2));
        String s(static_cast<std::size_t>(n), u'\0');
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        if (n > 0) std::memcpy(s.data(), p, static_cast<std::size_t>(n) * 2);
#else
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
#endif
        return s;
    }
    std::string bytes(static_cast<std::size_t>(n) * 2, '\0');
    ReadRaw(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    String s(static_cast<std::size_t>(n), u'\0');
    // Joins each pair of bytes by value, so the result does not depend on the byte order of the
    // machine. The casts to unsigned keep bytes from 0x80 up from being sign-extended into the
    // other half.
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                     (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    return s;
}

// A buffer has the same layout as a byte string: a 32-bit count and then the bytes, zeros
// included.
std::string TBinaryFormReader::ReadByteBuffer() {
    return ReadByteString();
}

void TBinaryFormReader::ReadSignature(std::string& version, std::string& className) {
    SetCurrent("signature");
    // Both strings are read into locals first, so a failure in the second leaves the caller's two
    // values as they were. The bytes already read stay consumed.
    std::string v = ReadByteString();
    std::string c = ReadByteString();
    version = std::move(v);
    className = std::move(c);
}

// Answers the next type byte as 0 to 255, or -1 at the end. The unsigned cast matters: a byte of
// 0xFF would otherwise look like the end.
int TBinaryFormReader::PeekType() {
    if (AtEnd()) return -1;
    if (memory_) return static_cast<std::uint8_t>(memory_->Memory()[memory_->Offset()]);
    const std::int64_t pos = stream_.Position();
    const std::uint8_t type = ReadUInt8();
    // A stream without a buffer can only be looked at by reading, so the byte is put back by
    // restoring the position.
    stream_.Position(pos);
    return type;
}

void TBinaryFormReader::Rewind(std::int64_t pos) {
    if (memory_)
        memory_->SetOffset(pos);
    else
        stream_.Position(pos);
}

// Reads the head of the next block or element and then restores both the position and the current
// name, also when it raises. Other items and the end answer false. Nothing is written to info
// until the whole head has been read.
bool TBinaryFormReader::Peek(TBinaryItemInfo* info) {
    const int type = PeekType();
    if (type != static_cast<int>(TBinaryElementType::etBlockStart) &&
        type != static_cast<int>(TBinaryElementType::etElement))
        return false;
    const std::int64_t pos = Position();
    // A copy, not a reference: Current returns the very string that the SetCurrent calls below
    // replace.
    const std::string saved = Current();
    try {
        ReadUInt8();
        SetCurrentLabel("item name");
        std::string name = ReadByteString();
        SetCurrent(name);
        std::int32_t count = 0;
        // Only a block start carries a count here; an element reports 0.
        if (type == static_cast<int>(TBinaryElementType::etBlockStart)) count = ReadCount(1);
        if (info) {
            info->Type = static_cast<TBinaryElementType>(type);
            info->Name = std::move(name);
            info->Count = count;
        }
    } catch (...) {
        SetCurrent(saved);
        Rewind(pos);
        throw;
    }
    SetCurrent(saved);
    Rewind(pos);
    return true;
}

// Consumes the type byte, name and child count of a block. Another type byte answers false with
// nothing consumed, but a head that is cut off after the type byte raises. The outputs are set
// only once the count has passed its check.
bool TBinaryFormReader::TryReadBlockStart(std::string* name, std::int32_t* count) {
    if (PeekType() != static_cast<int>(TBinaryElementType::etBlockStart)) return false;
    ReadUInt8();
    SetCurrentLabel("block name");
    std::string n = ReadByteString();
    // Set before the count is read, so an impossible count is reported under the block's own name.
    SetCurrent(n);
    // Every child takes at least one byte, and the end marker follows.
    const std::int32_t c = ReadCount(1);
    if (name) *name = std::move(n);
    if (count) *count = c;
    return true;
}

// A list element begins with the same type byte as a block, but only its name follows, with no
// count. The caller must therefore know from the context which of the two stands here.
bool TBinaryFormReader::TryReadListElementStart(std::string* name) {
    if (memory_) {
        // One per record: the name is taken in place and copied once, for the caller only.
        const std::int64_t pos = memory_->Offset();
        const std::int64_t left = memory_->Length() - pos;
        if (left <= 0) return false;
        const auto* p = reinterpret_cast<const std::uint8_t*>(memory_->Memory() + pos);
        if (p[0] != static_cast<std::uint8_t>(TBinaryElementType::etBlockStart)) return false;
        // Five bytes are the type byte and the 32-bit name length. With the type byte at 100 and a
        // name of 4 bytes, the name lies at 105 and the stream moves on to 109.
        if (left >= 5) {
            // The top byte is widened to unsigned before the shift, as it may reach the sign bit;
            // the cast to a signed number then exposes a negative length to the check below.
            const std::int64_t size = static_cast<std::int32_t>(
                p[1] | (p[2] << 8) | (p[3] << 16) | (static_cast<std::uint32_t>(p[4]) << 24));
            if (size >= 0 && size <= left - 5) {
                memory_->SetOffset(pos + 5 + size);
                lazyOffset_ = pos + 5;
                lazySize_ = static_cast<std::size_t>(size);
                // Current looks at a label before the remembered place, so a leftover label would
                // hide this name.
                label_ = nullptr;
                if (name)
                    name->assign(reinterpret_cast<const char*>(p + 5),
                                 static_cast<std::size_t>(size));
                return true;
            }
        }
        // A cut-off or impossible name: the general path below raises as it always has.
    }
    if (PeekType() != static_cast<int>(TBinaryElementType::etBlockStart)) return false;
    ReadUInt8();
    SetCurrentLabel("list element name");
    std::string n = ReadByteString();
    SetCurrent(n);
    if (name) *name = std::move(n);
    return true;
}

// An end marker is a single byte with no name, so the current name stays that of the item before
// it.
bool TBinaryFormReader::TryReadBlockEnd() {
    if (PeekType() != static_cast<int>(TBinaryElementType::etBlockEnd)) return false;
    ReadUInt8();
    return true;
}

// Consumes only the type byte and the name. What follows depends on the item: a variant continues
// with its type word, an element of a text array directly with its text.
bool TBinaryFormReader::TryReadElementHeader(std::string* name) {
    if (PeekType() != static_cast<int>(TBinaryElementType::etElement)) return false;
    ReadUInt8();
    SetCurrentLabel("element name");
    std::string n = ReadByteString();
    SetCurrent(n);
    if (name) *name = std::move(n);
    return true;
}

namespace {

// Little-endian loads; on a little-endian machine one move each (they run several times per
// cell of a result set).
inline std::uint32_t LoadUInt32(const std::uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint32_t v;
    // Copied with memcpy because p can lie at any address in the buffer, aligned or not.
    std::memcpy(&v, p, sizeof v);
    return v;
#else
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
#endif
}

inline std::uint64_t LoadUInt64(const std::uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
#else
    // The low half comes first in the stream, so the second four bytes form the high half.
    return static_cast<std::uint64_t>(LoadUInt32(p)) |
           (static_cast<std::uint64_t>(LoadUInt32(p + 4)) << 32);
#endif
}

inline double LoadDouble(const std::uint8_t* p) {
    const std::uint64_t bits = LoadUInt64(p);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The head of a variant element (type byte, counted name, type word) whose type byte at p has
// been checked, with `left` bytes from p: false when it does not fit them.
struct TElementHead {
    std::int32_t nameSize;
    // The word as stored, flags such as varArray included; it must be masked with varTypeMask to
    // get the bare code.
    TVarType typeWord;
    // Points into the stream's buffer and is usable only as long as that buffer stays unchanged.
    const std::uint8_t* payload;
    std::int64_t rest;  // bytes from the payload on
};

inline bool ReadElementHead(const std::uint8_t* p, std::int64_t left, TElementHead& head) {
    // Seven bytes are the least a head can take: type byte 1, name length 4, type word 2. With 20
    // bytes left and a name of 3, the type word is at p + 8, the payload at p + 10, and 10 bytes
    // remain for it.
    if (left < 7) return false;
    head.nameSize = static_cast<std::int32_t>(LoadUInt32(p + 1));
    if (head.nameSize < 0 || head.nameSize > left - 7) return false;
    const std::uint8_t* at = p + 5 + head.nameSize;
    head.typeWord = static_cast<TVarType>(at[0] | (at[1] << 8));
    head.payload = at + 2;
    head.rest = left - 7 - head.nameSize;
    return true;
}

// Makes no checks of its own: the caller has made sure that n is not negative and that 2 * n bytes
// lie at p.
String LoadUtf16(const std::uint8_t* p, std::int32_t n) {
    String s(static_cast<std::size_t>(n), u'\0');
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (n > 0) std::memcpy(s.data(), p, static_cast<std::size_t>(n) * 2);
#else
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
#endif
    return s;
}

}  // namespace

// Answers how many bytes the payload takes, the count of a text included, or -1 when it does not
// fit in rest or is of a kind not read in place. Callers take -1 as the sign to leave the item to
// the general route.
inline std::int64_t TBinaryFormReader::PayloadSize(TVarType typeWord, const std::uint8_t* p,
                                                   std::int64_t rest) {
    if (typeWord & varArray) return -1;
    std::int64_t size;
    switch (typeWord & varTypeMask) {
        case varEmpty:
        case varNull:
            return 0;
        case varSmallint:
        case varInteger:
        case varBoolean:
        case varShortInt:
        case varByte:
        case varWord:
        case varLongWord:
            // The narrow integers and the boolean are all stored as 32 bits, whatever their own
            // width.
            size = 4;
            break;
        case varSingle:
        case varDouble:
        case varCurrency:
        case varDate:
        case varInt64:
        case varUInt64:
            size = 8;
            break;
        case varOleStr:
        case varUString:
        case varString: {
            if (rest < 4) return -1;
            const auto count = static_cast<std::int32_t>(LoadUInt32(p));
            const std::int64_t unit = (typeWord & varTypeMask) == varString ? 1 : 2;
            // For a varUString with a count of 3, 6 bytes must follow the count, so rest must be
            // at least 10, and 10 is the answer. The unit is 64 bits wide, so the product cannot
            // overflow.
            if (count < 0 || count * unit > rest - 4) return -1;
            return 4 + count * unit;
        }
        default:
            return -1;
    }
    return size <= rest ? size : -1;
}

// Makes the value from a payload that PayloadSize has already accepted, and so reads without
// bounds checks. It answers false only for a date that shift_ does not convert, and then value is
// untouched. The mapping of codes to values must stay in step with ReadVariantPayload, which does
// the same for the general route.
inline bool TBinaryFormReader::BuildValue(Variant& value, TVarType code,
                                          const std::uint8_t* payload, std::int64_t size,
                                          TTextArena* texts) {
    switch (code) {
        case varEmpty:
            value.Clear();
            break;
        case varNull:
            value.Clear();
            value.vt_ = varNull;
            break;
        case varSmallint:
            value = Variant(static_cast<short>(LoadUInt32(payload)));
            break;
        case varInteger:
            value = Variant(static_cast<int>(LoadUInt32(payload)));
            break;
        case varBoolean:
            // Only the low byte decides: a stored 0x100 reads as false.
            value = Variant((LoadUInt32(payload) & 0xFF) != 0);
            break;
        case varShortInt:
            value = Variant(static_cast<signed char>(LoadUInt32(payload)));
            break;
        case varByte:
            value = Variant(static_cast<unsigned char>(LoadUInt32(payload)));
            break;
        case varWord:
            value = Variant(static_cast<unsigned short>(LoadUInt32(payload)));
            break;
        case varLongWord:
            // Widened to 64 bits so that values above 2147483647 stay positive.
            value = Variant(static_cast<long long>(LoadUInt32(payload)));
            break;
        case varInt64:
            value = Variant(static_cast<long long>(LoadUInt64(payload)));
            break;
        case varUInt64:
            value = Variant(static_cast<unsigned long long>(LoadUInt64(payload)));
            break;
        case varSingle:
        case varDouble:
        case varCurrency:
        case varDate: {
            // All four kinds are stored as a double; apart from the date, they come back as a
            // plain double variant.
            const double d = LoadDouble(payload);
            if (code == varDate) {
                TDateTime local;
                if (!shift_.TryToLocal(d, local)) return false;
                value = Variant(local);
                value.vt_ = varDate;
            } else {
                value = Variant(d);
            }
            break;
        }
        case varOleStr:
        case varUString: {
            const auto units = static_cast<std::int32_t>(LoadUInt32(payload));
            // With an arena the text is handed over as it lies in the buffer, and no String is
            // built first.
            if (texts)
                texts->Assign(value, code, payload + 4, static_cast<std::size_t>(units));
            else if (code == varOleStr)
                value = Variant::FromOleStr(LoadUtf16(payload + 4, units));
            else
                value = Variant(LoadUtf16(payload + 4, units));
            break;
        }
        default:  // varString
            // The size includes the 4 bytes of the count, so the text is size - 4 bytes long.
            value = Variant::FromAnsi(std::string(reinterpret_cast<const char*>(payload + 4),
                                                  static_cast<std::size_t>(size - 4)));
            break;
    }
    return true;
}

// Answers 1 when a variant was read, 0 when the stream is at its end or the next item is no
// element, and -1 when this route cannot handle the element. In the last two cases nothing has
// been consumed. Requires a memory stream.
int TBinaryFormReader::ReadVariantInPlace(Variant& value, TTextArena* texts) {
    const char* const base = memory_->Memory();
    const std::int64_t pos = memory_->Offset();
    const std::int64_t left = memory_->Length() - pos;
    if (left <= 0) return 0;
    const auto* p = reinterpret_cast<const std::uint8_t*>(base + pos);
    if (p[0] != static_cast<std::uint8_t>(TBinaryElementType::etElement)) return 0;
    TElementHead head;
    if (!ReadElementHead(p, left, head)) return -1;
    const std::int32_t nameSize = head.nameSize;
    const TVarType typeWord = head.typeWord;
    const std::uint8_t* const payload = head.payload;
    const std::int64_t size = PayloadSize(typeWord, payload, head.rest);
    if (size < 0) return -1;
    // Consumed as the general path consumes it, before anything that may raise.
    // The name is copied out only when a message or a caller asks for it.
    lazyOffset_ = pos + 5;
    label_ = nullptr;
    lazySize_ = static_cast<std::size_t>(nameSize);
    // With the element at 100, a name of 3 bytes and an integer payload of 4, the next item is at
    // 114.
    memory_->SetOffset(pos + 7 + nameSize + size);
    const TVarType code = typeWord & varTypeMask;
    // Needed before BuildValue, whose date case uses shift_. Reading a whole record refreshes once
    // for all its values instead.
    shift_.Refresh();
    if (!BuildValue(value, code, payload, size, texts)) {
        // A date the conversion refuses: it raises here as on the item-by-item path.
        value = Variant::FromDate(SerializerUTCToLocal(LoadDouble(payload)));
    }
    return 1;
}

// The value made empty, then of the given code (one held in place), with its payload to fill
// in. The cells a result set reads into are empty: there is seldom anything to release, and no
// temporary variant to move.
inline Variant::Payload& TBinaryFormReader::Hold(Variant& value, TVarType code) {
    // The old content has to be released before the code is overwritten, since the code tells what
    // the variant holds.
    if (value.vt_ != varEmpty) value.Clear();
    value.vt_ = code;
    value.u_.i64 = 0;
    return value.u_;
}

// Reads one whole list element in a single pass: its start, count variants and the end marker. The
// stream is moved only when all of it fits, so after false the caller can read the same record
// item by item. Values before the one that failed may already have been replaced by then.
bool TBinaryFormReader::TryReadListElementVariants(Variant* values, std::int32_t count,
                                                   TTextArena* texts) {
    if (!memory_) return false;
    shift_.Refresh();
    const auto* const base = reinterpret_cast<const std::uint8_t*>(memory_->Memory());
    const std::int64_t length = memory_->Length();
    std::int64_t pos = memory_->Offset();
    if (pos < 0 || length - pos < 5) return false;
    if (base[pos] != static_cast<std::uint8_t>(TBinaryElementType::etBlockStart)) return false;
    auto nameSize = static_cast<std::int32_t>(LoadUInt32(base + pos + 1));
    if (nameSize < 0 || nameSize > length - pos - 5) return false;
    // Where the name of the item last read lies, as the item-by-item reads leave it.
    std::int64_t nameOffset = pos + 5;
    // With the record at 0 and a name of 4 bytes, the first value starts at 9. If that is an
    // integer with a 1-byte name, it takes 7 + 1 + 4 = 12 bytes and the next item is at 21.
    pos = nameOffset + nameSize;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int64_t left = length - pos;
        const std::uint8_t* p = base + pos;
        TElementHead head;
        if (left < 1 || p[0] != static_cast<std::uint8_t>(TBinaryElementType::etElement) ||
            !ReadElementHead(p, left, head))
            return false;
        const std::int32_t valueNameSize = head.nameSize;
        const TVarType typeWord = head.typeWord;
        const std::uint8_t* const payload = head.payload;
        const std::int64_t rest = head.rest;
        Variant& value = values[i];
        std::int64_t size;
        // The kinds result sets are made of are built here, as BuildValue builds them; the
        // others go through PayloadSize and BuildValue.
        switch (typeWord) {
            case varNull:
                Hold(value, varNull);
                size = 0;
                break;
            case varInteger:
                if (rest < 4) return false;
                Hold(value, varInteger).i64 = static_cast<int>(LoadUInt32(payload));
                size = 4;
                break;
            case varBoolean:
                if (rest < 4) return false;
                Hold(value, varBoolean).b = (LoadUInt32(payload) & 0xFF) != 0;
                size = 4;
                break;
            case varInt64:
                if (rest < 8) return false;
                Hold(value, varInt64).i64 = static_cast<std::int64_t>(LoadUInt64(payload));
                size = 8;
                break;
            case varDouble:
            case varDate: {
                if (rest < 8) return false;
                double d = LoadDouble(payload);
                if (typeWord == varDate) {
                    TDateTime local;
                    // Gives up before the stream has moved; the date is then met again item by
                    // item, and the conversion there decides whether to raise.
                    if (!shift_.TryToLocal(d, local)) return false;
                    d = local;
                }
                Hold(value, typeWord).d = d;
                size = 8;
                break;
            }
            case varUString:
                // Without an arena, or with too few bytes for a count, the default case takes
                // over: PayloadSize refuses the short one and BuildValue makes an ordinary string
                // of the other.
                if (rest >= 4 && texts) {
                    const auto units = static_cast<std::int32_t>(LoadUInt32(payload));
                    if (units < 0 || std::int64_t{units} * 2 > rest - 4) return false;
                    texts->Assign(value, varUString, payload + 4, static_cast<std::size_t>(units));
                    size = 4 + std::int64_t{units} * 2;
                    break;
                }
                [[fallthrough]];
            default:
                size = PayloadSize(typeWord, payload, rest);
                if (size < 0) return false;
                if (!BuildValue(value, typeWord & varTypeMask, payload, size, texts)) return false;
                break;
        }
        nameOffset = pos + 5;
        nameSize = valueNameSize;
        pos += 7 + valueNameSize + size;
    }
    // The end marker must follow directly after the last value. A record with more values than
    // count, or one cut off here, is refused as a whole.
    if (pos >= length || base[pos] != static_cast<std::uint8_t>(TBinaryElementType::etBlockEnd))
        return false;
    // The only place where this method moves the stream, one byte past the end marker.
    memory_->SetOffset(pos + 1);
    // The name left behind is that of the last value, or of the record itself when count is 0.
    lazyOffset_ = nameOffset;
    lazySize_ = static_cast<std::size_t>(nameSize);
    label_ = nullptr;
    return true;
}

bool TBinaryFormReader::TryReadVariant(Variant& value, TTextArena* texts) {
    if (memory_) {
        const int read = ReadVariantInPlace(value, texts);
        // A result of -1 goes on below, where an array is read and a damaged or unsupported
        // element raises.
        if (read >= 0) return read == 1;
    }
    if (!TryReadElementHeader()) return false;
    const TVarType typeWord = ReadUInt16();
    // Built in a local first, so value keeps its old content if the payload raises. The header and
    // type word are consumed by then.
    Variant v = (typeWord & varArray) ? ReadArray() : ReadVariantPayload(typeWord & varTypeMask);
    value = std::move(v);
    return true;
}

// Fills values from the front and answers how many were read. It stops early, without raising, at
// the first item that is no element, so the caller must compare the result with count.
std::int32_t TBinaryFormReader::ReadVariants(Variant* values, std::int32_t count,
                                             TTextArena* texts) {
    std::int32_t read = 0;
    if (memory_) {
        while (read < count) {
            const int found = ReadVariantInPlace(values[read], texts);
            if (found == 0) return read;
            if (found < 0) break;  // the general path below decides about this one
            ++read;
        }
    }
    while (read < count && TryReadVariant(values[read], texts)) ++read;
    return read;
}

// Expects the stream just behind the type word and a code without flags. An unknown code raises,
// since its length cannot be known.
Variant TBinaryFormReader::ReadVariantPayload(TVarType code) {
    switch (code) {
        case varEmpty:
            return Variant();
        case varNull:
            return Variant::Null();
        case varSmallint:
            return Variant(static_cast<short>(ReadInt32()));
        case varInteger:
            return Variant(static_cast<int>(ReadInt32()));
        case varSingle:
        case varDouble:
        case varCurrency:
            return Variant(ReadDouble());
        case varDate: {
            // Dates are stored in UTC and handed out in local time.
            const TDateTime utc = ReadDouble();
            return Variant::FromDate(SerializerUTCToLocal(utc));
        }
        case varOleStr:
            return Variant::FromOleStr(ReadUtf16String());
        case varBoolean:
            return Variant((ReadUInt32() & 0xFF) != 0);
        case varShortInt:
            return Variant(static_cast<signed char>(ReadInt32()));
        case varByte:
            return Variant(static_cast<unsigned char>(ReadInt32()));
        case varWord:
            return Variant(static_cast<unsigned short>(ReadInt32()));
        case varLongWord:
            return Variant(static_cast<long long>(ReadUInt32()));
        case varInt64:
            return Variant(static_cast<long long>(ReadInt64()));
        case varUInt64:
            return Variant(static_cast<unsigned long long>(ReadUInt64()));
        case varString:
            return Variant::FromAnsi(ReadByteString());
        case varUString:
            return Variant(ReadUtf16String());
        default:
            UnsupportedVariant();
    }
}

// Reads what follows a type word with varArray set: the code of the elements, their count and the
// elements. Texts and variants come as separate elements with headers, other kinds as one packed
// run.
Variant TBinaryFormReader::ReadArray() {
    const TVarType code = ReadUInt16() & varTypeMask;
    // Copied because reading the elements replaces the current name, while errors about the array
    // itself should still name it.
    const std::string arrayName = Current();
    const bool textArray = code == varOleStr || code == varString || code == varUString;
    if (textArray || code == varVariant) {
        // Each element is at least a type byte and an empty name.
        const std::int32_t count = ReadCount(5);
        // The upper bound is inclusive, so an empty array gets the bounds 0 to -1. Text arrays of
        // all three codes become varOleStr arrays.
        Variant a = VarArrayCreate(0, count - 1, textArray ? varOleStr : varVariant);
        for (std::int32_t i = 0; i < count; ++i) {
            // The element before has left its own name behind; this puts the array's name back for
            // an error in the next header.
            SetCurrent(arrayName);
            Variant item;
            // An element of a variant array is a complete variant with its own type word and may
            // itself be an array. One of a text array has a header but no type word, as the code
            // of the array covers it.
            const bool found = code == varVariant ? TryReadVariant(item) : TryReadElementHeader();
            if (!found)
                throw EBinaryFormError(Format(u"Binary stream array \"%s\" lacks element %d of %d",
                                              {Quoted(arrayName), i, count}));
            if (code != varVariant) {
                // Byte texts are converted here because the array made above holds wide strings.
                item = code == varString ? Variant(AnsiToString(ReadByteString()))
                                         : Variant(ReadUtf16String());
            }
            a.SetElement(i, item);
        }
        SetCurrent(arrayName);
        return a;
    }
    const std::size_t size = VarArrayRawElemSize(code);
    // Without a fixed raw size the elements cannot be copied as bytes, and decimals are not
    // accepted either.
    if (size == 0 || code == varDecimal) UnsupportedVariant();
    const std::int32_t count = ReadCount(static_cast<std::int64_t>(size));
    Variant a = VarArrayCreate(0, count - 1, code);
    // Copies the run straight into the array's storage: 3 elements of 4 bytes are 12 bytes, which
    // ReadCount has already found to be present.
    ReadRaw(a.ArrayData(), static_cast<std::int64_t>(count) * static_cast<std::int64_t>(size));
    return a;
}

}  // namespace qz
