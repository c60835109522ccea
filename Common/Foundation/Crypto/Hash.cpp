/*
 * Computes SHA-256 digests of byte blocks, pulled streams, files and variant values. The digest
 * routes all end in a TSha256 object, which must be updated before its one Final and which
 * remembers whether it saw any byte, so that empty input yields an empty result instead of the
 * standard digest of nothing. A variant is first reduced to the bytes of its value, by a text
 * layout or through the raw storage of an array, and those bytes are then hashed like any other
 * block. The layout functions build bytes with shifts, so their output does not depend on the
 * machine's byte order.
 */
#include "Common/Foundation/Crypto/Hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

namespace {

// Size of the stack buffer offered to a source on each read; the digest is the same however the
// input is cut into pieces.
constexpr std::size_t kFileChunk = 65536;

const EVP_MD* Sha256() {
    const EVP_MD* md = EVP_sha256();
    QZ_ASSERT(md != nullptr, u"SHA256 is missing.");
    return md;
}

[[noreturn]] void RaiseDigestFailure() {
    throw Exception("SHA-256 digest failed");
}

}  // namespace

// Keeps the OpenSSL context out of the header; the unique_ptr frees it even when the constructor
// of TSha256 throws.
struct TSha256::TState {
    struct Free {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
};

TSha256::TSha256() : state_(std::make_unique<TState>()) {
    // The allocation may have given null, so the context is tested before OpenSSL is handed it.
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), Sha256(), nullptr) != 1)
        RaiseDigestFailure();
}

// Defaulted here and not in the header, because the unique_ptr can only destroy TState where the
// type is complete.
TSha256::~TSha256() = default;

void TSha256::Update(std::string_view data) {
    QZ_ASSERT(!finished_, u"TSha256 updated after Final");
    // Returns before any_ is set, so empty pieces do not count as input: "", "abc", "" gives the
    // digest of "abc", and "" alone gives none.
    if (data.empty()) return;
    any_ = true;
    if (EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size()) != 1) RaiseDigestFailure();
}

Bytes TSha256::Final() {
    QZ_ASSERT(!finished_, u"TSha256 finished twice");
    // Set before the early return below, so an object that received no data is closed to further
    // calls too.
    finished_ = true;
    if (!any_) return {};
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(state_->ctx.get(), md, &len) != 1) RaiseDigestFailure();
    return Bytes(reinterpret_cast<const char*>(md), len);
}

Bytes GetHashBytes(std::string_view data, std::int64_t count) {
    if (count == -1) count = static_cast<std::int64_t>(data.size());
    // Negative counts other than -1 end here as empty; the unsigned comparison below would
    // otherwise see them as huge and raise. For "abc", a count of 2 hashes "ab" and 4 raises.
    if (count <= 0) return {};
    if (static_cast<std::uint64_t>(count) > data.size())
        throw EArgumentOutOfRange(
            Format("Hash count %d exceeds the %d bytes given",
                   {static_cast<long long>(count), static_cast<long long>(data.size())}));
    TSha256 sha;
    sha.Update(data.substr(0, static_cast<std::size_t>(count)));
    return sha.Final();
}

Bytes GetHashBytes(const TByteReader& source) {
    TSha256 sha;
    char buffer[kFileChunk];
    // Only a read of 0 bytes ends the input; a short read is hashed and the loop goes on.
    for (std::size_t n; (n = source(buffer, sizeof buffer)) != 0;)
        sha.Update(std::string_view(buffer, n));
    return sha.Final();
}

String HashDigestAsString(std::string_view bytes) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    String out;
    out.reserve(bytes.size() * 2);
    // The unsigned loop variable matters: a signed byte of 0x80 or more would shift to a negative
    // index. 0xAF gives "AF".
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

String GetHashString(std::string_view data) {
    return HashDigestAsString(GetHashBytes(data));
}

