// A shared library that a process test preloads (LD_PRELOAD) into the program to make its writes
// into one folder slow: every write(2) or pwrite(2) into a file under $QZ_SLOW_WRITES_UNDER takes
// at most 64 KiB and then sleeps 20 ms, so that a write of tens of megabytes lasts long enough
// for a signal and the forced end to come in its middle. With $QZ_SLOW_WRITES_GATE naming a file,
// each such write also waits after its step while that file exists, so that a test holds the
// write in its middle for as long as it needs, however busy the machine, and lets it go on by
// removing the file. Every other write goes as it would.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr size_t kStep = 64 * 1024;

bool Slow(int fd) {
    const char* under = ::getenv("QZ_SLOW_WRITES_UNDER");
    if (!under || !*under) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    return ::strncmp(path, under, ::strlen(under)) == 0;
}

void Pause() {
    const timespec step{0, 20 * 1000 * 1000};
    ::nanosleep(&step, nullptr);
    const char* gate = ::getenv("QZ_SLOW_WRITES_GATE");
    if (!gate || !*gate) return;
    while (::access(gate, F_OK) == 0) ::nanosleep(&step, nullptr);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
    using TWrite = ssize_t (*)(int, const void*, size_t);
    static const auto real = reinterpret_cast<TWrite>(::dlsym(RTLD_NEXT, "write"));
    if (!Slow(fd)) return real(fd, buffer, count);
    const ssize_t done = real(fd, buffer, count < kStep ? count : kStep);
    Pause();
    return done;
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
    using TWrite = ssize_t (*)(int, const void*, size_t, off_t);
    static const auto real = reinterpret_cast<TWrite>(::dlsym(RTLD_NEXT, "pwrite64"));
    if (!Slow(fd)) return real(fd, buffer, count, offset);
    const ssize_t done = real(fd, buffer, count < kStep ? count : kStep, offset);
    Pause();
    return done;
}

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    return pwrite64(fd, buffer, count, offset);
}
