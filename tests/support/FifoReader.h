// Runs a reader that may open a FIFO, and makes sure it ends: a reader that opens a FIFO without
// O_NONBLOCK waits until some process opens it for writing, which no test would ever do. When the
// reader has not ended in time, the FIFO is opened for writing and closed again, which ends the
// wait (the reader then reads the end of the file), and the outcome says the reader waited.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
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

}  // namespace qz::test
