#include "Client/Engine/Binding/PendingCalls.h"

#include "Common/Foundation/Runtime/BackgroundError.h"
#include "Common/Foundation/Runtime/MainThread.h"

namespace qz {

namespace {
// How long FinishTasks sleeps at most between looks at the count, when neither the queue nor a
// task's end wakes it.
constexpr int kTaskWaitCapMs = 20;
}  // namespace

TPendingCalls::TCall::TCall(std::shared_ptr<TPendingCalls> owner, String what)
    : fOwner(std::move(owner)), fWhat(std::move(what)) {}

TPendingCalls::TCall::~TCall() {
    Settle(nullptr);
}

void TPendingCalls::TCall::Describe(String what) {
    if (!what.empty()) fWhat = std::move(what);
}

void TPendingCalls::TCall::Settle(const String* failure) {
    if (fSettled || !fOwner) return;
    fSettled = true;
    fOwner->Settled(fWhat, failure);
}

TPendingCalls::TTask::~TTask() {
    if (fOwner) fOwner->TaskEnded();
}

std::shared_ptr<TPendingCalls::TCall> TPendingCalls::Begin(String what) {
    {
        std::lock_guard<std::mutex> guard(fLock);
        ++fCount;
    }
    return std::make_shared<TCall>(shared_from_this(), std::move(what));
}

std::int32_t TPendingCalls::Count() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fCount;
}

void TPendingCalls::Settled(const String& what, const String* failure) {
    std::lock_guard<std::mutex> guard(fLock);
    --fCount;
    if (failure && fKeep) fFailures.push_back(TFailure{what, *failure});
}

void TPendingCalls::KeepFailures() {
    std::lock_guard<std::mutex> guard(fLock);
    fKeep = true;
}

std::vector<TPendingCalls::TFailure> TPendingCalls::TakeFailures() {
    std::lock_guard<std::mutex> guard(fLock);
    std::vector<TFailure> failures = std::move(fFailures);
    fFailures.clear();
    return failures;
}

std::unique_ptr<TPendingCalls::TTask> TPendingCalls::TaskBegin() {
    {
        std::lock_guard<std::mutex> guard(fLock);
        if (fRefusing) return nullptr;
        ++fTasks;
    }
    return std::make_unique<TTask>(shared_from_this());
}

void TPendingCalls::TaskEnded() {
    {
        std::lock_guard<std::mutex> guard(fLock);
        --fTasks;
    }
    fTaskEnded.notify_all();
}

void TPendingCalls::Refuse() {
    std::lock_guard<std::mutex> guard(fLock);
    fRefusing = true;
}

bool TPendingCalls::Refusing() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fRefusing;
}

std::int32_t TPendingCalls::Tasks() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fTasks;
}

void TPendingCalls::FinishTasks() {
    if (!IsMainThread()) {
        // Nobody serves the queue for a task here; only the main thread frees contexts, so this
        // is a caller of our own that holds no task up.
        std::unique_lock<std::mutex> guard(fLock);
        fTaskEnded.wait(guard, [&] { return fTasks == 0; });
        return;
    }
    if (Tasks() == 0) return;
    // Until no task is left, then once more: the continuations the tasks queued run too, while
    // the context can still settle their promises.
    do {
        // A task may wait for the main thread (a script value read with Synchronize) or queue
        // its continuation: both are served.
        try {
            CheckSynchronize();
        } catch (...) {
            // A queued call of someone else failed; the tasks are still waited for, and what
            // failed is reported where it came from.
            ReportBackgroundError(u"TPendingCalls", std::current_exception());
        }
        if (Tasks() == 0) break;
        WaitForSynchronize(-1, kTaskWaitCapMs);
    } while (true);
    try {
        CheckSynchronize();
    } catch (...) {
        ReportBackgroundError(u"TPendingCalls", std::current_exception());
    }
}

}  // namespace qz
