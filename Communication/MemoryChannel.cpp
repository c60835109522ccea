/*
 * Connects two ends through one Shared block, held by shared_ptr so that it outlives whichever end
 * goes first. A write appends to the other side's queue under the lock and then signals; a read
 * sleeps on the same condition variable until its own queue has bytes or either end has closed.
 * Closing only sets a flag, so bytes already queued can still be read.
 */
#include "Communication/MemoryChannel.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "Common/Foundation/Core/Format.h"
#include "Communication/SocketError.h"

namespace qz {

struct TMemoryChannel::Shared {
    std::mutex lock;
    std::condition_variable changed;  // new bytes or a close
    Bytes pending[2];                 // bytes waiting to be read by side i; guarded by lock
    bool closed[2] = {false, false};  // side i has closed; guarded by lock
    std::size_t written[2] = {0, 0};  // guarded by lock
};

namespace {

// Waits on `cv` until `ready` holds or the time-out passes; true when ready.
template <class Pred>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& guard, TTimeout timeout,
               Pred ready) {
    // A negative time-out waits without limit; zero tests the condition once and returns its
    // answer.
    if (timeout < TTimeout::zero()) {
        cv.wait(guard, ready);
        return true;
    }
    return cv.wait_for(guard, timeout, ready);
}

}  // namespace

std::pair<std::unique_ptr<TMemoryChannel>, std::unique_ptr<TMemoryChannel>>
TMemoryChannel::MakePair() {
    auto shared = std::make_shared<Shared>();
    return {Make<TMemoryChannel>(shared, 0), Make<TMemoryChannel>(shared, 1)};
}

TMemoryChannel::TMemoryChannel(std::shared_ptr<Shared> shared, int side)
    : shared_(std::move(shared)), side_(side) {}

TMemoryChannel::~TMemoryChannel() {
    Close();
}

// Collects the bytes piecewise: with 10 wanted and 4 queued it takes 4, then waits for the other
// 6. Each wait gets the full time-out anew, so the whole call may last longer than one time-out. A
// count of 0 returns at once, even on a closed channel.
void TMemoryChannel::ReadExact(void* dst, std::size_t count, TTimeout timeout) {
    char* out = static_cast<char*>(dst);
    std::unique_lock<std::mutex> guard(shared_->lock);
    Bytes& in = shared_->pending[side_];
    while (count > 0) {
        const bool ready = WaitUntil(shared_->changed, guard, timeout, [&] {
            return !in.empty() || shared_->closed[0] || shared_->closed[1];
        });
        // Queued bytes are taken before the time-out or a close is considered, so data written
        // before the close is still delivered.
        if (!in.empty()) {
            const std::size_t take = std::min(count, in.size());
            std::memcpy(out, in.data(), take);
            in.erase(0, take);
            out += take;
            count -= take;
            continue;
        }
        // The queue is empty here, so a wait that ended ready can only mean a close.
        if (!ready) {
            throw ESocketTimeout(
                Format("No data within %d ms", {static_cast<long long>(timeout.count())}));
        }
        throw ESocketDisconnected(String(u"Connection lost: closed by the peer"));
    }
}

Bytes TMemoryChannel::ReadAvailable(TTimeout timeout) {
    std::unique_lock<std::mutex> guard(shared_->lock);
    Bytes& in = shared_->pending[side_];
    // The wait's result is not needed: a time-out without data falls through and returns an empty
    // block, where ReadExact throws.
    WaitUntil(shared_->changed, guard, timeout,
              [&] { return !in.empty() || shared_->closed[0] || shared_->closed[1]; });
    if (in.empty() && (shared_->closed[0] || shared_->closed[1])) {
        throw ESocketDisconnected(String(u"Connection lost: closed by the peer"));
    }
    Bytes out;
    // Swapping hands over the whole queue and leaves it empty, without copying the bytes.
    out.swap(in);
    return out;
}

bool TMemoryChannel::HasBufferedInput() {
    std::lock_guard<std::mutex> guard(shared_->lock);
    return !shared_->pending[side_].empty();
}

void TMemoryChannel::WriteAll(std::string_view bytes) {
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        if (shared_->closed[0] || shared_->closed[1]) {
            throw ESocketDisconnected(String(u"Connection lost: closed"));
        }
        // Side 0 writes into pending[1] and side 1 into pending[0], while the total is kept under
        // the writer's own index.
        shared_->pending[1 - side_].append(bytes.data(), bytes.size());
        shared_->written[side_] += bytes.size();
    }
    // Both ends wait on this one variable, so waking a single thread could pick the wrong one.
    shared_->changed.notify_all();
}

bool TMemoryChannel::Connected() {
    std::lock_guard<std::mutex> guard(shared_->lock);
    return !shared_->closed[0] && !shared_->closed[1];
}

void TMemoryChannel::Close() {
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        // Setting the flag again changes nothing, so the destructor may follow an explicit Close.
        shared_->closed[side_] = true;
    }
    shared_->changed.notify_all();
}

std::size_t TMemoryChannel::BytesWritten() const {
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->written[side_];
}

}  // namespace qz
