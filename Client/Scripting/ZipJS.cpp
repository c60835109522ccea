#include "Client/Scripting/ZipJS.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>

#include "Client/Documents/DocumentFile.h"
#include "Client/Documents/DocumentFiles.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Common/Foundation/Archive/Compression.h"
#include "Common/Foundation/Archive/ZipFile.h"
#include "Common/Foundation/Core/ByteValueLimit.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/InPlaceWrite.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Model/EncryptedZipFile.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TZipJS, Tv8Object);

namespace {

constexpr std::uint32_t kLinkType = 0120000;  // S_IFLNK in the upper half of the attributes

String Lower(String s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return s;
}

bool FileExists(const String& APath) {
    struct stat st {};
    return ::stat(StringToUtf8(APath).c_str(), &st) == 0;
}

std::unique_ptr<TZipFile> NewArchive(const String& APassword) {
    if (APassword.empty()) return std::make_unique<TZipFile>();
    return std::make_unique<TEncryptedZipFile>(APassword);
}

// The entry into the file, checked before the file is touched (TZipFile::ExtractToFile).
void ExtractToFile(TZipFile& AZip, int AIndex, const String& ATarget) {
    if (ATarget.empty())
        throw Exception(
            Format(u"Cannot create file \"%s\". %s", {ATarget, u"No such file or directory"}));
    AZip.ExtractToFile(AIndex, ATarget);
}

std::atomic<std::int64_t> gExtractionLimit{TZipJS::kDefaultExtractionLimit};

// Refuses, before anything is written, an extraction whose entries together declare more bytes
// than the limit; inflation never yields more than an entry declares, so the sum bounds what
// the extraction writes.
void CheckExtractionSize(const TZipFile& AZip, const std::vector<int>& AIndexes,
                         const String& AArchive) {
    const std::int64_t limit = gExtractionLimit.load();
    if (limit < 0) return;
    std::int64_t total = 0;
    for (int i : AIndexes) total += AZip.FileInfo(i).UncompressedSize;
    if (total > limit)
        throw Exception(
            Format(u"Zip: extracting from \"%s\" would write %d bytes, more than the "
                   u"limit of %d bytes",
                   {AArchive, total, limit}));
}

// Where an entry lands below the folder: its name's parts ("\" read as "/", empty and "." parts
// dropped) as the file system sees them.
std::string LandingOf(const TZipFile& AZip, int AIndex) {
    String n = AZip.FileName(AIndex);
    std::replace(n.begin(), n.end(), u'\\', u'/');
    std::string out;
    std::size_t from = 0;
    while (from <= n.size()) {
        std::size_t to = n.find(u'/', from);
        if (to == String::npos) to = n.size();
        const String part = n.substr(from, to - from);
        if (!part.empty() && part != u".") out += "/" + StringToUtf8(part);
        from = to + 1;
    }
    return out;
}

// Refuses, before anything is written, two entries of different names that would land on one
// file (names that differ only in a byte that is no UTF-8, or in empty and "." parts): the second
// would silently overwrite the first. The same name twice is the archive's own later copy of an
// entry and is written in order, as before.
void CheckOneFileEach(const TZipFile& AZip, const std::vector<int>& AIndexes) {
    std::map<std::string, int> landed;
    for (int i : AIndexes) {
        const auto made = landed.emplace(LandingOf(AZip, i), i);
        if (made.second) continue;
        const std::string& first = AZip.FileInfo(made.first->second).FileName;
        const std::string& second = AZip.FileInfo(i).FileName;
        if (first == second) continue;
        throw EZipException(
            Format(u"Zip: the entries \"%s\" and \"%s\" would be written to one file",
                   {TZipFile::ShownName(first), TZipFile::ShownName(second)}));
    }
}

// The instances of the process, so that the end of a run closes what they still hold, and the
// failures of closes no caller could be told of (an instance destroyed while it held an archive).
// Lock order: this lock, then an instance's own.
struct THeldArchives {
    std::mutex lock;
    std::vector<TZipJS*> instances;  // GUARDED_BY(lock)
    std::vector<String> failures;    // GUARDED_BY(lock)
};

THeldArchives& HeldArchives() {
    // Never destroyed: an instance may go while the process exits.
    static THeldArchives* const held = new THeldArchives;
    return *held;
}

String CloseFailure(const String& AArchive, const String& AMessage) {
    return Format(u"Zip: the archive \"%s\" that was still open was closed and failed: %s",
                  {AArchive, AMessage});
}

}  // namespace

