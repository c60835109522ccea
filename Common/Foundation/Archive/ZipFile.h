// ZIP archives (the PKWARE application note's format without ZIP64, multi-disk archives or
// data descriptors on writing): a reader and writer of archive files and streams, and a
// process-wide table of compression handlers by compression method, through which other parts
// (password archives) take over the streams of an entry. The bytes are described in ZipFormat.md.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Object.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

// Errors of the archive: not a ZIP archive, damaged headers, an entry whose data does not match
// its CRC-32 or size, an unsupported method, a name that would leave the extraction folder.
class EZipException : public Exception {
  public:
    using Exception::Exception;
    String ClassName() const override { return u"EZipException"; }
};

// Compression methods by their number in the headers.
enum class TZipCompression : std::uint16_t {
    zcStored = 0,
    zcShrunk = 1,
    zcReduce1 = 2,
    zcReduce2 = 3,
    zcReduce3 = 4,
    zcReduce4 = 5,
    zcImplode = 6,
    zcTokenize = 7,
    zcDeflate = 8,
    zcDeflate64 = 9,
    zcPKImplode = 10,
    zcBZIP2 = 12,
    zcLZMA = 14,
    zcTERSE = 18,
    zcLZ77 = 19,
    zcWavePack = 97,
    zcPPMdI1 = 98,
};

// One entry's record as the central directory holds it. FileName and FileComment are the bytes
// of the archive (their encoding follows general purpose flag bit 11 or the archive's encoding).
struct TZipHeader {
    static constexpr std::uint16_t kFlagEncrypted = 0x0001;  // bit 0
    static constexpr std::uint16_t kFlagUtf8 = 0x0800;       // bit 11: names are UTF-8

    std::uint16_t MadeByVersion = 20;
    std::uint16_t RequiredVersion = 20;
    std::uint16_t Flag = 0;
    std::uint16_t CompressionMethod = 0;
    std::uint32_t ModifiedDateTime = 0;  // MS-DOS time in the low half, date in the high half
    std::uint32_t CRC32 = 0;
    std::uint32_t CompressedSize = 0;
    std::uint32_t UncompressedSize = 0;
    std::uint16_t DiskNumberStart = 0;
    std::uint16_t InternalAttributes = 0;
    std::uint32_t ExternalAttributes = 0;
    std::uint32_t LocalHeaderOffset = 0;
    std::string FileName;
    std::string ExtraField;
    std::string FileComment;
};

enum class TZipMode { zmClosed, zmRead, zmReadWrite, zmWrite };

// What extracting an entry does with a file already under the target's name, once the entry is
// whole and checked in the temporary file beside it.
enum class TZipExisting {
    zxReplace,    // the temporary file is renamed over it (for files only this program reads)
    zxWriteInto,  // its bytes are copied into that file, which stays the file it was
};

class TZipFile;

// A handler's factory: given the archive stream (positioned at the entry's data), the archive
// object and the entry's header record, returns the stream through which the entry's data is
// written (compression) or read (decompression). When writing, the record is the archive's own
// working record for the entry: what the handler changes in it is written to the headers.
using TZipStreamFactory =
    std::function<std::unique_ptr<TStream>(TStream& archive, TZipFile& zipFile, TZipHeader& item)>;

// Called while an entry's data passes, with the entry's name, its record and the count of
// uncompressed bytes done so far.
using TZipProgressEvent = std::function<void(TZipFile& sender, const String& fileName,
                                             const TZipHeader& header, std::int64_t position)>;

class TZipFile : public TObject {
  public:
    TZipFile();
    // Closes an open archive; an error while closing is lost here, so writers that must know
    // call Close() themselves.
    ~TZipFile() override;

    // Installs the handler pair of a method for every archive of the process, in place of any
    // earlier one. Stored (0) and deflate (8) have handlers of the library from the start.
    static void RegisterCompressionHandler(TZipCompression method, TZipStreamFactory compress,
                                           TZipStreamFactory decompress);
    static bool IsValid(const String& fileName);

    // Opens a file: zmRead an existing archive, zmWrite a new one (an existing file is
    // replaced), zmReadWrite an existing archive to add to (a missing file is created). What is
    // added to an archive that is there waits in a private scratch file beside it (made with the
    // first entry added, in the archive's folder; a folder that takes none refuses the add,
    // RaiseBesideRefusal) until Close, which makes sure of the room and the size limit for what it
    // writes (the new entries, directory and end record, never the entries that stay) and only
    // then writes them over the old directory: until then, and when that is refused ("Cannot
    // write file "%s". %s", EWriteError), the file is the old archive, whole. An archive another
    // writer changed since it was opened here (its identity under the name, its size, times or
    // directory differ) is never written over: Close raises "Zip: the archive "%s" was changed by
    // another writer since it was opened; ..." (EZipException) and it stays as that writer left
    // it.
    void Open(const String& fileName, TZipMode mode);
    // The same over a stream that stays the caller's and must outlive the archive's use.
    void Open(TStream& stream, TZipMode mode);
    // Writes the central directory when the archive was opened for writing, and lets go of the
    // stream (closing the file this object opened).
    void Close();

