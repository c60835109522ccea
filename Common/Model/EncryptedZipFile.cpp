#include "Common/Model/EncryptedZipFile.h"

#include "Common/Foundation/Core/InPlaceWrite.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <random>
#include <vector>

namespace qz {

namespace {

constexpr std::int64_t kEncryptionHeaderSize = 12;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;  // bit 3
constexpr std::int64_t kEncryptBlock = 65536;          // scratch block of the encrypting stream
constexpr std::int64_t kSkipBlock = 61440;             // blocks of a decrypting skip
constexpr std::int64_t kCollectBlock = 1048576;        // copy blocks of deflating collected data

// The CRC-32 table of zlib and the ZIP application note (reflected polynomial 0xEDB88320).
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

std::uint32_t CrcByte(std::uint32_t crc, std::uint8_t b) {
    return kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

// The process's generator of header bytes, shared by every thread.
struct TRandomState {
    std::mutex lock;
    TZipRandomSource source;                         // GUARDED_BY(lock); empty: the generator below
    std::mt19937 generator{std::random_device{}()};  // GUARDED_BY(lock)
};

TRandomState& RandomState() {
    static TRandomState state;
    return state;
}

void RandomBytes(std::uint8_t* bytes, std::size_t count) {
    TRandomState& state = RandomState();
    TZipRandomSource source;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.source) {
            std::uniform_int_distribution<int> byte(0, 255);
            for (std::size_t i = 0; i < count; ++i)
                bytes[i] = static_cast<std::uint8_t>(byte(state.generator));
            return;
        }
        source = state.source;
    }
    source(bytes, count);
}

std::unique_ptr<TStream> CompressEntry(TStream& archive, TZipFile& zipFile, TZipHeader& item) {
    if (!TEncryptedZipFile::HasPassword(&zipFile))
        return std::make_unique<TZCompressionStream>(archive);
    return std::make_unique<TEncryptedZCompressionStream>(
        archive, static_cast<TEncryptedZipFile&>(zipFile).Password(), item);
}

std::unique_ptr<TStream> DecompressEntry(TStream& archive, TZipFile& zipFile, TZipHeader& item) {
    const bool encrypted = (item.Flag & TZipHeader::kFlagEncrypted) != 0;
    auto* encryptedZip = dynamic_cast<TEncryptedZipFile*>(&zipFile);
    if (encrypted && encryptedZip)
        return std::make_unique<TZDecompressionStream>(
            std::make_unique<TDecryptStream>(archive, encryptedZip->Password(), item));
    return std::make_unique<TZDecompressionStream>(archive);
}

// The handlers are in place before any archive of the process is used.
const bool kRegistered = (TEncryptedZipFile::RegisterHandlers(), true);

}  // namespace

TZipRandomSource SetZipRandomSource(TZipRandomSource source) {
    TRandomState& state = RandomState();
    std::lock_guard<std::mutex> guard(state.lock);
    std::swap(state.source, source);
    return source;
}

// ---- TCryptor ----

void TCryptor::InitKeys(const String& password) {
    fKey = {0x12345678u, 0x23456789u, 0x34567890u};
    for (char c : StringToAnsi(password)) UpdateKeys(static_cast<std::uint8_t>(c));
}

void TCryptor::UpdateKeys(std::uint8_t plain) {
    fKey[0] = CrcByte(fKey[0], plain);
    fKey[1] = (fKey[1] + (fKey[0] & 0xFF)) * 134775813u + 1;
    fKey[2] = CrcByte(fKey[2], static_cast<std::uint8_t>(fKey[1] >> 24));
}

std::uint8_t TCryptor::KeyByte() const {
    const std::uint16_t temp = static_cast<std::uint16_t>(fKey[2] | 2);
    return static_cast<std::uint8_t>((temp * (temp ^ 1u)) >> 8);
}

std::uint8_t TCryptor::EncryptByte(std::uint8_t value) {
    const std::uint8_t result = value ^ KeyByte();
    UpdateKeys(value);
    return result;
}

std::uint8_t TCryptor::DecryptByte(std::uint8_t value) {
    const std::uint8_t plain = value ^ KeyByte();
    UpdateKeys(plain);
    return plain;
}

// ---- TCryptStream ----

TCryptStream::TCryptStream(TStream& stream, const String& password, const TZipHeader& zipHeader)
    : fCryptor(std::make_unique<TCryptor>()),
      fPassword(password),
      fStream(&stream),
      fZipHeader(zipHeader) {
    if (fPassword.empty()) throw EZipNoPassword();
}

