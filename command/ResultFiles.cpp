#include "command/ResultFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/MadeFiles.h"
#include "Common/Foundation/Core/Stream.h"

namespace qz {

namespace fs = std::filesystem;

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

[[noreturn]] void RaiseCreate(const std::string& path, int error) {
    throw EFCreateError(Format("Cannot create file \"%s\". %s",
                               {Utf8ToString(path), Utf8ToString(std::strerror(error))}));
}

bool WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The longest file name the folder takes, as the system reports it (NAME_MAX when it does not).
std::size_t NameLimit(const fs::path& folder) {
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : static_cast<std::size_t>(NAME_MAX);
}

}  // namespace

std::string HiddenName(const std::string& name, const std::string& tag, std::size_t limit) {
    const std::string whole = "." + name + "." + tag;
    if (whole.size() <= limit || name.size() < tag.size() + 3) return whole;
    // The name is cut short (at a character's start) and the dots make up what the cut took,
    // so that the hidden name is exactly as long as the name: a folder that takes the one
    // takes the other, and refuses both alike.
    std::size_t keep = name.size() - tag.size() - 2;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return "." + name.substr(0, keep) + std::string(name.size() - tag.size() - 1 - keep, '.') + tag;
}

String ErrorFileName(const String& resultFile) {
    fs::path path(StringToUtf8(resultFile));
    path.replace_extension(".error");
    return Utf8ToString(path.string());
}

TResultSpool::TResultSpool(const String& path) : fTarget(StringToUtf8(path)) {
    if (fTarget.empty()) return;
    const fs::path where(fTarget);
    // The new file is written under a hidden name of its own in the same folder (the process id
    // and a counter keep writers apart), then renamed over the target in one step.
    static std::atomic<unsigned> counter{0};
    fScratch = (where.parent_path() /
                HiddenName(where.filename().string(),
                           std::to_string(::getpid()) + "." + std::to_string(++counter),
                           NameLimit(where.parent_path())))
                   .string();
    fFd = ::open(fScratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fFd < 0) RaiseCreate(fTarget, errno);
    // Recorded as this run's while it lies beside the result (a result may be hundreds of
    // megabytes): a run killed while it writes leaves the proof a later run's clean-up needs to
    // remove it (Common/Foundation/Runtime/TemporaryFiles.md). Forgotten once renamed or removed.
    struct stat made {};
    if (::fstat(fFd, &made) == 0) fRecord.Record(fScratch, made);
    Append(std::string_view(kByteOrderMark));
}

TResultSpool::~TResultSpool() {
    if (!fKept) Drop();
}

void TResultSpool::Drop() {
    if (fFd >= 0) ::close(fFd);
    fFd = -1;
    if (!fScratch.empty()) ::unlink(fScratch.c_str());
    fScratch.clear();
    fRecord.Forget();
}

