/*
 * Turns a local file or directory into the content to upload and fetched content back into local
 * files. PrepareContent archives, then enciphers, then hashes the final bytes; UnpackContent
 * undoes this in reverse, checking the hash before it deciphers and unzips. Each stage writes a
 * new file and leaves its source alone, and a failure removes the files made so far. After a
 * successful PrepareContent the temporaries belong to the caller, who passes them to
 * DeleteTemporaries once the content is sent. WriteEncodedCopy and ReadEncodedCopy are a separate
 * pair that works on whole texts in memory.
 */
#include "Client/Documents/FilePipeline.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "Client/Documents/LocalFiles.h"
#include "Common/Foundation/Archive/ZipFile.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Crypto/Cipher.h"
#include "Common/Foundation/Crypto/Hash.h"
#include "Common/Foundation/Runtime/TemporaryFiles.h"

namespace qz {

// As long as a SHA-256 in hexadecimal; PrepareContent gives it as the hash when the rules ask for
// no integrity.
const String kZeroHash(64, u'0');

namespace {

// Every stage reads and writes through buffers of this size: 1 MiB.
constexpr std::size_t kBlock = 1024 * 1024;

// Call it straight after the failed system call, since a later call may overwrite errno.
String Reason() {
    return Utf8ToString(std::strerror(errno));
}

// A file read through a fixed buffer, handed out as a byte reader.
class TInputFile {
  public:
    explicit TInputFile(const String& APath) : path_(APath) {
        // O_NOFOLLOW refuses a path whose last part is a symbolic link; links among its parent
        // folders are still followed.
        fd_ = ::open(StringToUtf8(APath).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd_ < 0) throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {APath, Reason()}));
    }
    // Needs no test of fd_: when the open fails the constructor throws, and the destructor of an
    // unfinished object does not run.
    ~TInputFile() { ::close(fd_); }
    TInputFile(const TInputFile&) = delete;
    TInputFile& operator=(const TInputFile&) = delete;

    // Up to ASize bytes; 0 at the end. Raises EReadError when the system fails.
    std::size_t Read(char* ABuffer, std::size_t ASize) {
        // A read broken off by a signal is repeated. Fewer bytes than asked for is no sign of the
        // end, so callers go on until they get 0.
        for (;;) {
            const ssize_t n = ::read(fd_, ABuffer, ASize);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR)
                throw EReadError(Format(u"Cannot read file \"%s\". %s", {path_, Reason()}));
        }
    }

  private:
    String path_;
    int fd_ = -1;
};

