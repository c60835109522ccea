// The bundled test server in a process of its own for the whole-program benchmarks: started with
// the given switches, its port taken from the first line it prints (to `out`), stopped with
// SIGTERM when the object goes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qz::bench {

class TTestServerProcess {
  public:
    // `switches` follow the program's path; the server gets 30 s to print its port.
    TTestServerProcess(const std::string& program, const std::vector<std::string>& switches,
                       const std::string& out) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& s : switches) argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            std::FILE* f = std::fopen(out.c_str(), "w");
            if (f) ::dup2(::fileno(f), 1);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        for (int i = 0; i < 600 && port_ == 0; ++i) {
            std::ifstream in(out);
            std::string line;
            if (std::getline(in, line) && !line.empty() && in.good())
                port_ = std::atoi(line.c_str());
            if (port_ == 0) ::usleep(50000);
        }
        if (port_ == 0) {
            Stop();
            throw std::runtime_error("the test server did not start");
        }
    }
    ~TTestServerProcess() { Stop(); }
    TTestServerProcess(const TTestServerProcess&) = delete;
    TTestServerProcess& operator=(const TTestServerProcess&) = delete;

    int Port() const { return port_; }

  private:
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace qz::bench
