// The built `quorvane` against the built `quorvane-test-server`, started again on one port: the
// first run remembers the server's key in the user's data folder, a run against a server with
// another key is refused before anything is sent and ends with exit code 2, and a server that
// keeps its certificate across starts stays trusted.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/program/ProgramRunFolder.h"
#include "tests/support/ChildProcess.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::ReadFile;

class TrustOnFirstUseProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test::MakeProgramRunFolder("tofu");
        ASSERT_FALSE(dir_.empty());
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "new-home");
    }
    void TearDown() override {
        server_.reset();
        if (!HasFailure()) fs::remove_all(dir_);
    }

    // Starts the server over the demo folder with the certificate kept in `certificate`, on the
    // port of the last start (a free one the first time). `record` names its request record.
    void StartServer(const std::string& certificate, const std::string& record,
                     const std::vector<std::string>& faults = {}) {
        server_.reset();
        std::vector<std::string> argv = {QZ_TEST_SERVER_PATH,
                                         "--data",
                                         QZ_DEMO_DIR,
                                         "--certificate",
                                         (dir_ / certificate).string(),
                                         "--record",
                                         (dir_ / record).string(),
                                         "--port",
                                         std::to_string(port_),
                                         "--time-limit",
                                         "120"};
        for (const std::string& f : faults) {
            argv.push_back("--fault");
            argv.push_back(f);
        }
        server_ = std::make_unique<test::TChildProcess>(argv);
        ASSERT_TRUE(server_->WaitForOutput("\n", 20000ms)) << server_->Output();
        port_ = std::stoi(server_->Output());
        ASSERT_GT(port_, 0) << server_->Output();
    }

    // Runs the program as the demo user; the exit code (none: it did not end in time) and its
    // output.
    std::pair<std::optional<int>, std::string> Run(const std::string& home = "home") {
        test::TChildProcess child(
            {(dir_ / "bin" / "quorvane").string(), "-host", "127.0.0.1:" + std::to_string(port_),
             "-user", "demo", "-password", "demo", "-app", "Demo.Greeting"},
            {"HOME=" + (dir_ / home).string(), "XDG_DATA_HOME=", "XDG_CONFIG_HOME=",
             "XDG_DOCUMENTS_DIR=", "TMPDIR=" + (dir_ / home).string()});
        child.CloseInput();
        const std::optional<int> code = child.Wait(60000ms);
        return {code, child.Output()};
    }

    fs::path KnownServers() const {
        return dir_ / "home" / ".local" / "share" / "Quorvane" / "quorvane" / "known_servers";
    }

    fs::path dir_;
    int port_ = 0;
    std::unique_ptr<test::TChildProcess> server_;
};

TEST_F(TrustOnFirstUseProcess, AServerWithAnotherKeyIsRefusedWithExitCodeTwo) {
    const std::string endpoint = [&] {
        StartServer("a.pem", "first.jsonl");
        return "127.0.0.1:" + std::to_string(port_);
    }();

    // First run: trusted as it comes, its key remembered.
    auto [code, output] = Run();
    ASSERT_EQ(code, 0) << output;
    const std::string known = ReadFile(KnownServers());
    ASSERT_EQ(known.rfind(endpoint + " SHA256:", 0), 0u) << known;
    ASSERT_EQ(known.size(), endpoint.size() + 1 + 7 + 64 + 1) << known;
    const std::string firstKey = known.substr(endpoint.size() + 1, 71);

    // The same server started again with the same kept certificate: still trusted.
    StartServer("a.pem", "again.jsonl");
    std::tie(code, output) = Run();
    ASSERT_EQ(code, 0) << output;
    EXPECT_EQ(ReadFile(KnownServers()), known);

    // Another key on that port: refused before anything is sent.
    StartServer("b.pem", "other.jsonl");
    std::tie(code, output) = Run();
    EXPECT_EQ(code, 2) << output;
    EXPECT_NE(output.find("Server '127.0.0.1' is not accessable!"), std::string::npos) << output;
    EXPECT_NE(output.find("The server " + endpoint + " presented the key SHA256:"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("but it is known by the key " + firstKey), std::string::npos) << output;
    EXPECT_NE(output.find("remove line 1 of \"" + KnownServers().string() + "\""),
              std::string::npos)
        << output;
    EXPECT_EQ(ReadFile(dir_ / "other.jsonl"), "");  // no request reached the server
    EXPECT_EQ(ReadFile(KnownServers()), known);
}

TEST_F(TrustOnFirstUseProcess, AServerKnownToSpeakTlsDoesNotFallBackToPlain) {
    StartServer("a.pem", "first.jsonl");
    auto [code, output] = Run();
    ASSERT_EQ(code, 0) << output;
    const std::string known = ReadFile(KnownServers());

    // On the same port, a machine that answers the ClientHello with junk and then would serve
    // the protocol in plain TCP.
    StartServer("a.pem", "junk.jsonl", {"tls=junk"});
    std::tie(code, output) = Run();
    EXPECT_EQ(code, 2) << output;
    EXPECT_NE(output.find("is known to speak TLS (line 1 of \"" + KnownServers().string() + "\")"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("remove line 1 of"), std::string::npos) << output;
    EXPECT_EQ(ReadFile(dir_ / "junk.jsonl"), "");  // the login never went out
    EXPECT_EQ(ReadFile(KnownServers()), known);

    // A user who never met the server over TLS still reaches it in plain TCP, warned.
    std::tie(code, output) = Run("new-home");
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("without encryption"), std::string::npos) << output;
    EXPECT_NE(ReadFile(dir_ / "junk.jsonl").find("\\/login"), std::string::npos);
}

}  // namespace
}  // namespace qz
