#include "Common/Foundation/Archive/ZipFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>

#include "Common/Foundation/Archive/ZLibStreams.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/InPlaceWrite.h"
#include "Common/Foundation/Core/PathGuard.h"

namespace qz {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;         // "PK\3\4"
constexpr std::uint32_t kCentralSignature = 0x02014b50;       // "PK\1\2"
constexpr std::uint32_t kEndSignature = 0x06054b50;           // "PK\5\6"
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;  // "PK\6\7"
// Signature 4, disk of the ZIP64 end record 4, its offset 8, number of disks 4.
constexpr std::int64_t kZip64LocatorSize = 4 + 4 + 8 + 4;  // 20
constexpr std::int64_t kLocalFixedSize = 30;
constexpr std::int64_t kCentralFixedSize = 46;
constexpr std::int64_t kEndFixedSize = 22;
constexpr std::int64_t kMaxCommentSize = 0xFFFF;
constexpr std::int64_t kCopyBlock = 65536;

// ---- little-endian fields ----

void Put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void Put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

class FieldReader {
  public:
    explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}
    std::uint16_t U16() {
        Need(2);
        const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + pos_);
        pos_ += 2;
        return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    }
    std::uint32_t U32() {
        const std::uint32_t lo = U16();
        return lo | (static_cast<std::uint32_t>(U16()) << 16);
    }

  private:
    void Need(std::size_t n) const {
        if (pos_ + n > bytes_.size()) throw EZipException("Zip: damaged header");
    }
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

std::uint32_t DosDateTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) return (1 << 21) | (1 << 16);  // 1980-01-01, the earliest MS-DOS date
    const std::uint32_t date = ((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday;
    const std::uint32_t time = (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2);
    return (date << 16) | time;
}

std::string LocalHeaderBytes(const TZipHeader& h) {
    std::string out;
    Put32(out, kLocalSignature);
    Put16(out, h.RequiredVersion);
    Put16(out, h.Flag);
    Put16(out, h.CompressionMethod);
    Put32(out, h.ModifiedDateTime);
    Put32(out, h.CRC32);
    Put32(out, h.CompressedSize);
    Put32(out, h.UncompressedSize);
    Put16(out, static_cast<std::uint16_t>(h.FileName.size()));
    Put16(out, static_cast<std::uint16_t>(h.ExtraField.size()));
    out += h.FileName;
    out += h.ExtraField;
    return out;
}

std::string CentralHeaderBytes(const TZipHeader& h) {
    std::string out;
    Put32(out, kCentralSignature);
    Put16(out, h.MadeByVersion);
    Put16(out, h.RequiredVersion);
    Put16(out, h.Flag);
    Put16(out, h.CompressionMethod);
    Put32(out, h.ModifiedDateTime);
    Put32(out, h.CRC32);
    Put32(out, h.CompressedSize);
    Put32(out, h.UncompressedSize);
    Put16(out, static_cast<std::uint16_t>(h.FileName.size()));
    Put16(out, static_cast<std::uint16_t>(h.ExtraField.size()));
    Put16(out, static_cast<std::uint16_t>(h.FileComment.size()));
    Put16(out, h.DiskNumberStart);
    Put16(out, h.InternalAttributes);
    Put32(out, h.ExternalAttributes);
    Put32(out, h.LocalHeaderOffset);
    out += h.FileName;
    out += h.ExtraField;
    out += h.FileComment;
    return out;
}

// A window on the archive stream of exactly the entry's stored bytes, for stored entries.
class TStoredReadStream : public TStream {
  public:
    TStoredReadStream(TStream& archive, std::int64_t size)
        : archive_(archive), left_(size), start_(archive.Position()), size_(size) {}
    std::int64_t Read(void* buffer, std::int64_t count) override {
        const std::int64_t n = archive_.Read(buffer, std::min(count, left_));
        if (n > 0) left_ -= n;
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override {
        throw EZipException("Zip: invalid stream operation!");
    }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        std::int64_t target = size_ - left_;
        if (origin == TSeekOrigin::soBeginning) target = offset;
        if (origin == TSeekOrigin::soCurrent) target += offset;
        if (origin == TSeekOrigin::soEnd) target = size_ + offset;
        if (target < 0 || target > size_) throw EZipException("Zip: invalid stream operation!");
        archive_.Seek(start_ + target, TSeekOrigin::soBeginning);
        left_ = size_ - target;
        return target;
    }
    void SetSize(std::int64_t) override { throw EZipException("Zip: invalid stream operation!"); }

  private:
    TStream& archive_;
    std::int64_t left_;
    std::int64_t start_;
    std::int64_t size_;
};

// Stored entries are written to the archive as they come.
class TStoredWriteStream : public TStream {
  public:
    explicit TStoredWriteStream(TStream& archive) : archive_(archive) {}
    std::int64_t Read(void*, std::int64_t) override {
        throw EZipException("Zip: invalid stream operation!");
    }
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        archive_.WriteBuffer(buffer, count);
        taken_ += count;
        return count;
    }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        if (offset == 0 && origin == TSeekOrigin::soCurrent) return taken_;
        throw EZipException("Zip: invalid stream operation!");
    }
    void SetSize(std::int64_t) override { throw EZipException("Zip: invalid stream operation!"); }

  private:
    TStream& archive_;
    std::int64_t taken_ = 0;
};

