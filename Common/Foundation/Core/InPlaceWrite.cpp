#include "Common/Foundation/Core/InPlaceWrite.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace qz {

namespace {

struct TUnderWay {
    std::mutex lock;
    std::condition_variable ended;
    std::vector<std::pair<std::uint64_t, String>> writes;  // guarded by lock
    std::uint64_t nextId = 1;                              // guarded by lock
};

TUnderWay& UnderWay() {
    // Never destroyed: a rewrite on a pool thread may end while the process exits.
    static TUnderWay* const state = new TUnderWay;
    return *state;
}

std::atomic<int> gCount{0};
std::atomic<int> gPendingSignal{0};
std::atomic<void (*)(int)> gPendingEnd{nullptr};

static_assert(std::atomic<int>::is_always_lock_free, "read by signal handlers");

// Makes sure the new size fits the limit and the disk, the file left as it was when it does not.
int Reserve(int AFile, std::int64_t AOldSize, std::int64_t ANewSize) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<std::uint64_t>(ANewSize) > static_cast<std::uint64_t>(limit.rlim_cur))
        return EFBIG;
    if (ANewSize <= 0) return 0;
    int rc = 0;
    do {
        rc = ::fallocate(AFile, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(ANewSize));
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return 0;
    int error = errno;
    if (error == EOPNOTSUPP || error == ENOSYS) {
        // No reservation on this file system: the room past the old end is taken by zeros.
        if (ANewSize <= AOldSize) return 0;
        error = WriteZeros(AFile, AOldSize, ANewSize);
        if (error == 0) return 0;
    }
    // Blocks a refused reservation took past the end go again; the size is the old one.
    [[maybe_unused]] const int cut = ::ftruncate(AFile, static_cast<off_t>(AOldSize));
    return error;
}

}  // namespace

int WriteZeros(int AFile, std::int64_t AFrom, std::int64_t ATo) {
    static const char zeros[64 * 1024] = {};
    while (AFrom < ATo) {
        const std::size_t step =
            static_cast<std::size_t>(std::min<std::int64_t>(ATo - AFrom, sizeof zeros));
        const ssize_t n = ::pwrite(AFile, zeros, step, static_cast<off_t>(AFrom));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        AFrom += n;
    }
    return 0;
}

TInPlaceWriteGuard::TInPlaceWriteGuard(const String& APath) {
    TUnderWay& state = UnderWay();
    std::lock_guard<std::mutex> guard(state.lock);
    fId = state.nextId++;
    state.writes.emplace_back(fId, APath);
    gCount.fetch_add(1);
}

TInPlaceWriteGuard::~TInPlaceWriteGuard() {
    TUnderWay& state = UnderWay();
    int left = 0;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.writes.erase(std::find_if(state.writes.begin(), state.writes.end(),
                                        [this](const auto& w) { return w.first == fId; }));
        left = gCount.fetch_sub(1) - 1;
    }
    state.ended.notify_all();
    if (left != 0) return;
    // A signal that came while rewrites were on their way ends the process now.
    if (const int signal = gPendingSignal.exchange(0))
        if (void (*end)(int) = gPendingEnd.load()) end(signal);
}

int InPlaceWritesUnderWay() noexcept {
    return gCount.load();
}

void WaitForInPlaceWrites(const std::function<void(const std::vector<String>& ANames)>& AReport) {
    TUnderWay& state = UnderWay();
    std::unique_lock<std::mutex> guard(state.lock);
    if (state.writes.empty()) return;
    if (AReport) {
        std::vector<String> names;
        for (const auto& w : state.writes) names.push_back(w.second);
        guard.unlock();
        AReport(names);
        guard.lock();
    }
    state.ended.wait(guard, [&] { return state.writes.empty(); });
}

bool EndAfterInPlaceWrites(void (*AEnd)(int ASignal), int ASignal) noexcept {
    gPendingEnd.store(AEnd);
    gPendingSignal.store(ASignal);
    if (gCount.load() != 0) return true;
    // None on its way: unless the last one took the request meanwhile (and ends), the caller ends.
    return gPendingSignal.exchange(0) == 0;
}

int RewriteRegularFile(const String& APath, int AFile, std::int64_t ANewSize,
                       const std::function<int(std::int64_t AOldSize)>& AWriteOver) {
    const TInPlaceWriteGuard onItsWay(APath);
    struct stat st {};
    if (::fstat(AFile, &st) != 0) return errno;
    const std::int64_t oldSize = st.st_size;
    // A file system without blocks of its own (procfs, sysfs) has no room to reserve and files
    // whose size says nothing of their content: they are written, and cut only when they were
    // longer.
    struct statvfs fs {};
    const bool blockless = ::fstatvfs(AFile, &fs) == 0 && fs.f_blocks == 0;
    if (!blockless)
        if (const int error = Reserve(AFile, oldSize, ANewSize)) return error;
    if (const int error = AWriteOver(oldSize)) return error;
    if (ANewSize >= oldSize && (blockless || (::fstat(AFile, &st) == 0 && st.st_size == ANewSize)))
        return 0;
    int rc = 0;
    do {
        rc = ::ftruncate(AFile, static_cast<off_t>(ANewSize));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

}  // namespace qz
