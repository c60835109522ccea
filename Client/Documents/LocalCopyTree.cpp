/*
 * Walks a directory tree in two ways: SumUp gathers stat data without opening any file, while
 * Describe reads each regular file through FileHash to build the lines that LocalTreeHash hashes.
 * Both recurse depth first and add to totals owned by the public function that called them, so
 * nothing is kept between calls. Either walk stops at the first entry it cannot read; the false
 * passes up through each level and becomes an empty result, never a partial one.
 */
#include "Client/Documents/LocalCopyTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Crypto/Hash.h"

namespace qz {

namespace {

// Seconds and nanoseconds are replaced as a pair: 10 s 900 ns followed by 11 s 5 ns gives 11 s 5
// ns. Separate maxima would give 11 s 900 ns, a time no entry has.
void Later(long long& ASec, long long& ANsec, const timespec& AWhen) {
    const long long sec = static_cast<long long>(AWhen.tv_sec);
    const long long nsec = static_cast<long long>(AWhen.tv_nsec);
    if (sec > ASec || (sec == ASec && nsec > ANsec)) {
        ASec = sec;
        ANsec = nsec;
    }
}

bool SumUp(const std::string& AFolder, TTreeStat& AStat) {
    bool opened = false;
    const std::vector<std::string> names = SortedDirectoryEntries(AFolder, &opened);
    // Tells a folder that could not be read from an empty one, which is a valid tree.
    if (!opened) return false;
    for (const std::string& name : names) {
        const std::string path = AFolder + "/" + name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return false;
        ++AStat.entries;
        Later(AStat.mtimeSec, AStat.mtimeNsec, info.st_mtim);
        Later(AStat.ctimeSec, AStat.ctimeNsec, info.st_ctim);
        if (S_ISREG(info.st_mode)) AStat.bytes += static_cast<long long>(info.st_size);
        if (S_ISDIR(info.st_mode) && !SumUp(path, AStat)) return false;
    }
    return true;
}

// ASize counts the bytes actually hashed, not the size lstat gave, so both agree even when the
// file grows meanwhile. It means nothing when the result is empty.
std::optional<std::string> FileHash(const std::string& APath, std::int64_t& ASize) {
    // The entry may have been replaced since the lstat: O_NOFOLLOW refuses a link, and O_NONBLOCK
    // keeps the open from waiting on a FIFO.
    const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    TSha256 sha;
    // Not zero-filled: a copy of a few bytes then touches one page of it, not a mebibyte (a
    // folder of many small files is hashed file by file).
    constexpr std::size_t kBlock = 1 << 20;
    const std::unique_ptr<char[]> buffer(new char[kBlock]);
    ASize = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), kBlock);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        sha.Update(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
        ASize += n;
    }
    ::close(fd);
    return StringToUtf8(HashDigestAsString(sha.Final()));
}

// Every entry below AFolder as (path below the root, line of the description).
bool Describe(const std::string& AFolder, const std::string& APrefix,
              std::vector<std::pair<std::string, std::string>>& ALines, std::int64_t& ABytes) {
    bool opened = false;
    const std::vector<std::string> names = SortedDirectoryEntries(AFolder, &opened);
    if (!opened) return false;
    for (const std::string& name : names) {
        const std::string path = AFolder + "/" + name;
        // Relative to the root, so a tree moved elsewhere keeps its hash.
        const std::string relative = APrefix.empty() ? name : APrefix + "/" + name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return false;
        if (S_ISDIR(info.st_mode)) {
            ALines.emplace_back(relative, "D " + relative + "\n");
            if (!Describe(path, relative, ALines, ABytes)) return false;
        } else if (S_ISREG(info.st_mode)) {
            std::int64_t size = 0;
            const std::optional<std::string> hash = FileHash(path, size);
            if (!hash) return false;
            ABytes += size;
            ALines.emplace_back(relative,
                                "F " + relative + " " + *hash + " " + std::to_string(size) + "\n");
        } else {
            ALines.emplace_back(relative, "L " + relative + "\n");
        }
    }
    return true;
}

}  // namespace

std::optional<TTreeStat> LocalTreeStat(const std::string& APath) {
    struct stat info {};
    if (APath.empty() || ::lstat(APath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    TTreeStat stat;
    stat.device = static_cast<long long>(info.st_dev);
    stat.inode = static_cast<long long>(info.st_ino);
    // SumUp counts only what lies below, so the directory's own times are put in first; a removal
    // directly in it shows nowhere else.
    Later(stat.mtimeSec, stat.mtimeNsec, info.st_mtim);
    Later(stat.ctimeSec, stat.ctimeNsec, info.st_ctim);
    if (!SumUp(APath, stat)) return std::nullopt;
    return stat;
}

std::optional<std::string> LocalTreeHash(const std::string& APath, std::int64_t& ABytes) {
    struct stat info {};
    ABytes = 0;
    if (APath.empty() || ::lstat(APath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    std::vector<std::pair<std::string, std::string>> lines;
    if (!Describe(APath, std::string(), lines, ABytes)) return std::nullopt;
    // The walk's order is not path order: it gives "a", "a/b", "a.txt", but "." sorts before "/",
    // so the hash needs "a", "a.txt", "a/b".
    std::sort(lines.begin(), lines.end());
    TSha256 sha;
    // An empty directory hashes this line alone.
    sha.Update("quorvane tree 1\n");
    for (const auto& line : lines) sha.Update(line.second);
    return StringToUtf8(HashDigestAsString(sha.Final()));
}

}  // namespace qz