TZipJS::TZipJS() {
    THeldArchives& held = HeldArchives();
    std::lock_guard<std::mutex> guard(held.lock);
    held.instances.push_back(this);
}

TZipJS::~TZipJS() {
    THeldArchives& held = HeldArchives();
    {
        std::lock_guard<std::mutex> guard(held.lock);
        held.instances.erase(std::find(held.instances.begin(), held.instances.end(), this));
    }
    // A close that fails here has no caller to raise to: the failure is kept for the end of the
    // run, which reports it.
    try {
        Close();
    } catch (const Exception& e) {
        std::lock_guard<std::mutex> guard(held.lock);
        held.failures.push_back(CloseFailure(fPath, e.Message()));
    } catch (...) {
        std::lock_guard<std::mutex> guard(held.lock);
        held.failures.push_back(CloseFailure(fPath, u"unknown error"));
    }
}

std::vector<String> TZipJS::CloseAllHeld() {
    THeldArchives& held = HeldArchives();
    std::lock_guard<std::mutex> guard(held.lock);
    std::vector<String> failures = std::move(held.failures);
    held.failures.clear();
    for (TZipJS* zip : held.instances) {
        try {
            zip->Close();
        } catch (const Exception& e) {
            failures.push_back(CloseFailure(zip->fPath, e.Message()));
        } catch (...) {
            failures.push_back(CloseFailure(zip->fPath, u"unknown error"));
        }
    }
    return failures;
}

void TZipJS::SetArchive(const String& APath, const String& APassword) {
    fPath = APath;
    fPassword = APassword;
}

void TZipJS::Open(bool AWrite) {
    std::lock_guard<std::mutex> guard(fLock);
    if (fZip) fZip->Close();
    fZip.reset();
    EnsureOpen(AWrite);
}

void TZipJS::Close() {
    std::lock_guard<std::mutex> guard(fLock);
    if (!fZip) return;
    std::unique_ptr<TZipFile> zip = std::move(fZip);
    zip->Close();
}

// Called with fLock held.
void TZipJS::EnsureOpen(bool AWrite) {
    if (fZip && (!AWrite || fWritable)) return;
    if (fZip) fZip->Close();
    fZip.reset();
    if (AWrite && !FileExists(fPath))
        throw Exception(
            Format(u"Cannot open file \"%s\". %s", {fPath, u"No such file or directory"}));
    auto zip = NewArchive(fPassword);
    zip->Open(fPath, AWrite ? TZipMode::zmReadWrite : TZipMode::zmRead);
    fZip = std::move(zip);
    fWritable = AWrite;
}

namespace {

// Adds through AAdd; a write that fails names the archive and the reason (the stream's own
// message names neither).
void AddNamed(const String& AArchive, const std::function<void()>& AAdd) {
    try {
        errno = 0;
        AAdd();
    } catch (const EWriteError& e) {
        if (e.Message().find(u"Stream write error") == String::npos) throw;
        throw EWriteError(
            Format(u"Cannot write file \"%s\". %s",
                   {AArchive, Utf8ToString(std::strerror(errno != 0 ? errno : EIO))}));
    }
}

}  // namespace

void TZipJS::AddFile(const String& AEntry, const String& APath) {
    std::lock_guard<std::mutex> guard(fLock);
    EnsureOpen(true);
    AddNamed(fPath, [&] { fZip->Add(APath, AEntry, TZipCompression::zcDeflate); });
}

void TZipJS::AddBytes(const String& AEntry, const std::string& ABytes) {
    std::lock_guard<std::mutex> guard(fLock);
    EnsureOpen(true);
    AddNamed(fPath,
             [&] { fZip->Add(std::string_view(ABytes), AEntry, TZipCompression::zcDeflate); });
}