// An archive that is there as adding to it sees it: its bytes below `base` (its entries, up to
// the old central directory) read from the file, everything from `base` on (the new entries, the
// new directory and end record) kept in a private scratch file, so that the file keeps its old
// directory and end record, valid, until the new ones are whole and written in at the close. The
// scratch file is made with the first byte added, beside the archive on its file system (never
// in the system's temporary folder): opening an archive to add to asks nothing of any folder.
class TTailStream : public TStream {
  public:
    TTailStream(TStream& file, const String& fileName, std::int64_t base)
        : file_(file), fileName_(fileName), base_(base) {}
    std::int64_t Read(void* buffer, std::int64_t count) override {
        std::int64_t n = 0;
        if (pos_ < base_) {
            file_.Position(pos_);
            n = file_.Read(buffer, std::min(count, base_ - pos_));
        } else if (tail_) {
            tail_->Position(pos_ - base_);
            n = tail_->Read(buffer, count);
        }
        if (n > 0) pos_ += n;
        return n;
    }
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        if (pos_ < base_) throw EZipException("Zip: invalid stream operation!");
        Tail();
        tail_->Position(pos_ - base_);
        tail_->WriteBuffer(buffer, count);
        pos_ += count;
        return count;
    }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        std::int64_t target = pos_;
        if (origin == TSeekOrigin::soBeginning) target = offset;
        if (origin == TSeekOrigin::soCurrent) target += offset;
        if (origin == TSeekOrigin::soEnd) target = Size() + offset;
        if (target < 0) throw EZipException("Zip: invalid stream operation!");
        pos_ = target;
        return pos_;
    }
    void SetSize(std::int64_t size) override {
        if (size < base_) throw EZipException("Zip: invalid stream operation!");
        if (size == base_ && !tail_) return;
        Tail().SetSize(size - base_);
    }
    std::int64_t Size() override { return base_ + (tail_ ? tail_->Size() : 0); }
    // The scratch file, made beside the archive where it is not yet; a folder that takes none
    // refuses naming the archive, its folder and the reason.
    TFileStream& Tail() {
        if (!tail_) {
            const int scratch = OpenScratchFileBeside(fileName_);
            if (scratch < 0) RaiseBesideRefusal(fileName_, errno);
            tail_ = std::make_unique<TFileStream>(scratch, fileName_);
        }
        return *tail_;
    }
    std::int64_t Base() const { return base_; }

  private:
    TStream& file_;
    String fileName_;
    std::unique_ptr<TFileStream> tail_;
    std::int64_t base_;
    std::int64_t pos_ = 0;
};

struct THandlers {
    TZipStreamFactory compress;
    TZipStreamFactory decompress;
};

// The process-wide handler table; registration happens at start-up, look-ups on every entry.
struct THandlerTable {
    std::mutex lock;
    std::map<std::uint16_t, THandlers> handlers;  // GUARDED_BY(lock)

    THandlerTable() {
        handlers[static_cast<std::uint16_t>(TZipCompression::zcStored)] = {
            [](TStream& archive, TZipFile&, TZipHeader&) -> std::unique_ptr<TStream> {
                return std::make_unique<TStoredWriteStream>(archive);
            },
            [](TStream& archive, TZipFile&, TZipHeader& item) -> std::unique_ptr<TStream> {
                return std::make_unique<TStoredReadStream>(archive, item.CompressedSize);
            }};
        handlers[static_cast<std::uint16_t>(TZipCompression::zcDeflate)] = {
            [](TStream& archive, TZipFile& zip, TZipHeader&) -> std::unique_ptr<TStream> {
                return std::make_unique<TZCompressionStream>(archive, zip.DeflateLevel());
            },
            [](TStream& archive, TZipFile&, TZipHeader&) -> std::unique_ptr<TStream> {
                return std::make_unique<TZDecompressionStream>(archive);
            }};
    }
};

THandlerTable& Handlers() {
    static THandlerTable table;
    return table;
}

THandlers FindHandlers(std::uint16_t method) {
    THandlerTable& table = Handlers();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.handlers.find(method);
    if (it == table.handlers.end())
        throw EZipException(Format("Zip: compression method %d is not supported", {method}));
    return it->second;
}

}  // namespace

TZipFile::TZipFile() = default;

TZipFile::~TZipFile() {
    try {
        Close();
    } catch (...) {
        // A destructor cannot report; writers that must know call Close() themselves.
    }
}

void TZipFile::RegisterCompressionHandler(TZipCompression method, TZipStreamFactory compress,
                                          TZipStreamFactory decompress) {
    THandlerTable& table = Handlers();
    std::lock_guard<std::mutex> guard(table.lock);
    table.handlers[static_cast<std::uint16_t>(method)] = {std::move(compress),
                                                          std::move(decompress)};
}

