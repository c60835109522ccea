// ZIP archives whose deflated entries are encrypted with the traditional PKWARE encryption of
// the ZIP application note (the layout is in ZipEncryption.md). The archive library's handler of
// the deflate method is replaced for the whole process: an archive object made with a password
// encrypts every deflated entry it writes and decrypts every encrypted entry it reads; any
// other archive object, or one without a password, works as a plain archive. Stored entries are
// never encrypted or decrypted.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Archive/ZLibStreams.h"
#include "Common/Foundation/Archive/ZipFile.h"

namespace qz {

// A crypt stream asked for something other than its one direction of work.
class EZipInvalidOperation : public EZipException {
  public:
    EZipInvalidOperation() : EZipException(u"Zip: invalid stream operation!") {}
    String ClassName() const override { return u"EZipInvalidOperation"; }
};

class EZipPasswordException : public EZipException {
  public:
    using EZipException::EZipException;
    String ClassName() const override { return u"EZipPasswordException"; }
};

// An encrypted entry met an archive object without a password.
class EZipNoPassword : public EZipPasswordException {
  public:
    EZipNoPassword() : EZipPasswordException(u"Archive requires password!") {}
    String ClassName() const override { return u"EZipNoPassword"; }
};

// The decrypted check byte of an entry does not match its CRC-32: the password is wrong (or the
// entry damaged). About one wrong password in 256 passes this test and is caught instead by
// the archive's size and CRC-32 check of the data.
class EZipInvalidPassword : public EZipPasswordException {
  public:
    EZipInvalidPassword() : EZipPasswordException(u"Invalid archive password!") {}
    String ClassName() const override { return u"EZipInvalidPassword"; }
};

// Fills the buffer with the bytes that open an encryption header.
using TZipRandomSource = std::function<void(std::uint8_t* bytes, std::size_t count)>;
// Replaces the process-wide source of encryption-header bytes (a generator seeded from the
// system's random source); an empty function restores it. Answers the source it replaced. For
// tests that need known headers; the source must be safe to call from any thread.
TZipRandomSource SetZipRandomSource(TZipRandomSource source);

// The three keys of the traditional encryption and its byte transforms.
class TCryptor {
  public:
    // The keys' initial values updated with every byte of the password in the fixed 8-bit code
    // page.
    void InitKeys(const String& password);
    std::uint8_t EncryptByte(std::uint8_t value);
    std::uint8_t DecryptByte(std::uint8_t value);
    const std::array<std::uint32_t, 3>& Keys() const { return fKey; }

  private:
    void UpdateKeys(std::uint8_t plain);
    std::uint8_t KeyByte() const;

    std::array<std::uint32_t, 3> fKey{};
};

// What both directions share: the keys, the archive stream (not owned; it must outlive the crypt
// stream), where the entry's encrypted data starts in it and a copy of the entry's record.
class TCryptStream : public TStream {
  public:
    ~TCryptStream() override;

    // Only the two directions read or write.
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    // Only reporting the position (offset 0 from the current one): the archive stream's.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t size) override;

    // Back to the start of the entry's data with fresh keys and the 12-byte header again.
    void ResetStream();

  protected:
    // Raises EZipNoPassword for an empty password. Derived constructors finish with Start().
    TCryptStream(TStream& stream, const String& password, const TZipHeader& zipHeader);
    // Records the start position, initialises the keys and runs InitHeader.
    void Start();
    virtual void InitHeader() = 0;

    std::unique_ptr<TCryptor> fCryptor;
    String fPassword;
    TStream* fStream;
    std::int64_t fStreamStartPos = 0;
    std::int64_t fStreamSize = 0;
    TZipHeader fZipHeader;
};

// Reads an entry's encrypted data and gives it decrypted. Made when the entry is opened, it reads
// and checks the 12-byte header at once (EZipInvalidPassword; EReadError when fewer than 12
// bytes are there). It never reads past the entry's compressed size.
class TDecryptStream : public TCryptStream {
  public:
    TDecryptStream(TStream& stream, const String& password, const TZipHeader& zipHeader);

    std::int64_t Read(void* buffer, std::int64_t count) override;
    // Positions are the archive stream's. Reporting (0 from the current position) moves nothing;
    // other targets are reached by decrypting forward, from the start again for targets behind;
    // targets outside the entry's data raise EZipInvalidOperation.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    // Reads and drops n bytes (in blocks of at most 60 KiB); answers the archive's position.
    std::int64_t Skip(std::int64_t n);

  protected:
    void InitHeader() override;

  private:
    std::int64_t fDataRead = 0;  // bytes read after the 12-byte header
};

// Encrypts what is written and passes it to the archive stream. Made when the entry's data is
// about to be written, it writes the encrypted 12-byte header at once, whose last byte is the
// high byte of the record's CRC-32 (the record must carry the final CRC-32 by then).
class TEncryptStream : public TCryptStream {
  public:
    TEncryptStream(TStream& stream, const String& password, const TZipHeader& zipHeader);

    // The caller's bytes stay unchanged: they are encrypted in a scratch block of at most
    // 64 KiB. Answers what the archive stream accepted.
    std::int64_t Write(const void* buffer, std::int64_t count) override;

  protected:
    void InitHeader() override;
};

// Collects one entry's uncompressed data in memory; when finished it sets the record's
// encryption flag, then deflates and encrypts the whole of it into the target. The CRC-32 the
// encryption header needs is known only once all data is there, hence the collecting. The target
// and the record are the archive's and must outlive the stream.
class TEncryptedZCompressionStream : public TMemoryStream, public IFinishingStream {
  public:
    TEncryptedZCompressionStream(TStream& target, const String& password, TZipHeader& zipHeader);
    ~TEncryptedZCompressionStream() override;

    void Finish() override { EncryptToTarget(); }

  private:
    void EncryptToTarget();

    String fPassword;
    TStream* fTarget;
    TZipHeader* fZipHeader;
    bool fDone = false;
};

// An archive object with a password; an empty password makes a plain archive.
class TEncryptedZipFile : public TZipFile {
  public:
    explicit TEncryptedZipFile(const String& password = String());

    const String& Password() const { return fPassword; }
    void SetPassword(const String& password) { fPassword = password; }

    // True when the archive object is a TEncryptedZipFile with a non-empty password.
    static bool HasPassword(const TZipFile* zipFile);

    // Writes every file below the folder (subfolders included) into a new archive of that name,
    // replacing an existing file; names in the archive are the paths below the folder with "/"
    // between their parts. Errors of writing the archive are raised.
    static void ZipDirectoryContents(const String& zipFileName, const String& path,
                                     const String& password,
                                     TTextEncoding encoding = TTextEncoding::UTF8,
                                     TZipCompression compression = TZipCompression::zcDeflate,
                                     TZipProgressEvent onProgress = {});

    // Installs the deflate handler pair (once per process; done at start-up and by every
    // constructor, so linking the class is enough).
    static void RegisterHandlers();

  private:
    String fPassword;
};

}  // namespace qz