void TZipJS::CheckEntry(const TZipFile& AZip, int AIndex, const String& ARoot) {
    const String name = AZip.FileName(AIndex);
    String n = name;
    std::replace(n.begin(), n.end(), u'\\', u'/');
    bool leaves = n.empty() || n[0] == u'/' || (n.size() >= 2 && n[1] == u':') ||
                  n.find(u'\0') != String::npos;
    std::size_t from = 0;
    while (!leaves && from <= n.size()) {
        std::size_t to = n.find(u'/', from);
        if (to == String::npos) to = n.size();
        if (n.compare(from, to - from, u"..") == 0) leaves = true;
        from = to + 1;
    }
    if (((AZip.FileInfo(AIndex).ExternalAttributes >> 16) & 0170000) == kLinkType) leaves = true;
    String root = ARoot;
    while (root.size() > 1 && root.back() == u'/') root.pop_back();
    if (!leaves) leaves = !IsPathUnderRoot(root, TPathHelper::SmartCombine(root, n));
    if (leaves)
        throw EZipException(Format(u"Zip: the entry \"%s\" would leave the folder", {name}));
}

void TZipJS::Extract(const String& AName, const String& ATarget, const TEntryTarget& AEntryTarget) {
    std::lock_guard<std::mutex> guard(fLock);
    EnsureOpen(false);
    // A file of the user's that is there is written into and stays the file it was; the
    // temporary files of document targets are ours and simply replaced.
    fZip->SetExistingFiles(AEntryTarget ? TZipExisting::zxReplace : TZipExisting::zxWriteInto);
    const int exact = fZip->IndexOf(AName);
    if (exact >= 0) {
        CheckExtractionSize(*fZip, {exact}, fPath);
        ExtractToFile(*fZip, exact, ATarget);
        return;
    }
    std::vector<int> selected;
    const String prefix = Lower(AName);
    for (int i = 0; i < fZip->FileCount(); ++i)
        if (AName == u"*" || Lower(fZip->FileName(i)).rfind(prefix, 0) == 0) selected.push_back(i);
    CheckExtractionSize(*fZip, selected, fPath);
    if (AEntryTarget) {
        // The entry's name reaches the caller, whose own guard places it; the bytes go through a
        // file of ours first.
        for (int i : selected) {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "qz-zip-entry-XXXXXX").string();
            const int fd = ::mkstemp(pattern.data());
            if (fd < 0)
                throw Exception(
                    Format(u"Cannot create file \"%s\". %s",
                           {Utf8ToString(pattern), Utf8ToString(std::strerror(errno))}));
            ::close(fd);
            const String temporary = Utf8ToString(pattern);
            try {
                ExtractToFile(*fZip, i, temporary);
            } catch (...) {
                ::unlink(pattern.c_str());
                throw;
            }
            AEntryTarget(fZip->FileName(i), temporary);
        }
        return;
    }
    String root = ATarget.empty() ? String(u".") : ATarget;
    if (root[0] != u'/')
        root = Utf8ToString(std::filesystem::absolute(StringToUtf8(root)).string());
    for (int i : selected) CheckEntry(*fZip, i, root);
    CheckOneFileEach(*fZip, selected);
    fZip->EndExtraction();  // the folder is resolved once for this extraction
    for (int i : selected) fZip->Extract(i, root, true);
    fZip->EndExtraction();
}

std::int64_t TZipJS::ExtractionLimit() {
    return gExtractionLimit.load();
}

void TZipJS::SetExtractionLimit(std::int64_t ABytes) {
    gExtractionLimit.store(ABytes);
}

std::vector<String> TZipJS::FileNames() {
    std::lock_guard<std::mutex> guard(fLock);
    EnsureOpen(false);
    return fZip->FileNames();
}