bool TZipFile::IsValid(const String& fileName) {
    try {
        TZipFile zip;
        zip.Open(fileName, TZipMode::zmRead);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

void TZipFile::CheckOpen(bool forWriting) const {
    if (mode_ == TZipMode::zmClosed) throw EZipException("Zip: the archive is not open");
    if (forWriting && mode_ == TZipMode::zmRead)
        throw EZipException("Zip: the archive is open for reading only");
}

void TZipFile::Open(const String& fileName, TZipMode mode) {
    Close();
    std::unique_ptr<TStream> file;
    switch (mode) {
        case TZipMode::zmRead:
            file = std::make_unique<TFileStream>(fileName, TFileMode::fmOpenRead);
            break;
        case TZipMode::zmWrite:
            file = std::make_unique<TFileStream>(fileName, TFileMode::fmCreate);
            break;
        case TZipMode::zmReadWrite: {
            std::error_code ec;
            const bool exists = std::filesystem::exists(StringToUtf8(fileName), ec);
            file = std::make_unique<TFileStream>(
                fileName, exists ? TFileMode::fmOpenReadWrite : TFileMode::fmCreate);
            break;
        }
        default:
            throw EZipException("Zip: invalid open mode");
    }
    const bool adding = mode == TZipMode::zmReadWrite && file->Size() > 0;
    // The archive as this object found it: its close writes only over that.
    struct stat found {};
    if (adding && ::fstat(static_cast<TFileStream&>(*file).Handle(), &found) != 0)
        throw EFOpenError(
            Format("Cannot open file \"%s\". %s", {fileName, Utf8ToString(std::strerror(errno))}));
    Open(*file, mode);
    ownedStream_ = std::move(file);
    if (!adding) return;
    // What is added waits beside the archive until the close writes it in whole.
    tail_ = std::make_unique<TTailStream>(*ownedStream_, fileName, directoryPos_);
    stream_ = tail_.get();
    fileName_ = fileName;
    changed_ = false;
    found_ = found;
    ownedStream_->Position(directoryPos_);
    foundDirectory_ = ownedStream_->ReadBytes(found.st_size - directoryPos_);
}

void TZipFile::CheckUnchanged(TFileStream& file) {
    // Another writer (another object over this archive, a whole-file write, another program)
    // that changed the archive since it was opened changed its identity under the name, its
    // size, its times or the directory this object would write over: the close writes nothing.
    struct stat named {};
    struct stat now {};
    const auto sameTime = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    bool same = ::stat(StringToUtf8(fileName_).c_str(), &named) == 0 &&
                named.st_dev == found_.st_dev && named.st_ino == found_.st_ino &&
                ::fstat(file.Handle(), &now) == 0 && now.st_size == found_.st_size &&
                sameTime(now.st_ctim, found_.st_ctim) && sameTime(now.st_mtim, found_.st_mtim);
    if (same) {
        // Times a file system keeps coarsely tell nothing within their step: the bytes the close
        // would write over are compared too.
        std::string there(foundDirectory_.size(), '\0');
        const std::int64_t base = static_cast<std::int64_t>(now.st_size) -
                                  static_cast<std::int64_t>(foundDirectory_.size());
        std::size_t got = 0;
        while (got < there.size()) {
            const ssize_t n = ::pread(file.Handle(), there.data() + got, there.size() - got,
                                      static_cast<off_t>(base + static_cast<std::int64_t>(got)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        same = got == there.size() && there == foundDirectory_;
    }
    if (!same)
        throw EZipException(
            Format("Zip: the archive \"%s\" was changed by another writer since it was opened; "
                   "what was added to it is not written, and it stays as that writer left it",
                   {fileName_}));
}

void TZipFile::Open(TStream& stream, TZipMode mode) {
    Close();
    if (mode == TZipMode::zmClosed) throw EZipException("Zip: invalid open mode");
    stream_ = &stream;
    files_.clear();
    comment_.clear();
    if (mode == TZipMode::zmWrite || (mode == TZipMode::zmReadWrite && stream.Size() == 0)) {
        startPos_ = stream.Position();
        directoryPos_ = startPos_;
    } else {
        try {
            ReadCentralDirectory();
        } catch (...) {
            stream_ = nullptr;
            throw;
        }
    }
    mode_ = mode;
}

void TZipFile::ReadCentralDirectory() {
    TStream& s = *stream_;
    const std::int64_t size = s.Size();
    if (size < kEndFixedSize) throw EZipException("Zip: not a ZIP archive");
    const std::int64_t tailSize = std::min(size, kEndFixedSize + kMaxCommentSize);
    s.Position(size - tailSize);
    const std::string tail = s.ReadBytes(tailSize);
    std::int64_t at = -1;
    for (std::int64_t i = tailSize - kEndFixedSize; i >= 0; --i) {
        FieldReader r(std::string_view(tail).substr(static_cast<std::size_t>(i)));
        if (r.U32() == kEndSignature) {
            at = i;
            break;
        }
    }
    if (at < 0) throw EZipException("Zip: not a ZIP archive");
    FieldReader end(std::string_view(tail).substr(static_cast<std::size_t>(at)));
    end.U32();
    const std::uint16_t disk = end.U16();
    const std::uint16_t directoryDisk = end.U16();
    const std::uint16_t entriesOnDisk = end.U16();
    const std::uint16_t entries = end.U16();
    const std::uint32_t directorySize = end.U32();
    const std::uint32_t directoryOffset = end.U32();
    const std::uint16_t commentSize = end.U16();
    if (disk != 0 || directoryDisk != 0 || entriesOnDisk != entries)
        throw EZipException("Zip: multi-disk archives are not supported");
    if (entries == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF)
        throw EZipException("Zip: ZIP64 archives are not supported");
    const std::int64_t endPos = size - tailSize + at;
    // A ZIP64 locator right before the end record (Info-ZIP's zip writes one, with a ZIP64 end
    // record before it, when it reads from a pipe) even where the classic fields hold the real
    // values; taken for a self-extractor's prefix, it would read as a damaged directory.
    if (endPos >= kZip64LocatorSize) {
        s.Position(endPos - kZip64LocatorSize);
        const std::string bytes = s.ReadBytes(kZip64LocatorSize);
        FieldReader locator(bytes);
        if (locator.U32() == kZip64LocatorSignature)
            throw EZipException("Zip: ZIP64 archives are not supported");
    }
    if (static_cast<std::int64_t>(directoryOffset) + directorySize > endPos)
        throw EZipException("Zip: damaged central directory");
    comment_ = tail.substr(static_cast<std::size_t>(at + kEndFixedSize),
                           std::min<std::size_t>(commentSize, tail.size() - at - kEndFixedSize));
    // Bytes in front of the archive (a self-extracting stub) shift every offset.
    startPos_ = endPos - directorySize - directoryOffset;
    directoryPos_ = endPos - directorySize;

    s.Position(directoryPos_);
    const std::string dir = s.ReadBytes(directorySize);
    std::size_t pos = 0;
    for (int i = 0; i < entries; ++i) {
        if (pos + kCentralFixedSize > dir.size())
            throw EZipException("Zip: damaged central directory");
        FieldReader r(std::string_view(dir).substr(pos, kCentralFixedSize));
        if (r.U32() != kCentralSignature) throw EZipException("Zip: damaged central directory");
        TZipHeader h;
        h.MadeByVersion = r.U16();
        h.RequiredVersion = r.U16();
        h.Flag = r.U16();
        h.CompressionMethod = r.U16();
        h.ModifiedDateTime = r.U32();
        h.CRC32 = r.U32();
        h.CompressedSize = r.U32();
        h.UncompressedSize = r.U32();
        const std::size_t nameSize = r.U16();
        const std::size_t extraSize = r.U16();
        const std::size_t fileCommentSize = r.U16();
        h.DiskNumberStart = r.U16();
        h.InternalAttributes = r.U16();
        h.ExternalAttributes = r.U32();
        h.LocalHeaderOffset = r.U32();
        pos += kCentralFixedSize;
        if (pos + nameSize + extraSize + fileCommentSize > dir.size())
            throw EZipException("Zip: damaged central directory");
        h.FileName = dir.substr(pos, nameSize);
        h.ExtraField = dir.substr(pos + nameSize, extraSize);
        h.FileComment = dir.substr(pos + nameSize + extraSize, fileCommentSize);
        pos += nameSize + extraSize + fileCommentSize;
        if (h.CompressedSize == 0xFFFFFFFF || h.UncompressedSize == 0xFFFFFFFF ||
            h.LocalHeaderOffset == 0xFFFFFFFF)
            throw EZipException("Zip: ZIP64 archives are not supported");
        files_.push_back(std::move(h));
    }
}

void TZipFile::WriteCentralDirectory() {
    TStream& s = *stream_;
    std::string dir;
    for (const TZipHeader& h : files_) dir += CentralHeaderBytes(h);
    if (files_.size() > 0xFFFE || dir.size() > 0xFFFFFFFEu ||
        directoryPos_ - startPos_ > 0xFFFFFFFE)
        throw EZipException("Zip: the archive is too large without ZIP64");
    std::string end;
    Put32(end, kEndSignature);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, static_cast<std::uint16_t>(files_.size()));
    Put16(end, static_cast<std::uint16_t>(files_.size()));
    Put32(end, static_cast<std::uint32_t>(dir.size()));
    Put32(end, static_cast<std::uint32_t>(directoryPos_ - startPos_));
    const std::string comment = comment_.substr(0, kMaxCommentSize);
    Put16(end, static_cast<std::uint16_t>(comment.size()));
    end += comment;
    s.Position(directoryPos_);
    s.WriteBytes(dir);
    s.WriteBytes(end);
    // An archive opened to add to may have had a longer directory than the one now written.
    if (s.Position() < s.Size()) s.SetSize(s.Position());
    if (auto* file = dynamic_cast<TFileStream*>(&s)) file->Flush();
}

void TZipFile::Close() {
    EndExtraction();
    if (mode_ == TZipMode::zmClosed) return;
    const TZipMode mode = mode_;
    mode_ = TZipMode::zmClosed;
    std::unique_ptr<TStream> owned = std::move(ownedStream_);
    std::unique_ptr<TStream> tail = std::move(tail_);
    TStream* stream = stream_;
    stream_ = nullptr;
    const bool unchanged = tail && !changed_;
    if ((mode == TZipMode::zmWrite || mode == TZipMode::zmReadWrite) && !unchanged) {
        stream_ = stream;
        try {
            WriteCentralDirectory();
            if (tail) CommitTail(*tail, static_cast<TFileStream&>(*owned));
        } catch (...) {
            stream_ = nullptr;
            files_.clear();
            throw;
        }
        stream_ = nullptr;
    }
    files_.clear();
}

void TZipFile::CommitTail(TStream& added, TFileStream& file) {
    auto& tail = static_cast<TTailStream&>(added);
    // The new entries, directory and end record are whole in the scratch file: the room and the
    // size limit for them are made sure of before the old directory is touched, then they are
    // written over it (RewriteRegularFile), so a full disk or the limit leave the archive as it
    // was, its old entries readable.
    const auto failed = [&](int error) {
        return EWriteError(
            Format("Cannot write file \"%s\". %s", {fileName_, RewriteReason(error)}));
    };
    try {
        errno = 0;
        tail.Tail().Flush();
    } catch (const EWriteError&) {
        throw failed(errno != 0 ? errno : EIO);
    }
    CheckUnchanged(file);
    const int from = tail.Tail().Handle();
    const int into = file.Handle();
    const std::int64_t base = tail.Base();
    const std::int64_t size = tail.Tail().Size();
    // The entries before the old directory stay where they are and need no room.
    const int error = RewriteRegularFile(
        fileName_, into, base + size,
        [&](int AInto, std::int64_t) {
            std::vector<char> block(kCopyBlock);
            for (std::int64_t at = 0; at < size;) {
                const ssize_t n =
                    ::pread(from, block.data(),
                            static_cast<std::size_t>(std::min(kCopyBlock, size - at)), at);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return n < 0 ? errno : EIO;
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w =
                        ::pwrite(AInto, block.data() + done, static_cast<std::size_t>(n - done),
                                 base + at + done);
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) return w < 0 ? errno : EIO;
                    done += w;
                }
                at += n;
            }
            return 0;
        },
        base);
    if (error != 0) throw failed(error);
}

TZipHeader TZipFile::NewHeader(const String& archiveFileName, TZipCompression compression,
                               std::time_t modified) const {
    TZipHeader h;
    h.ModifiedDateTime = DosDateTime(modified);
    h.CompressionMethod = static_cast<std::uint16_t>(compression);
    String name = archiveFileName;
    std::replace(name.begin(), name.end(), u'\\', u'/');
    if (encoding_ == TTextEncoding::Ansi) {
        h.FileName = StringToAnsi(name);
    } else {
        h.FileName = StringToUtf8(name);
        h.Flag |= TZipHeader::kFlagUtf8;
    }
    if (h.FileName.size() > 0xFFFF) throw EZipException("Zip: the entry name is too long");
    return h;
}

void TZipFile::Add(const String& fileName, const String& archiveFileName,
                   TZipCompression compression) {
    CheckOpen(true);
    TFileStream file(fileName, TFileMode::fmOpenRead);
    String name = archiveFileName;
    if (name.empty())
        name = Utf8ToString(std::filesystem::path(StringToUtf8(fileName)).filename().string());
    struct stat st {};
    const std::time_t when =
        ::stat(StringToUtf8(fileName).c_str(), &st) == 0 ? st.st_mtime : std::time(nullptr);
    AddEntry(file, NewHeader(name, compression, when));
}

void TZipFile::Add(TStream& data, const String& archiveFileName, TZipCompression compression) {
    CheckOpen(true);
    AddEntry(data, NewHeader(archiveFileName, compression, std::time(nullptr)));
}

void TZipFile::Add(std::string_view bytes, const String& archiveFileName,
                   TZipCompression compression) {
    TMemoryStream data{std::string(bytes)};
    Add(data, archiveFileName, compression);
}

void TZipFile::AddEntry(TStream& data, TZipHeader h) {
    TStream& s = *stream_;
    if (directoryPos_ - startPos_ > 0xFFFFFFFE)
        throw EZipException("Zip: the archive is too large without ZIP64");
    h.LocalHeaderOffset = static_cast<std::uint32_t>(directoryPos_ - startPos_);
    const String shownName = DecodeName(h);
    const THandlers handlers = FindHandlers(h.CompressionMethod);

    // The local header goes first to reserve its room; it is written again from the working
    // record once the handler's stream has been released, since the handler may change the
    // record (flags) until then.
    s.Position(directoryPos_);
    s.WriteBytes(LocalHeaderBytes(h));
    const std::int64_t dataStart = s.Position();
    std::unique_ptr<TStream> out = handlers.compress(s, *this, h);
    std::vector<char> block(kCopyBlock);
    std::uint32_t crc = 0;
    std::int64_t total = 0;
    for (;;) {
        const std::int64_t n = data.Read(block.data(), kCopyBlock);
        if (n <= 0) break;
        crc = Crc32(crc, block.data(), static_cast<std::size_t>(n));
        out->WriteBuffer(block.data(), n);
        total += n;
        if (onProgress_) onProgress_(*this, shownName, h, total);
    }
    ReleaseStream(out);
    const std::int64_t dataEnd = s.Position();
    if (total > 0xFFFFFFFE || dataEnd - dataStart > 0xFFFFFFFE)
        throw EZipException("Zip: the entry is too large without ZIP64");
    h.CRC32 = crc;
    h.UncompressedSize = static_cast<std::uint32_t>(total);
    h.CompressedSize = static_cast<std::uint32_t>(dataEnd - dataStart);
    s.Position(directoryPos_);
    s.WriteBytes(LocalHeaderBytes(h));
    directoryPos_ = dataEnd;
    s.Position(directoryPos_);
    files_.push_back(std::move(h));
    changed_ = true;
}

String TZipFile::ShownName(const std::string& ABytes) {
    std::string out;
    std::size_t i = 0;
    while (i < ABytes.size()) {
        const auto c = static_cast<unsigned char>(ABytes[i]);
        std::size_t length = c < 0x80         ? 1
                             : (c >> 5) == 6  ? 2
                             : (c >> 4) == 14 ? 3
                             : (c >> 3) == 30 ? 4
                                              : 0;
        bool valid = length > 0 && i + length <= ABytes.size() && (length == 1 || c >= 0xC2);
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(ABytes[i + k]) & 0xC0) == 0x80;
        if (valid && length == 3) {
            const auto d = static_cast<unsigned char>(ABytes[i + 1]);
            valid = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
        }
        if (valid && length == 4) {
            const auto d = static_cast<unsigned char>(ABytes[i + 1]);
            valid = c <= 0xF4 && !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
        }
        if (!valid) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
            ++i;
            continue;
        }
        out.append(ABytes, i, length);
        i += length;
    }
    return Utf8ToString(out);
}

