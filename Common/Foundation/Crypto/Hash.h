// SHA-256 digests: the content hash of document files and the hashes of records and values.
// The text form is two upper-case hexadecimal digits per byte, high nibble first (64 digits).
// Empty input has no digest: the byte form is empty and so is the text.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>

#include "Common/Foundation/Core/ByteChannel.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

class Variant;

// Incremental SHA-256 for input that arrives in pieces (streams, files).
class TSha256 {
  public:
    TSha256();
    ~TSha256();
    TSha256(const TSha256&) = delete;
    TSha256& operator=(const TSha256&) = delete;

    void Update(std::string_view data);
    // The 32-byte digest of everything passed to Update, or empty when that was nothing.
    // The object cannot be updated afterwards.
    Bytes Final();

  private:
    struct TState;
    std::unique_ptr<TState> state_;
    bool any_ = false;
    bool finished_ = false;
};

// Digest of the first `count` bytes of `data`; -1 means all of them. A count of 0 (or an empty
// array with -1) gives the empty result; a count beyond the data raises EArgumentOutOfRange.
Bytes GetHashBytes(std::string_view data, std::int64_t count = -1);

// Digest of everything the source gives, read in constant memory.
Bytes GetHashBytes(const TByteReader& source);

// Digest of a variant's value as held in memory, in the layouts below: fixed-size values as an
// array element of their type holds them (so a value and a one-element array of it hash alike),
// texts by their kind, arrays as their elements' data, element size times element count. Kinds
// without a layout (empty, null, interfaces, objects, script values, nested variants, decimals,
// references, arrays of texts or variants) give the empty digest, as does an empty text.
Bytes GetVariantHashBytes(const Variant& v);

// GetHashBytes of a variant. It takes exactly a Variant: a text literal or a byte array, which
// could convert to both, still chooses the byte form above.
template <class V, std::enable_if_t<std::is_same_v<V, Variant>, int> = 0>
Bytes GetHashBytes(const V& value) {
    return GetVariantHashBytes(value);
}

// Upper-case hexadecimal text of any bytes ("0123456789ABCDEF", high nibble first).
String HashDigestAsString(std::string_view bytes);

// HashDigestAsString(GetHashBytes(data)): 64 digits, or "" for empty data.
String GetHashString(std::string_view data);

// The hash text of a file's contents; "" for an empty file. Raises Exception when the file
// cannot be opened or read.
String GetFileHashString(const String& fileName);

// Byte layouts in which a variant's value is hashed (its bytes as held in memory). The variant
// hash is GetHashBytes over the layout of the value's kind; kinds without a layout (empty,
// null, interfaces, nested variants, decimals, references) hash to the empty digest.

// Text (the native UTF-16 kind): its code units, little-endian. "a" gives 61 00.
Bytes HashLayoutOfText(StringView text);
// OLE wide text: as HashLayoutOfText, but only up to the first NUL.
Bytes HashLayoutOfOleText(StringView text);
// 8-bit text: its bytes, one per character, as they are.
Bytes HashLayoutOfAnsiText(std::string_view text);
// Boolean: 16 bits, FF FF for true and 00 00 for false.
Bytes HashLayoutOfBoolean(bool value);
// Integers of 1, 2, 4 or 8 bytes (error codes as 32-bit unsigned; currency as the 64-bit
// amount times 10,000): the value's bytes, little-endian.
Bytes HashLayoutOfInteger(std::uint64_t value, int size);
// 32-bit float: IEEE 754 single, little-endian.
Bytes HashLayoutOfSingle(float value);
// 64-bit float and date-time (days since 1899-12-30): IEEE 754 double, little-endian.
Bytes HashLayoutOfDouble(double value);

}  // namespace qz
