// AES-256-CBC with PKCS#7 padding, the system's only cipher: passwords leaving the program,
// the login token, and files kept on the local disk.
//
// Ciphertext carries neither IV nor length: every key has its fixed IV. n bytes of plaintext
// give (n / 16 + 1) * 16 bytes of ciphertext (0 -> 16, 15 -> 16, 16 -> 32). The text forms
// carry the ciphertext as Base64 (see Base64.h) of the text's UTF-8 bytes, without BOM.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "Common/Foundation/Core/ByteChannel.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

// Key and IV of document files, cached data-class files and module copies on the local disk.
inline constexpr std::string_view cFileEncryptKey = "Vh3_Ploskwen8+Drumx4Qa!Zirtel7#w";
inline constexpr std::string_view cFileEncryptIV = "Rz5&mupe+41Kwo8q";

// Data that cannot be deciphered (wrong key, damaged or truncated ciphertext), or a failure
// of the cipher library itself.
class ECipherError : public Exception {
  public:
    using Exception::Exception;
    String ClassName() const override { return u"ECipherError"; }
};

// Every routine reads the first 32 bytes of `key` and the first 16 of `iv`; shorter ones raise
// EArgumentOutOfRange.

// Ciphertext of `data`.
Bytes Encrypt(std::string_view data, std::string_view key, std::string_view iv);

// Plaintext of `data`; empty input gives empty output. Raises ECipherError when the data does
// not decipher with this key (bad padding, length not a multiple of 16).
Bytes Decrypt(std::string_view data, std::string_view key, std::string_view iv);

// Streams `source` through the cipher into `target` in reads of 4,096 bytes, with constant
// memory. A source that gives no bytes at all writes nothing (not even a padding block).
// Raises ECipherError as Decrypt does; what was written before the failure stays in the target,
// so a caller deciphering into a file must discard it.
void EncryptDecrypt(const TByteReader& source, std::string_view key, std::string_view iv,
                    const TByteWriter& target, bool encrypt);
void Encrypt(const TByteReader& source, std::string_view key, std::string_view iv,
             const TByteWriter& target);
void Decrypt(const TByteReader& source, std::string_view key, std::string_view iv,
             const TByteWriter& target);

// The same over seekable streams the caller owns: the source is read from its current position
// (not rewound) and the output written at the target's position. A source whose size is 0
// writes nothing; one with bytes but none left after its position enciphers to the one padding
// block that no plaintext gives, and deciphers to nothing. A memory source into a memory
// target is enciphered in place, without copies, into room set aside for the whole output.
void EncryptDecrypt(TStream& source, std::string_view key, std::string_view iv, TStream& target,
                    bool encrypt);
void Encrypt(TStream& source, std::string_view key, std::string_view iv, TStream& target);
void Decrypt(TStream& source, std::string_view key, std::string_view iv, TStream& target);

// The plaintext of a ciphertext, read on demand: each read deciphers only the blocks it covers
// (a block's plaintext needs no more than it and the ciphertext block before it), so a reader
// can seek (an archive's directory at its end first, then its entries from the start) and the
// plaintext is never written out whole. `source` holds the ciphertext from its first byte to its
// end; it is borrowed and must stay alive and unchanged while this stream is in use. Read-only:
// Write and SetSize raise EStreamError.
class TDecipherStream : public TStream {
  public:
    // Checks the ciphertext's length and the padding of its last block, and raises ECipherError
    // as Decrypt does when they are wrong; no ciphertext gives no plaintext.
    TDecipherStream(TStream& source, std::string_view key, std::string_view iv);
    ~TDecipherStream() override;
    TDecipherStream(const TDecipherStream&) = delete;
    TDecipherStream& operator=(const TDecipherStream&) = delete;

    // Raises EReadError when the source ends before the length it had at the start.
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t size) override;
    // The plaintext's length: the ciphertext's less its padding.
    std::int64_t Size() override;

  private:
    struct TState;
    // Deciphers the chunk of ciphertext that holds the plaintext byte at `at`.
    void Fill(std::int64_t at);
    std::unique_ptr<TState> state_;
};

// Base64 text (with line breaks) of the ciphertext of the text's UTF-8 bytes.
String Encrypt(StringView text, std::string_view key, std::string_view iv);

// Text from the UTF-8 plaintext of a Base64 ciphertext; "" gives "". Raises EConvertError for
// text that is not Base64 and ECipherError for ciphertext that does not decipher.
String Decrypt(StringView base64, std::string_view key, std::string_view iv);

// The text forms with the built-in password key: for every password that leaves the program
// or is kept in a storage record, and for the login token.
String CryptPassword(StringView password);
String DecryptPassword(StringView base64);

}  // namespace qz
