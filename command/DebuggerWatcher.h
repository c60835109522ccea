// The watcher that -pausedebug starts: a thread that every interval asks whether the debugger
// still waits for its client, and ends once it does not. It only reads state. It waits on a
// condition variable, so stopping it (the destructor) wakes it at once; the program stops it
// before it logs out and frees the client facade it asks.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <chrono>

namespace qz {

class TDebuggerWatcher {
  public:
    // `waiting` is asked on the watcher's thread; it must stay callable until the watcher is
    // destroyed.
    TDebuggerWatcher(std::function<bool()> waiting, std::chrono::milliseconds interval);
    // Wakes the thread and waits for it.
    ~TDebuggerWatcher();
    TDebuggerWatcher(const TDebuggerWatcher&) = delete;
    TDebuggerWatcher& operator=(const TDebuggerWatcher&) = delete;

    // How often the thread has asked so far.
    int Polls() const;

  private:
    void Run();

    const std::function<bool()> waiting_;
    const std::chrono::milliseconds interval_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by lock_
    int polls_ = 0;          // guarded by lock_
    std::thread thread_;
};

}  // namespace qz
