// Rows of the script library's tests that must run as a user other than root: when the tests run
// as root, such a row runs in a child process that has become the user nobody.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

namespace qz::test {

// The user the rows that need one other than root run as, when the tests run as root.
constexpr uid_t kNobody = 65534;

inline bool IsRoot() {
    return ::geteuid() == 0;
}

// Runs `work` in a child process and answers the text it answered. With `asNobody` the child
// first becomes the user nobody (and its group), which only root can do.
inline std::string InChild(const std::function<std::string()>& work, bool asNobody) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::string answer;
        if (asNobody &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            answer = "cannot become nobody";
        else
            answer = work();
        for (std::size_t done = 0; done < answer.size();) {
            const ssize_t n = ::write(out[1], answer.data() + done, answer.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string answer;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return answer;
}

// Runs `work` as a user who is not root: nobody in a child when this process is root, else this
// process's own user, here.
inline std::string AsUser(const std::function<std::string()>& work) {
    return IsRoot() ? InChild(work, true) : work();
}

}  // namespace qz::test