    // Adds an entry; the archive must be open for writing. Names are stored as given with "\"
    // turned into "/".
    void Add(const String& fileName, const String& archiveFileName = String(),
             TZipCompression compression = TZipCompression::zcDeflate);
    void Add(TStream& data, const String& archiveFileName,
             TZipCompression compression = TZipCompression::zcDeflate);
    void Add(std::string_view bytes, const String& archiveFileName,
             TZipCompression compression = TZipCompression::zcDeflate);

    // A stored name for a message: valid UTF-8 as it is, any other byte as "\xNN", so that two
    // names that differ only in such a byte read apart.
    static String ShownName(const std::string& bytes);

    int FileCount() const { return static_cast<int>(files_.size()); }
    std::vector<String> FileNames() const;
    String FileName(int index) const;
    const TZipHeader& FileInfo(int index) const;
    // The index of the entry of that name (exact), -1 when there is none.
    int IndexOf(const String& fileName) const;

    // The stream of an entry's uncompressed data as its handler gives it (the archive must stay
    // open and unused while it is read), with the entry's record.
    std::unique_ptr<TStream> Read(int index, TZipHeader& header);
    // The whole entry, checked against its size and CRC-32. An entry declared larger than
    // ReadLimit() is refused before anything is allocated; inflation never yields more than the
    // declared size.
    std::string ReadBytes(int index);
    std::string ReadBytes(const String& fileName);
    // Writes the entry below the folder (its subfolders created, or all in the folder itself
    // when createSubdirs is false), checked against its size and CRC-32. A name that is absolute
    // or climbs out with "..", or whose way passes a symbolic link (a folder on the way, or the
    // file itself), raises EZipException and writes nothing outside the folder; so does an entry
    // declared larger than ExtractLimit(). An entry whose file is one an earlier entry of another
    // name wrote in the same extraction (a file system that folds case or normalizes names, or
    // two names of one file) raises "Zip: the entries "%s" and "%s" would be written to one file"
    // before it is written: it never silently replaces the first.
    // The file is written whole or not at all (see ExtractToFile).
    void Extract(int index, const String& path, bool createSubdirs = true);
    // Lets go of the target folder Extract resolved: the next Extract resolves its folder anew.
    // Called as an extraction of several entries begins, so that each resolves its folder once.
    void EndExtraction();
    // For tests: called with each entry's name as Extract begins it, on the extracting thread
    // (to change the folders between two entries). Null: none. Process-wide.
    static void SetExtractHook(std::function<void(const String& entry)> hook);
    void Extract(const String& fileName, const String& path, bool createSubdirs = true);
    void ExtractAll(const String& path);
    // Writes the entry to that file, checked against its size and CRC-32 and ExtractLimit(),
    // through a temporary file beside it that takes the file's place only once whole and
    // checked: on any failure (a damaged entry, a wrong password, a full disk) the file that was
    // there is unchanged and no temporary file is left. The name is the caller's: no guard here.
    // The temporary file is made 0600 and gets a new file's mode only when it takes a name. A
    // target that is no regular file or folder (a FIFO, a socket, a device) is refused first
    // ("Cannot create file "%s". It is a FIFO, not a regular file", EFCreateError).
    // With ExistingFiles() zxWriteInto a file that is there is opened for writing (without
    // truncation) only then and rewritten with the checked bytes (RewriteRegularFile,
    // InPlaceWrite.h: room and size limit first, so a full disk or the limit leave it as it was
    // with "Cannot write file "%s". %s", EWriteError): its owner, group, mode, access control
    // list, attributes, other names and the handles others hold stay, and the system refuses it
    // to a user who may not write it ("Cannot create file "%s". %s", EFCreateError). A file that
    // is not there is renamed into place without replacing one that took the name meanwhile,
    // which is then written into.
    void ExtractToFile(int index, const String& file);

    TZipMode Mode() const { return mode_; }

