// Writes the items of the binary serialization form (BinaryForm.md) to a stream as they come:
// little-endian numbers, int32-counted strings, typed item headers and variants. Nothing is
// kept between calls (a record written in one call is put together first and appended at
// once), so a failed write leaves the items before it in the stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

class TStream;
class TMemoryStream;

// The one-byte item type in front of every item but the signature.
enum class TBinaryElementType : std::uint8_t {
    etBlockStart = 0,  // a block, a list or a list element begins
    etBlockEnd = 1,    // the innermost open block, list or list element ends
    etElement = 2,     // a named value follows
};

class TBinaryFormWriter {
  public:
    // Writes the text form of the object behind an interface variant (code 13); the form calls
    // it with the variant and puts the answer, taken as Windows-1252 text, into the stream.
    using TInterfaceWriter = std::function<std::string(const Variant&)>;

    // The stream is not owned and must stay alive while the writer is in use. A plain memory
    // stream is appended to directly, without a virtual call per value.
    explicit TBinaryFormWriter(TStream& stream);

    void SetInterfaceWriter(TInterfaceWriter writer) { interfaceWriter_ = std::move(writer); }

    // Primitives.
    void WriteType(TBinaryElementType type);
    void WriteUInt8(std::uint8_t value);
    void WriteUInt16(std::uint16_t value);
    void WriteInt32(std::int32_t value);
    void WriteUInt32(std::uint32_t value);
    void WriteInt64(std::int64_t value);
    void WriteUInt64(std::uint64_t value);
    void WriteDouble(double value);
    // int32 byte count, then the bytes.
    void WriteByteString(std::string_view bytes);
    // int32 count of UTF-16 code units, then the code units.
    void WriteUtf16String(StringView text);
    // int32 size, then the bytes (the bytes kind).
    void WriteByteBuffer(const void* data, std::int32_t size);

    // Items.
    // Version and class name as two byte strings, no type byte.
    void WriteSignature(std::string_view version, std::string_view className);
    // etBlockStart, the name, the count (blocks and lists).
    void WriteBlockStart(std::string_view name, std::int32_t count);
    // etBlockStart and one byte string: the name followed by the index in decimal.
    void WriteListElementStart(std::string_view name, std::int32_t index);
    void WriteBlockEnd();
    // etElement and the name; the caller writes the payload.
    void WriteElementHeader(std::string_view name);
    // A whole variant element: header, type word, payload. Raises Exception "Serialization:
    // Unsupported variant type" before writing anything for a value the form cannot carry.
    void WriteVariant(std::string_view name, const Variant& value);
    // A list element holding one variant element per value (a record of a result set): the
    // same bytes and errors as WriteListElementStart, WriteVariant for each value and
    // WriteBlockEnd. On a memory stream the element is put together in a buffer of the
    // writer's and appended in one go; a value of another kind, or one whose conversion
    // raises, goes through WriteVariant once the bytes before it are out.
    void WriteListElementVariants(std::string_view name, std::int32_t index,
                                  const std::string* names, const Variant* values,
                                  std::int32_t count);

  private:
    void WriteRaw(const void* data, std::size_t size);
    // WriteVariant on a memory stream for a scalar or text value with a short name: the element
    // is put together on the stack and appended in one go (text in a second). False, with
    // nothing written, for the values left to the general path.
    bool WriteVariantInPlace(std::string_view name, const Variant& value);
    // The payload of a value of a fixed-size kind after its head at q; answers the end, or null
    // for a text or another kind and where WriteVariant raises (a number out of its type's
    // range, a date that does not convert), so that WriteVariant writes and raises as it does.
    // Dates go through the record's time shift when recordShift is set.
    std::uint8_t* PutFixedPayload(std::uint8_t* q, const Variant& value, bool recordShift);
    void WriteArray(std::string_view name, const Variant& value);
    void CheckWritable(const Variant& value) const;
    // The buffer of WriteListElementVariants with room for `more` bytes after p (a place in it);
    // answers where p is now.
    std::uint8_t* Room(std::uint8_t* p, std::size_t more);
    // Room's road when there is too little: a larger buffer with the bytes before p.
    std::uint8_t* Grow(std::uint8_t* p, std::size_t more);
    // Puts the elements of values[from..count) into the buffer at p, growing it as needed, up
    // to the first value left to WriteVariant; answers that value's index (count when all went
    // in), with p after the last element put.
    std::int32_t PutVariants(std::uint8_t*& p, const std::string* names, const Variant* values,
                             std::int32_t from, std::int32_t count);

    TStream& stream_;
    TMemoryStream* memory_;  // the same stream when it is a plain memory stream, else null
    TInterfaceWriter interfaceWriter_;
    TLocalTimeShift shift_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t bufferSize_ = 0;
    // The index of the last list element written that way, and its decimal.
    std::int32_t lastIndex_ = -1;
    char lastDigits_[16] = {};
    std::size_t lastDigitCount_ = 0;
};

// The name of an array element or list element: the name with every trailing "s" removed,
// followed by the index in decimal ("fields", 2 gives "field2").
std::string BinaryItemName(std::string_view name, std::int32_t index);

}  // namespace qz
