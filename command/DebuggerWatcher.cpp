/*
 * Runs a polling thread that shares its stop flag and poll count with the owner under one lock.
 */
#include "command/DebuggerWatcher.h"

namespace qz {

TDebuggerWatcher::TDebuggerWatcher(std::function<bool()> waiting,
                                   std::chrono::milliseconds interval)
    : waiting_(std::move(waiting)), interval_(interval), thread_([this] { Run(); }) {}

TDebuggerWatcher::~TDebuggerWatcher() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

int TDebuggerWatcher::Polls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return polls_;
}

void TDebuggerWatcher::Run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        // Testing stopping_ here also catches a stop signalled while the callback ran, when nobody
        // was waiting.
        if (wake_.wait_for(guard, interval_, [this] { return stopping_; })) return;
        ++polls_;
        // Released so that Polls does not block while the callback runs.
        guard.unlock();
        const bool stillWaiting = waiting_();
        guard.lock();
        if (!stillWaiting) return;
    }
}

}  // namespace qz
