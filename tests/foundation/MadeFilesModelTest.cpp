// The records of made files against a small model, seeded. Runs (child processes of this test)
// make recorded entries beside a user's files and let them go again, runs are killed, users put
// files named like the program's beside them, and the clean-up runs from this process, now and
// an hour later. What must hold after every step:
//   - a live run's entries are never removed, whatever its process id says;
//   - an hour after a run died, a clean-up leaves nothing of it: no entry, no record;
//   - what no record names (a user's file, whatever its name) is never touched;
//   - a clean-up "now" removes nothing.
// A failing seed prints its operations; QZ_MADE_FILES_SEED=<n> replays that seed alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Common/Foundation/Core/MadeFiles.h"
#include "Common/Foundation/Runtime/TemporaryFiles.h"
#include "tests/foundation/MadeFilesAt.h"
#include "tests/foundation/ScratchFolder.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using testing::Listing;
using testing::ScratchFolder;
using testing::WriteBytes;

// A run: a child process that makes and lets go of recorded entries of `folder` on command
// ("m <name> <f|d>", "f <name>"), answering one byte for each, until it is killed.
class ModelRun {
  public:
    explicit ModelRun(const std::string& folder) {
        int commands[2], replies[2];
        if (::pipe(commands) != 0) return;
        if (::pipe(replies) != 0) {
            ::close(commands[0]);
            ::close(commands[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(commands[1]);
            ::close(replies[0]);
            Serve(folder, commands[0], replies[1]);
        }
        ::close(commands[0]);
        ::close(replies[1]);
        commands_ = commands[1];
        replies_ = replies[0];
    }
    ~ModelRun() {
        Kill();
        if (commands_ >= 0) ::close(commands_);
        if (replies_ >= 0) ::close(replies_);
    }
    ModelRun(const ModelRun&) = delete;
    ModelRun& operator=(const ModelRun&) = delete;

    bool Alive() const { return pid_ > 0; }
    // Sends one command and waits for its answer; false when the run did not answer.
    bool Ask(const std::string& command) {
        const std::string line = command + "\n";
        if (::write(commands_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return false;
        char byte = 0;
        return ::read(replies_, &byte, 1) == 1 && byte == 'k';
    }
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

  private:
    [[noreturn]] static void Serve(const std::string& folder, int in, int out) {
        std::map<std::string, TMadeRecord*> records;
        std::string pending;
        char block[256];
        for (;;) {
            const ssize_t got = ::read(in, block, sizeof block);
            if (got <= 0) ::_exit(0);
            pending.append(block, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                std::istringstream line(pending.substr(0, end));
                pending.erase(0, end + 1);
                std::string verb, name, kind;
                line >> verb >> name >> kind;
                const std::string path = folder + "/" + name;
                bool done = false;
                if (verb == "m") {
                    if (kind == "d") {
                        done = ::mkdir(path.c_str(), 0700) == 0;
                        WriteBytes(path + "/content", "bytes of a download");
                    } else {
                        WriteBytes(path, "bytes of a replacement");
                        done = true;
                    }
                    auto* record = new TMadeRecord;
                    done = done && record->Record(path);
                    records[name] = record;
                } else if (verb == "f") {
                    std::error_code ec;
                    fs::remove_all(path, ec);
                    delete records[name];
                    records.erase(name);
                    done = true;
                }
                const char reply = done ? 'k' : 'x';
                if (::write(out, &reply, 1) != 1) ::_exit(1);
            }
        }
    }

    pid_t pid_ = -1;
    int commands_ = -1;
    int replies_ = -1;
};

using Clock = std::chrono::system_clock;

// One seed's sequence; answers an empty text, or what failed with the operations so far.
std::string RunSeed(unsigned seed) {
    std::mt19937 random(seed);
    ScratchFolder folder;
    ScratchFolder ledger;
    testing::MadeFilesAt records(ledger.Path());
    std::vector<std::unique_ptr<ModelRun>> runs;
    // The model: each entry in the folder and who made it (-1: a user).
    std::map<std::string, int> owner;
    std::set<int> dead;  // runs killed whose entries may still be there
    std::ostringstream log;
    int made = 0;
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const auto liveRuns = [&] {
        std::vector<int> live;
        for (int i = 0; i < static_cast<int>(runs.size()); ++i)
            if (runs[i]->Alive()) live.push_back(i);
        return live;
    };
    const auto check = [&]() -> std::string {
        std::vector<std::string> expected;
        for (const auto& [name, who] : owner) expected.push_back(name);
        if (Listing(folder.Path()) != expected) return "the folder differs from the model";
        std::size_t recorded = 0;
        for (const auto& [name, who] : owner) recorded += who >= 0;
        if (Listing(ledger.Path()).size() != recorded) return "the records differ from the model";
        return std::string();
    };
    for (int step = 0; step < 40; ++step) {
        const std::vector<int> live = liveRuns();
        std::string failure;
        switch (pick(7)) {
            case 0:
                if (live.size() >= 3) break;
                runs.push_back(std::make_unique<ModelRun>(folder.Path()));
                log << "start run " << runs.size() - 1 << "\n";
                break;
            case 1:
            case 2: {
                if (live.empty()) break;
                const int run = live[pick(static_cast<int>(live.size()))];
                // Named like the program's own entries, as the program names them.
                char name[64];
                std::snprintf(name, sizeof name, pick(2) ? "~%08X%024d" : ".%08X%08d.part",
                              static_cast<unsigned>(::getpid()), made++);
                const bool isFolder = name[0] == '~';
                log << "run " << run << " makes " << name << "\n";
                if (!runs[run]->Ask(std::string("m ") + name + (isFolder ? " d" : " f")))
                    return "run " + std::to_string(run) + " could not make an entry\n" + log.str();
                owner[name] = run;
                break;
            }
            case 3: {
                if (live.empty()) break;
                const int run = live[pick(static_cast<int>(live.size()))];
                std::vector<std::string> its;
                for (const auto& [name, who] : owner)
                    if (who == run) its.push_back(name);
                if (its.empty()) break;
                const std::string name = its[pick(static_cast<int>(its.size()))];
                log << "run " << run << " lets " << name << " go\n";
                if (!runs[run]->Ask("f " + name))
                    return "run " + std::to_string(run) + " did not answer\n" + log.str();
                owner.erase(name);
                break;
            }
            case 4: {
                if (live.empty()) break;
                const int run = live[pick(static_cast<int>(live.size()))];
                log << "run " << run << " is killed\n";
                runs[run]->Kill();
                dead.insert(run);
                break;
            }
            case 5: {
                // A user's file, named like one the program makes.
                char name[64];
                std::snprintf(name, sizeof name, pick(2) ? "~%08X%024d" : ".%08X%08d.part",
                              static_cast<unsigned>(::getpid()), made++);
                log << "a user writes " << name << "\n";
                WriteBytes(folder / name, "a user's file");
                owner[name] = -1;
                break;
            }
            case 6: {
                const bool later = pick(2) == 1;
                log << "a clean-up " << (later ? "an hour later" : "now") << "\n";
                // Every process id is said to be alive: only the records' locks may tell.
                const int removed = RemoveOrphanedMadeFiles(
                    Utf8ToString(ledger.Path()), [](pid_t) { return true; },
                    [later] {
                        return Clock::now() + (later ? std::chrono::hours(2) : Clock::duration(0));
                    });
                int expected = 0;
                if (later) {
                    for (auto it = owner.begin(); it != owner.end();) {
                        if (it->second >= 0 && dead.count(it->second)) {
                            ++expected;
                            it = owner.erase(it);
                        } else {
                            ++it;
                        }
                    }
                }
                if (removed != expected)
                    failure = "the clean-up removed " + std::to_string(removed) + ", not " +
                              std::to_string(expected);
                break;
            }
        }
        if (failure.empty()) failure = check();
        if (!failure.empty()) return failure + "\n" + log.str();
    }
    return std::string();
}

TEST(MadeFilesModel, NoLiveRunsEntryGoesAndNothingOfADeadRunStays) {
    const char* replay = std::getenv("QZ_MADE_FILES_SEED");
    std::vector<unsigned> seeds;
    if (replay) {
        seeds.push_back(static_cast<unsigned>(std::strtoul(replay, nullptr, 10)));
    } else {
        for (unsigned seed = 1; seed <= 40; ++seed) seeds.push_back(seed);
    }
    for (const unsigned seed : seeds) {
        const std::string failure = RunSeed(seed);
        if (!failure.empty()) {
            ADD_FAILURE() << "seed " << seed << " (replay with QZ_MADE_FILES_SEED=" << seed
                          << "): " << failure;
            break;
        }
    }
}

}  // namespace
}  // namespace qz
