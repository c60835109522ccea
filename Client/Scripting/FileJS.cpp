#include "Client/Scripting/FileJS.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Scripting/PathJS.h"
#include "Common/Foundation/Core/ByteValueLimit.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/InPlaceWrite.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Runtime/MainThread.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TFileJS, Tv8Object);

namespace {

// Linux has no share modes; what remains is the refusal of contradictory ones.
void CheckShareMode(const TFileOptions& AOptions, const String& APath, bool ACreate) {
    int share = 0;
    if (AOptions.shareExclusive) share |= 0x10;
    if (AOptions.shareRead) share |= 0x20;
    if (AOptions.shareWrite) share |= 0x30;
    if (AOptions.shareAll) share |= 0x40;
    if (share > 0x40)
        throw Exception(Format(u"Cannot %s file \"%s\". %s",
                               {ACreate ? u"create" : u"open", APath, u"Invalid share mode"}));
}

std::string Native(const String& APath) {
    return StringToUtf8(APath);
}

String SystemMessage(int AError) {
    return Utf8ToString(std::strerror(AError));
}

String Lower(String s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return s;
}

bool Contains(const String& s, const char16_t* part) {
    return s.find(part) != String::npos;
}

// Runs f on the main thread: script values may be touched only there.
template <class F>
void OnMain(F f) {
    if (IsMainThread())
        f();
    else
        Synchronize(f);
}

bool IsUtf8Name(const String& AEncoding) {
    const String e = Lower(AEncoding);
    return e.empty() || e == u"utf-8" || e == u"utf8";
}

// Converts with iconv; false when the encoding is unknown.
bool Convert(const char* ATo, const char* AFrom, const std::string& AIn, std::string& AOut) {
    iconv_t cd = ::iconv_open(ATo, AFrom);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    AOut.clear();
    char* in = const_cast<char*>(AIn.data());
    std::size_t inLeft = AIn.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t rc = ::iconv(cd, &in, &inLeft, &out, &outLeft);
        AOut.append(buffer, sizeof buffer - outLeft);
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            if (inLeft == 0) break;
            // An unconvertible unit is skipped rather than ending the text.
            ++in;
            --inLeft;
        }
    }
    ::iconv_close(cd);
    return true;
}

// The bytes to write: those of a byte array are read where the value holds them (a byte value
// at its limit is 2 GiB, and the script's buffer was copied once already on its way here);
// others are made into `owned`.
struct TDataBytes {
    std::string owned;
    std::string_view borrowed;
    bool isBorrowed = false;
    std::string_view View() const { return isBorrowed ? borrowed : std::string_view(owned); }
};

// The bytes of a script value: text in the encoding, an array (or typed array) of numbers as
// bytes; false for anything else. Main thread only. A byte array must outlive the bytes' use.
bool BytesOfValue(const Variant& AValue, const String& AEncoding, TDataBytes& ABytes) {
    if (AValue.IsText()) {
        ABytes.owned = EncodeFileText(AValue.AsString(), AEncoding);
        return true;
    }
    if (AValue.IsArray()) {
        const std::int32_t count = AValue.ArrayCount();
        if (AValue.ArrayElemType() == varByte) {
            const void* data = AValue.ArrayData();
            ABytes.borrowed = std::string_view(data ? static_cast<const char*>(data) : "",
                                               data ? static_cast<std::size_t>(count) : 0);
            ABytes.isBorrowed = true;
            return true;
        }
        ABytes.owned.reserve(static_cast<std::size_t>(count));
        for (std::int32_t i = AValue.ArrayLowBound(); i <= AValue.ArrayHighBound(); ++i)
            ABytes.owned.push_back(static_cast<char>(AValue.GetElement(i).AsInt64() & 0xFF));
        return true;
    }
    if (TV8Array* array = TTypeHelper::VariantAsObject<TV8Array>(AValue)) {
        const std::int32_t count = array->Count();
        CheckByteValueSize(count);
        ABytes.owned.reserve(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i)
            ABytes.owned.push_back(static_cast<char>(array->Get<std::int32_t>(i) & 0xFF));
        return true;
    }
    return false;
}

