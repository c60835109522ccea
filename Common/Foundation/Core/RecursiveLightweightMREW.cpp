/*
 * Adds re-entrance to a std::shared_mutex by remembering the writing thread's id, so the writer's
 * nested calls are settled by that id and a depth count.
 */
#include "Common/Foundation/Core/RecursiveLightweightMREW.h"

#include <unistd.h>

#include "Common/Foundation/Core/Exception.h"

namespace qz {

std::uint32_t CurrentThreadId() noexcept {
    thread_local const std::uint32_t id = static_cast<std::uint32_t>(gettid());
    return id;
}

TRecursiveLightweightMREW::TRecursiveLightweightMREW() = default;
TRecursiveLightweightMREW::~TRecursiveLightweightMREW() = default;

void TRecursiveLightweightMREW::BeginRead() {
    {
        std::lock_guard<std::mutex> sync(fSync);
        if (fWriteThread.load() == CurrentThreadId()) return;
    }
    fRWLock.lock_shared();
}

void TRecursiveLightweightMREW::EndRead() {
    {
        std::lock_guard<std::mutex> sync(fSync);
        // Must run before the enclosing EndWrite, or it would unlock a shared hold that BeginRead
        // never took.
        if (fWriteThread.load() == CurrentThreadId()) return;
    }
    fRWLock.unlock_shared();
}

void TRecursiveLightweightMREW::BeginWrite() {
    const std::uint32_t self = CurrentThreadId();
    {
        std::lock_guard<std::mutex> sync(fSync);
        if (fWriteThread.load() == self) {
            ++fWriteCount;
            return;
        }
    }
    // Waits with fSync released, because the readers it waits for need fSync in EndRead.
    fRWLock.lock();
    fWriteCount = 1;
    fWriteThread.store(self);
}

void TRecursiveLightweightMREW::EndWrite() {
    if (fWriteThread.load() != CurrentThreadId())
        throw Exception(u"Cannot call LightweightMREWEx.EndWrite() before BeginWrite()");
    if (--fWriteCount == 0) {
        // Cleared before the unlock; a later store could wipe out the id of the next writer.
        fWriteThread.store(0);
        fRWLock.unlock();
    }
}

}  // namespace qz
