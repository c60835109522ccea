#include "command/Interrupts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "Client/Engine/Binding/v8Engine.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/InPlaceWrite.h"
#include "Common/Foundation/Runtime/Log.h"
#include "Common/Foundation/Runtime/MainThread.h"

namespace qz {

namespace {

// SIGHUP is a closed terminal or a dropped ssh session, SIGQUIT a Ctrl-\ at the terminal (or a
// supervisor's "quit"): the run ends as for SIGTERM, logged out, rather than at once without the
// log-out and with a core file.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// The state the handlers share with the watch; lock-free atomics and a descriptor only.
std::atomic<bool> g_exists{false};
std::atomic<bool> g_armed{false};
std::atomic<int> g_signal{0};
// When the first signal came (CLOCK_MONOTONIC, in nanoseconds), 0 until it is stored.
std::atomic<std::int64_t> g_firstAt{0};
// TOptions::together, in nanoseconds.
std::atomic<std::int64_t> g_together{0};
// A deliberate second signal asked the watch to end the run.
std::atomic<bool> g_forced{false};
// The settled exit code of the run, or -1.
std::atomic<int> g_settled{-1};
std::atomic<int> g_wakeFd{-1};
struct sigaction g_earlier[kSignalCount];

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<std::int64_t>::is_always_lock_free,
              "the signal handlers use lock-free atomics only");

// The bytes on the watch's pipe: the first signal, a deliberate second one, a change of the
// main thread's state (noticed, disarmed), and the end of the watch.
constexpr char kStop = 0;
constexpr char kSignalled = 1;
constexpr char kForce = 2;
constexpr char kChanged = 3;
constexpr char kEnd = 4;

// clock_gettime may be called from a signal handler.
std::int64_t MonotonicNanos() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void Send(char byte) {
    const int fd = g_wakeFd.load();
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
}

void EndAtOnce(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    // Delivered once the handler returns (the signal is blocked while it runs): the process
    // ends killed by it, as it would have without a handler.
    ::raise(signal);
}

// Whether `signal`, coming `now` while the first one is under way, is a deliberate second one
// rather than part of the same request. A first signal whose time is not stored yet is being
// taken this very moment.
bool Deliberate(int signal, std::int64_t now) {
    if (signal != SIGINT) return false;
    const std::int64_t first = g_firstAt.load();
    return first != 0 && now - first >= g_together.load();
}

// Ends the process for a signal whose end waited for rewrites of files on their way (on the
// thread whose rewrite ended last), as the handler would have ended it.
void EndAfterWrites(int signal) {
    const int settled = g_settled.load();
    if (settled >= 0) ::_exit(settled);
    EndAtOnce(signal);
}

void OnSignal(int signal) {
    const int savedErrno = errno;
    const std::int64_t now = MonotonicNanos();
    bool endNow = true;
    if (g_armed.load()) {
        int none = 0;
        if (g_signal.compare_exchange_strong(none, signal)) {
            g_firstAt = std::max<std::int64_t>(now, 1);
            Send(kSignalled);
            endNow = false;
        } else if (!Deliberate(signal, now)) {
            // The same request as the first: it is under way already.
            endNow = false;
        } else if (!g_forced.exchange(true)) {
            // The watch reports the run and ends the process; ending it here would leave no
            // error file and the exit code of a killed process, and, once the run's outcome is
            // settled, no line saying that its log-out was cut short. Its end is bounded; one
            // more such signal ends the process at once.
            Send(kForce);
            endNow = false;
        }
    }
    // A file rewritten in place is never cut by a signal: the end comes once it is whole.
    if (endNow && EndAfterInPlaceWrites(&EndAfterWrites, signal)) endNow = false;
    if (endNow) {
        // A run whose outcome is settled keeps it: its files say how it ended, and the exit
        // code must not say otherwise.
        const int settled = g_settled.load();
        if (settled >= 0 && !g_armed.load() && g_wakeFd.load() >= 0) {
            // The run is over and the process ends: the watch's thread ends it with that code
            // once the console's end, hurried, has counted what the streams did not get.
            // Ending it here would cut that count short.
            Send(kEnd);
        } else if (settled >= 0) {
            ::_exit(settled);
        } else {
            EndAtOnce(signal);
        }
    }
    errno = savedErrno;
}

void WriteByte(int fd, char byte) {
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace

void FinishInPlaceWrites() {
    WaitForInPlaceWrites([](const std::vector<String>& names) {
        String list;
        for (const String& name : names) list += (list.empty() ? u"\"" : u", \"") + name + u"\"";
        // A warning, which the default log settings keep: an end that waits must say why.
        if (Ref<ILog> log = Log())
            log->LogWarning(
                Format(u"The program ends once the file(s) it is rewriting are "
                       u"whole: waiting for %s",
                       {list}));
    });
}

TInterruptWatch::TInterruptWatch(TOptions options) : options_(std::move(options)) {
    if (g_exists.exchange(true)) throw std::logic_error("one interrupt watch per process");
    if (!options_.stopScripts) options_.stopScripts = [] { Tv8Engine::TerminateAll(); };
    if (!options_.wake) options_.wake = [] { Queue([] {}); };
    if (!options_.exit) options_.exit = [](int code) { ::_exit(code); };
    if (::pipe2(pipe_, O_CLOEXEC) != 0) {
        g_exists = false;
        throw std::system_error(errno, std::generic_category(), "the interrupt watch's pipe");
    }
    // A full pipe must not block a handler: one byte is all the watch needs.
    ::fcntl(pipe_[1], F_SETFL, ::fcntl(pipe_[1], F_GETFL) | O_NONBLOCK);
    g_signal = 0;
    g_firstAt = 0;
    g_together = std::chrono::duration_cast<std::chrono::nanoseconds>(options_.together).count();
    g_forced = false;
    g_armed = false;
    g_settled = -1;
    g_wakeFd = pipe_[1];

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Neither handler runs inside the other on one thread; interrupted system calls go on.
    for (int s : kSignals) sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i) {
        ::sigaction(kSignals[i], nullptr, &g_earlier[i]);
        // An inherited "ignore" is the caller's choice (a background job of a shell script,
        // nohup); the signal then never reaches the process and is left as it is.
        if (g_earlier[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
    }
    thread_ = std::thread([this] { Run(); });
}

TInterruptWatch::~TInterruptWatch() {
    Disarm();
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &g_earlier[i], nullptr);
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    WriteByte(pipe_[1], kStop);
    thread_.join();
    g_wakeFd = -1;
    g_settled = -1;
    g_forced = false;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    g_exists = false;
}

void TInterruptWatch::Arm() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        armed_ = true;
        noticed_ = false;
        ending_ = false;
        ended_ = false;
        settled_ = -1;
    }
    g_settled = -1;
    g_armed = true;
}

