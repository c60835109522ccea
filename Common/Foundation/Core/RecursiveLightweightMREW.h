// A re-entrant reader/writer lock: many reading threads or one writing thread. The writing
// thread may nest writes to any depth and may read inside its own writes. What it does not do,
// and callers must not ask of it:
//   - upgrade: a thread holding a read lock never asks for the write lock (it would wait for
//     itself);
//   - nested reads outside a write: a thread that is not the writer ends its read before
//     beginning another (the inner read may queue behind a waiting writer);
//   - out-of-order ends: reads and writes end in the reverse order of their beginning.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "Common/Foundation/Core/Object.h"

namespace qz {

// The kernel's id of the calling thread (gettid); never 0.
std::uint32_t CurrentThreadId() noexcept;

class TRecursiveLightweightMREW : public TObject {
  public:
    TRecursiveLightweightMREW();
    ~TRecursiveLightweightMREW() override;

    // Waits while another thread writes. Inside the calling thread's own write it passes at
    // once without touching the underlying lock.
    void BeginRead();
    void EndRead();
    // Waits for all readers and any other writer; re-entrant for the writing thread.
    void BeginWrite();
    // Raises Exception "Cannot call LightweightMREWEx.EndWrite() before BeginWrite()" and
    // changes nothing when the calling thread does not hold the write lock. The lock is given
    // up when the outermost EndWrite runs.
    void EndWrite();

    // The thread holding the write lock, 0 when none.
    std::uint32_t WriteThread() const noexcept { return fWriteThread.load(); }

    // Scoped holds, so that an exception on the way out always ends what was begun.
    class TReadScope {
      public:
        explicit TReadScope(TRecursiveLightweightMREW& lock) : lock_(lock) { lock_.BeginRead(); }
        ~TReadScope() { lock_.EndRead(); }
        TReadScope(const TReadScope&) = delete;
        TReadScope& operator=(const TReadScope&) = delete;

      private:
        TRecursiveLightweightMREW& lock_;
    };
    class TWriteScope {
      public:
        explicit TWriteScope(TRecursiveLightweightMREW& lock) : lock_(lock) { lock_.BeginWrite(); }
        ~TWriteScope() { lock_.EndWrite(); }
        TWriteScope(const TWriteScope&) = delete;
        TWriteScope& operator=(const TWriteScope&) = delete;

      private:
        TRecursiveLightweightMREW& lock_;
    };

  private:
    std::shared_mutex fRWLock;
    // Guards the decisions of BeginRead, EndRead and BeginWrite; never held while waiting.
    std::mutex fSync;
    // Written only by the thread that holds fRWLock for writing (its own id, then 0); other
    // threads only compare it with their own id, so an atomic is all it needs.
    std::atomic<std::uint32_t> fWriteThread{0};
    // Touched only by the writing thread.
    std::int32_t fWriteCount = 0;
};

}  // namespace qz
