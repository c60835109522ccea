// Runs a reader that may open a FIFO, and makes sure it ends: a reader that opens a FIFO without
// O_NONBLOCK waits until some process opens it for writing, which no test would ever do. When the
// reader has not ended in time, the FIFO is opened for writing and closed again, which ends the
// wait (the reader then reads the end of the file), and the outcome says the reader waited.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace qz::test {

struct TFifoReaderOutcome {
    bool waited = false;        // the reader was still waiting for a writer after `patience`
    std::exception_ptr raised;  // what the reader raised, if anything
};

inline TFifoReaderOutcome RunFifoReader(
    const std::string& fifo, const std::function<void()>& read,
    std::chrono::milliseconds patience = std::chrono::milliseconds(5000)) {
    TFifoReaderOutcome outcome;
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread reader([&] {
        try {
            read();
        } catch (...) {
            outcome.raised = std::current_exception();
        }
        done.set_value();
    });
    if (ended.wait_for(patience) != std::future_status::ready) {
        outcome.waited = true;
        // Writers come until the reader has let go: it may open the FIFO more than once.
        while (ended.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
    reader.join();
    return outcome;
}

// Which end of a FIFO the watch below opens to end a wait on the other one.
enum class TFifoEnd { Reader, Writer };

// Runs `use` on the calling thread (an engine call must stay on its thread) while a watch makes
// sure it ends: when `use` has not returned within `patience`, the watch opens the FIFO's
// `unblocking` end (a reader drains what comes until the writer closes; a writer closes at once,
// and comes again until `use` has returned, since `use` may open the FIFO more than once or open
// it only after the first writer has gone), which ends a wait for the other end. Returns whether
// the watch had to.
inline bool RunBesideFifoWatch(const std::string& fifo, const std::function<void()>& use,
                               TFifoEnd unblocking, std::chrono::milliseconds patience) {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    bool waited = false;
    std::thread watch([&] {
        std::unique_lock<std::mutex> guard(lock);
        if (changed.wait_for(guard, patience, [&] { return done; })) return;
        waited = true;
        if (unblocking == TFifoEnd::Writer) {
            do {
                guard.unlock();
                const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) ::close(writer);
                guard.lock();
            } while (!changed.wait_for(guard, std::chrono::milliseconds(50), [&] { return done; }));
            return;
        }
        guard.unlock();
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader < 0) return;
        ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK);
        char buffer[65536];
        while (::read(reader, buffer, sizeof buffer) > 0) {
        }
        ::close(reader);
    });
    use();
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    changed.notify_all();
    watch.join();
    return waited;
}

}  // namespace qz::test
