// Reads the items of the binary serialization form (BinaryForm.md) from a stream, strictly in
// the order they were written, with look-ahead for the positional reader. Every read checks
// that the stream holds the bytes it needs before taking them: a stream that ends inside an
// item, or a count that is negative or larger than what remains, raises EBinaryFormError
// naming the item, and no value is built from bytes that were not there.
#pragma once

#include <cstdint>
#include <string>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/TextArena.h"
#include "Common/Foundation/Core/Variant.h"
#include "Common/Foundation/Serialization/BinaryFormWriter.h"

namespace qz {

// A binary serialization stream that cannot be read: truncated, holding an impossible count or
// an unknown item type, or holding an element the reader cannot place.
class EBinaryFormError : public EReadError {
  public:
    using EReadError::EReadError;
    String ClassName() const override { return u"EBinaryFormError"; }
};

// What the look-ahead found at the position.
struct TBinaryItemInfo {
    TBinaryElementType Type = TBinaryElementType::etBlockEnd;
    std::string Name;        // the item's name bytes (headers and elements)
    std::int32_t Count = 0;  // a block's or list's count; 0 for an element
};

class TBinaryFormReader {
  public:
    // The stream is not owned and must stay alive while the reader is in use; reading starts
    // at its current position. A plain memory stream is read in place: one bounds check and a
    // copy per value, no virtual stream call, and look-ahead without seeking back. Its position
    // follows every read, as with any other stream.
    explicit TBinaryFormReader(TStream& stream)
        : stream_(stream), memory_(PlainMemoryStream(stream)) {}

    // Primitives; each raises EBinaryFormError when the stream holds fewer bytes than needed.
    std::uint8_t ReadUInt8();
    std::uint16_t ReadUInt16();
    std::int32_t ReadInt32();
    std::uint32_t ReadUInt32();
    std::int64_t ReadInt64();
    std::uint64_t ReadUInt64();
    double ReadDouble();
    // int32-counted; the count must be 0 or more and fit in what remains.
    std::string ReadByteString();
    String ReadUtf16String();
    void SkipByteString();
    // The bytes kind: int32 size, then the bytes.
    std::string ReadByteBuffer();

    // Bytes between the position and the end of the stream.
    std::int64_t Remaining() {
        if (memory_) {
            const std::int64_t left = memory_->Length() - memory_->Offset();
            return left > 0 ? left : 0;
        }
        return RemainingInStream();
    }
    // The stream's position.
    std::int64_t Position() { return memory_ ? memory_->Offset() : stream_.Position(); }
    bool AtEnd() { return Remaining() <= 0; }

    // The two byte strings of the signature.
    void ReadSignature(std::string& version, std::string& className);

    // Looks at the next item without consuming it: true for a block or list header (with its
    // name and count), or for an element (with its name); false at the end of the stream, for
    // an end marker and for any other byte. info may be null. Raises when the item is cut off.
    bool Peek(TBinaryItemInfo* info);
    // The next item's type byte without consuming it; -1 at the end of the stream.
    int PeekType();

    // Each consumes its item and answers true, or answers false with the position unchanged
    // when the next item is of another type.
    bool TryReadBlockStart(std::string* name, std::int32_t* count);
    bool TryReadListElementStart(std::string* name);
    bool TryReadBlockEnd();
    // etElement and the name; the caller reads the payload.
    bool TryReadElementHeader(std::string* name = nullptr);
    // A whole variant element. Raises Exception "Serialization: Unsupported variant type" for a
    // type word the form does not carry (interfaces included). With texts, a UTF-16 text
    // (codes 8, 258) read from a memory stream is kept there (value then refers to it, see
    // TTextArena::Assign); without, every text is held by its variant.
    bool TryReadVariant(Variant& value, TTextArena* texts = nullptr);
    // TryReadVariant into values[0], values[1], ... until count are read or the next item is
    // no element; answers how many were read. One call per record of a result set.
    std::int32_t ReadVariants(Variant* values, std::int32_t count, TTextArena* texts);
    // A whole list element of exactly count variant elements (a record of a result set) on a
    // memory stream: its start, the values as TryReadVariant reads them, its end. False, with
    // nothing consumed, for anything else (another stream, fewer or more children, a child
    // that is no scalar or text element, a value whose conversion raises, an item cut short):
    // the item-by-item reads then decide, and write the same values over those written here.
    bool TryReadListElementVariants(Variant* values, std::int32_t count, TTextArena* texts);

    // The name of the item being read or last read, for messages.
    const std::string& CurrentName() const { return Current(); }

    // Raises EBinaryFormError for an element that the reader of an object could not place:
    // payloads carry no length, so the element cannot be skipped.
    [[noreturn]] void RaiseUnmatched(const std::string& name);

  private:
    std::int64_t RemainingInStream();
    // The next `size` bytes of a memory stream, consumed; raises when fewer remain.
    const char* Take(std::int64_t size) {
        const std::int64_t pos = memory_->Offset();
        const std::int64_t left = memory_->Length() - pos;
        if (left < size) RaiseShort(size, left > 0 ? left : 0);
        memory_->SetOffset(pos + size);
        return memory_->Memory() + pos;
    }
    void ReadRaw(void* data, std::int64_t size);
    void Rewind(std::int64_t pos);
    std::int32_t ReadCount(std::int64_t unitSize);
    // TryReadVariant on a memory stream for a whole scalar or text element: 1 when read, 0
    // when the next item is no element, -1 when the general path must decide (arrays, types
    // it does not know, an item cut off), with nothing consumed.
    int ReadVariantInPlace(Variant& value, TTextArena* texts);
    // The payload bytes of a scalar or text of the given type word whose payload starts at p,
    // with `rest` bytes from there on; -1 for a type word left to the item-by-item path or a
    // payload cut short.
    static std::int64_t PayloadSize(TVarType typeWord, const std::uint8_t* p, std::int64_t rest);
    // Builds the value of a payload PayloadSize measured. False, with value untouched, for a
    // date that the conversion to local time refuses (it raises on the item-by-item path).
    bool BuildValue(Variant& value, TVarType code, const std::uint8_t* payload, std::int64_t size,
                    TTextArena* texts);
    static Variant::Payload& Hold(Variant& value, TVarType code);
    Variant ReadVariantPayload(TVarType typeWord);
    Variant ReadArray();
    [[noreturn]] void RaiseShort(std::int64_t needed, std::int64_t left);

    TStream& stream_;
    TMemoryStream* memory_;  // the same stream when it is a plain memory stream, else null
    TLocalTimeShift shift_;
    const std::string& Current() const;
    void SetCurrent(std::string name) {
        current_ = std::move(name);
        lazyOffset_ = -1;
        label_ = nullptr;
    }
    // A fixed label ("element name") for the item being read, copied only when asked for: the
    // labels are longer than a short string, and one is set for every record.
    void SetCurrentLabel(const char* label) {
        label_ = label;
        lazyOffset_ = -1;
    }

    // The name of the item, or where it lies in a memory stream (lazyOffset_ >= 0) when it was
    // read in place and not yet asked for.
    mutable std::string current_ = "signature";
    mutable std::int64_t lazyOffset_ = -1;
    mutable std::size_t lazySize_ = 0;
    mutable const char* label_ = nullptr;  // when set, the name is this label
};

}  // namespace qz
