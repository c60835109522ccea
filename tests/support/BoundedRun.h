// Runs a piece of hostile-input handling in a forked child whose address space may grow by a
// bounded amount over what the test process already has, and within a time limit. The child
// reports the class and message of the error that ended the work (or that it finished), so a
// table can check both the outcome and that it came in bounded memory and time. A reader that
// allocated from an announced count would die of its address-space limit instead. Under a
// sanitizer, where no such limit works, the work runs on a thread instead (RunOnThreadWithin).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "Common/Foundation/Core/Exception.h"
#include "tests/support/Patience.h"

namespace qz::test {

struct TBoundedOutcome {
    bool finished = false;  // the child reported (neither killed by its limits nor timed out)
    std::string error;      // the error's class name, "std::bad_alloc", or "" when none was raised
    std::string message;    // its message (UTF-8)
};

inline constexpr std::size_t kBoundedGrowth = 64u * 1024 * 1024;

// The address and thread sanitizers reserve terabytes of shadow memory up front, and their
// allocators end the process instead of failing an allocation past the limit.
inline constexpr bool kAddressLimitWorks = !kAddressSanitizer && !kThreadSanitizer;

// What the work ended with: the error's class name and message on two lines, or one empty line
// when it finished without one.
inline std::string BoundedReport(const std::function<void()>& work) {
    try {
        work();
        return "\n";
    } catch (const Exception& e) {
        return std::string(StringToUtf8(e.ClassName())) + "\n" + e.what();
    } catch (const std::bad_alloc&) {
        return "std::bad_alloc\n";
    } catch (const std::exception& e) {
        return std::string("std::exception\n") + e.what();
    }
}

inline TBoundedOutcome BoundedOutcomeOf(bool finished, const std::string& text) {
    TBoundedOutcome outcome;
    outcome.finished = finished && !text.empty();
    const std::size_t nl = text.find('\n');
    if (outcome.finished && nl != std::string::npos) {
        outcome.error = text.substr(0, nl);
        outcome.message = text.substr(nl + 1);
    }
    return outcome;
}

// Under a sanitizer the address-space limit cannot work, and a child forked while another thread
// of the test holds the sanitizer's allocator lock waits for it forever. There the work runs on
// a thread of this process, within the time limit stretched by the build's slowdown
// (Patience.h). A work that overruns it is reported unfinished, but only once it has ended: it
// may use the caller's data, which must outlive it. A work that never ends is left to the test
// runner's own time-out.
inline TBoundedOutcome RunOnThreadWithin(const std::function<void()>& work, int timeoutMs) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::string text;
    std::thread runner([&] {
        std::string report = BoundedReport(work);
        std::lock_guard<std::mutex> lock(mutex);
        text = std::move(report);
        finished = true;
        done.notify_all();
    });
    bool inTime = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        inTime = done.wait_for(lock, std::chrono::milliseconds(timeoutMs) * kSanitizerSlowdown,
                               [&] { return finished; });
    }
    if (!inTime)
        std::fprintf(stderr, "bounded work overran %d ms (x%d); waiting for it to end\n", timeoutMs,
                     kSanitizerSlowdown);
    runner.join();
    return BoundedOutcomeOf(inTime, text);
}

inline TBoundedOutcome RunBounded(const std::function<void()>& work,
                                  std::size_t growth = kBoundedGrowth, int timeoutMs = 20000) {
    if (!kAddressLimitWorks) return RunOnThreadWithin(work, timeoutMs);
    int out[2];
    if (::pipe(out) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        std::size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + growth;
        rlimit r{limit, limit};
        ::setrlimit(RLIMIT_AS, &r);
        const std::string report = BoundedReport(work);
        const char* p = report.data();
        std::size_t left = report.size();
        while (left > 0) {
            const ssize_t n = ::write(out[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool eof = false;
    while (!eof) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[4096];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            eof = true;
        else
            text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (!eof) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return BoundedOutcomeOf(eof && WIFEXITED(status) && WEXITSTATUS(status) == 0, text);
}

}  // namespace qz::test