bool IsEmptyData(const Variant& AValue) {
    if (AValue.IsEmpty() || AValue.IsNull()) return true;
    return AValue.IsText() && AValue.AsString().empty();
}

// Bytes for a script: a variant byte array, which reaches it as a Uint8Array. The array takes the
// bytes over: the one copy left is the script's own buffer.
Variant ByteResult(std::string&& ABytes) {
    return VarArrayTakeBytes(std::move(ABytes));
}

// A name that is not rooted lies in the running script's folder (the caller's script for work
// on the task pool).
String ScriptRelative(Tv8Context* AContext, const String& APath) {
    if (TPathJS::IsAbsolute(APath)) return APath;
    const String script =
        IsMainThread() ? AContext->CurrentScriptPath() : TAsync::CallerScriptPath();
    const auto slash = script.rfind(u'/');
    if (slash == String::npos) return APath;
    return TPathHelper::SmartCombine(script.substr(0, slash == 0 ? 1 : slash), APath);
}

void CheckPath(const String& APath) {
    if (APath.empty()) throw Exception(u"Path is empty");
    if (APath.find(u'\0') != String::npos) throw Exception(u"Invalid characters in path");
}

String AlreadyThere(const String& APath, const String& AFlags) {
    return Format(u"File %s already exists and cannot be opened with flags %s", {APath, AFlags});
}

