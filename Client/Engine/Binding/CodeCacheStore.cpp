#include "Client/Engine/Binding/CodeCacheStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "Client/Engine/Library/v8Library.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Crypto/Hash.h"

namespace qz {

namespace {

// A file: the magic, the key it was stored under, the digest of the code, the code.
constexpr std::string_view kMagic = "QZCODE01";
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kHeaderSize = kMagic.size() + 2 * kKeySize;
// No text of ours compiles to more; a larger file is not read.
constexpr off_t kMaxFileSize = 64 << 20;

constexpr char kFolderName[] = "$codecache";

// The file's bytes; nothing for a link, a file that is not regular, or one above the bound. The
// open never waits (O_NONBLOCK): a FIFO put in a file's place would otherwise hold the run until
// a writer came; it is then found not regular, a miss like any other.
std::string ReadWhole(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    std::string bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        info.st_size <= kMaxFileSize) {
        bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        bytes.resize(done);
    }
    ::close(fd);
    return bytes;
}

}  // namespace

TCodeCacheStore::TCodeCacheStore(std::function<String()> folder, std::size_t maxEntries)
    : folder_(std::move(folder)), maxEntries_(std::max<std::size_t>(maxEntries, 1)) {}

std::string TCodeCacheStore::FileOf(std::string_view key) const {
    const String root = folder_ ? folder_() : String();
    if (root.empty() || key.size() != kKeySize) return {};
    std::string folder = StringToUtf8(root);
    if (folder.back() != '/') folder += '/';
    return folder + kFolderName + "/" + StringToUtf8(HashDigestAsString(key)) + ".bin";
}

bool TCodeCacheStore::Get(std::string_view key, std::string& code) const {
    const std::string name = FileOf(key);
    if (name.empty()) return false;
    std::string bytes = ReadWhole(name);
    if (bytes.size() <= kHeaderSize || std::string_view(bytes).substr(0, kMagic.size()) != kMagic ||
        std::string_view(bytes).substr(kMagic.size(), kKeySize) != key)
        return false;
    const std::string_view body = std::string_view(bytes).substr(kHeaderSize);
    if (GetHashBytes(body) != std::string_view(bytes).substr(kMagic.size() + kKeySize, kKeySize))
        return false;
    code.assign(body);
    return true;
}

void TCodeCacheStore::Put(std::string_view key, std::string_view code) const {
    const std::string name = FileOf(key);
    if (name.empty() || code.empty()) return;
    const std::string folder = name.substr(0, name.rfind('/'));
    try {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
        std::string bytes;
        bytes.reserve(kHeaderSize + code.size());
        bytes.append(kMagic).append(key).append(GetHashBytes(code)).append(code);
        // Scratch, not synced: a file that a crash leaves short fails its digest and is written
        // anew, and a run should not wait for the disk for a cache.
        TFileReplacement replacement(Utf8ToString(name), TFileDurability::fdScratch);
        replacement.Stream().WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        replacement.Commit();
        Prune(folder);
    } catch (...) {
        // A cache that cannot be written only costs the next run its compile.
    }
}

void TCodeCacheStore::Prune(const std::string& folder) const {
    const std::vector<std::string> names = SortedDirectoryEntries(folder);
    if (names.size() <= maxEntries_) return;
    std::vector<std::pair<std::int64_t, std::string>> byAge;
    for (const std::string& n : names) {
        struct stat info {};
        const std::string path = folder + "/" + n;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // Last use: a read moves the access time (at least daily on a relatime mount), a write
        // the modification time.
        const auto ns = [](const timespec& t) {
            return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
        };
        byAge.emplace_back(std::max(ns(info.st_atim), ns(info.st_mtim)), path);
    }
    std::sort(byAge.begin(), byAge.end());
    // Down to three quarters, so that a full store is not pruned at every write.
    const std::size_t keep = maxEntries_ - maxEntries_ / 4;
    for (std::size_t i = 0; i + keep < byAge.size(); ++i) ::unlink(byAge[i].second.c_str());
}

void TCodeCacheStore::Install(std::function<String()> folder) {
    auto store = std::make_shared<TCodeCacheStore>(std::move(folder));
    Tv8CodeCacheStore hooks;
    hooks.get = [store](std::string_view key, std::string& code) { return store->Get(key, code); };
    hooks.put = [store](std::string_view key, std::string_view code) { store->Put(key, code); };
    v8_code_cache_set(std::move(hooks));
}

}  // namespace qz