void TZipJS::ExtractAll(const String& AArchive, const String& ATarget,
                        const TTopLevelNames& ATopLevel) {
    if (!FileExists(AArchive))
        throw Exception(u"Cannot Zip.extractAll, specified zip file does not exist.");
    TZipFile zip;
    zip.Open(AArchive, TZipMode::zmRead);
    zip.SetExistingFiles(TZipExisting::zxWriteInto);
    String root = ATarget.empty() ? String(u".") : ATarget;
    if (root[0] != u'/')
        root = Utf8ToString(std::filesystem::absolute(StringToUtf8(root)).string());
    std::vector<int> all;
    for (int i = 0; i < zip.FileCount(); ++i) {
        CheckEntry(zip, i, root);
        all.push_back(i);
    }
    CheckExtractionSize(zip, all, AArchive);
    CheckOneFileEach(zip, all);
    for (int i : all) zip.Extract(i, root, true);
    std::vector<String> names = zip.FileNames();
    zip.Close();
    if (names.size() < 2 || !ATopLevel) return;
    std::sort(names.begin(), names.end());
    std::vector<String> top;
    for (const String& name : names)
        if (!name.empty() && name.find(u'/') == String::npos && name.find(u'\\') == String::npos)
            top.push_back(name);
    ATopLevel(top);
}

void TZipJS::ZipDir(const String& AFolder, const String& AArchive) {
    TEncryptedZipFile::ZipDirectoryContents(AArchive, AFolder, String());
}

void TZipJS::ZipFiles(const String& ABase, const std::vector<String>& AFiles,
                      const String& AArchive) {
    // An archive that is there is written into and stays the file it was.
    WriteFileKeepingIt(AArchive, [&](TStream& AOut) {
        TZipFile zip;
        zip.Open(AOut, TZipMode::zmWrite);
        for (const String& file : AFiles) {
            String entry;
            if (file.size() > ABase.size() && file.compare(0, ABase.size(), ABase) == 0)
                entry = file.substr(ABase.size());
            else
                entry = file.substr(file.find_last_of(u'/') + 1);
            std::replace(entry.begin(), entry.end(), u'\\', u'/');
            zip.Add(file, entry, TZipCompression::zcDeflate);
        }
        zip.Close();
    });
}

std::string TZipJS::Deflate(const std::string& ABytes) {
    return ABytes.empty() ? std::string() : CompressBytes(ABytes);
}

std::string TZipJS::Inflate(const std::string& ABytes) {
    return ABytes.empty() ? std::string() : DecompressBytes(ABytes);
}

// ---- Script members
// ------------------------------------------------------------------------------

