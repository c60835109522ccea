#include "Common/Foundation/Crypto/Cipher.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Crypto/Base64.h"

namespace qz {

namespace {

// The cipher reads 32 of the key's 33 characters; the 33rd has never been part of the key.
constexpr std::string_view kPasswordKey = "Tq7-wolvren+Ksm9?plu#Dax4!vre=Hon";
constexpr std::string_view kPasswordIV = "Rz5&mupe+41Kwo8q";

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kIVSize = 16;
constexpr std::size_t kBlockSize = 16;
constexpr std::size_t kStreamChunk = 4096;

// A failure leaves nothing on the library's error queue of the thread: later users of the library
// in the process (the script engine's start among them) read that queue as their own failure.
[[noreturn]] void RaiseUndecipherable() {
    ERR_clear_error();
    throw ECipherError("Data cannot be deciphered: the key is wrong or the data is damaged");
}

// Raises when the key or initialisation vector is too short for AES-256-CBC.
void CheckKeyAndIV(std::string_view key, std::string_view iv) {
    if (key.size() < kKeySize || iv.size() < kIVSize)
        throw EArgumentOutOfRange("Cipher key needs 32 characters and initialisation vector 16");
}

// AES-256-CBC fetched from the library once for the process. Naming the cipher by its legacy
// handle at every initialisation makes the library look it up again each time (and ask the
// engines first), which costs more than enciphering a class module. Held for the process's life;
// a library that cannot fetch it explicitly still answers through the legacy handle.
const EVP_CIPHER* Aes256Cbc() {
    static const EVP_CIPHER* const cipher = [] {
        const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
        if (!fetched) {
            ERR_clear_error();
            return EVP_aes_256_cbc();
        }
        return fetched;
    }();
    return cipher;
}

// One cipher context in one direction; every library result is checked.
class TCipherContext {
  public:
    // Without `padding` every block is plain data: nothing is held back for Final, and Final
    // neither adds nor checks padding.
    TCipherContext(std::string_view key, std::string_view iv, bool encrypt, bool padding = true)
        : ctx_(EVP_CIPHER_CTX_new()), encrypt_(encrypt) {
        CheckKeyAndIV(key, iv);
        if (!ctx_) {
            ERR_clear_error();
            throw ECipherError("Cipher context cannot be created");
        }
        if (EVP_CipherInit_ex(ctx_.get(), Aes256Cbc(), nullptr,
                              reinterpret_cast<const unsigned char*>(key.data()),
                              reinterpret_cast<const unsigned char*>(iv.data()),
                              encrypt ? 1 : 0) != 1) {
            ERR_clear_error();
            throw ECipherError("Cipher cannot be initialised");
        }
        if (!padding && EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) != 1) {
            ERR_clear_error();
            throw ECipherError("Cipher cannot be initialised");
        }
    }

    // Output for `size` bytes at `in` (at most kMaxSlice) into `out`, which has room for
    // size + kBlockSize bytes; answers how many were written.
    std::size_t Update(const char* in, std::size_t size, char* out) {
        int written = 0;
        if (EVP_CipherUpdate(ctx_.get(), reinterpret_cast<unsigned char*>(out), &written,
                             reinterpret_cast<const unsigned char*>(in),
                             static_cast<int>(size)) != 1)
            Fail();
        return static_cast<std::size_t>(written);
    }

    // The last block into `out` (room for kBlockSize bytes): the padding block when
    // encrypting, the last plaintext bytes (padding checked and stripped) when decrypting.
    std::size_t Final(char* out) {
        int written = 0;
        if (EVP_CipherFinal_ex(ctx_.get(), reinterpret_cast<unsigned char*>(out), &written) != 1)
            Fail();
        return static_cast<std::size_t>(written);
    }

    // Appends the output for `in` to `out`.
    void Update(std::string_view in, Bytes& out) {
        while (!in.empty()) {
            const std::size_t n = std::min(in.size(), kMaxSlice);
            const std::size_t base = out.size();
            out.resize(base + n + kBlockSize);
            out.resize(base + Update(in.data(), n, &out[base]));
            in.remove_prefix(n);
        }
    }

    // Appends the last block.
    void Final(Bytes& out) {
        const std::size_t base = out.size();
        out.resize(base + kBlockSize);
        out.resize(base + Final(&out[base]));
    }

    // The library counts in int; it is fed in slices it can count.
    static constexpr std::size_t kMaxSlice = INT_MAX - kBlockSize;

  private:
    [[noreturn]] void Fail() {
        if (!encrypt_) RaiseUndecipherable();
        ERR_clear_error();
        throw ECipherError("Encryption failed");
    }

    struct Free {
        void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    };
    std::unique_ptr<EVP_CIPHER_CTX, Free> ctx_;
    bool encrypt_;
};

}  // namespace

Bytes Encrypt(std::string_view data, std::string_view key, std::string_view iv) {
    TCipherContext ctx(key, iv, true);
    Bytes out;
    out.reserve((data.size() / kBlockSize + 1) * kBlockSize);
    ctx.Update(data, out);
    ctx.Final(out);
    return out;
}

