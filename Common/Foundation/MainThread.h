// The queue of calls marshalled to the main thread. Work that must run where the session and the
// script engine live (the main thread) is handed in from other threads and runs when the main
// loop next services the queue (CheckSynchronize).
#pragma once

#include <functional>

namespace qz {

// Makes the calling thread the main thread. The program's main and the test main call it once
// before any other thread starts; calling it again moves the role to the new caller.
void SetMainThread();

// True on the thread that last called SetMainThread.
bool IsMainThread();

// Runs `work` on the main thread and waits for it. On the main thread it runs at once. From any
// other thread the caller blocks until the main loop has run it (CheckSynchronize); an exception
// that `work` raises is raised again in the caller.
void Synchronize(std::function<void()> work);

// Appends `work` to the queue and returns at once (also on the main thread, where it runs at the
// next CheckSynchronize). An exception that queued work raises propagates out of
// CheckSynchronize on the main thread.
void Queue(std::function<void()> work);

// Main thread only: runs every call queued so far, in queue order. When nothing is queued, waits
// up to `timeoutMs` for a call to arrive. Returns whether anything ran. Calls queued while the
// pass runs wait for the next pass.
bool CheckSynchronize(int timeoutMs = 0);

}  // namespace qz
