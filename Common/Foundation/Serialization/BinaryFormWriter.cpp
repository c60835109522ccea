#include "Common/Foundation/Serialization/BinaryFormWriter.h"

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

std::int32_t CheckedCount(std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw Exception("Serialization: value too large for the binary form");
    return static_cast<std::int32_t>(size);
}

}  // namespace

std::string BinaryItemName(std::string_view name, std::int32_t index) {
    std::size_t end = name.size();
    while (end > 0 && name[end - 1] == 's') --end;
    return std::string(name.substr(0, end)) + std::to_string(index);
}

TBinaryFormWriter::TBinaryFormWriter(TStream& stream)
    : stream_(stream), memory_(PlainMemoryStream(stream)) {}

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
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(value),
                               static_cast<std::uint8_t>(value >> 8)};
    WriteRaw(b, 2);
}

void TBinaryFormWriter::WriteUInt32(std::uint32_t value) {
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
    WriteRaw(b, 4);
}

void TBinaryFormWriter::WriteInt32(std::int32_t value) {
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
    std::memcpy(&bits, &value, sizeof bits);
    WriteUInt64(bits);
}

void TBinaryFormWriter::WriteByteString(std::string_view bytes) {
    WriteInt32(CheckedCount(bytes.size()));
    WriteRaw(bytes.data(), bytes.size());
}

void TBinaryFormWriter::WriteUtf16String(StringView text) {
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
    if (size < 0) throw EArgumentOutOfRange("Serialization: negative buffer size");
    WriteInt32(size);
    if (size > 0) WriteRaw(data, static_cast<std::size_t>(size));
}

void TBinaryFormWriter::WriteSignature(std::string_view version, std::string_view className) {
    WriteByteString(version);
    WriteByteString(className);
}

void TBinaryFormWriter::WriteBlockStart(std::string_view name, std::int32_t count) {
    WriteType(TBinaryElementType::etBlockStart);
    WriteByteString(name);
    WriteInt32(count);
}

void TBinaryFormWriter::WriteListElementStart(std::string_view name, std::int32_t index) {
    WriteType(TBinaryElementType::etBlockStart);
    WriteByteString(std::string(name) + std::to_string(index));
}

void TBinaryFormWriter::WriteBlockEnd() {
    WriteType(TBinaryElementType::etBlockEnd);
}

void TBinaryFormWriter::WriteElementHeader(std::string_view name) {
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
        if (code == varVariant)
            for (std::int32_t i = value.ArrayLowBound(); i <= value.ArrayHighBound(); ++i)
                CheckWritable(value.GetElement(i));
        return;
    }
    if (!IsScalarCode(code)) UnsupportedVariant();
}

namespace {

constexpr std::size_t kInPlaceNameBytes = 64;
constexpr std::size_t kInPlaceTextBytes = 176;

std::uint8_t* StoreUInt32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return p + 4;
}

std::uint8_t* StoreUInt64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return p + 8;
}

std::uint8_t* StoreDouble(std::uint8_t* p, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return StoreUInt64(p, bits);
}

}  // namespace

bool TBinaryFormWriter::WriteVariantInPlace(std::string_view name, const Variant& value) {
    const TVarType code = value.VarType();
    if (name.size() > kInPlaceNameBytes || code != value.BaseType()) return false;
    // Type byte, name, type word, the largest fixed payload; then room for a short text.
    std::uint8_t buffer[1 + 4 + kInPlaceNameBytes + 2 + 8 + kInPlaceTextBytes];
    std::uint8_t* p = buffer;
    *p++ = static_cast<std::uint8_t>(TBinaryElementType::etElement);
    p = StoreUInt32(p, static_cast<std::uint32_t>(name.size()));
    if (!name.empty()) std::memcpy(p, name.data(), name.size());
    p += name.size();
    *p++ = static_cast<std::uint8_t>(code);
    *p++ = static_cast<std::uint8_t>(code >> 8);
    StringView text;
    bool hasText = false;
    switch (code) {
        case varEmpty:
        case varNull:
            break;
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord:
            p = StoreUInt32(p, static_cast<std::uint32_t>(value.AsInt32()));
            break;
        case varLongWord:
            p = StoreUInt32(p, static_cast<std::uint32_t>(value.AsUInt64()));
            break;
        case varBoolean:
            p = StoreUInt32(p, value.AsBool() ? 0xFFFFFFFFu : 0u);
            break;
        case varSingle:
        case varDouble:
        case varCurrency:
            p = StoreDouble(p, value.AsDouble());
            break;
        case varDate: {
            TDateTime utc;
            try {
                utc = SerializerLocalToUTC(value.AsDateTime(), TAmbiguousTime::Standard);
            } catch (...) {
                // As the general path leaves it: the header is out when the conversion fails.
                memory_->Put(buffer, static_cast<std::size_t>(p - buffer));
                throw;
            }
            p = StoreDouble(p, utc);
            break;
        }
        case varOleStr:
        case varUString:
            text = value.HeldTextView();
            hasText = true;
            p = StoreUInt32(p, static_cast<std::uint32_t>(CheckedCount(text.size())));
            break;
        case varInt64:
            p = StoreUInt64(p, static_cast<std::uint64_t>(value.AsInt64()));
            break;
        case varUInt64:
            p = StoreUInt64(p, value.AsUInt64());
            break;
        default:
            return false;
    }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (hasText && text.size() * 2 <= kInPlaceTextBytes) {
        // A short text goes out with its header in one append.
        if (!text.empty()) std::memcpy(p, text.data(), text.size() * 2);
        p += text.size() * 2;
        hasText = false;
    }
#endif
    memory_->Put(buffer, static_cast<std::size_t>(p - buffer));
    if (hasText && !text.empty()) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        memory_->Put(text.data(), text.size() * 2);
#else
        for (char16_t c : text) WriteUInt16(c);
#endif
    }
    return true;
}

void TBinaryFormWriter::WriteVariant(std::string_view name, const Variant& value) {
    // The values written in place are all of kinds the form carries, so the check is for the
    // others.
    if (memory_ && WriteVariantInPlace(name, value)) return;
    CheckWritable(value);
    WriteElementHeader(name);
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
            std::string text = interfaceWriter_ ? interfaceWriter_(value) : std::string();
            WriteElementHeader(name);
            WriteUtf16String(AnsiToString(text));
            break;
        }
        default:
            UnsupportedVariant();
    }
}

void TBinaryFormWriter::WriteArray(std::string_view name, const Variant& value) {
    const TVarType code = value.BaseType();
    const std::int32_t low = value.ArrayLowBound();
    const std::int32_t count = value.ArrayCount();
    WriteUInt16(code);
    WriteInt32(count);
    if (IsTextArrayCode(code) || code == varVariant) {
        for (std::int32_t i = 0; i < count; ++i) {
            const std::string itemName = BinaryItemName(name, low + i);
            const Variant item = value.GetElement(low + i);
            if (code == varVariant) {
                WriteVariant(itemName, item);
            } else {
                WriteElementHeader(itemName);
                if (code == varString)
                    WriteByteString(item.AsAnsi());
                else
                    WriteUtf16String(item.AsString());
            }
        }
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * value.ArrayElemSize();
    if (bytes > 0) WriteRaw(value.ArrayData(), bytes);
}

}  // namespace qz