namespace {

template <class F>
void OnMain(F f) {
    if (IsMainThread())
        f();
    else
        Synchronize(f);
}

// An array of numbers (or a typed array) as bytes; false for anything else. Main thread only.
bool ArrayBytes(const Variant& AValue, std::string& ABytes) {
    ABytes.clear();
    if (AValue.IsArray()) {
        for (std::int32_t i = AValue.ArrayLowBound(); i <= AValue.ArrayHighBound(); ++i)
            ABytes.push_back(static_cast<char>(AValue.GetElement(i).AsInt64() & 0xFF));
        return true;
    }
    if (TV8Array* array = TTypeHelper::VariantAsObject<TV8Array>(AValue)) {
        const std::int32_t count = array->Count();
        CheckByteValueSize(count);
        for (std::int32_t i = 0; i < count; ++i)
            ABytes.push_back(static_cast<char>(array->Get<std::int32_t>(i) & 0xFF));
        return true;
    }
    return false;
}

// Bytes for a script: a variant byte array, which reaches it as a Uint8Array.
Variant ByteResult(const std::string& ABytes) {
    return VarArrayFromBytes(ABytes);
}

// ---- Document files: everything below runs on the main thread (OnMain), before the file work.

// The document file a script value holds; null for anything else.
TDocumentFile* DocumentFileOf(const Variant& AValue) {
    return dynamic_cast<TDocumentFile*>(TRecord::FromVariant(AValue));
}

// A file's local path, made current first (a folder's files are not fetched). Retrieve keeps
// a local copy that is as new as the stored file or newer, so unsaved changes stay.
String LocalCopy(TDocumentFile* AFile) {
    if (!AFile->GetIsFolder()) AFile->Retrieve();
    return AFile->Path();
}

// The argument as a path: a text as given, a document file as its local path (made current
// first). False for anything else.
bool PathOf(const Variant& AValue, String& APath) {
    bool ok = false;
    OnMain([&] {
        if (AValue.IsText()) {
            APath = AValue.AsString();
            ok = true;
        } else if (TDocumentFile* file = DocumentFileOf(AValue)) {
            APath = LocalCopy(file);
            ok = true;
        }
    });
    return ok;
}

// A document file may take extracted content only while it can be changed: a new file, or one of
// a new document or of a document the user has checked out.
void CheckWritable(TDocumentFile* AFile) {
    if (!AFile->IsNew() && !AFile->IsDocumentNew() && !AFile->IsDocumentCheckedOutByMe())
        throw Exception(
            u"Zip.extract( fileName, targetPathOrFile ) cannot be called on DocumentFile of "
            u"not-checked-out document");
}

// The list new files go into: a folder's own files, else the list the file sits in.
TDocumentFiles* ListOf(TDocumentFile* AFile) {
    return AFile->GetIsFolder() ? AFile->Files() : AFile->FileList();
}

// The files of a document file tree, depth first, each non-folder file fetched.
void GatherFiles(TDocumentFile* AFile, std::vector<String>& AFiles) {
    if (!AFile->GetIsFolder()) {
        AFile->Retrieve();
        AFiles.push_back(AFile->Path());
        return;
    }
    TDocumentFiles* files = AFile->Files();
    for (std::int32_t i = 0; i < files->Count(); ++i) GatherFiles(files->Get(i), AFiles);
}

Ref<TZipJS> NewZip(Tv8Context* AContext, const String&, Tv8Handle, const Variant& APath,
                   const Variant& APassword) {
    String path;
    if (!PathOf(APath, path))
        throw Exception(
            u"new Zip( pathOrFile, [password] ) is called with unsupported `pathOrFile` parameter "
            u"type!");
    Ref<TZipJS> zip = AContext->New<TZipJS>();
    zip->SetArchive(path, APassword.IsText() ? APassword.AsString() : String());
    return zip;
}

void OpenJS(Tv8Context*, TZipJS* AZip, bool AWrite) {
    AZip->Open(AWrite);
}

// The source of add, read on the main thread: a path (true) or bytes (false).
bool AddSource(const Variant& ASource, String& APath, std::string& ABytes) {
    if (PathOf(ASource, APath)) return true;
    bool ok = false;
    OnMain([&] { ok = ArrayBytes(ASource, ABytes); });
    if (!ok)
        throw Exception(
            u"Zip.add( fileName, pathDataOrFile ) is called with unsupported `pathDataOrFile` "
            u"parameter type!");
    return false;
}

void AddJS(Tv8Context*, TZipJS* AZip, const String& AEntry, const Variant& ASource) {
    String path;
    std::string bytes;
    if (AddSource(ASource, path, bytes)) return AZip->AddFile(AEntry, path);
    AZip->AddBytes(AEntry, bytes);
}

// The source is read (a document file fetched) on the main thread, the archive written on the
// task pool.
TAsyncStages<void> AddAsyncJS(Tv8Context*, TZipJS* AZip, const String& AEntry,
                              const Variant& ASource) {
    String path;
    std::string bytes;
    const bool file = AddSource(ASource, path, bytes);
    TAsyncStages<void> stages;
    stages.exchange = [AZip, AEntry, file, path, bytes] {
        if (file)
            AZip->AddFile(AEntry, path);
        else
            AZip->AddBytes(AEntry, bytes);
    };
    return stages;
}

// Entries extracted to temporary files, deleted with the holder.
struct TExtractedEntries {
    std::vector<std::pair<String, String>> entries;  // entry name, temporary file
    ~TExtractedEntries() {
        for (const auto& entry : entries) ::unlink(StringToUtf8(entry.second).c_str());
    }
    TZipJS::TEntryTarget Collector() {
        return [this](const String& AEntry, const String& AFile) {
            entries.emplace_back(AEntry, AFile);
        };
    }
    // Main thread: each entry becomes a new file of the list, its content taken from the
    // temporary file. The list's own guard refuses a name that would leave the document's
    // folder.
    void AddTo(TDocumentFile* ATarget) {
        for (const auto& entry : entries) ListOf(ATarget)->Add(entry.first, entry.second);
    }
};

// The target of extract, read on the main thread: a text, or a document file that may change.
// False for anything else.
bool ExtractTarget(const Variant& ATarget, String& APath, TDocumentFile*& AFile) {
    AFile = nullptr;
    if (ATarget.IsText()) {
        APath = ATarget.AsString();
        return true;
    }
    AFile = DocumentFileOf(ATarget);
    if (!AFile) return false;
    CheckWritable(AFile);
    APath = AFile->Path();
    return true;
}

[[noreturn]] void UnsupportedTarget() {
    throw Exception(
        u"Zip.extract( fileName, targetPathOrFile ) is called with unsupported "
        u"`targetPathOrFile` parameter type!");
}

void ExtractJS(Tv8Context*, TZipJS* AZip, const String& AName, const Variant& ATarget) {
    String target;
    TDocumentFile* file = nullptr;
    if (!ExtractTarget(ATarget, target, file)) UnsupportedTarget();
    if (!file) return AZip->Extract(AName, target);
    TExtractedEntries extracted;
    AZip->Extract(AName, target, extracted.Collector());
    extracted.AddTo(file);
}

// The target is read and checked on the main thread; the archive is read on the task pool; new
// document files are made on the main thread again.
TAsyncStages<void> ExtractAsyncJS(Tv8Context*, TZipJS* AZip, const String& AName,
                                  const Variant& ATarget) {
    String target;
    TDocumentFile* file = nullptr;
    if (!ExtractTarget(ATarget, target, file)) UnsupportedTarget();
    TAsyncStages<void> stages;
    if (!file) {
        stages.exchange = [AZip, AName, target] { AZip->Extract(AName, target); };
        return stages;
    }
    Ref<TDocumentFile> keep(file);
    auto extracted = std::make_shared<TExtractedEntries>();
    auto failure = std::make_shared<std::unique_ptr<Exception>>();
    stages.exchange = [AZip, AName, target, extracted, failure] {
        try {
            AZip->Extract(AName, target, extracted->Collector());
        } catch (const Exception& e) {
            *failure = std::make_unique<Exception>(e.Message());
        }
    };
    stages.complete = [keep, extracted, failure] {
        if (*failure) throw Exception((*failure)->Message());
        extracted->AddTo(keep.get());
    };
    return stages;
}

std::vector<String> FileNamesJS(Tv8Context*, TZipJS* AZip) {
    return AZip->FileNames();
}

void ExtractAllJS(const Variant& AArchive, const Variant& ATarget) {
    String archive, target;
    TDocumentFile* folder = nullptr;
    const bool known = PathOf(AArchive, archive) && PathOf(ATarget, target);
    if (!known)
        throw Exception(
            u"Zip.extractAll( zipPathOrFile, targetPathOrFile ) is called with unsupported "
            u"parameter type!");
    OnMain([&] {
        folder = DocumentFileOf(ATarget);
        if (folder && !folder->GetIsFolder()) folder = nullptr;
    });
    TZipJS::TTopLevelNames topLevel;
    if (folder)
        topLevel = [folder, target](const std::vector<String>& ANames) {
            OnMain([&] {
                for (const String& name : ANames)
                    folder->Files()->Add(name, TPathHelper::SmartCombine(target, name));
            });
        };
    TZipJS::ExtractAll(archive, target, topLevel);
}

void ZipDirJS(const Variant& ASource, const Variant& AArchive) {
    String source, archive;
    bool text = false, document = false;
    std::vector<String> files;
    OnMain([&] {
        text = ASource.IsText();
        if (text) {
            source = ASource.AsString();
        } else if (TDocumentFile* file = DocumentFileOf(ASource)) {
            document = true;
            source = file->Path();
            GatherFiles(file, files);
        }
    });
    if ((!text && !document) || !PathOf(AArchive, archive))
        throw Exception(
            u"Zip.zipDir( sourcePathOrFileOrDir, zipPathOrFile ) is called with unsupported "
            u"parameter type!");
    if (text) return TZipJS::ZipDir(source, archive);
    if (source.empty() || source.back() != u'/') source += u'/';
    TZipJS::ZipFiles(source, files, archive);
}

std::string BufferOf(const Variant& ABuffer, const char16_t* AMessage) {
    std::string bytes;
    bool ok = false;
    OnMain([&] { ok = ArrayBytes(ABuffer, bytes); });
    if (!ok) throw Exception(AMessage);
    return bytes;
}

Variant DeflateJS(Tv8Context*, TZipJS*, const Variant& ABuffer) {
    return ByteResult(
        TZipJS::Deflate(BufferOf(ABuffer, u"File.deflate(buffer) buffer is of invalid type.")));
}

Variant InflateJS(Tv8Context*, TZipJS*, const Variant& ABuffer) {
    return ByteResult(
        TZipJS::Inflate(BufferOf(ABuffer, u"File.inflate(buffer) buffer is of invalid type.")));
}

}  // namespace