bool TInterruptWatch::Settle(int code, const std::function<void()>& write) {
    std::lock_guard<std::mutex> guard(lock_);
    if (ending_) return false;
    if (write) write();
    settled_ = code;
    g_settled = code;
    return true;
}

void TInterruptWatch::Disarm() {
    g_armed = false;
    bool changed = false;
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed = armed_;
        armed_ = false;
        // The watch's end of the process is bounded (its report, the log-out's limit); in the
        // program its exit never returns.
        endedChanged_.wait(guard, [this] { return !ending_ || ended_; });
    }
    if (changed) Poke();
    SetOverdueReport(nullptr);
    SetCutShortReport(nullptr);
}

int TInterruptWatch::Signal() const {
    return g_signal.load();
}

bool TInterruptWatch::Forced() const {
    return g_forced.load();
}

void TInterruptWatch::Noticed() {
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        changed = !noticed_;
        noticed_ = true;
    }
    if (changed) Poke();
}

void TInterruptWatch::SetOverdueReport(std::function<void(int signal)> report) {
    std::lock_guard<std::mutex> guard(reportLock_);
    report_ = std::move(report);
}

void TInterruptWatch::SetCutShortReport(std::function<void(int signal)> report) {
    std::lock_guard<std::mutex> guard(reportLock_);
    cutShort_ = std::move(report);
}

void TInterruptWatch::Poke() {
    WriteByte(pipe_[1], kChanged);
}

TInterruptWatch::TWait TInterruptWatch::WaitUntil(std::chrono::steady_clock::time_point deadline,
                                                  const std::function<bool()>& done) {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping_) return TWait::Stopping;
            if (done()) return TWait::Done;
        }
        if (g_forced.load()) return TWait::Forced;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return TWait::TimedOut;
        pollfd ready{pipe_[0], POLLIN, 0};
        const int millis = static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX));
        if (::poll(&ready, 1, millis) > 0) {
            // The bytes only wake the watch; what they tell is in the state asked above.
            char bytes[64];
            [[maybe_unused]] const ssize_t n = ::read(pipe_[0], bytes, sizeof bytes);
        }
    }
}

bool TInterruptWatch::EndRun(int signal) {
    const auto start = std::chrono::steady_clock::now();
    if (options_.signalled) options_.signalled();
    options_.wake();
    TWait wait = WaitUntil(start + options_.notice, [this] { return noticed_ || !armed_; });
    if (wait == TWait::Stopping) return false;
    if (wait == TWait::TimedOut) {
        // The main thread is busy, perhaps in a script that never yields: end the script so
        // that the run comes back to a point where it can stop.
        options_.stopScripts();
    }
    if (wait != TWait::Forced) {
        wait = WaitUntil(start + options_.grace, [this] { return !armed_; });
        if (wait == TWait::Stopping) return false;
        if (wait == TWait::Done) return true;
    }
    // Overdue or forced. From here the main thread settles nothing more, and an outcome it
    // settled (its files are written) is the one the process ends with.
    int settled = -1;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ending_ = true;
        settled = settled_;
    }
    {
        std::lock_guard<std::mutex> reporting(reportLock_);
        if (settled < 0 && report_) report_(signal);
        if (settled >= 0 && cutShort_) cutShort_(signal);
    }
    // Whatever holds the main thread may hold the session's own connection too: the log-out
    // goes on a connection of its own, bounded, and only when the run has not sent its own.
    if (options_.logOut) options_.logOut(options_.logOutLimit);
    FinishInPlaceWrites();
    options_.exit(settled >= 0 ? settled : ExitCode(signal));
    {
        std::lock_guard<std::mutex> guard(lock_);
        ended_ = true;
    }
    endedChanged_.notify_all();
    return false;
}

void TInterruptWatch::Run() {
    for (;;) {
        char byte = kStop;
        const ssize_t n = ::read(pipe_[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || byte == kStop) return;
        if (byte == kEnd) {
            // A signal after the run: the end stops waiting for the console, and the process
            // ends with the run's settled code.
            if (options_.signalled) options_.signalled();
            options_.exit(g_settled.load());
            return;
        }
        // The first signal is taken once; a later byte is a change of a run that has ended.
        if (byte != kSignalled) continue;
        if (!EndRun(Signal())) return;
    }
}

}  // namespace qz
