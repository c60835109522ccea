#include "Client/Engine/Binding/PendingCalls.h"

#include "Common/Foundation/Runtime/BackgroundError.h"
#include "Common/Foundation/Runtime/MainThread.h"

namespace qz {

namespace {
// How long FinishTasks sleeps at most between looks at the count, when neither the queue nor a
// task's end wakes it.
constexpr int kTaskWaitCapMs = 20;
// How many rejected calls are remembered by name until a report of their rejection as unhandled
// (which comes at the end of the engine's turn, or never when the script handled it).
constexpr std::size_t kRejectedKept = 4096;
}  // namespace

TPendingCalls::TCall::TCall(std::shared_ptr<TPendingCalls> owner, std::uint64_t id)
    : fOwner(std::move(owner)), fId(id) {}

TPendingCalls::TCall::~TCall() {
    Settle(nullptr);
}

void TPendingCalls::TCall::Describe(String what) {
    if (!what.empty() && fOwner && !fSettled) fOwner->Describe(fId, std::move(what));
}

void TPendingCalls::TCall::Settle(const String* failure) {
    if (fSettled || !fOwner) return;
    fSettled = true;
    fOwner->Settled(fId, failure);
}

TPendingCalls::TTask::~TTask() {
    if (fOwner) fOwner->TaskEnded();
}

std::shared_ptr<TPendingCalls::TCall> TPendingCalls::Begin(String what) {
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> guard(fLock);
        id = ++fLastId;
        fUnderWay.emplace_hint(fUnderWay.end(), id, std::move(what));
    }
    return std::make_shared<TCall>(shared_from_this(), id);
}

std::int32_t TPendingCalls::Count() const {
    std::lock_guard<std::mutex> guard(fLock);
    return static_cast<std::int32_t>(fUnderWay.size());
}

std::vector<String> TPendingCalls::Waiting(std::size_t most, std::int32_t* count) const {
    std::lock_guard<std::mutex> guard(fLock);
    std::vector<String> names;
    for (auto it = fUnderWay.begin(); it != fUnderWay.end() && names.size() < most; ++it)
        names.push_back(it->second);
    if (count) *count = static_cast<std::int32_t>(fUnderWay.size());
    return names;
}

void TPendingCalls::Describe(std::uint64_t id, String what) {
    std::lock_guard<std::mutex> guard(fLock);
    auto it = fUnderWay.find(id);
    if (it != fUnderWay.end()) it->second = std::move(what);
}

void TPendingCalls::Settled(std::uint64_t id, const String* failure) {
    std::lock_guard<std::mutex> guard(fLock);
    auto it = fUnderWay.find(id);
    if (it == fUnderWay.end()) return;
    String what = std::move(it->second);
    fUnderWay.erase(it);
    if (!failure) return;
    // The script may still handle it; if nothing does, its report names the call. The oldest
    // go first when rejections pile up unreported (each was handled, then): such a report
    // still counts, without the call's name.
    std::map<std::uint64_t, TFailure>& rejected = fKeep ? fLate : fRejected;
    if (rejected.size() >= kRejectedKept) {
        rejected.erase(rejected.begin());
        if (fKeep) ++fLateForgotten;
    }
    rejected.emplace_hint(rejected.end(), id, TFailure{std::move(what), *failure, fKeep});
}

void TPendingCalls::KeepFailures() {
    std::lock_guard<std::mutex> guard(fLock);
    fKeep = true;
}

void TPendingCalls::Unhandled(std::uint64_t call, const String& message) {
    std::lock_guard<std::mutex> guard(fLock);
    if (call != 0) {
        if (!fKept.insert(call).second) return;
        for (std::map<std::uint64_t, TFailure>* rejected : {&fLate, &fRejected}) {
            auto it = rejected->find(call);
            if (it == rejected->end()) continue;
            // The call's own words.
            fFailures.push_back(std::move(it->second));
            rejected->erase(it);
            return;
        }
    }
    fFailures.push_back(TFailure{String(), message, false});
}

std::vector<TPendingCalls::TFailure> TPendingCalls::TakeFailures() {
    std::lock_guard<std::mutex> guard(fLock);
    std::vector<TFailure> failures = std::move(fFailures);
    fFailures.clear();
    return failures;
}

std::vector<TPendingCalls::TFailure> TPendingCalls::TakeHandledLate(std::size_t* forgotten) {
    std::lock_guard<std::mutex> guard(fLock);
    std::vector<TFailure> handled;
    handled.reserve(fLate.size());
    for (auto& late : fLate) handled.push_back(std::move(late.second));
    fLate.clear();
    if (forgotten) *forgotten = fLateForgotten;
    fLateForgotten = 0;
    return handled;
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

bool TPendingCalls::HasFailures() const {
    std::lock_guard<std::mutex> guard(fLock);
    return !fFailures.empty();
}

void TPendingCalls::End() {
    std::lock_guard<std::mutex> guard(fLock);
    fEnded = true;
}

bool TPendingCalls::Ended() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fEnded;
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
    // Until no task is left, then once more: the continuations the tasks queued run too, while
    // the context can still settle their promises. Served even when no task is left: one that
    // has just ended may have queued its continuation.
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
