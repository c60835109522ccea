// The script class "Zip": one ZIP archive (plain, or with a password) to list, add to and
// extract from; static members that unpack a whole archive and pack a folder; zlib deflate and
// inflate of byte buffers.
//
// Every entry is streamed between the archive and its file, never held whole in memory. Before
// anything is written, every selected entry name is checked with the path guard: rooted names,
// drive names, "..", "\" forms, link entries and ways through existing links raise "Zip: the
// entry "%s" would leave the folder". Nor is anything written when the selected entries together
// declare more bytes than the extraction limit (1 GiB unless the host sets another): "Zip:
// extracting from "%s" would write %d bytes, more than the limit of %d bytes". A file an entry
// goes to is replaced only once the entry is whole and matches its CRC-32: a damaged entry, a
// wrong password or a full disk leaves the file that was there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/ClassInfo.h"

namespace qz {

class TZipFile;

class TZipJS : public Tv8BoundObject {
    QZ_CLASSINFO(TZipJS)
  public:
    TZipJS();
    ~TZipJS() override;

    void SetArchive(const String& APath, const String& APassword);
    // Closes an open archive, then opens it for reading and writing (it must exist) or reading.
    void Open(bool AWrite);
    // Writes what was added (if anything) and lets go of the archive. A failure raises; the
    // archive is let go all the same.
    void Close();

    // Any thread: closes every instance of the process that still holds an archive, as the end of
    // a run does before it reports, and answers the failures, each a message naming its archive,
    // together with those of instances that were destroyed (and so closed) with a failure since
    // the last call. Nothing an instance added is dropped without a word.
    static std::vector<String> CloseAllHeld();
    // Adds an entry from a file or from bytes (read-write open first when needed).
    void AddFile(const String& AEntry, const String& APath);
    void AddBytes(const String& AEntry, const std::string& ABytes);
    // Takes a selected entry (AEntry) extracted to the temporary file AFile, which it then owns
    // (and deletes); called from whatever thread extracts.
    using TEntryTarget = std::function<void(const String& AEntry, const String& AFile)>;
    // The entry named exactly AName to the file ATarget (its folder must exist); otherwise the
    // entries AName selects ("*" all, else a prefix ignoring case) below the folder ATarget, or,
    // with AEntryTarget, each through a temporary file to AEntryTarget.
    void Extract(const String& AName, const String& ATarget, const TEntryTarget& AEntryTarget = {});
    std::vector<String> FileNames();

    // Told the names of the top-level entries (ordinal order) of an archive of two or more
    // entries once they are on disk.
    using TTopLevelNames = std::function<void(const std::vector<String>& ANames)>;
    // Unpacks a plain archive below the folder; an archive without entries extracts nothing.
    static void ExtractAll(const String& AArchive, const String& ATarget,
                           const TTopLevelNames& ATopLevel = {});
    // Packs every file below the folder into a new plain archive, named by their paths below
    // it with "/" between the parts.
    static void ZipDir(const String& AFolder, const String& AArchive);
    // Packs the files into a new plain archive under their paths below ABase (which ends with
    // "/"), a file outside ABase under its file name.
    static void ZipFiles(const String& ABase, const std::vector<String>& AFiles,
                         const String& AArchive);
    // zlib at the fastest level (78 01), and back; an empty buffer gives an empty one. A result
    // that would pass the byte value limit (ByteValueLimit.h) raises EByteValueTooLarge as soon
    // as the output reaches it, before more is made.
    static std::string Deflate(const std::string& ABytes);
    static std::string Inflate(const std::string& ABytes);

    // Raises "Zip: the entry "%s" would leave the folder" unless the entry would land below
    // ARoot.
    static void CheckEntry(const TZipFile& AZip, int AIndex, const String& ARoot);

    // The most bytes one extraction (extract, extractAll and their asynchronous forms) may
    // write; -1: no limit. Process-wide, for the host (and tests) to change.
    static constexpr std::int64_t kDefaultExtractionLimit = 1024ll * 1024 * 1024;
    static std::int64_t ExtractionLimit();
    static void SetExtractionLimit(std::int64_t ABytes);

    static void DescribeScript(TClassTemplateT<TZipJS>& c);

  private:
    void EnsureOpen(bool AWrite);

    std::mutex fLock;  // one archive operation at a time (the asynchronous members share it)
    String fPath;
    String fPassword;
    std::unique_ptr<TZipFile> fZip;  // guarded by fLock; null while closed
    bool fWritable = false;
};

}  // namespace qz