bool TResultSpool::Append(std::string_view utf8) {
    if (fTarget.empty()) return true;
    if (fError != 0 || fFd < 0) return false;
    if (!WriteAll(fFd, utf8)) {
        fError = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

bool TResultSpool::Append(const String& text) {
    // A piece never ends after a high surrogate, so every character converts as it would
    // whole (a pair as its character, a lone surrogate as U+FFFD); a result of hundreds of
    // megabytes costs no second copy.
    constexpr std::size_t kPiece = 256 * 1024;  // UTF-16 units
    const StringView all(text);
    for (std::size_t at = 0; at < all.size();) {
        std::size_t end = std::min(all.size(), at + kPiece);
        // A high surrogate that ends a piece goes with the next, beside the unit that tells
        // whether it is half of a pair (taking that unit here instead would split a pair
        // that follows a lone high surrogate).
        if (end < all.size() && all[end - 1] >= 0xD800 && all[end - 1] <= 0xDBFF) --end;
        if (!Append(std::string_view(StringToUtf8(all.substr(at, end - at))))) return false;
        at = end;
    }
    return true;
}

void TResultSpool::Keep() {
    if (fTarget.empty() || fKept) return;
    if (fFd < 0) RaiseCreate(fTarget, EBADF);
    const int fd = fFd;
    fFd = -1;
    if (::close(fd) != 0 && fError == 0) fError = errno;
    if (fError != 0) {
        const int error = fError;
        Drop();
        RaiseCreate(fTarget, error);
    }
    if (::rename(fScratch.c_str(), fTarget.c_str()) != 0) {
        const int error = errno;
        Drop();
        RaiseCreate(fTarget, error);
    }
    fKept = true;
    fRecord.Forget();
}

void WriteWholeUtf8File(const String& path, const String& text) {
    TResultSpool spool(path);
    spool.Append(text);
    spool.Keep();
}

void TResultFiles::CheckTargets() const {
    if (fResultFile.empty()) return;
    // A path ending in "/" (or in "." or "..") names a folder, whatever is there now: its
    // error file would be a hidden ".error" inside it.
    const fs::path where(StringToUtf8(fResultFile));
    const std::string name = where.filename().string();
    if (name.empty() || name == "." || name == "..")
        throw Exception(
            Format("'out: %s' parameter must name a file, not a folder.", {fResultFile}));
    // The error file of such a path is the path itself: a failed run would write its error
    // into the file named as the result.
    if (ErrorFileName(fResultFile) == fResultFile)
        throw Exception(
            Format("'out: %s' parameter must not end in \".error\", the extension "
                   "of the error file.",
                   {fResultFile}));
    for (const String& file : {fResultFile, ErrorFileName(fResultFile)}) {
        struct stat status {};
        // What is not there, or cannot be reached, is left to the folder's check.
        if (::stat(StringToUtf8(file).c_str(), &status) != 0 || S_ISREG(status.st_mode)) continue;
        const char* what = S_ISDIR(status.st_mode) ? "it is a folder" : "it is not a regular file";
        throw Exception(Format(file == fResultFile
                                   ? "The result cannot be written to \"%s\": %s."
                                   : "The error file cannot be written to \"%s\": %s.",
                               {file, Utf8ToString(what)}));
    }
}

void TResultFiles::CheckFolder() const {
    if (fResultFile.empty()) return;
    const fs::path where(StringToUtf8(fResultFile));
    const fs::path folder = where.parent_path();
    const std::size_t limit = NameLimit(folder);
    // A hidden file as long as the name (when the name is long) is made and removed for the
    // result's name, and again for the error file's when that is longer: a name the folder
    // refuses is refused here, by its own file, and one it takes passes.
    const String errorFile = ErrorFileName(fResultFile);
    const std::string errorName = fs::path(StringToUtf8(errorFile)).filename().string();
    struct TTarget {
        std::string name;
        const char* refusal;  // the message when the name itself is refused
        String path;
    };
    std::vector<TTarget> targets = {
        {where.filename().string(), "The result cannot be written to \"%s\": %s.", fResultFile}};
    if (errorName.size() > targets.front().name.size())
        targets.push_back(
            {errorName, "The error file cannot be written to \"%s\": %s.", errorFile});
    for (const TTarget& target : targets) {
        const std::string probe =
            (folder / HiddenName(target.name, std::to_string(::getpid()) + ".probe", limit))
                .string();
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int error = errno;
            const String reason = Utf8ToString(std::strerror(error));
            if (error == ENAMETOOLONG)
                throw Exception(Format(target.refusal, {target.path, reason}));
            throw Exception(
                Format("Cannot write the result into the folder \"%s\": %s. The error file cannot "
                       "be written either.",
                       {Utf8ToString(folder.string()), reason}));
        }
        ::close(fd);
        ::unlink(probe.c_str());
    }
}

void TResultFiles::RemoveEarlier() const {
    if (fResultFile.empty()) return;
    for (const String& file : {fResultFile, ErrorFileName(fResultFile)}) {
        // unlink, not a removal of any kind of entry: a folder put there since the check is
        // refused (EISDIR), never deleted.
        if (::unlink(StringToUtf8(file).c_str()) == 0 || errno == ENOENT) continue;
        const int error = errno;
        throw Exception(Format(file == fResultFile
                                   ? "Cannot delete the earlier result \"%s\". %s"
                                   : "Cannot delete the earlier error file \"%s\". %s",
                               {file, Utf8ToString(std::strerror(error))}));
    }
}

void TResultFiles::WriteResult(const String& text) const {
    if (!fResultFile.empty()) WriteWholeUtf8File(fResultFile, text);
}

std::unique_ptr<TResultSpool> TResultFiles::SpoolResult() const {
    return std::make_unique<TResultSpool>(fResultFile);
}

void TResultFiles::WriteError(const String& text) const {
    if (!fResultFile.empty()) WriteWholeUtf8File(ErrorFileName(fResultFile), text);
}

}  // namespace qz