TCryptStream::~TCryptStream() = default;

void TCryptStream::Start() {
    fStreamStartPos = fStream->Position();
    fCryptor->InitKeys(fPassword);
    InitHeader();
}

std::int64_t TCryptStream::Read(void*, std::int64_t) {
    throw EZipInvalidOperation();
}

std::int64_t TCryptStream::Write(const void*, std::int64_t) {
    throw EZipInvalidOperation();
}

std::int64_t TCryptStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    if (offset == 0 && origin == TSeekOrigin::soCurrent) return fStream->Position();
    throw EZipInvalidOperation();
}

void TCryptStream::SetSize(std::int64_t) {
    throw EZipInvalidOperation();
}

void TCryptStream::ResetStream() {
    fStream->Seek(fStreamStartPos, TSeekOrigin::soBeginning);
    fCryptor->InitKeys(fPassword);
    InitHeader();
}

// ---- TDecryptStream ----

TDecryptStream::TDecryptStream(TStream& stream, const String& password, const TZipHeader& zipHeader)
    : TCryptStream(stream, password, zipHeader) {
    Start();
}

void TDecryptStream::InitHeader() {
    fStreamSize = static_cast<std::int64_t>(fZipHeader.CompressedSize) - kEncryptionHeaderSize;
    // The header is read with the data limit lifted; the limit counts from after it.
    fDataRead = -kEncryptionHeaderSize;
    std::uint8_t header[kEncryptionHeaderSize];
    ReadBuffer(header, kEncryptionHeaderSize);
    // An entry written with a data descriptor (flag bit 3, as Info-ZIP writes encrypted entries)
    // did not know its CRC-32 when the header was made: its check byte is the high byte of the
    // MS-DOS time instead.
    const std::uint8_t check =
        (fZipHeader.Flag & kFlagDataDescriptor)
            ? static_cast<std::uint8_t>((fZipHeader.ModifiedDateTime >> 8) & 0xFF)
            : static_cast<std::uint8_t>(fZipHeader.CRC32 >> 24);
    if (header[kEncryptionHeaderSize - 1] != check) throw EZipInvalidPassword();
}

std::int64_t TDecryptStream::Read(void* buffer, std::int64_t count) {
    // The stream ends with the entry: bytes after it belong to other entries or headers.
    const std::int64_t left = std::max<std::int64_t>(0, fStreamSize - fDataRead);
    count = std::min(count, left);
    if (count <= 0) return 0;
    const std::int64_t n = fStream->Read(buffer, count);
    if (n <= 0) return n;
    auto* p = static_cast<std::uint8_t*>(buffer);
    for (std::int64_t i = 0; i < n; ++i) p[i] = fCryptor->DecryptByte(p[i]);
    fDataRead += n;
    return n;
}

std::int64_t TDecryptStream::Skip(std::int64_t n) {
    std::vector<std::uint8_t> scratch(
        static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, kSkipBlock)));
    while (n > 0) {
        const std::int64_t got = Read(scratch.data(), std::min<std::int64_t>(n, kSkipBlock));
        if (got <= 0) break;
        n -= got;
    }
    return fStream->Position();
}

std::int64_t TDecryptStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const std::int64_t current = fStream->Position();
    if (offset == 0 && origin == TSeekOrigin::soCurrent) return current;
    const std::int64_t dataStart = fStreamStartPos + kEncryptionHeaderSize;
    const std::int64_t dataEnd = dataStart + fStreamSize;
    std::int64_t target = current + offset;
    if (origin == TSeekOrigin::soBeginning) target = offset;
    if (origin == TSeekOrigin::soEnd) target = dataEnd + offset;
    if (target < dataStart || target > dataEnd) throw EZipInvalidOperation();
    if (target < current) {
        ResetStream();
        return Skip(target - dataStart);
    }
    return Skip(target - current);
}

// ---- TEncryptStream ----

TEncryptStream::TEncryptStream(TStream& stream, const String& password, const TZipHeader& zipHeader)
    : TCryptStream(stream, password, zipHeader) {
    Start();
}

void TEncryptStream::InitHeader() {
    std::uint8_t header[kEncryptionHeaderSize];
    RandomBytes(header, kEncryptionHeaderSize - 1);
    header[kEncryptionHeaderSize - 1] = static_cast<std::uint8_t>(fZipHeader.CRC32 >> 24);
    WriteBuffer(header, kEncryptionHeaderSize);
}

