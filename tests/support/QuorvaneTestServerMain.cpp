// quorvane-test-server: the bundled test server as a program (QuorvaneTestServer.md). Prints the
// port it listens on as the first line of its output, then serves until its time limit passes
// or it is asked to stop (SIGINT, SIGTERM).
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Foundation/Runtime/StartUp.h"
#include "Common/Model/ModelStartUp.h"
#include "Communication/TransportStartUp.h"
#include "tests/support/QuorvaneTestServer.h"

namespace {

constexpr const char* kUsage =
    "usage: quorvane-test-server [--data DIR] [--port N] [--record FILE] [--capture FILE]\n"
    "                            [--fault NAME[=VALUE]]... [--time-limit SECONDS]\n"
    "                            [--certificate FILE]\n";

// Waits for SIGINT or SIGTERM (blocked in every thread) or the end of the time limit.
void WaitForStop(const sigset_t& stopSignals, qz::TTimeout limit) {
    const long long ms = limit.count();
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (sigtimedwait(&stopSignals, nullptr, &left) >= 0 || errno != EINTR) return;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long spent =
            (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (spent >= ms) return;
        left = {static_cast<time_t>((ms - spent) / 1000),
                static_cast<long>((ms - spent) % 1000) * 1000000};
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked before any thread starts, so every thread inherits the mask and only the wait
    // below takes the signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    qz::test::TQuorvaneTestServerOptions options;
    try {
        options =
            qz::test::ParseTestServerSwitches(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane-test-server: %s\n%s", e.what(), kUsage);
        return 2;
    }

    qz::SetMainThread();
    qz::FoundationStartUp();
    qz::ModelStartUp();
    qz::TransportStartUp();
    int rc = 0;
    try {
        const qz::TTimeout limit = options.timeLimit;
        qz::test::TQuorvaneTestServer server(std::move(options));
        std::printf("%d\n", server.Port());
        std::fflush(stdout);
        WaitForStop(stopSignals, limit);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane-test-server: %s\n", e.what());
        rc = 1;
    }
    qz::TransportShutDown();
    qz::ModelShutDown();
    qz::FoundationShutDown();
    return rc;
}
