/*
 * Starts a program with posix_spawnp and talks to it over two pipes, one for its input and one for
 * its output and errors together. ReadSome does all the reading: it appends to output_ and closes
 * stdout_ at the end, while WaitForOutput and Wait call it in a loop against a deadline. A
 * descriptor of -1 means closed, and exited_ means the child has been reaped.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace qz::test {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as waiting without limit.
int MillisUntil(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

TChildProcess::TChildProcess(const std::vector<std::string>& argv)
    : TChildProcess(argv, std::vector<std::string>()) {}

TChildProcess::TChildProcess(const std::vector<std::string>& argv,
                             const std::vector<std::string>& environment) {
    std::vector<std::string> variables = environment;
    // An entry without '=' is its own name, since substr then runs to the end. Given "LANG=C", an
    // inherited "LANG=de" is left out below.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const std::string& mine : environment) replaced |= nameOf(mine) == nameOf(entry);
        if (!replaced) variables.push_back(entry);
    }
    // These pointers lead into the strings of variables, which must not change until the child has
    // been spawned.
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);

    int in[2], out[2];
    // Without O_CLOEXEC the child would inherit the write end of its own input and never read an
    // end of file there. The copies dup2 makes as 0, 1 and 2 do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The child starts as a program started from a terminal does: SIGINT, SIGTERM, SIGHUP and
    // SIGPIPE at their default actions and nothing blocked, whatever the test runner inherited
    // or set (a background job of a non-interactive shell has SIGINT ignored, this process
    // ignores SIGPIPE, and a child keeps an ignored signal).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The default signals and the empty mask set above take effect only with these flags.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int rc = ::posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are already closed here. Were out[1] still open in this process, ReadSome
    // would never see the end of the output.
    stdin_ = in[1];
    stdout_ = out[0];
    // posix_spawnp returns the error number instead of setting errno. The destructor does not run
    // for a constructor that throws, so the pipes are closed by hand.
    if (rc != 0) {
        ::close(stdin_);
        ::close(stdout_);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    // A child that exits early must not kill us with SIGPIPE when we write to it.
    ::signal(SIGPIPE, SIG_IGN);
}

// SIGKILL cannot be caught or ignored, so the wait without a timeout can follow it; waitpid also
// keeps a zombie from being left behind.
TChildProcess::~TChildProcess() {
    if (!exited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
}

// A pipe may take only part of the text, so the rest is sent in further rounds. A failed write
// ends the call silently, as does input that was closed before.
void TChildProcess::Write(std::string_view text) {
    while (!text.empty() && stdin_ >= 0) {
        const ssize_t n = ::write(stdin_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Once the child has been reaped the system may give its number to another process, hence the
// check of exited_.
void TChildProcess::Kill(int signal) {
    if (!exited_ && pid_ > 0) ::kill(pid_, signal);
}

void TChildProcess::CloseInput() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
}

// True means only that the end has not been reached: a timeout or an interrupted call gives true
// as well, with nothing added to output_.
bool TChildProcess::ReadSome(int pollMillis) {
    if (stdout_ < 0) return false;
    pollfd p{stdout_, POLLIN, 0};
    const int rc = ::poll(&p, 1, pollMillis);
    if (rc <= 0) return true;
    char buf[4096];
    const ssize_t n = ::read(stdout_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {
        ::close(stdout_);
        stdout_ = -1;
        return false;
    }
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
}

// Searches all the output gathered so far, so a needle split over two reads is found, and one that
// came before the call matches at once.
bool TChildProcess::WaitForOutput(std::string_view needle, TTimeout timeout) {
    const auto end = Clock::now() + timeout;
    for (;;) {
        if (output_.find(needle) != std::string::npos) return true;
        if (Clock::now() >= end) return false;
        if (!ReadSome(MillisUntil(end))) return output_.find(needle) != std::string::npos;
    }
}

// Only the call that reaps the child can return its exit code, so the caller must keep it.
std::optional<int> TChildProcess::Wait(TTimeout timeout) {
    const auto end = Clock::now() + timeout;
    while (!exited_) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            // The pipe can still hold what the child wrote just before it exited.
            while (ReadSome(0)) {
            }
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) endingSignal_ = WTERMSIG(status);
            return std::nullopt;
        }
        if (Clock::now() >= end) return std::nullopt;
        // Waits at most 10 ms for output at a time, so that the exit of a silent child is soon
        // noticed. Once the output is closed ReadSome returns at once, and the sleep keeps the
        // loop from spinning.
        if (!ReadSome(std::min(MillisUntil(end), 10))) {
            ::usleep(2000);  // output closed; poll the exit status
        }
    }
    return std::nullopt;
}

}  // namespace qz::test
