// The log-out of a socket session on a connection of its own, for a process that must end while
// the session's own connection is held by a request under way (the forced end of the program: a
// deliberate second Ctrl-C, or a grace that has passed while the server holds a save). The new
// connection logs in again into the same server session, as a reconnection does (the session
// identifier, the user and the reason "reconnect"), and logs out, so that the server does not
// keep a session whose client is gone. Each socket session keeps one TLogOutAside and tells it
// of its login and of its own log-out; the process lists them, so that the program ends them all
// without reaching the sessions themselves (LogOutAside.md).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Common/Foundation/Core/Text.h"
#include "Communication/SocketClientConnection.h"

namespace qz {

class TLogOutAside {
  public:
    // What the log-out aside needs of a login, copied when the login succeeds.
    struct TLogin {
        String host;  // where the login ended, after any redirection
        std::int32_t port = 0;
        String applicationType;
        std::int64_t sid = 0;  // the server session's identifier, as the login answered it
        String name;
        String password;  // enciphered, as the login sent it
        String computer;
    };

    // A new one, listed for LogOutSessionsAside until it is destroyed; its connection takes
    // `options` (the session's own limits and file of known servers).
    static std::shared_ptr<TLogOutAside> Make(TSocketClientConnectionOptions options);

    // Any thread. The session has logged in: from now on a log-out aside ends it.
    void LoggedIn(TLogin login);
    // Any thread. The session's own log-out is about to go out, or the session is gone: no
    // log-out aside from now on. False when a log-out aside has already been taken for it; the
    // session's own must then not be sent as well.
    bool LoggingOut();

    // Takes the log-out aside when the session is logged in and neither its own log-out nor a
    // log-out aside has been taken: answers what to send it with, else nothing.
    bool Take(TLogin& login, TSocketClientConnectionOptions& options);

    explicit TLogOutAside(TSocketClientConnectionOptions options) : fOptions(std::move(options)) {}

  private:
    enum class TState { Out, In, TakenAside };

    std::mutex fLock;
    TState fState = TState::Out;  // guarded by fLock
    TLogin fLogin;                // guarded by fLock
    TSocketClientConnectionOptions fOptions;
};

// Any thread: logs out, each on a new connection of its own and all at once, the server sessions
// of every socket session of the process that is logged in and whose own log-out has not been
// taken. Waits at most `limit` for them: a log-out not finished by then is left to its thread,
// for a process that ends right after (its connection cannot be waited for beyond the limit).
// Returns how many the server answered within the limit.
int LogOutSessionsAside(std::chrono::milliseconds limit);

// Any thread: waits until no log-out aside is under way any more, at most `limit`; whether none
// is. For a process that goes on after LogOutSessionsAside (a test): a log-out left to its thread
// must not meet the process's own end, whose static destructors it may still use.
bool WaitForLogOutsAside(std::chrono::milliseconds limit);

// Sends the log-out aside of `login` on a new connection with `options`: connects, logs in
// again into the session and logs out. True when the server answered both; raises what the
// connection raises.
bool LogOutOnNewConnection(const TLogOutAside::TLogin& login,
                           const TSocketClientConnectionOptions& options);

}  // namespace qz