std::vector<String> TZipFile::FileNames() const {
    std::vector<String> names;
    for (const TZipHeader& h : files_) names.push_back(DecodeName(h));
    return names;
}

String TZipFile::FileName(int index) const {
    return DecodeName(FileInfo(index));
}

const TZipHeader& TZipFile::FileInfo(int index) const {
    if (index < 0 || index >= FileCount())
        throw EZipException(Format("Zip: there is no entry %d", {index}));
    return files_[static_cast<std::size_t>(index)];
}

int TZipFile::IndexOf(const String& fileName) const {
    for (std::size_t i = 0; i < files_.size(); ++i)
        if (DecodeName(files_[i]) == fileName) return static_cast<int>(i);
    return -1;
}

String TZipFile::DecodeName(const TZipHeader& header) const {
    if ((header.Flag & TZipHeader::kFlagUtf8) || encoding_ != TTextEncoding::Ansi)
        return Utf8ToString(header.FileName);
    return AnsiToString(header.FileName);
}

std::unique_ptr<TStream> TZipFile::Read(int index, TZipHeader& header) {
    CheckOpen(false);
    header = FileInfo(index);
    TStream& s = *stream_;
    s.Position(startPos_ + header.LocalHeaderOffset);
    if (s.Size() - s.Position() < kLocalFixedSize)
        throw EZipException(Format("Zip: damaged local header of \"%s\"", {DecodeName(header)}));
    const std::string local = s.ReadBytes(kLocalFixedSize);
    FieldReader r(local);
    if (r.U32() != kLocalSignature)
        throw EZipException(Format("Zip: damaged local header of \"%s\"", {DecodeName(header)}));
    for (int i = 0; i < 11; ++i) r.U16();  // version to sizes, read from the directory instead
    const std::int64_t nameSize = r.U16();
    const std::int64_t extraSize = r.U16();
    s.Position(startPos_ + header.LocalHeaderOffset + kLocalFixedSize + nameSize + extraSize);
    const THandlers handlers = FindHandlers(header.CompressionMethod);
    try {
        return handlers.decompress(s, *this, header);
    } catch (const EReadError& e) {
        // A handler that reads a header of its own (a password archive's) found the end.
        throw EZipException(
            Format("Zip: the data of \"%s\" is damaged: %s", {DecodeName(header), e.Message()}));
    }
}