void TZipJS::DescribeScript(TClassTemplateT<TZipJS>& c) {
    c.NewWith<Variant, Variant>(
         &NewZip, u"constructor( zipPathOrFile: string | DocumentFile, password?: string | '' )")
        .Function(u"open", &OpenJS, u"open( write?: boolean | false ): void")
        .Function(u"close", &TZipJS::Close, u"close(): void")
        .Function(u"add", &AddJS,
                  u"add( fileName: string, pathDataOrFile: string | DocumentFile ): void")
        .StagedAsyncFunction(
            u"addAsync", &AddAsyncJS,
            u"addAsync( fileName: string, pathDataOrFile: string | DocumentFile ): Promise<void>")
        .Function(u"extract", &ExtractJS,
                  u"extract( fileName: string, targetPathOrFile?: string | DocumentFile | "
                  u"unassigned ): void")
        .StagedAsyncFunction(
            u"extractAsync", &ExtractAsyncJS,
            u"extractAsync( fileName: string, targetPathOrFile?: string | DocumentFile "
            u"| unassigned ): Promise<void>")
        .Function(u"deflate", &DeflateJS, u"deflate( buffer: Uint8Array ): Uint8Array")
        .AsyncFunction(u"deflateAsync", &DeflateJS,
                       u"deflateAsync( buffer: Uint8Array ): Promise<Uint8Array>")
        .Function(u"inflate", &InflateJS, u"inflate( buffer: Uint8Array ): Uint8Array")
        .AsyncFunction(u"inflateAsync", &InflateJS,
                       u"inflateAsync( buffer: Uint8Array ): Promise<Uint8Array>")
        .AddProperty<std::vector<String>>(u"fileNames", &FileNamesJS, {},
                                          u"readonly fileNames: string[]")
        .StaticFunction(u"extractAll", &ExtractAllJS,
                        u"static extractAll( zipPathOrFile: string | DocumentFile, "
                        u"targetPathOrFile: string | DocumentFile ): void")
        .AsyncStaticFunction(u"extractAllAsync", &ExtractAllJS,
                             u"static extractAllAsync( zipPathOrFile: string | DocumentFile, "
                             u"targetPathOrFile: string | DocumentFile ): Promise<void>")
        .StaticFunction(u"zipDir", &ZipDirJS,
                        u"static zipDir( sourcePathOrFileOrDir: string | DocumentFile, "
                        u"zipPathOrFile: string | DocumentFile ): void")
        .AsyncStaticFunction(u"zipDirAsync", &ZipDirJS,
                             u"static zipDirAsync( sourcePathOrFileOrDir: string | DocumentFile, "
                             u"zipPathOrFile: string | DocumentFile ): Promise<void>");
}

}  // namespace qz