String GetFileHashString(const String& fileName) {
    struct Close {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Close> file(std::fopen(StringToUtf8(fileName).c_str(), "rb"));
    if (!file)
        throw Exception(
            Format("Cannot open file \"%s\". %s", {fileName, Utf8ToString(std::strerror(errno))}));
    const Bytes digest = GetHashBytes([&](char* buffer, std::size_t size) {
        const std::size_t n = std::fread(buffer, 1, size, file.get());
        // fread returns 0 both at the end and on failure, and only the error flag tells them
        // apart. Without this test a failed read would pass as the end and give the digest of a
        // partial file. The flag stays set after a short read that failed, so the next empty read
        // raises.
        if (n == 0 && std::ferror(file.get()))
            throw Exception(Format("Cannot read file \"%s\"", {fileName}));
        return n;
    });
    return HashDigestAsString(digest);
}

Bytes GetVariantHashBytes(const Variant& v) {
    // Tested before the kind of value, so a reference gives no digest whatever it refers to.
    if (v.IsByRef()) return {};
    if (v.IsArray()) {
        // Arrays of texts, variants and interfaces have no element size (or hold references,
        // not values): GetVarTypeSize is negative for them and they keep no raw data.
        const std::int64_t size = GetVarTypeSize(v);
        const void* data = v.ArrayData();
        if (size <= 0 || !data) return {};
        return GetHashBytes(
            std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size)));
    }
    // The text kinds differ in their bytes: "a" is hashed as 61 00 in the two wide kinds but as 61
    // in the 8-bit kind.
    switch (v.BaseType()) {
        case varUString:
            return GetHashBytes(HashLayoutOfText(v.AsString()));
        case varOleStr:
            return GetHashBytes(HashLayoutOfOleText(v.AsString()));
        case varString:
            return GetHashBytes(HashLayoutOfAnsiText(v.AsAnsi()));
        case varShortInt:
        case varByte:
        case varSmallint:
        case varWord:
        case varBoolean:
        case varInteger:
        case varLongWord:
        case varSingle:
        case varError:
        case varDouble:
        case varCurrency:
        case varDate:
        case varInt64:
        case varUInt64: {
            // The slot of a one-element array is the value exactly as held: booleans as 16 bits
            // of all ones or zeros, amounts as the integer times 10,000, dates as doubles.
            Variant slot = VarCreateVector(v.BaseType(), 1);
            slot.SetElement(0, v);
            // Recurses just once, since the slot is an array and takes the branch above. The width
            // of the type is part of what is hashed, so the same number held as a byte and as an
            // integer gives different digests.
            return GetVariantHashBytes(slot);
        }
        default:
            return {};
    }
}

Bytes HashLayoutOfText(StringView text) {
    Bytes out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        // Low byte first: U+20AC gives AC 20.
        out += char(c & 0xFF);
        out += char(c >> 8);
    }
    return out;
}

Bytes HashLayoutOfOleText(StringView text) {
    // Without a NUL, find gives npos and min turns it into the full length. "ab", NUL, "c" gives
    // 61 00 62 00.
    return HashLayoutOfText(text.substr(0, std::min(text.find(u'\0'), text.size())));
}

Bytes HashLayoutOfAnsiText(std::string_view text) {
    return Bytes(text);
}

Bytes HashLayoutOfBoolean(bool value) {
    // False is two zero bytes and not empty, so it still has a digest.
    return value ? Bytes("\xFF\xFF", 2) : Bytes(2, '\0');
}

Bytes HashLayoutOfInteger(std::uint64_t value, int size) {
    QZ_ASSERT(size == 1 || size == 2 || size == 4 || size == 8, u"Invalid integer size");
    Bytes out;
    // Takes the lowest `size` bytes and drops the rest: 0x1234 gives 34 12 for size 2 and 34 for
    // size 1. A negative number converted to 64 bits keeps its two's complement form, so -2 in
    // size 4 gives FE FF FF FF.
    for (int i = 0; i < size; ++i) out += char((value >> (8 * i)) & 0xFF);
    return out;
}

Bytes HashLayoutOfSingle(float value) {
    std::uint32_t bits;
    static_assert(sizeof bits == sizeof value);
    // Copies the bit pattern, where a cast would convert the number. 1.0f is 0x3F800000 and gives
    // 00 00 80 3F.
    std::memcpy(&bits, &value, sizeof bits);
    return HashLayoutOfInteger(bits, 4);
}

Bytes HashLayoutOfDouble(double value) {
    std::uint64_t bits;
    static_assert(sizeof bits == sizeof value);
    // As for the single, in eight bytes: 1.0 gives six zero bytes, then F0 3F.
    std::memcpy(&bits, &value, sizeof bits);
    return HashLayoutOfInteger(bits, 8);
}

}  // namespace qz