void TZipFile::ExtractTo(int index, TStream& target) {
    TZipHeader header;
    std::unique_ptr<TStream> in = Read(index, header);
    const String name = DecodeName(header);
    std::uint32_t crc = 0;
    std::int64_t total = 0;
    const std::int64_t size = header.UncompressedSize;
    try {
        CopyEntry(*in, target, header, name, crc, total);
    } catch (const EZDecompressionError& e) {
        throw EZipException(Format("Zip: the data of \"%s\" is damaged: %s", {name, e.Message()}));
    } catch (const EReadError& e) {
        // The archive ends inside the entry's data.
        throw EZipException(Format("Zip: the data of \"%s\" is damaged: %s", {name, e.Message()}));
    }
    in.reset();
    if (total != size || crc != header.CRC32)
        throw EZipException(
            Format("Zip: the data of \"%s\" does not match its size and CRC-32", {name}));
}

void TZipFile::CopyEntry(TStream& in, TStream& target, const TZipHeader& header, const String& name,
                         std::uint32_t& crc, std::int64_t& total) {
    std::vector<char> block(kCopyBlock);
    const std::int64_t size = header.UncompressedSize;
    for (;;) {
        // One byte more than the entry should have is asked for at the end, to notice data that
        // runs on.
        const std::int64_t want = std::min<std::int64_t>(kCopyBlock, size - total + 1);
        const std::int64_t n = in.Read(block.data(), want);
        if (n <= 0) break;
        total += n;
        if (total > size) break;
        crc = Crc32(crc, block.data(), static_cast<std::size_t>(n));
        target.WriteBuffer(block.data(), n);
        if (onProgress_) onProgress_(*this, name, header, total);
    }
}

