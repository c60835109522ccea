// A file of known servers of its own for every client a test makes, in the program's temporary
// folder: tests connect over TLS to servers with keys made at their start on ports that come and
// go, so a shared file (the user's own among them) would hold them to keys of other servers.
#pragma once

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Runtime/Environment.h"

namespace qz::test {

// Names unused files and removes them when the program ends.
class TScratchFiles {
  public:
    ~TScratchFiles() {
        for (const std::string& name : names_) ::unlink(name.c_str());
    }
    String Next(const char* stem) {
        static std::atomic<int> counter{0};
        const std::string name = StringToUtf8(Environment().TemporaryDir()) + stem + "-" +
                                 std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1));
        std::lock_guard<std::mutex> guard(lock_);
        names_.push_back(name);
        return Utf8ToString(name);
    }

  private:
    std::mutex lock_;
    std::vector<std::string> names_;
};

// A path for a new, empty file of known servers.
inline String ScratchKnownServers() {
    static TScratchFiles files;
    return files.Next("known_servers");
}

}  // namespace qz::test