Bytes Decrypt(std::string_view data, std::string_view key, std::string_view iv) {
    TCipherContext ctx(key, iv, false);
    if (data.empty()) return {};
    Bytes out;
    out.reserve(data.size());
    ctx.Update(data, out);
    ctx.Final(out);
    return out;
}

void EncryptDecrypt(const TByteReader& source, std::string_view key, std::string_view iv,
                    const TByteWriter& target, bool encrypt) {
    TCipherContext ctx(key, iv, encrypt);
    char in[kStreamChunk];
    char out[kStreamChunk + kBlockSize];
    bool any = false;
    for (;;) {
        const std::size_t n = source(in, sizeof in);
        if (n == 0) break;
        any = true;
        const std::size_t written = ctx.Update(in, n, out);
        if (written != 0) target(out, written);
    }
    if (!any) return;
    const std::size_t written = ctx.Final(out);
    if (written != 0) target(out, written);
}

namespace {

// Source and target both plain memory streams (and not the same one): the cipher reads the
// source's bytes where they lie and writes straight into the target's room, so no byte is
// copied on the way, as with one call of the library over the whole.
void CipherInMemory(TMemoryStream& source, std::string_view key, std::string_view iv,
                    TMemoryStream& target, bool encrypt) {
    constexpr std::size_t kSlice = 65536;
    TCipherContext ctx(key, iv, encrypt);
    const std::string_view bytes = MemoryBytesFromPosition(source);
    // Nothing after the position: the reader form sees no bytes and writes nothing.
    if (bytes.empty()) return;
    const char* in = bytes.data();
    std::size_t left = bytes.size();
    source.SetOffset(source.Length());
    const auto fill = [&target](std::size_t room, auto&& write) {
        char* out = target.Room(room);
        std::size_t written = 0;
        try {
            written = write(out);
        } catch (...) {
            target.Filled(0);
            throw;
        }
        target.Filled(written);
    };
    while (left != 0) {
        const std::size_t n = std::min(left, kSlice);
        fill(n + kBlockSize, [&](char* out) { return ctx.Update(in, n, out); });
        in += n;
        left -= n;
    }
    fill(kBlockSize, [&](char* out) { return ctx.Final(out); });
}

}  // namespace

void Encrypt(const TByteReader& source, std::string_view key, std::string_view iv,
             const TByteWriter& target) {
    EncryptDecrypt(source, key, iv, target, true);
}

void Decrypt(const TByteReader& source, std::string_view key, std::string_view iv,
             const TByteWriter& target) {
    EncryptDecrypt(source, key, iv, target, false);
}

void EncryptDecrypt(TStream& source, std::string_view key, std::string_view iv, TStream& target,
                    bool encrypt) {
    if (source.Size() <= 0) return;
    // The whole output's room at once: a memory target then neither moves its bytes while it
    // grows nor faults its pages in twice.
    if (TMemoryStream* memory = PlainMemoryStream(target)) {
        const std::int64_t left = std::max<std::int64_t>(source.Size() - source.Position(), 0);
        memory->Reserve(memory->Offset() + left + static_cast<std::int64_t>(kBlockSize));
    }
    const TByteWriter write = [&target](const char* p, std::size_t n) {
        target.WriteBuffer(p, static_cast<std::int64_t>(n));
    };
    if (encrypt && source.Position() >= source.Size()) {
        // The reader form writes nothing for no bytes; a stream that has bytes enciphers what
        // lies after its position, which is nothing: the padding block alone.
        const Bytes block = Encrypt(std::string_view(), key, iv);
        write(block.data(), block.size());
        return;
    }
    TMemoryStream* const memorySource = PlainMemoryStream(source);
    TMemoryStream* const memoryTarget = PlainMemoryStream(target);
    if (memorySource && memoryTarget && memorySource != memoryTarget) {
        CipherInMemory(*memorySource, key, iv, *memoryTarget, encrypt);
        return;
    }
    EncryptDecrypt(
        [&source](char* buffer, std::size_t size) {
            return static_cast<std::size_t>(source.Read(buffer, static_cast<std::int64_t>(size)));
        },
        key, iv, write, encrypt);
}

void Encrypt(TStream& source, std::string_view key, std::string_view iv, TStream& target) {
    EncryptDecrypt(source, key, iv, target, true);
}

void Decrypt(TStream& source, std::string_view key, std::string_view iv, TStream& target) {
    EncryptDecrypt(source, key, iv, target, false);
}

// ---- TDecipherStream ----

namespace {

// Ciphertext is deciphered in chunks of this size: large enough that the library works on long
// runs, small enough that a chunk stays in the cache while it is read out.
constexpr std::int64_t kDecipherChunk = 256 * 1024;

}  // namespace