    // The largest entry ReadBytes takes into memory (256 MiB unless set).
    static constexpr std::int64_t kDefaultReadLimit = 256ll * 1024 * 1024;
    std::int64_t ReadLimit() const { return readLimit_; }
    void SetReadLimit(std::int64_t bytes) { readLimit_ = bytes; }
    // The largest entry Extract writes to a file; none unless set (-1).
    std::int64_t ExtractLimit() const { return extractLimit_; }
    void SetExtractLimit(std::int64_t bytes) { extractLimit_ = bytes; }
    // What extraction does with a file that is there (zxReplace unless set).
    TZipExisting ExistingFiles() const { return existing_; }
    void SetExistingFiles(TZipExisting existing) { existing_ = existing; }
    // Whether Extract syncs each file before it names it (the default), or leaves the bytes to the
    // system's write-back because the caller makes the whole tree durable at once
    // (SyncFileSystemOf, FileUtils.h) before anything reads it.
    TFileDurability ExtractDurability() const { return extractDurability_; }
    void SetExtractDurability(TFileDurability durability) { extractDurability_ = durability; }
    // How names without flag bit 11 are read and how new names are written (UTF-8 sets the
    // flag; Ansi is the fixed 8-bit code page).
    TTextEncoding Encoding() const { return encoding_; }
    void SetEncoding(TTextEncoding encoding) { encoding_ = encoding; }
    const std::string& Comment() const { return comment_; }
    void SetComment(std::string comment) { comment_ = std::move(comment); }
    void SetOnProgress(TZipProgressEvent handler) { onProgress_ = std::move(handler); }
    // The zlib level the built-in deflate handler writes new entries with (1 fastest .. 9
    // smallest; -1, the default, is zlib's own default, 6).
    int DeflateLevel() const { return deflateLevel_; }
    void SetDeflateLevel(int level) { deflateLevel_ = level; }

  private:
    TZipHeader NewHeader(const String& archiveFileName, TZipCompression compression,
                         std::time_t modified) const;
    void AddEntry(TStream& data, TZipHeader header);
    void ReadCentralDirectory();
    void WriteCentralDirectory();
    String DecodeName(const TZipHeader& header) const;
    void ExtractTo(int index, TStream& target);
    void CopyEntry(TStream& in, TStream& target, const TZipHeader& header, const String& name,
                   std::uint32_t& crc, std::int64_t& total);
    void CheckOpen(bool forWriting) const;
    // ExtractToFile into `name` relative to the folder open as `at` (AT_FDCWD: a path), shown as
    // `file`; `noFollow` refuses a symbolic link that comes under the name meanwhile.
    void WriteEntryFile(int index, int at, const std::string& name, const String& file,
                        bool noFollow);
    // zxWriteInto where the file's folder takes no temporary file: the entry is checked in an
    // unnamed file of the system's temporary folder and copied into the file.
    void WriteThroughScratch(int index, int at, const std::string& name, const String& file,
                             bool noFollow);
    // The descriptor of the extraction's target folder, opened (made first where missing) the
    // first time Extract is asked for it and kept until Close.
    int ExtractRoot(const String& root);

    TZipMode mode_ = TZipMode::zmClosed;
    std::unique_ptr<TStream> ownedStream_;
    TStream* stream_ = nullptr;
    std::int64_t startPos_ = 0;      // where the archive begins in the stream
    std::int64_t directoryPos_ = 0;  // where the next entry goes / the directory starts
    std::vector<TZipHeader> files_;
    TTextEncoding encoding_ = TTextEncoding::UTF8;
    std::string comment_;
    TZipProgressEvent onProgress_;
    int deflateLevel_ = -1;
    std::int64_t readLimit_ = kDefaultReadLimit;
    std::int64_t extractLimit_ = -1;
    TZipExisting existing_ = TZipExisting::zxReplace;
    TFileDurability extractDurability_ = TFileDurability::fdDurable;
    // Writes what was added to an archive that is there into its file (Close).
    void CommitTail(TStream& added, TFileStream& file);
    // Raises unless the archive is still the one this object opened to add to.
    void CheckUnchanged(TFileStream& file);
    std::unique_ptr<TStream> tail_;  // an archive that is there, while it is added to
    String fileName_;                // its name
    bool changed_ = false;           // an entry was added since it was opened
    struct stat found_ {};           // the archive as it was opened: identity, size, times
    std::string foundDirectory_;     // its directory and end record as they were then
    // The files the current extraction wrote, by identity (device, inode), with the stored name of
    // the entry that wrote each.
    std::map<std::pair<dev_t, ino_t>, std::string> landed_;
    // The target folder of Extract, resolved once and kept open until Close: every folder below
    // it is walked from this descriptor.
    std::string extractRoot_;
    int extractRootFd_ = -1;
};

}  // namespace qz