std::string TZipFile::ReadBytes(int index) {
    const TZipHeader& header = FileInfo(index);
    if (readLimit_ >= 0 && header.UncompressedSize > readLimit_)
        throw EZipException(Format("Zip: the entry \"%s\" is larger than the limit of %d bytes",
                                   {DecodeName(header), readLimit_}));
    TMemoryStream out;
    ExtractTo(index, out);
    return out.Bytes();
}

std::string TZipFile::ReadBytes(const String& fileName) {
    const int index = IndexOf(fileName);
    if (index < 0) throw EZipException(Format("Zip: there is no entry \"%s\"", {fileName}));
    return ReadBytes(index);
}

namespace {

std::mutex gExtractHookLock;
std::function<void(const String&)> gExtractHook;  // guarded by gExtractHookLock

}  // namespace

void TZipFile::SetExtractHook(std::function<void(const String& entry)> hook) {
    std::lock_guard<std::mutex> guard(gExtractHookLock);
    gExtractHook = std::move(hook);
}

void TZipFile::EndExtraction() {
    landed_.clear();
    if (extractRootFd_ >= 0) ::close(extractRootFd_);
    extractRootFd_ = -1;
    extractRoot_.clear();
}

int TZipFile::ExtractRoot(const String& root) {
    const std::string native = StringToUtf8(root);
    if (extractRootFd_ >= 0 && extractRoot_ == native) return extractRootFd_;
    if (extractRootFd_ >= 0) ::close(extractRootFd_);
    extractRootFd_ = -1;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(native), ec);
    // The target folder is resolved here, once: every folder below it is reached from this
    // descriptor, never again by the path's text.
    extractRootFd_ = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (extractRootFd_ < 0)
        throw EZipException(Format("Zip: cannot open the folder \"%s\". %s",
                                   {root, Utf8ToString(std::strerror(errno))}));
    extractRoot_ = native;
    return extractRootFd_;
}