std::int64_t TEncryptStream::Write(const void* buffer, std::int64_t count) {
    std::vector<std::uint8_t> scratch(
        static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, kEncryptBlock)));
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::int64_t written = 0;
    for (std::int64_t done = 0; done < count;) {
        const std::int64_t n = std::min<std::int64_t>(count - done, kEncryptBlock);
        for (std::int64_t i = 0; i < n; ++i) scratch[i] = fCryptor->EncryptByte(p[done + i]);
        const std::int64_t accepted = fStream->Write(scratch.data(), n);
        if (accepted > 0) written += accepted;
        // The keys have moved past the whole block: a short write cannot be continued.
        if (accepted != n) break;
        done += n;
    }
    return written;
}

// ---- TEncryptedZCompressionStream ----

TEncryptedZCompressionStream::TEncryptedZCompressionStream(TStream& target, const String& password,
                                                           TZipHeader& zipHeader)
    : fPassword(password), fTarget(&target), fZipHeader(&zipHeader) {}

TEncryptedZCompressionStream::~TEncryptedZCompressionStream() {
    if (!fDone) {
        try {
            EncryptToTarget();
        } catch (...) {
            // A destructor cannot report; the archive finishes the stream before releasing it.
        }
    }
}

void TEncryptedZCompressionStream::EncryptToTarget() {
    if (fDone) return;
    fDone = true;
    fZipHeader->Flag |= TZipHeader::kFlagEncrypted;
    try {
        fZipHeader->CRC32 = Crc32(0, data_.data(), data_.size());
        TEncryptStream encrypt(*fTarget, fPassword, *fZipHeader);
        TZCompressionStream deflate(encrypt);
        for (std::size_t at = 0; at < data_.size(); at += kCollectBlock) {
            const std::size_t n = std::min<std::size_t>(kCollectBlock, data_.size() - at);
            deflate.WriteBuffer(data_.data() + at, static_cast<std::int64_t>(n));
        }
        deflate.Finish();
    } catch (...) {
        fZipHeader->CRC32 = 0;
        throw;
    }
    // The archive counts the final CRC-32 itself, over what passed through the stream.
    fZipHeader->CRC32 = 0;
}

// ---- TEncryptedZipFile ----

TEncryptedZipFile::TEncryptedZipFile(const String& password) : fPassword(password) {
    RegisterHandlers();
}

void TEncryptedZipFile::RegisterHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        try {
            TZipFile::RegisterCompressionHandler(TZipCompression::zcDeflate, CompressEntry,
                                                 DecompressEntry);
        } catch (...) {
            // Without the handlers archives stay plain; nothing at start-up may fail for that.
        }
    });
}

bool TEncryptedZipFile::HasPassword(const TZipFile* zipFile) {
    const auto* encrypted = dynamic_cast<const TEncryptedZipFile*>(zipFile);
    return encrypted && !encrypted->fPassword.empty();
}

void TEncryptedZipFile::ZipDirectoryContents(const String& zipFileName, const String& path,
                                             const String& password, TTextEncoding encoding,
                                             TZipCompression compression,
                                             TZipProgressEvent onProgress) {
    namespace fs = std::filesystem;
    const fs::path archive = fs::path(StringToUtf8(zipFileName));
    String folder = path;
    if (folder.empty() || folder.back() != u'/') folder += u'/';
    // The files are listed before the archive is written, so that a new archive's hidden file
    // beside its name is never one of them.
    std::vector<String> files;
    for (const auto& entry : fs::recursive_directory_iterator(StringToUtf8(folder)))
        if (entry.is_regular_file()) files.push_back(Utf8ToString(entry.path().string()));
    std::sort(files.begin(), files.end());
    std::error_code ec;
    // An archive that is there is written into and stays the file it was; a new one takes its
    // name only whole (WriteFileKeepingIt).
    WriteFileKeepingIt(zipFileName, [&](TStream& out) {
        TEncryptedZipFile zip(password);
        zip.SetEncoding(encoding);
        if (onProgress) zip.SetOnProgress(onProgress);
        zip.Open(out, TZipMode::zmWrite);
        for (const String& file : files) {
            // The archive itself may lie inside the folder: it is not its own entry.
            if (fs::equivalent(fs::path(StringToUtf8(file)), archive, ec)) continue;
            String name = file.substr(folder.size());
            std::replace(name.begin(), name.end(), u'\\', u'/');
            zip.Add(file, name, compression);
        }
        zip.Close();
    });
}

}  // namespace qz
