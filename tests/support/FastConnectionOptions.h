// Connection options for tests against the loopback protocol server: plain TCP and time-outs
// long enough for a loaded machine, so a failing test fails on its assertion, not on a timer.
#pragma once

#include <chrono>

#include "Communication/SocketClientConnection.h"
#include "tests/support/Patience.h"

namespace qz::test {

inline TSocketClientConnectionOptions FastOptions() {
    using namespace std::chrono_literals;
    TSocketClientConnectionOptions options;
    options.socket.connectTimeout = test::Patience(30s);
    options.socket.handshakeTimeout = test::Patience(30s);
    options.socket.writeTimeout = test::Patience(30s);
    options.handshakeAnswerTimeout = test::Patience(30s);
    options.messageTailTimeout = 2000ms;
    options.socket.useTls = false;
    return options;
}

}  // namespace qz::test
