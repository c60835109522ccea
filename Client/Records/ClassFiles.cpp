/*
 * Reads, writes and deletes the cached class files and the time mark of the metadata fetch. Text
 * passes through EncodeClassFile on its way to a file and DecodeClassFile on its way back; the
 * read and write functions move content as it is, so the caller does the coding. Writers prepare a
 * temporary file and then swap it in, because other runs may read the same cache at that moment.
 * The retry policy is the one piece of shared state, and it belongs to the main thread.
 */
#include "Client/Records/ClassFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "Client/Records/RecordFolders.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Crypto/Cipher.h"
#include "Common/Foundation/Runtime/IniFile.h"

namespace qz {

namespace {

constexpr const char16_t* kMarkSection = u"General";
constexpr const char16_t* kMarkKey = u"ClassMetasTime";

TFileRetry gRetry;  // main thread only

std::string Native(const String& APath) {
    return StringToUtf8(APath);
}

}  // namespace

// An empty text gets no marker, and DecodeClassFile returns unmarked content unchanged, so empty
// comes back as empty.
String EncodeClassFile(StringView AText) {
    if (AText.empty()) return String();
    return String(kClassFileMarker) + Encrypt(AText, cFileEncryptKey, cFileEncryptIV);
}

String DecodeClassFile(StringView AContent) {
    const StringView marker(kClassFileMarker);
    // Content shorter than the marker yields a shorter piece, which differs from it and is
    // returned as plain text.
    if (AContent.substr(0, marker.size()) != marker) return String(AContent);
    return Decrypt(AContent.substr(marker.size()), cFileEncryptKey, cFileEncryptIV);
}

String ClassesRootFolder() {
    return CacheRootFolder() + u"Classes/";
}

String ClassFolder(StringView ALabel, StringView AID, StringView AClassName, StringView AMethod) {
    const String id = FolderOfDisplayText(AID, u"_");
    return FolderUnderRoot(ClassesRootFolder(), RecordFolderName(ALabel, id) + u"/", AClassName,
                           AMethod);
}

// A folder that already exists is no error for create_directories, so the call can be repeated.
void ForceClassFolder(const String& AFolder) {
    std::error_code error;
    std::filesystem::create_directories(Native(AFolder), error);
    if (error)
        throw EFCreateError(
            Format(u"Cannot create folder %s. %s", {AFolder, Utf8ToString(error.message())}));
}

const TFileRetry& ClassFileRetry() {
    return gRetry;
}

void SetClassFileRetry(const TFileRetry& APolicy) {
    gRetry = APolicy;
}

// AContent is set on success alone; after a false answer it keeps its former value. A folder or
// other non-regular file at the path counts as unreadable.
bool ReadClassFile(const String& APath, String& AContent) {
    struct stat st {};
    const std::string path = Native(APath);
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    AContent = Utf8ToString(bytes);
    return true;
}

bool WriteClassFile(const String& APath, StringView AContent, TDateTime AModified) {
    const std::string bytes = StringToUtf8(AContent);
    // The new file gets its time and mode before it takes the old one's place: other runs on
    // the same cache read these files at any moment, and must find the old or the new, whole.
    const auto prepare = [&](const String& ATemporary) {
        const std::string path = Native(ATemporary);
        if (!IsNoDate(AModified)) {
            const std::int64_t ms = DateTimeToUnixMs(LocalToUTC(AModified));
            struct timespec times[2];
            times[0].tv_sec = 0;
            // UTIME_OMIT leaves the access time alone, so the modification time is the one that
            // changes.
            times[0].tv_nsec = UTIME_OMIT;
            times[1].tv_sec = static_cast<time_t>(ms / 1000);
            times[1].tv_nsec = static_cast<long>((ms % 1000) * 1000000);
            // Division rounds towards zero, but the nanoseconds must not be negative. For -1500 ms
            // it gives -1 s and -500000000 ns; the correction makes that -2 s and 500000000 ns,
            // the same moment.
            if (ms < 0 && ms % 1000 != 0) {
                times[1].tv_sec -= 1;
                times[1].tv_nsec += 1000000000L;
            }
            ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
        struct stat st {};
        // Clears the write bits for owner, group and others and keeps the rest: 0644 becomes 0444.
        if (::stat(path.c_str(), &st) == 0) ::chmod(path.c_str(), (st.st_mode & 07777) & ~0222);
    };
    // The deadline is fixed before the first attempt and tested after a failure, so even a limit
    // of zero gives one attempt. Errors other than EStreamError leave at once.
    const auto deadline = std::chrono::steady_clock::now() + gRetry.limit;
    for (;;) {
        try {
            return WriteFileIfChanged(APath, bytes, prepare);
        } catch (const EStreamError&) {
            if (std::chrono::steady_clock::now() >= deadline) throw;
        }
        std::this_thread::sleep_for(gRetry.interval);
    }
}

// A file that is already gone counts as deleted. lstat does not follow links, so a symbolic link
// is removed itself and its target stays. Unlinking needs write permission on the folder, not on
// the file, so the read-only mode set by WriteClassFile does not hinder it.
bool DeleteClassFile(const String& APath) {
    const std::string path = Native(APath);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) return ForceRemDirectories(APath);
    if (::unlink(path.c_str()) == 0) return true;
    // Another run may have removed the file between the check and the unlink; that is success as
    // well.
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

TDateTime ReadClassMetasMark(const String& AFolder) {
    TIniFile ini;
    if (!ini.Load(Native(AFolder + kClassMetasMarkFile))) return 0;
    const std::string text = StringToUtf8(ini.ReadString(kMarkSection, kMarkKey, u""));
    TDateTimeParts p;
    char tail = 0;
    // The extra character at the end catches trailing text: a clean mark fills exactly seven
    // values, while "2024-03-05 14:07:09.250x" fills eight and is refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d%c", &p.year, &p.month, &p.day,
                    &p.hour, &p.minute, &p.second, &p.millisecond, &tail) != 7)
        return 0;
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(p.year, p.month, p.day, date) ||
        !TryEncodeTime(p.hour, p.minute, p.second, p.millisecond, time))
        return 0;
    return date + time;
}

bool WriteClassMetasMark(const String& AFolder, TDateTime AMark) {
    TIniFile ini;
    const std::string path = Native(AFolder + kClassMetasMarkFile);
    // Loads the present file first so that its other keys survive the save; with no file there the
    // mark starts a new one.
    ini.Load(path);
    const TDateTimeParts p = DecodeDateTime(AMark);
    char text[40];
    // The layout must match the pattern in ReadClassMetasMark, which answers 0 for a text it
    // cannot parse.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day,
                  p.hour, p.minute, p.second, p.millisecond);
    ini.WriteString(kMarkSection, kMarkKey, Utf8ToString(text));
    return ini.Save(path);
}

}  // namespace qz