struct TDecipherStream::TState {
    TStream& source;
    std::string key;
    std::string iv;
    std::int64_t cipherSize = 0;
    std::int64_t size = 0;  // the plaintext's
    std::int64_t pos = 0;
    // Plaintext of the ciphertext [start, start + length); `length` stops at the padding.
    std::vector<char> plain = std::vector<char>(static_cast<std::size_t>(kDecipherChunk));
    std::int64_t start = 0;
    std::int64_t length = 0;
    std::vector<char> cipher = std::vector<char>(static_cast<std::size_t>(kDecipherChunk));
    // A context that continues at ciphertext offset `next`, when there is one.
    std::unique_ptr<TCipherContext> context;
    std::int64_t next = -1;

    TState(TStream& ASource, std::string_view AKey, std::string_view AIV)
        : source(ASource), key(AKey), iv(AIV) {}

    // The IV of the block at `offset`: the ciphertext block before it, or the stream's IV.
    std::string IVAt(std::int64_t offset) {
        if (offset == 0) return iv;
        source.Position(offset - static_cast<std::int64_t>(kBlockSize));
        return source.ReadBytes(static_cast<std::int64_t>(kBlockSize));
    }
};

TDecipherStream::TDecipherStream(TStream& source, std::string_view key, std::string_view iv)
    : state_(std::make_unique<TState>(source, key, iv)) {
    CheckKeyAndIV(key, iv);
    TState& s = *state_;
    s.cipherSize = source.Size();
    if (s.cipherSize == 0) return;
    const auto block = static_cast<std::int64_t>(kBlockSize);
    if (s.cipherSize % block != 0) RaiseUndecipherable();
    // The last block carries the padding: n bytes of value n, n from 1 to 16.
    const std::int64_t last = s.cipherSize - block;
    const std::string lastIV = s.IVAt(last);
    source.Position(last);
    const std::string ciphertext = source.ReadBytes(block);
    TCipherContext context(key, lastIV, false, false);
    char plain[kBlockSize * 2];
    if (context.Update(ciphertext.data(), kBlockSize, plain) != kBlockSize) RaiseUndecipherable();
    const auto pad = static_cast<unsigned char>(plain[kBlockSize - 1]);
    if (pad == 0 || pad > kBlockSize) RaiseUndecipherable();
    for (std::size_t i = kBlockSize - pad; i < kBlockSize; ++i)
        if (static_cast<unsigned char>(plain[i]) != pad) RaiseUndecipherable();
    s.size = s.cipherSize - pad;
}

TDecipherStream::~TDecipherStream() = default;

void TDecipherStream::Fill(std::int64_t at) {
    TState& s = *state_;
    const std::int64_t from = at - at % static_cast<std::int64_t>(kBlockSize);
    if (!s.context || s.next != from) {
        // Anywhere but right after the last chunk, the chain starts again from the block before.
        s.context = std::make_unique<TCipherContext>(s.key, s.IVAt(from), false, false);
        s.source.Position(from);
    }
    const std::int64_t count = std::min(kDecipherChunk, s.cipherSize - from);
    s.source.ReadBuffer(s.cipher.data(), count);
    const std::size_t written =
        s.context->Update(s.cipher.data(), static_cast<std::size_t>(count), s.plain.data());
    if (static_cast<std::int64_t>(written) != count) RaiseUndecipherable();
    s.next = from + count;
    s.start = from;
    s.length = std::min(count, s.size - from);
}

std::int64_t TDecipherStream::Read(void* buffer, std::int64_t count) {
    TState& s = *state_;
    auto* out = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < count && s.pos < s.size) {
        if (s.pos < s.start || s.pos >= s.start + s.length) Fill(s.pos);
        const std::int64_t n = std::min(count - done, s.start + s.length - s.pos);
        std::memcpy(out + done, s.plain.data() + (s.pos - s.start), static_cast<std::size_t>(n));
        s.pos += n;
        done += n;
    }
    return done;
}

std::int64_t TDecipherStream::Write(const void*, std::int64_t) {
    throw EStreamError("Invalid stream operation");
}

std::int64_t TDecipherStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    TState& s = *state_;
    const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                              : origin == TSeekOrigin::soCurrent ? s.pos
                                                                 : s.size;
    if (base + offset < 0) throw EStreamError("Invalid stream position");
    s.pos = base + offset;
    return s.pos;
}

void TDecipherStream::SetSize(std::int64_t) {
    throw EStreamError("Invalid stream operation");
}

std::int64_t TDecipherStream::Size() {
    return state_->size;
}

String Encrypt(StringView text, std::string_view key, std::string_view iv) {
    return Base64Encode(Encrypt(std::string_view(StringToUtf8(text)), key, iv));
}

String Decrypt(StringView base64, std::string_view key, std::string_view iv) {
    return Utf8ToString(Decrypt(std::string_view(Base64Decode(base64)), key, iv));
}

String CryptPassword(StringView password) {
    return Encrypt(password, kPasswordKey, kPasswordIV);
}

String DecryptPassword(StringView base64) {
    return Decrypt(base64, kPasswordKey, kPasswordIV);
}

}  // namespace qz