// A new file written through a fixed buffer, hashing what it writes when asked.
class TOutputFile {
  public:
    TOutputFile(const String& APath, TSha256* AHash) : path_(APath), hash_(AHash) {
        // O_EXCL makes an existing target an error, so no file is ever overwritten here. The umask
        // narrows the 0666.
        fd_ = ::open(StringToUtf8(APath).c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ < 0)
            throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {APath, Reason()}));
        buffer_.reserve(kBlock);
    }
    // Without Close the buffered bytes are lost and a partial file stays on the disk; whoever
    // chose the path has to delete it.
    ~TOutputFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    void Write(const char* AData, std::size_t ASize) {
        // Hash and count run ahead of the disk, as they include bytes still in the buffer; they
        // describe the file only after Close has succeeded.
        if (hash_) hash_->Update(std::string_view(AData, ASize));
        written_ += static_cast<std::int64_t>(ASize);
        // Draining first keeps the bytes in order. With 700 KiB buffered, a chunk of 400 KiB would
        // pass 1 MiB, so the 700 are written and the 400 buffered; a chunk of 1 MiB or more then
        // skips the buffer.
        if (buffer_.size() + ASize > kBlock) Drain();
        if (ASize >= kBlock) {
            WriteAll(AData, ASize);
            return;
        }
        buffer_.insert(buffer_.end(), AData, AData + ASize);
    }
    // Writes what is buffered, syncs the file to the disk when it is durable, and closes it;
    // raises EWriteError when that fails.
    void Close(TFileDurability ADurability) {
        Drain();
        const int fd = fd_;
        // Cleared before anything below can throw, so the destructor does not close the descriptor
        // a second time. If Drain throws, fd_ is still set and the destructor closes it.
        fd_ = -1;
        int error = 0;
        // The file is closed even when the sync fails, and the first error is the one reported.
        if (ADurability == TFileDurability::fdDurable && !SyncToDisk(fd)) error = errno;
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error != 0)
            throw EWriteError(Format(u"Cannot write file \"%s\". %s",
                                     {path_, Utf8ToString(std::strerror(error))}));
    }
    std::int64_t Written() const { return written_; }

  private:
    void Drain() {
        WriteAll(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    void WriteAll(const char* AData, std::size_t ASize) {
        for (std::size_t done = 0; done < ASize;) {
            // One write may take only part of the data, so the loop goes on from what was
            // accepted. A result of 0 counts as a failure, as it could otherwise loop for ever.
            const ssize_t n = ::write(fd_, AData + done, ASize - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                throw EWriteError(Format(u"Cannot write file \"%s\". %s", {path_, Reason()}));
            done += static_cast<std::size_t>(n);
        }
    }

    String path_;
    // Not owned and may be null; it must outlive this object.
    TSha256* hash_;
    int fd_ = -1;
    std::vector<char> buffer_;
    std::int64_t written_ = 0;
};

// The SHA-256 text of a file's bytes; empty for no bytes.
String HashOfFile(const String& APath) {
    TInputFile in(APath);
    TSha256 sha;
    std::vector<char> block(kBlock);
    for (;;) {
        const std::size_t n = in.Read(block.data(), block.size());
        if (n == 0) break;
        sha.Update(std::string_view(block.data(), n));
    }
    return HashDigestAsString(sha.Final());
}

// Enciphers or deciphers ASource into the new file ATarget; the written bytes are hashed into
// AHash when given. Answers the number of bytes written.
std::int64_t CipherFile(const String& ASource, const String& ATarget, bool AEncrypt, TSha256* AHash,
                        TFileDurability ADurability) {
    // The source is opened first, so a source that cannot be opened leaves no target behind. A
    // later failure leaves a partial target, which the callers delete.
    TInputFile in(ASource);
    TOutputFile out(ATarget, AHash);
    EncryptDecrypt([&in](char* b, std::size_t n) { return in.Read(b, n); }, cFileEncryptKey,
                   cFileEncryptIV, [&out](const char* d, std::size_t n) { out.Write(d, n); },
                   AEncrypt);
    out.Close(ADurability);
    return out.Written();
}

// The folder's tree into the archive: a folder entry ("name/") for every directory, then its
// files and directories in name order; links are left out.
void AddTree(TZipFile& AZip, const String& AFolder, const String& APrefix) {
    // The names are collected and the directory closed before the recursion, so a deep tree does
    // not hold one open handle per level.
    std::vector<String> names;
    {
        const std::string native = StringToUtf8(AFolder);
        if (DIR* d = ::opendir(native.c_str())) {
            while (dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") names.push_back(Utf8ToString(name));
            }
            ::closedir(d);
        }
    }
    // readdir gives no fixed order; sorting makes the order of entries depend on the names alone.
    std::sort(names.begin(), names.end());
    for (const String& name : names) {
        const String path = AFolder + u"/" + name;
        switch (LocalKind(path)) {
            case TLocalKind::lkFile:
                AZip.Add(path, APrefix + name, TZipCompression::zcDeflate);
                break;
            case TLocalKind::lkDirectory:
                // The entry of its own lets an empty directory survive the round trip. A file
                // b.txt in directory a gives "a/" and then "a/b.txt"; the root itself gets no
                // entry.
                AZip.Add(std::string_view(), APrefix + name + u"/", TZipCompression::zcStored);
                AddTree(AZip, path, APrefix + name + u"/");
                break;
            default:
                break;
        }
    }
}

void WriteArchive(const String& ALocalPath, bool AIsFolder, const String& AArchive) {
    TZipFile zip;
    // Level 1 is deflate's fastest, trading archive size for time.
    zip.SetDeflateLevel(1);
    zip.Open(AArchive, TZipMode::zmWrite);
    if (AIsFolder) {
        // UnzipBeside knows a folder by this comment; without it, a folder holding a single file
        // would come back as that file.
        zip.SetComment(kFolderArchiveComment);
        // Trailing slashes go because AddTree adds its own; the size test keeps "/" from becoming
        // empty.
        String root = ALocalPath;
        while (root.size() > 1 && root.back() == u'/') root.pop_back();
        AddTree(zip, root, String());
    } else {
        zip.Add(ALocalPath, LocalNameOf(ALocalPath), TZipCompression::zcDeflate);
    }
    zip.Close();
}

[[noreturn]] void TooLarge(const String& AName) {
    throw EClientError(u"TDocumentFiles", u"BeginFilesUpdate", -1, esError,
                       u"File \"%s\" is too large to upload.", {AName});
}

// ---- unpacking ---------------------------------------------------------------------------------

bool IsLinkEntry(const TZipHeader& AHeader) {
    // Archives made on Unix keep the file mode in the upper 16 bits. 0xA1FF0000 gives 0xA1FF,
    // whose type bits 0xA000 are those of a symbolic link.
    const std::uint32_t mode = AHeader.ExternalAttributes >> 16;
    return (mode & S_IFMT) == S_IFLNK;
}

bool IsFolderEntry(const String& AName) {
    return !AName.empty() && (AName.back() == u'/' || AName.back() == u'\\');
}

// Every entry must stay inside the folder it is unpacked into and be no link; checked for all of
// them before any is written.
void CheckEntries(TZipFile& AZip) {
    for (int i = 0; i < AZip.FileCount(); ++i) {
        const String name = AZip.FileName(i);
        if (IsLinkEntry(AZip.FileInfo(i)))
            throw EZipException(Format(u"Zip: the entry \"%s\" is a symbolic link", {name}));
        String path = name;
        // Backslashes count as separators too, so "a\b" is checked as the two parts "a" and "b",
        // not as one odd name.
        std::replace(path.begin(), path.end(), u'\\', u'/');
        bool any = false;
        bool leaves = path.empty() || path.front() == u'/';
        for (const String& part : SplitString(path, u'/')) {
            // Empty and "." parts name nothing. A name made only of them, such as "./", leaves any
            // false and is refused, since it names no entry inside the folder.
            if (part.empty() || part == u".") continue;
            any = true;
            if (!IsSafePathSegment(part) || part.find(u':') != String::npos) leaves = true;
        }
        if (leaves || !any)
            throw EZipException(Format(u"Zip: the entry \"%s\" would leave the folder", {name}));
    }
}

// Unpacks the archive read from AArchive beside ABeside: a folder ABeside + ".dir" for every
// entry, or the single entry straight into the file ABeside + ".file", which is put there only
// once it is whole and its CRC-32 checked.
String UnzipBeside(TStream& AArchive, const String& ABeside, bool AAllEntries) {
    TZipFile zip;
    zip.Open(AArchive, TZipMode::zmRead);
    CheckEntries(zip);
    // A lone entry becomes a plain file only if the caller did not ask for all, the archive is not
    // marked as a folder's and the entry is no directory. A single file compressed by WriteArchive
    // meets this and ends as ".file".
    const bool all = AAllEntries || zip.FileCount() != 1 ||
                     zip.Comment() == kFolderArchiveComment || IsFolderEntry(zip.FileName(0));
    if (!all) {
        const String file = ABeside + u".file";
        zip.ExtractToFile(0, file);
        return file;
    }
    const String folder = ABeside + u".dir";
    CreateLocalFolders(folder);
    try {
        // The files are not synced one by one, which waited for the disk once per file: the
        // whole tree reaches the disk in one sync before anything names it.
        zip.SetExtractDurability(TFileDurability::fdScratch);
        for (int i = 0; i < zip.FileCount(); ++i) zip.Extract(i, folder, true);
        zip.Close();
        if (!SyncFileSystemOf(folder)) throw EWriteError("Stream write error");
        return folder;
    } catch (...) {
        // A partly unpacked tree is removed whole, so the caller gets either a complete folder or
        // an exception.
        DeleteLocal(folder);
        throw;
    }
}

}  // namespace

// ---- upload ------------------------------------------------------------------------------------

TPreparedContent PrepareContent(const String& ALocalPath, const TContentRules& ARules,
                                const String& ATempFolder, const String& AContentName) {
    TPreparedContent prepared;
    const TLocalKind kind = LocalKind(ALocalPath);
    if (kind != TLocalKind::lkFile && kind != TLocalKind::lkDirectory)
        throw EFOpenError(Format(u"Cannot open file \"%s\"", {ALocalPath}));
    const bool folder = kind == TLocalKind::lkDirectory;
    // The plain size counts even if compression would bring it under the limit, and the refusal
    // comes before anything is written. A directory is measured only once it is archived.
    if (!folder && LocalFileSize(ALocalPath) > kLargestContent) TooLarge(AContentName);
    String folderPath = ATempFolder;
    if (!folderPath.empty() && folderPath.back() != u'/') folderPath += u'/';
    auto temporary = [&] {
        const String path = folderPath + NewTemporaryFileName();
        // Listed before the file exists, so a stage that fails halfway still has its partial file
        // deleted by the handler below.
        prepared.temporaries.push_back(path);
        return path;
    };
    try {
        CreateLocalFolders(folderPath);
        prepared.path = ALocalPath;
        // A directory is archived whatever the rules say, as the content has to be one file.
        if (ARules.compress || folder) {
            const String archive = temporary();
            WriteArchive(ALocalPath, folder, archive);
            prepared.path = archive;
            prepared.compressed = true;
        }
        std::int64_t size = LocalFileSize(prepared.path);
        TSha256 sha;
        bool hashed = false;
        if (ARules.encrypt) {
            // n bytes encipher to (n / 16 + 1) * 16, and none to none.
            const std::int64_t enciphered = size == 0 ? 0 : (size / 16 + 1) * 16;
            // The padded size is known beforehand, so a file too large is refused before it is
            // enciphered: 100 bytes give (6 + 1) * 16 = 112, and 96 give 112 as well.
            if (enciphered > kLargestContent) TooLarge(AContentName);
            const String target = temporary();
            size = CipherFile(prepared.path, target, true, ARules.integrity ? &sha : nullptr,
                              TFileDurability::fdScratch);
            hashed = ARules.integrity;
            prepared.path = target;
            prepared.encrypted = true;
        }
        // Still needed without encryption, for an archive whose size was unknown until it was
        // written.
        if (size > kLargestContent) TooLarge(AContentName);
        prepared.size = size;
        // The hash covers the bytes as they are sent. Enciphered content was hashed while it was
        // written, which saves a second read; other content is read again here.
        if (!ARules.integrity)
            prepared.hash = kZeroHash;
        else
            prepared.hash = hashed ? HashDigestAsString(sha.Final()) : HashOfFile(prepared.path);
    } catch (...) {
        DeleteTemporaries(prepared.temporaries);
        throw;
    }
    // The archive is not needed once it is enciphered.
    if (prepared.compressed && prepared.encrypted) {
        // The archive is at the front because it was made first; what stays in the list is the
        // enciphered file that prepared.path names.
        DeleteLocal(prepared.temporaries.front());
        prepared.temporaries.erase(prepared.temporaries.begin());
    }
    // With neither stage applied, path is the local file itself and temporaries is empty, so clean
    // up by the list and never by path.
    return prepared;
}

void DeleteTemporaries(const std::vector<String>& AFiles) {
    for (const String& file : AFiles) {
        // One file that cannot be deleted does not stop the others, and nothing thrown here
        // replaces the error PrepareContent is about to pass on.
        try {
            DeleteLocal(file);
        } catch (...) {
        }
    }
}

// ---- download ----------------------------------------------------------------------------------

bool UnpackRewrites(const TUnpackRules& ARules) {
    // False means UnpackContent writes nothing and answers the fetched path itself, even when it
    // checks the hash.
    return ARules.decrypt || ARules.unzip;
}

String UnpackContent(const String& AFetched, const TUnpackRules& ARules) {
    String current = AFetched;
    try {
        // Checked on the fetched bytes, still enciphered and archived, because PrepareContent
        // hashed them in that form.
        if (ARules.checkHash && HashOfFile(current) != ARules.expectedHash)
            throw EContentHashMismatch(u"Retrieved file hash does not match!");
        if (ARules.unzip) {
            // The archive is read where it lies, deciphered block by block as it is read when it
            // is enciphered: no plaintext copy of it is written.
            String result;
            {
                // The inner block closes the fetched file before it is deleted. The decipher
                // stream is declared after the stream it reads from, and so is destroyed before
                // it.
                TFileStream fetched(AFetched, TFileMode::fmOpenRead);
                std::unique_ptr<TDecipherStream> plain;
                if (ARules.decrypt)
                    plain =
                        std::make_unique<TDecipherStream>(fetched, cFileEncryptKey, cFileEncryptIV);
                result = UnzipBeside(plain ? static_cast<TStream&>(*plain) : fetched, AFetched,
                                     ARules.allEntries);
            }
            // Set before the delete: if that throws, the handler below removes both the result and
            // the fetched file.
            current = result;
            DeleteLocal(AFetched);
        } else if (ARules.decrypt) {
            const String plain = AFetched + u".plain";
            try {
                CipherFile(current, plain, false, nullptr, TFileDurability::fdDurable);
            } catch (...) {
                // The outer handler knows only current, which is still the fetched file here, so
                // the partial plain file has to go now.
                DeleteLocal(plain);
                throw;
            }
            DeleteLocal(current);
            current = plain;
        }
    } catch (...) {
        // A failure uses up the fetched file too, a wrong hash included; trying again means
        // fetching again.
        DeleteLocal(current);
        if (current != AFetched) DeleteLocal(AFetched);
        throw;
    }
    return current;
}

// ---- the encoded copy --------------------------------------------------------------------------

String DecodeText(std::string_view ABytes) {
    auto utf16 = [&](std::size_t AFrom, bool ABigEndian) {
        String text;
        text.reserve((ABytes.size() - AFrom) / 2);
        // A last odd byte is dropped. After the mark FF FE, the bytes 41 00 give (0x00 << 8) |
        // 0x41, the letter A.
        for (std::size_t i = AFrom; i + 1 < ABytes.size(); i += 2) {
            const unsigned char a = static_cast<unsigned char>(ABytes[i]);
            const unsigned char b = static_cast<unsigned char>(ABytes[i + 1]);
            text.push_back(static_cast<char16_t>(ABigEndian ? (a << 8) | b : (b << 8) | a));
        }
        return text;
    };
    if (ABytes.size() >= 3 && ABytes.substr(0, 3) == "\xEF\xBB\xBF")
        return Utf8ToString(ABytes.substr(3));
    if (ABytes.size() >= 2 && ABytes.substr(0, 2) == "\xFF\xFE") return utf16(2, false);
    if (ABytes.size() >= 2 && ABytes.substr(0, 2) == "\xFE\xFF") return utf16(2, true);
    // Text without a byte order mark is taken as UTF-8.
    return Utf8ToString(ABytes);
}

void WriteEncodedCopy(const String& ASource, const String& ATarget, StringView AHeader) {
    std::string bytes;
    {
        TInputFile in(ASource);
        std::vector<char> block(kBlock);
        for (;;) {
            const std::size_t n = in.Read(block.data(), block.size());
            if (n == 0) break;
            bytes.append(block.data(), n);
        }
    }
    // The text is enciphered, not the file's bytes: a UTF-16 source comes back from
    // ReadEncodedCopy as the same text, without its encoding or mark.
    const String body = Encrypt(StringView(DecodeText(bytes)), cFileEncryptKey, cFileEncryptIV);
    // The header stays readable in front of the enciphered body, so ReadEncodedCopy can recognise
    // the file before it deciphers anything.
    const std::string text = "\xEF\xBB\xBF" + StringToUtf8(AHeader) + StringToUtf8(body);
    TOutputFile out(ATarget, nullptr);
    out.Write(text.data(), text.size());
    out.Close(TFileDurability::fdDurable);
}

String ReadEncodedCopy(const String& APath, StringView AHeader) {
    std::string bytes;
    {
        TInputFile in(APath);
        std::vector<char> block(kBlock);
        for (;;) {
            const std::size_t n = in.Read(block.data(), block.size());
            if (n == 0) break;
            bytes.append(block.data(), n);
        }
    }
    String text = DecodeText(bytes);
    // DecodeText has already taken off the mark, so the header starts at 0. A text shorter than
    // the header compares unequal and is refused too, which keeps the substr below in range.
    if (text.compare(0, AHeader.size(), AHeader) != 0)
        throw EConvertError(Format(u"\"%s\" is not an encoded copy", {APath}));
    return Decrypt(StringView(text).substr(AHeader.size()), cFileEncryptKey, cFileEncryptIV);
}

}  // namespace qz
