// A child process for interoperability tests (for example the openssl command-line tool),
// with its standard input and output (standard error merged) on pipes. Every wait is bounded;
// a child still running when the object goes away is killed by its process id.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Communication/ByteChannel.h"

namespace qz::test {

class TChildProcess {
  public:
    // Starts argv[0], searched in PATH. Raises std::runtime_error when it cannot be started.
    explicit TChildProcess(const std::vector<std::string>& argv);
    // The same with the given "NAME=value" entries in its environment, each replacing the
    // variable of that name this process has ("NAME=" sets it empty).
    TChildProcess(const std::vector<std::string>& argv,
                  const std::vector<std::string>& environment);
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Writes to the child's standard input.
    void Write(std::string_view text);
    // Closes the child's standard input (it reads the end of file).
    void CloseInput();

    // Reads the child's output until it contains `needle`, the output ends or `timeout`
    // passes; true when the needle was seen.
    bool WaitForOutput(std::string_view needle, TTimeout timeout);
    // Everything the child has written so far.
    const std::string& Output() const { return output_; }

    // Waits for the child to exit, reading its output meanwhile; the exit code, or nothing
    // when it did not exit in time (it keeps running) or was ended by a signal.
    std::optional<int> Wait(TTimeout timeout);
    // The signal that ended the child, once Wait has seen it end so; 0 otherwise.
    int EndingSignal() const { return endingSignal_; }

    // Sends `signal` to the child while it runs.
    void Kill(int signal);
    // The child's process id (-1 once it has been waited for).
    pid_t Pid() const { return exited_ ? -1 : pid_; }

  private:
    bool ReadSome(int pollMillis);  // false at the end of the output

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    bool exited_ = false;
    int endingSignal_ = 0;
    std::string output_;
};

}  // namespace qz::test