// Writes all of ABytes into the open file, from APosition (> 0; a pipe has no position and
// ignores it) or where it stands. Answers 0, or the system's reason when not all could be
// written; the bytes written before stay.
int WriteAllAt(int AFile, std::string_view ABytes, std::int64_t APosition) {
    if (APosition > 0) ::lseek(AFile, APosition, SEEK_SET);
    std::size_t done = 0;
    while (done < ABytes.size()) {
        const ssize_t n = ::write(AFile, ABytes.data() + done, ABytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Creates the folder of a file about to be written, with every missing parent; a failure shows
// in the open or create that follows.
void CreateFolderOf(const std::string& APath) {
    const auto slash = APath.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    std::error_code ec;
    std::filesystem::create_directories(APath.substr(0, slash), ec);
}

}  // namespace

// ---- Options and text
// ----------------------------------------------------------------------------

TFileOptions TFileOptions::From(const Variant& AOptions) {
    TFileOptions options;
    Tv8JsObject* object = TTypeHelper::VariantAsObject<Tv8JsObject>(AOptions);
    if (!object || AOptions.IsText()) return options;
    const auto text = [&](const char16_t* key) {
        const Variant v = object->Get<Variant>(key);
        return v.IsEmpty() || v.IsNull() ? String() : v.AsString();
    };
    const auto flag = [&](const char16_t* key) {
        const Variant v = object->Get<Variant>(key);
        return !(v.IsEmpty() || v.IsNull()) && v.AsBool();
    };
    options.flags = Lower(text(u"flags"));
    options.overwrite = flag(u"overwrite");
    options.shareExclusive = flag(u"shareExclusive");
    options.shareRead = flag(u"shareRead");
    options.shareWrite = flag(u"shareWrite");
    options.shareAll = flag(u"shareAll");
    options.encoding = text(u"encoding");
    const Variant position = object->Get<Variant>(u"position");
    options.position = position.IsEmpty() || position.IsNull() ? 0 : position.AsInt64();
    return options;
}

std::string EncodeFileText(const String& AText, const String& AEncoding) {
    if (IsUtf8Name(AEncoding)) return StringToUtf8(AText);
    const std::string units(reinterpret_cast<const char*>(AText.data()), AText.size() * 2);
    std::string out;
    if (!Convert(Native(AEncoding).c_str(), "UTF-16LE", units, out)) return StringToUtf8(AText);
    return out;
}

String DecodeFileText(const std::string& ABytes, const String& AEncoding) {
    std::string units;
    if (IsUtf8Name(AEncoding) || !Convert("UTF-16LE", Native(AEncoding).c_str(), ABytes, units))
        return Utf8ToString(ABytes);
    String text(units.size() / 2, u'\0');
    std::memcpy(text.data(), units.data(), text.size() * 2);
    return text;
}

// ---- Instances
// -----------------------------------------------------------------------------------

TFileJS::~TFileJS() {
    Close();
}

void TFileJS::Open(const String& APath, const TFileOptions& AOptions) {
    CheckPath(APath);
    const String& flags = AOptions.flags;
    int access = 0;  // 0 read, 1 write, 2 read and write
    if (Contains(flags, u"r+") || Contains(flags, u"rw"))
        access = 2;
    else if (Contains(flags, u"r"))
        access = 0;
    else if (Contains(flags, u"w+") || Contains(flags, u"wx+"))
        access = 2;
    else if (Contains(flags, u"w") || Contains(flags, u"wx"))
        access = 1;
    else if (Contains(flags, u"a+") || Contains(flags, u"ax+"))
        access = 2;
    else if (Contains(flags, u"a") || Contains(flags, u"ax"))
        access = 1;
    const std::string path = Native(APath);
    struct stat st {};
    if (Contains(flags, u"x") && ::stat(path.c_str(), &st) == 0)
        throw Exception(AlreadyThere(APath, AOptions.flags));
    const bool create = AOptions.overwrite;
    CheckShareMode(AOptions, APath, create);
    if (access != 0 || create) CreateFolderOf(path);
    int mode = create ? (O_RDWR | O_CREAT | O_TRUNC)
                      : (access == 0   ? O_RDONLY
                         : access == 1 ? O_WRONLY
                                       : O_RDWR);
    const int file = ::open(path.c_str(), mode | O_CLOEXEC, 0666);
    if (file < 0)
        throw Exception(
            Format(create ? u"Cannot create file \"%s\". %s" : u"Cannot open file \"%s\". %s",
                   {APath, SystemMessage(errno)}));
    std::lock_guard<std::mutex> guard(fLock);
    if (fFile >= 0) ::close(fFile);
    fFile = file;
    fPath = APath;
    fEncoding = AOptions.encoding;
    if (Contains(flags, u"a"))
        ::lseek(fFile, 0, SEEK_END);
    else
        ::lseek(fFile, std::max<std::int64_t>(AOptions.position, 0), SEEK_SET);
}

namespace {

// A whole-file write of a file that is there: written in place, so that it stays the file it was
// (its owner, group, mode, access control list, attributes, other names and the handles others
// hold) and the system refuses it to a user who may not write it, as other programs' whole-file
// writes do. It is opened without truncation: a regular file gets its limit and room checked
// before its first old byte is touched, then the new bytes go over the old and the rest is cut
// (RewriteRegularFile), so a full disk or the size limit leaves it as it was. A regular file is
// opened for writing only (a file the user may write but not read is written too); AReadWrite
// opens for reading and writing. The first open does not wait, in case a FIFO has the name: a
// FIFO without a reader is then opened again, waiting for one, as the engine hosts' writes do
// (the constructor, AReadWrite, never waits: its instance holds the pipe open for a reader).
// ANoFollow refuses a symbolic link under the name (one that came meanwhile). Answers the open
// file, its position at the end of the data, or -1 when nothing is under the name any more.
int WriteInPlace(const String& APath, std::string_view AData, std::int64_t APosition,
                 bool AReadWrite, bool ANoFollow) {
    const std::string path = Native(APath);
    const int access = (AReadWrite ? O_RDWR : O_WRONLY) | O_CLOEXEC | (ANoFollow ? O_NOFOLLOW : 0);
    int file = ::open(path.c_str(), access | O_NONBLOCK);
    if (file < 0 && errno == ENXIO) {
        // A FIFO without a reader: the open waits for one (a signal's end of the run ends it).
        do {
            file = ::open(path.c_str(), access);
        } while (file < 0 && errno == EINTR);
    }
    if (file < 0 && errno == ENOENT) return -1;
    if (file < 0)
        throw Exception(Format(u"Cannot create file \"%s\". %s", {APath, SystemMessage(errno)}));
    ::fcntl(file, F_SETFL, ::fcntl(file, F_GETFL) & ~O_NONBLOCK);
    const std::int64_t position = std::max<std::int64_t>(APosition, 0);
    const std::int64_t end = position + static_cast<std::int64_t>(AData.size());
    struct stat st {};
    int error = 0;
    if (::fstat(file, &st) == 0 && S_ISREG(st.st_mode)) {
        error = RewriteRegularFile(APath, file, end, [&](int AInto, std::int64_t AOldSize) {
            // The place before the position reads as zeros, as in a new file.
            if (const int e = WriteZeros(AInto, 0, std::min(position, AOldSize))) return e;
            if (::lseek(AInto, position, SEEK_SET) < 0) return errno;
            return WriteAllAt(AInto, AData, 0);
        });
        if (error == 0) ::lseek(file, end, SEEK_SET);
    } else {
        error = WriteAllAt(file, AData, APosition);
    }
    if (error != 0) {
        ::close(file);
        throw Exception(Format(u"Cannot write file \"%s\". %s", {APath, RewriteReason(error)}));
    }
    return file;
}

}  // namespace

int TFileJS::WriteWholeInto(const String& APath, const TFileOptions& AOptions,
                            std::string_view AData, bool AReadWrite) {
    CheckPath(APath);
    // Before the file is touched: data too large to be written whole leaves it as it was.
    CheckByteValueSize(static_cast<std::int64_t>(AData.size()));
    const std::string path = Native(APath);
    const bool exclusive = Contains(AOptions.flags, u"x");
    struct stat st {};
    bool there = ::lstat(path.c_str(), &st) == 0;
    if (exclusive && there) throw Exception(AlreadyThere(APath, AOptions.flags));
    CheckShareMode(AOptions, APath, true);
    // Where a symbolic link leads nowhere the new file is made at its end, and appears there only
    // whole, as any new file.
    std::string made = path;
    if (there && S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        made = EndOfLink(path);
        if (made.empty())
            throw Exception(
                Format(u"Cannot create file \"%s\". %s", {APath, SystemMessage(ELOOP)}));
        there = false;
    }
    if (there) {
        const int file = WriteInPlace(APath, AData, AOptions.position, AReadWrite, false);
        if (file >= 0) return file;
    }
    if (made == path) CreateFolderOf(path);
    // A new file is made beside its name and takes it only when whole, never replacing what
    // took the name meanwhile. Raises "Cannot create file "%s". %s" with the system's reason
    // when the folder takes no file.
    TFileReplacement replacement(Utf8ToString(made));
    const int file = ::open(StringToUtf8(replacement.TemporaryName()).c_str(), O_RDWR | O_CLOEXEC);
    if (file < 0)
        throw Exception(Format(u"Cannot create file \"%s\". %s", {APath, SystemMessage(errno)}));
    // The hidden file goes with the replacement when the write or its commit fails.
    if (const int error = WriteAllAt(file, AData, AOptions.position)) {
        ::close(file);
        throw Exception(Format(u"Cannot write file \"%s\". %s", {APath, SystemMessage(error)}));
    }
    try {
        replacement.CommitNew();
    } catch (const EWriteError&) {
        ::close(file);
        throw Exception(Format(u"Cannot write file \"%s\". %s", {APath, SystemMessage(EIO)}));
    } catch (const EFCreateError&) {
        ::close(file);
        // A file that took the name meanwhile is there now: written in place, as if it had been
        // there from the start, but never through a symbolic link that came meanwhile; refused
        // under "x".
        if (::lstat(made.c_str(), &st) != 0) throw;
        if (exclusive) throw Exception(AlreadyThere(APath, AOptions.flags));
        const int came =
            WriteInPlace(Utf8ToString(made), AData, AOptions.position, AReadWrite, true);
        if (came < 0) throw;
        return came;
    }
    return file;
}

void TFileJS::WriteWhole(const String& APath, const TFileOptions& AOptions,
                         std::string_view AData) {
    const int file = WriteWholeInto(APath, AOptions, AData, false);
    // A file system that reports a failed write only at the close (NFS) fails the write.
    if (::close(file) != 0 && errno != EINTR)
        throw Exception(Format(u"Cannot write file \"%s\". %s", {APath, SystemMessage(errno)}));
}

void TFileJS::OpenWhole(const String& APath, const TFileOptions& AOptions, std::string_view AData) {
    const int file = WriteWholeInto(APath, AOptions, AData, true);
    std::lock_guard<std::mutex> guard(fLock);
    if (fFile >= 0) ::close(fFile);
    fFile = file;
    fPath = APath;
    fEncoding = AOptions.encoding;
}

void TFileJS::CheckOpen() const {
    if (fFile < 0) throw Exception(u"The file is closed");
}

std::int64_t TFileJS::SizeLocked() const {
    struct stat st {};
    if (fFile < 0 || ::fstat(fFile, &st) != 0) return -1;
    return st.st_size;
}

void TFileJS::SeekLocked(std::int64_t APosition) {
    ::lseek(fFile, std::min(APosition, SizeLocked()), SEEK_SET);
}

std::string TFileJS::Read(std::int64_t APosition, std::int64_t ALength) {
    std::lock_guard<std::mutex> guard(fLock);
    CheckOpen();
    struct stat st {};
    const bool known = ::fstat(fFile, &st) == 0;
    if (known && !S_ISREG(st.st_mode) && ::lseek(fFile, 0, SEEK_CUR) < 0)
        return ReadToEndLocked(ALength);
    // Where the size says nothing of the content, the file is read to its end, as Node reads it:
    // a device (/dev/zero has no end: the length asked for or the byte value limit bounds it), a
    // file of procfs (size 0) or of sysfs (size 4096 whatever it holds). The position is taken as
    // given, since no size bounds it.
    if (known && (!S_ISREG(st.st_mode) || st.st_size == 0 || IsKernelViewFile(fFile))) {
        if (APosition > 0) ::lseek(fFile, APosition, SEEK_SET);
        return ReadToEndLocked(ALength);
    }
    const std::int64_t size = SizeLocked();
    if (APosition > 0) SeekLocked(APosition);
    const std::int64_t at = ::lseek(fFile, 0, SEEK_CUR);
    std::int64_t count = std::max<std::int64_t>(size - at, 0);
    if (ALength > 0) count = std::min(count, ALength);
    // The bytes become a byte value: refused before they are allocated.
    CheckByteValueSize(count);
    std::string bytes(static_cast<std::size_t>(count), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fFile, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Exception(u"Stream read error");
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

std::string TFileJS::ReadToEndLocked(std::int64_t ALength) {
    std::string bytes;
    char block[64 * 1024];
    while (ALength <= 0 || static_cast<std::int64_t>(bytes.size()) < ALength) {
        std::size_t want = sizeof block;
        if (ALength > 0)
            want = std::min<std::size_t>(want, static_cast<std::size_t>(ALength) - bytes.size());
        const ssize_t n = ::read(fFile, block, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Exception(u"Stream read error");
        if (n == 0) break;
        // The bytes become a byte value: refused once they would pass its limit.
        CheckByteValueSize(static_cast<std::int64_t>(bytes.size()) + n, true);
        bytes.append(block, static_cast<std::size_t>(n));
    }
    return bytes;
}

String TFileJS::ReadText(std::int64_t APosition, std::int64_t ALength) {
    return DecodeFileText(Read(APosition, ALength), fEncoding);
}

String TFileJS::ReadLine(std::int64_t APosition) {
    std::lock_guard<std::mutex> guard(fLock);
    CheckOpen();
    if (APosition > 0) SeekLocked(APosition);
    // The reader takes the stream in blocks, then puts the position back right after the line
    // and its ending, so that the next call reads the next line.
    const off_t origin = ::lseek(fFile, 0, SEEK_CUR);
    std::string taken;
    std::size_t start = 0;
    std::size_t searched = 0;
    bool first = true;
    const auto readSome = [this](char* AInto, std::size_t ACount) {
        for (;;) {
            const ssize_t n = ::read(fFile, AInto, ACount);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    };
    for (;;) {
        char buffer[4096];
        const ssize_t n = readSome(buffer, sizeof buffer);
        if (n > 0) taken.append(buffer, static_cast<std::size_t>(n));
        if (first) {
            first = false;
            // A mark where the reader starts names the encoding; only UTF-8 is read.
            if (taken.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
        }
        const std::size_t end = taken.find_first_of("\r\n", std::max(start, searched));
        if (end != std::string::npos) {
            std::size_t next = end + 1;
            if (taken[end] == '\r') {
                // A CR at the end of what was taken may be the first half of CR LF.
                if (next == taken.size()) {
                    char c = 0;
                    if (readSome(&c, 1) == 1 && c == '\n') ++next;
                } else if (taken[next] == '\n') {
                    ++next;
                }
            }
            if (origin >= 0) ::lseek(fFile, origin + static_cast<off_t>(next), SEEK_SET);
            return Utf8ToString(taken.substr(start, end - start));
        }
        searched = taken.size();
        // The last line without an ending: the position stays at the end of the file.
        if (n <= 0) return Utf8ToString(taken.substr(std::min(start, taken.size())));
    }
}

void TFileJS::WriteLocked(std::string_view ABytes, std::int64_t APosition, std::int64_t ALength) {
    CheckOpen();
    std::size_t count = ABytes.size();
    if (ALength > 0) count = std::min<std::size_t>(count, static_cast<std::size_t>(ALength));
    CheckByteValueSize(static_cast<std::int64_t>(count));
    // The file and the reason (a full disk, a size limit), not only that it failed.
    if (const int error = WriteAllAt(fFile, ABytes.substr(0, count), APosition))
        throw Exception(Format(u"Cannot write file \"%s\". %s", {fPath, SystemMessage(error)}));
}

void TFileJS::Write(std::string_view ABytes, std::int64_t APosition, std::int64_t ALength) {
    std::lock_guard<std::mutex> guard(fLock);
    WriteLocked(ABytes, APosition, ALength);
}

void TFileJS::WriteLine(const String& AText, std::int64_t APosition) {
    std::lock_guard<std::mutex> guard(fLock);
    WriteLocked(StringToUtf8(AText) + "\n", APosition, 0);
}

void TFileJS::Close() {
    std::lock_guard<std::mutex> guard(fLock);
    if (fFile >= 0) ::close(fFile);
    fFile = -1;
    fPath.clear();
}

String TFileJS::Name() const {
    return TPathJS::FileName(Path(), false);
}

String TFileJS::Path() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fPath;
}

std::int64_t TFileJS::Size() const {
    std::lock_guard<std::mutex> guard(fLock);
    return SizeLocked();
}

// A copy is written beside its target and takes the target's name only when complete, so a
// copy cut short (a full disk) leaves no part of itself under that name to block the next try.
void TFileJS::Copy(const String& AFrom, const String& ATo) {
    CheckPath(AFrom);
    CheckPath(ATo);
    CopyWholeFile(AFrom, ATo);
}

// An existing target is never replaced, on one file system as across two; across two, the
// source goes only once its whole copy is in place.
void TFileJS::Move(const String& AFrom, const String& ATo) {
    CheckPath(AFrom);
    CheckPath(ATo);
    MoveWholeFile(AFrom, ATo);
}

// ---- Script members
// ------------------------------------------------------------------------------

namespace {

constexpr const char16_t* kInvalidData = u"File.write(data, pos, length) data is of invalid type.";

// `AData` must outlive the answer's view (an argument of the running member does).
TDataBytes DataBytes(const Variant& AData, const String& AEncoding) {
    TDataBytes bytes;
    bool ok = false;
    OnMain([&] { ok = BytesOfValue(AData, AEncoding, bytes); });
    if (!ok) throw Exception(kInvalidData);
    return bytes;
}

TFileOptions OptionsOf(const Variant& AOptions) {
    TFileOptions options;
    OnMain([&] { options = TFileOptions::From(AOptions); });
    return options;
}

Ref<TFileJS> NewFile(Tv8Context* AContext, const String&, Tv8Handle, const Variant& AData,
                     const String& AName, const Variant& AOptions) {
    CheckPath(AName);
    const TFileOptions options = TFileOptions::From(AOptions);
    Ref<TFileJS> file = AContext->New<TFileJS>();
    TDataBytes bytes;
    if (!IsEmptyData(AData)) bytes = DataBytes(AData, options.encoding);
    const std::string_view view = bytes.View();
    const String path = ScriptRelative(AContext, AName);
    if (view.empty()) {
        file->Open(path, options);
        return file;
    }
    // The initial data makes the whole file; the instance holds the file it wrote, open for
    // reading and writing at the end of the data.
    file->OpenWhole(path, options, view);
    return file;
}

Variant InstanceRead(Tv8Context*, TFileJS* AFile, std::int64_t APosition, std::int64_t ALength) {
    return ByteResult(AFile->Read(APosition, ALength));
}

String InstanceReadText(Tv8Context*, TFileJS* AFile, std::int64_t APosition, std::int64_t ALength) {
    return AFile->ReadText(APosition, ALength);
}

void InstanceWrite(Tv8Context*, TFileJS* AFile, const Variant& AData, std::int64_t APosition,
                   std::int64_t ALength) {
    const TDataBytes bytes = DataBytes(AData, AFile->Encoding());
    AFile->Write(bytes.View(), APosition, ALength);
}

void InstanceWriteLine(Tv8Context*, TFileJS* AFile, const Variant& AData, std::int64_t APosition) {
    String text;
    OnMain([&] { text = AData.IsEmpty() || AData.IsNull() ? String() : AData.AsString(); });
    AFile->WriteLine(text, APosition);
}

// Statics.

void Rename(const String& AFrom, const String& ATo) {
    CheckPath(AFrom);
    CheckPath(ATo);
    const auto slash = AFrom.rfind(u'/');
    const String target =
        TPathJS::IsAbsolute(ATo) || slash == String::npos
            ? ATo
            : TPathHelper::SmartCombine(AFrom.substr(0, slash == 0 ? 1 : slash), ATo);
    if (::rename(Native(AFrom).c_str(), Native(target).c_str()) != 0)
        throw Exception(Format(u"Cannot rename file \"%s\". %s", {AFrom, SystemMessage(errno)}));
}

void Delete(const String& APath) {
    CheckPath(APath);
    if (::unlink(Native(APath).c_str()) != 0)
        throw Exception(Format(u"Cannot delete file \"%s\". %s", {APath, SystemMessage(errno)}));
}

std::int64_t StaticSize(const String& APath) {
    return GetFileSize(APath);
}

std::string ReadWhole(Tv8Context* AContext, const String& APath, const Variant& AOptions,
                      String& AEncoding) {
    CheckPath(APath);
    const TFileOptions options = OptionsOf(AOptions);
    AEncoding = options.encoding;
    TFileJS file;
    file.Open(ScriptRelative(AContext, APath), options);
    return file.Read(0, 0);
}

Variant StaticRead(Tv8Context* AContext, const String& APath, const Variant& AOptions) {
    String encoding;
    return ByteResult(ReadWhole(AContext, APath, AOptions, encoding));
}

String StaticReadText(Tv8Context* AContext, const String& APath, const Variant& AOptions) {
    String encoding;
    const std::string bytes = ReadWhole(AContext, APath, AOptions, encoding);
    return DecodeFileText(bytes, encoding);
}

void StaticWrite(Tv8Context* AContext, const String& APath, const Variant& AData,
                 const Variant& AOptions) {
    CheckPath(APath);
    TFileOptions options;
    bool given = false;
    OnMain([&] {
        given = TTypeHelper::VariantAsObject<Tv8JsObject>(AOptions) != nullptr;
        options = TFileOptions::From(AOptions);
    });
    if (!given) {
        options.flags = u"w";
        options.overwrite = true;
    }
    TDataBytes bytes;
    if (!IsEmptyData(AData)) bytes = DataBytes(AData, options.encoding);
    const std::string_view view = bytes.View();
    // A write that creates or empties the file is a whole-file write: a file that is there is
    // written in place, a new one appears under its name only when whole.
    if (options.overwrite || !view.empty()) {
        TFileJS::WriteWhole(ScriptRelative(AContext, APath), options, view);
        return;
    }
    TFileJS file;
    file.Open(ScriptRelative(AContext, APath), options);
}

}  // namespace

void TFileJS::DescribeScript(TClassTemplateT<TFileJS>& c) {
    c.NewWith<Variant, String, Variant>(
         &NewFile, u"constructor( bytes: any, name: string, options?: FileOptions )")
        .StaticFunction(u"rename", &Rename, u"static rename( from: string, to: string ): void")
        .StaticFunction(u"move", &TFileJS::Move, u"static move( from: string, to: string ): void")
        .AsyncStaticFunction(u"moveAsync", &TFileJS::Move,
                             u"static moveAsync( from: string, to: string ): Promise<void>")
        .StaticFunction(u"copy", &TFileJS::Copy, u"static copy( from: string, to: string ): void")
        .AsyncStaticFunction(u"copyAsync", &TFileJS::Copy,
                             u"static copyAsync( from: string, to: string ): Promise<void>")
        .StaticFunction(u"delete", &Delete, u"static delete( path: string ): void")
        .AsyncStaticFunction(u"deleteAsync", &Delete,
                             u"static deleteAsync( path: string ): Promise<void>")
        .StaticFunction(u"exists", &TPathJS::Exists, u"static exists( path: string ): boolean")
        .StaticFunction(u"size", &StaticSize, u"static size( path: string ): number")
        .StaticFunction(u"read", &StaticRead,
                        u"static read( path: string, options?: FileOptions ): Uint8Array")
        .AsyncStaticFunction(
            u"readAsync", &StaticRead,
            u"static readAsync( path: string, options?: FileOptions ): Pomise<Uint8Array>")
        .StaticFunction(u"readText", &StaticReadText,
                        u"static readText( path: string, options?: FileOptions ): string")
        .AsyncStaticFunction(
            u"readTextAsync", &StaticReadText,
            u"static readTextAsync( path: string, options?: FileOptions ): Promise<string>")
        .StaticFunction(u"write", &StaticWrite,
                        u"static write( path: string, data: any, options?: FileOptions ): void")
        .AsyncStaticFunction(
            u"writeAsync", &StaticWrite,
            u"static writeAsync( path: string, data: any, options?: FileOptions ): Promise<void>")
        .Function(u"read", &InstanceRead,
                  u"read( position?: number | 0, length?: number | 0 /*all*/ ): Uint8Array")
        .AsyncFunction(
            u"readAsync", &InstanceRead,
            u"readAsync( position?: number | 0, length?: number | 0 /*all*/ ): Pomise<Uint8Array>")
        .Function(u"readText", &InstanceReadText,
                  u"readText( position?: number | 0, length?: number | 0 /*all*/ ): string ")
        .AsyncFunction(
            u"readTextAsync", &InstanceReadText,
            u"readTextAsync( position?: number | 0, length?: number | 0 /*all*/ ): Pomise<sting> ")
        .Function(u"readLine", &TFileJS::ReadLine, u"readLine( position?: number | 0 ): string")
        .Function(u"write", &InstanceWrite,
                  u"write( data: any, position?: number | 0, length?: number | 0 /*all*/  ): void ")
        .AsyncFunction(u"writeAsync", &InstanceWrite,
                       u"writeAsync( data: any, position?: number | 0, length?: number | 0 "
                       u"/*all*/  ): Promise<void> ")
        .Function(u"writeLine", &InstanceWriteLine,
                  u"writeLine( data: any, position?: number | 0 /*all*/  ) ")
        .Property(u"name", &TFileJS::Name, u"readonly name: string")
        .Property(u"path", &TFileJS::Path, u"readonly path: string")
        .Property(u"size", &TFileJS::Size, u"readonly size: number")
        .Function(u"close", &TFileJS::Close, u"close(): void");
}

}  // namespace qz