void TZipFile::Extract(int index, const String& path, bool createSubdirs) {
    CheckOpen(false);
    const String name = FileName(index);
    {
        std::function<void(const String&)> hook;
        {
            std::lock_guard<std::mutex> guard(gExtractHookLock);
            hook = gExtractHook;
        }
        if (hook) hook(name);
    }
    // Entry names come from whoever made the archive: none may reach outside the folder. A colon
    // is an ordinary character of a name here.
    std::vector<String> parts;
    {
        String n = name;
        std::replace(n.begin(), n.end(), u'\\', u'/');
        if (!n.empty() && n[0] == u'/') parts.push_back(u"..");
        std::size_t from = 0;
        while (from <= n.size()) {
            std::size_t to = n.find(u'/', from);
            if (to == String::npos) to = n.size();
            const String part = n.substr(from, to - from);
            if (!part.empty() && part != u".") parts.push_back(part);
            from = to + 1;
        }
        const bool unsafe = std::any_of(parts.begin(), parts.end(), [](const String& p) {
            return p == u".." || p.find(u'\0') != String::npos;
        });
        if (unsafe)
            throw EZipException(Format("Zip: the entry \"%s\" would leave the folder", {name}));
    }
    const bool isFolder = !name.empty() && (name.back() == u'/' || name.back() == u'\\');
    if (!isFolder && extractLimit_ >= 0 && FileInfo(index).UncompressedSize > extractLimit_)
        throw EZipException(Format("Zip: the entry \"%s\" is larger than the limit of %d bytes",
                                   {name, extractLimit_}));
    auto leaves = [&] {
        return EZipException(Format("Zip: the entry \"%s\" would leave the folder", {name}));
    };
    for (const String& p : parts)
        if (!IsSafePathSegment(p)) throw leaves();
    std::vector<String> folders = parts;
    if (!isFolder && !folders.empty()) folders.pop_back();
    if (!createSubdirs) folders.clear();
    String root = path;
    while (root.size() > 1 && root.back() == u'/') root.pop_back();
    // The folders on the way are walked by descriptor from the target folder, each opened
    // without following a link (O_NOFOLLOW | O_DIRECTORY) and made where missing (mkdirat): a
    // folder that is a link, or that was swapped for one since an earlier entry, is never walked
    // and refuses the entry. Only the shown path is text.
    int folder = ExtractRoot(root);
    std::vector<int> opened;
    struct TClose {
        std::vector<int>& fds;
        ~TClose() {
            for (int fd : fds) ::close(fd);
        }
    } closeAll{opened};
    std::string shown = StringToUtf8(root);
    for (const String& part : folders) {
        const std::string native = StringToUtf8(part);
        shown += "/" + native;
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(folder, native.c_str(), kFlags);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(folder, native.c_str(), 0777) != 0 && errno != EEXIST)
                throw EZipException(Format("Zip: cannot create the folder \"%s\" for \"%s\"",
                                           {Utf8ToString(shown), name}));
            next = ::openat(folder, native.c_str(), kFlags);
        }
        if (next < 0) {
            if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) throw leaves();
            throw EZipException(
                Format("Zip: cannot open the folder \"%s\" for \"%s\". %s",
                       {Utf8ToString(shown), name, Utf8ToString(std::strerror(errno))}));
        }
        opened.push_back(next);
        folder = next;
    }
    if (isFolder) return;
    if (parts.empty()) throw EZipException(Format("Zip: the entry \"%s\" has no name", {name}));
    const std::string file = StringToUtf8(parts.back());
    shown += "/" + file;
    struct stat info {};
    const bool there = ::fstatat(folder, file.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (there && S_ISLNK(info.st_mode)) throw leaves();
    // Two entries of different names may land on one file where the file system takes them for
    // one name (one that folds case or normalizes names) or where the names are two of one file:
    // the second would silently replace the first. The file an earlier entry of this extraction
    // wrote is known by its identity.
    const std::string& stored = FileInfo(index).FileName;
    if (there) {
        const auto earlier = landed_.find({info.st_dev, info.st_ino});
        if (earlier != landed_.end() && earlier->second != stored)
            throw EZipException(
                Format("Zip: the entries \"%s\" and \"%s\" would be written to one file",
                       {ShownName(earlier->second), ShownName(stored)}));
    }
    WriteEntryFile(index, folder, file, Utf8ToString(shown), true);
    if (::fstatat(folder, file.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        landed_[{info.st_dev, info.st_ino}] = stored;
}

namespace {

// Closes a descriptor it holds when it goes.
struct TDescriptor {
    int fd = -1;
    explicit TDescriptor(int AFd) : fd(AFd) {}
    ~TDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
};

String ErrorText(int error) {
    return Utf8ToString(std::strerror(error));
}

// The refusal of a target that is no regular file: a FIFO would hold the run until a reader
// came, and a socket or a device is nothing an entry's bytes can be put in.
EFCreateError NotARegularFile(const String& file, mode_t mode) {
    const char* kind = S_ISFIFO(mode)                   ? "a FIFO"
                       : S_ISSOCK(mode)                 ? "a socket"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                                        : "no regular file";
    return EFCreateError(Format("Cannot create file \"%s\". It is %s, not a regular file",
                                {file, Utf8ToString(kind)}));
}

// Refuses a target that is there and is neither a regular file nor a folder (a folder refuses
// the file itself, as before).
void CheckTarget(int at, const std::string& name, const String& file) {
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, 0) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        throw NotARegularFile(file, st.st_mode);
}

// Copies the checked bytes (`from`, read from its start) into the regular file that is under the
// name, in place, so that it stays the file it was and the system decides whether this user may
// write it. It is opened without truncation and without waiting (a FIFO that took the name is
// refused); the size limit and the room for the new content are made sure of before its first
// old byte is touched and the rest is cut last (RewriteRegularFile), so a full disk or the limit
// leave it as it was.
void CopyInto(int from, int at, const std::string& name, const String& file, bool noFollow) {
    TDescriptor to(::openat(at, name.c_str(),
                            O_WRONLY | O_NONBLOCK | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0)));
    if (to.fd < 0 && errno == ENXIO) throw NotARegularFile(file, S_IFIFO);
    if (to.fd < 0)
        throw EFCreateError(Format("Cannot create file \"%s\". %s", {file, ErrorText(errno)}));
    struct stat st {};
    if (::fstat(to.fd, &st) != 0 || !S_ISREG(st.st_mode)) throw NotARegularFile(file, st.st_mode);
    ::fcntl(to.fd, F_SETFL, ::fcntl(to.fd, F_GETFL) & ~O_NONBLOCK);
    auto failed = [&](int error) {
        return EWriteError(Format("Cannot write file \"%s\". %s", {file, RewriteReason(error)}));
    };
    struct stat source {};
    if (::fstat(from, &source) != 0) throw failed(errno);
    const int error = RewriteRegularFile(file, to.fd, source.st_size, [&](int AInto, std::int64_t) {
        std::vector<char> block(256 * 1024);
        for (std::int64_t at = 0;;) {
            const ssize_t n = ::pread(from, block.data(), block.size(), at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            if (n == 0) return 0;
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::pwrite(AInto, block.data() + done,
                                           static_cast<std::size_t>(n - done), at + done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return w < 0 ? errno : EIO;
                done += w;
            }
            at += n;
        }
    });
    if (error != 0) throw failed(error);
    // A file system that reports a failed write only at the close (NFS) fails the copy.
    const int fd = to.fd;
    to.fd = -1;
    if (::close(fd) != 0 && errno != EINTR) throw failed(errno);
}

// The reason a stream's write just failed with (the stream's own message names no file).
int WriteFailure() {
    return errno != 0 ? errno : EIO;
}

}  // namespace

void TZipFile::ExtractToFile(int index, const String& file) {
    WriteEntryFile(index, AT_FDCWD, StringToUtf8(file), file, false);
}

void TZipFile::WriteThroughScratch(int index, int at, const std::string& name, const String& file,
                                   bool noFollow) {
    // A failure here is the temporary folder's (full, missing or not writable), not the target's.
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    const char* named = std::getenv("TMPDIR");
    if (ec) folder = named && *named ? named : "/tmp";
    const String where = Utf8ToString(folder.string());
    std::string scratch = (folder / "qz-zip-entry-XXXXXX").string();
    const int fd = ec ? -1 : ::mkstemp(scratch.data());  // 0600: nobody else reads the bytes
    if (fd < 0)
        throw EFCreateError(
            Format("Cannot create a temporary copy of \"%s\" in \"%s\". %s",
                   {file, where, ec ? Utf8ToString(ec.message()) : ErrorText(errno)}));
    ::close(fd);
    // The scratch file has no name once opened: nothing is left of it, whatever happens.
    TDescriptor checked(::open(scratch.c_str(), O_RDONLY | O_CLOEXEC));
    std::unique_ptr<TFileStream> stream;
    try {
        stream = std::make_unique<TFileStream>(Utf8ToString(scratch), TFileMode::fmOpenReadWrite);
    } catch (...) {
        ::unlink(scratch.c_str());
        throw;
    }
    ::unlink(scratch.c_str());
    if (checked.fd < 0)
        throw EWriteError(Format("Cannot write file \"%s\". %s", {file, ErrorText(EIO)}));
    try {
        errno = 0;
        ExtractTo(index, *stream);
        stream->Flush();  // a write that fails here raises before the file is touched
    } catch (const EWriteError&) {
        throw EWriteError(Format("Cannot write a temporary copy of \"%s\" in \"%s\". %s",
                                 {file, where, ErrorText(WriteFailure())}));
    }
    stream.reset();
    CopyInto(checked.fd, at, name, file, noFollow);
}

void TZipFile::WriteEntryFile(int index, int at, const std::string& name, const String& file,
                              bool noFollow) {
    CheckOpen(false);
    const TZipHeader& header = FileInfo(index);
    if (extractLimit_ >= 0 && header.UncompressedSize > extractLimit_)
        throw EZipException(Format("Zip: the entry \"%s\" is larger than the limit of %d bytes",
                                   {DecodeName(header), extractLimit_}));
    CheckTarget(at, name, file);
    // The file that was there stays until the entry is whole and checked: a damaged entry, a
    // wrong password or a full disk leaves it as it was. The hidden copy is private until it
    // takes a name: the entry may be a file only its owner may read.
    std::unique_ptr<TFileReplacement> made;
    try {
        made = at == AT_FDCWD
                   ? std::make_unique<TFileReplacement>(file, extractDurability_, true)
                   : std::make_unique<TFileReplacement>(at, name, file, extractDurability_, true);
    } catch (const EFCreateError&) {
        // A file that is there is written into even where its folder takes no new file (a folder
        // the user may not write): its checked bytes wait in the system's temporary folder.
        struct stat st {};
        if (existing_ != TZipExisting::zxWriteInto ||
            ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            throw;
        return WriteThroughScratch(index, at, name, file, noFollow);
    }
    TFileReplacement& out = *made;
    try {
        errno = 0;
        ExtractTo(index, out.Stream());
        if (existing_ == TZipExisting::zxReplace) return out.Commit();
        out.Stream().Flush();
    } catch (const EWriteError& e) {
        // The stream names neither the file nor the reason (a full disk beside the target).
        if (e.Message().find(u"Stream write error") == String::npos) throw;
        throw EWriteError(
            Format("Cannot write file \"%s\". %s", {file, ErrorText(WriteFailure())}));
    }
    // The checked bytes stay readable through this descriptor when the temporary file goes.
    const std::string temporary = StringToUtf8(out.TemporaryName());
    TDescriptor checked(::openat(
        at, at == AT_FDCWD ? temporary.c_str() : temporary.substr(temporary.rfind('/') + 1).c_str(),
        O_RDONLY | O_CLOEXEC));
    if (checked.fd < 0)
        throw EWriteError(Format("Cannot write file \"%s\". %s", {file, ErrorText(errno)}));
    struct stat st {};
    bool cameMeanwhile = false;
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        try {
            return out.CommitNew();
        } catch (const EFCreateError&) {
            // A file that took the name meanwhile is written into, as if it had been there; a
            // link that came is never followed (it could lead to anybody's file).
            if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw;
            cameMeanwhile = true;
        }
    }
    CopyInto(checked.fd, at, name, file, noFollow || cameMeanwhile);
}

void TZipFile::Extract(const String& fileName, const String& path, bool createSubdirs) {
    const int index = IndexOf(fileName);
    if (index < 0) throw EZipException(Format("Zip: there is no entry \"%s\"", {fileName}));
    Extract(index, path, createSubdirs);
}

void TZipFile::ExtractAll(const String& path) {
    EndExtraction();
    for (int i = 0; i < FileCount(); ++i) Extract(i, path, true);
}

}  // namespace qz
