// A process test of the built `quorvane` running the demo's greeting, whose code the test
// replaces: a run folder of its own (MakeProgramRunFolder), the built test server over the demo
// with that code, and runs as "demo" with the result going to "out/r.txt".
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/program/ProgramRunFolder.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Patience.h"

namespace qz::test {

class TGreetingRunTest : public ::testing::Test {
  protected:
    // `prefix` names the run folder.
    explicit TGreetingRunTest(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override {
        dir_ = MakeProgramRunFolder(prefix_);
        ASSERT_FALSE(dir_.empty());
        std::filesystem::create_directories(dir_ / "out");
    }
    void TearDown() override {
        server_.reset();
        if (!HasFailure()) std::filesystem::remove_all(dir_);
    }

    // Starts the test server over the demo with the greeting's code replaced; its address
    // (empty when it did not start).
    std::string Serve(const std::string& source) {
        using namespace std::chrono_literals;
        const std::string data = DemoDataWith(dir_, kGreetingID, source);
        server_ = std::make_unique<TChildProcess>(TestServerCommand(dir_, data, {}));
        if (!server_->WaitForOutput("\n", Patience(60s))) return std::string();
        return "127.0.0.1:" + std::to_string(std::stoi(server_->Output()));
    }

    // Runs the program against `host` with the greeting, the switches `more` and its result
    // going to out/r.txt; its exit code (none when it outlasts the patience) and output.
    std::optional<int> RunGreeting(const std::string& host, const std::vector<std::string>& more,
                                   std::string& output) {
        using namespace std::chrono_literals;
        const std::string home = (dir_ / "home").string();
        TChildProcess child(GreetingCommand((dir_ / "bin" / "quorvane").string(), host,
                                            (dir_ / "out" / "r.txt").string(), more),
                            {"HOME=" + home, "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "TMPDIR=" + home,
                             "TZ=Europe/Berlin"});
        child.CloseInput();
        const std::optional<int> code = child.Wait(Patience(120s));
        output = child.Output();
        return code;
    }

    std::filesystem::path dir_;
    std::unique_ptr<TChildProcess> server_;

  private:
    std::string prefix_;
};

}  // namespace qz::test
