#include "Common/Foundation/Runtime/TemporaryFiles.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "Common/Foundation/Core/Utils.h"

namespace qz {

namespace {

constexpr std::size_t kIdDigits = 32;
constexpr std::size_t kPidDigits = 8;
constexpr const char* kExtension = ".~tmp";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The process id in a temporary file's name; -1 when the name is not one of ours or its first
// digits name no process.
long long MakerOf(const std::string& name) {
    const std::string extension = kExtension;
    if (name.size() != kIdDigits + extension.size() ||
        name.compare(kIdDigits, extension.size(), extension) != 0)
        return -1;
    long long pid = 0;
    for (std::size_t i = 0; i < kIdDigits; ++i) {
        const int digit = HexDigit(name[i]);
        if (digit < 0) return -1;
        if (i < kPidDigits) pid = pid * 16 + digit;
    }
    return pid > 0 && pid <= 0x7FFFFFFF ? pid : -1;
}

// Whether the maker of a temporary file (a process id) is this process or alive.
bool MakerLives(long long maker, const TProcessAlive& alive) {
    return maker == ::getpid() || alive(static_cast<pid_t>(maker));
}

}  // namespace

String NewTemporaryFileId() {
    char pid[kPidDigits + 1];
    std::snprintf(pid, sizeof pid, "%08llX",
                  static_cast<unsigned long long>(::getpid()) & 0xFFFFFFFFull);
    // A version-4 identifier's random digits; its fixed version digit (the 13th) lies within the
    // 8 digits replaced.
    return Utf8ToString(pid) + NewGuid().substr(kPidDigits);
}

String NewTemporaryFileName() {
    return NewTemporaryFileId() + Utf8ToString(kExtension);
}

bool TemporaryFileMakerLives(const std::string& name, const TProcessAlive& alive) {
    const long long maker = MakerOf(name);
    return maker >= 0 && MakerLives(maker, alive);
}

bool ProcessAlive(pid_t pid) {
    if (pid <= 0) return true;  // never a process of ours: left alone
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

int RemoveOrphanedTemporaryFiles(const String& folder, const TProcessAlive& alive,
                                 const TWallClock& now) {
    using Clock = std::chrono::system_clock;
    const Clock::time_point oldest = (now ? now() : Clock::now()) - kOrphanedTemporaryFileAge;
    std::string dir = StringToUtf8(folder);
    if (dir.empty()) return 0;
    if (dir.back() != '/') dir += '/';
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    int removed = 0;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        const long long maker = MakerOf(name);
        if (maker < 0 || MakerLives(maker, alive)) continue;
        struct stat st {};
        const std::string path = dir + name;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const Clock::time_point modified =
            Clock::time_point(std::chrono::duration_cast<Clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) +
                std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (modified > oldest) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

}  // namespace qz
