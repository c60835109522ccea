#include "command/Interrupts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "Client/Engine/Binding/v8Engine.h"
#include "Common/Foundation/Runtime/MainThread.h"

namespace qz {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

// The state the handlers share with the watch; lock-free atomics and a descriptor only.
std::atomic<bool> g_exists{false};
std::atomic<bool> g_armed{false};
std::atomic<int> g_signal{0};
// The settled exit code of the run, or -1.
std::atomic<int> g_settled{-1};
std::atomic<int> g_wakeFd{-1};
struct sigaction g_earlier[2];

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handlers use lock-free atomics only");

// The bytes on the watch's pipe.
constexpr char kSignalled = 1;
constexpr char kStop = 0;

void EndAtOnce(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    // Delivered once the handler returns (the signal is blocked while it runs): the process
    // ends killed by it, as it would have without a handler.
    ::raise(signal);
}

void OnSignal(int signal) {
    const int savedErrno = errno;
    int none = 0;
    if (!g_armed.load() || !g_signal.compare_exchange_strong(none, signal)) {
        // A run whose outcome is settled keeps it: its files say how it ended, and the exit
        // code must not say otherwise.
        const int settled = g_settled.load();
        if (settled >= 0) ::_exit(settled);
        EndAtOnce(signal);
    } else {
        const char byte = kSignalled;
        [[maybe_unused]] const ssize_t n = ::write(g_wakeFd.load(), &byte, 1);
    }
    errno = savedErrno;
}

void WriteByte(int fd, char byte) {
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace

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
    g_armed = false;
    g_settled = -1;
    g_wakeFd = pipe_[1];

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Neither handler runs inside the other; interrupted system calls go on.
    for (int s : kSignals) sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 2; ++i) {
        ::sigaction(kSignals[i], nullptr, &g_earlier[i]);
        // An inherited "ignore" is the caller's choice (a background job of a shell script,
        // nohup); the signal then never reaches the process and is left as it is.
        if (g_earlier[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
    }
    thread_ = std::thread([this] { Run(); });
}

TInterruptWatch::~TInterruptWatch() {
    Disarm();
    for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &g_earlier[i], nullptr);
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    WriteByte(pipe_[1], kStop);
    thread_.join();
    g_wakeFd = -1;
    g_settled = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    g_exists = false;
}

void TInterruptWatch::Arm() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        armed_ = true;
        noticed_ = false;
        settled_ = -1;
    }
    g_settled = -1;
    g_armed = true;
}

void TInterruptWatch::Settle(int code) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        settled_ = code;
    }
    g_settled = code;
}

void TInterruptWatch::Disarm() {
    g_armed = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        armed_ = false;
    }
    changed_.notify_all();
    SetOverdueReport(nullptr);
}

int TInterruptWatch::Signal() const {
    return g_signal.load();
}

void TInterruptWatch::Noticed() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        noticed_ = true;
    }
    changed_.notify_all();
}

void TInterruptWatch::SetOverdueReport(std::function<void(int signal)> report) {
    std::lock_guard<std::mutex> guard(reportLock_);
    report_ = std::move(report);
}

void TInterruptWatch::Run() {
    for (;;) {
        char byte = kStop;
        const ssize_t n = ::read(pipe_[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || byte == kStop) return;
        const auto start = std::chrono::steady_clock::now();
        const int signal = Signal();
        options_.wake();

        std::unique_lock<std::mutex> guard(lock_);
        const bool seen = changed_.wait_for(guard, options_.notice,
                                            [this] { return noticed_ || !armed_ || stopping_; });
        if (stopping_) return;
        if (!seen) {
            // The main thread is busy, perhaps in a script that never yields: end the script
            // so that the run comes back to a point where it can stop.
            guard.unlock();
            options_.stopScripts();
            guard.lock();
        }
        const bool ended = changed_.wait_until(guard, start + options_.grace,
                                               [this] { return !armed_ || stopping_; });
        if (stopping_) return;
        if (ended) continue;
        // A run whose outcome was settled before the grace ran out ends with that outcome.
        const int settled = settled_;
        guard.unlock();
        if (settled >= 0) {
            options_.exit(settled);
            return;
        }
        {
            std::lock_guard<std::mutex> reporting(reportLock_);
            if (report_) report_(signal);
        }
        options_.exit(ExitCode(signal));
        return;
    }
}

}  // namespace qz
