// The built `quorvane` against the built `quorvane-test-server`, started again on one port: the
// first run remembers the server's key in the user's data folder and says so (on standard error,
// and among the log's operations), a run against a server with another key is refused before
// anything is sent and ends with exit code 2, a server that keeps its certificate across starts
// stays trusted, a fall-back to plain TCP is logged with its reason, and a file of known servers
// that is no regular file ends the run at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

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
#include "tests/support/Patience.h"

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
        std::vector<std::string> argv = {QZ_TEST_SERVER_PATH, "--data", QZ_DEMO_DIR,
                                         "--certificate", (dir_ / certificate).string(), "--record",
                                         (dir_ / record).string(), "--port", std::to_string(port_),
                                         // Stopped by the fixture; the limit only ends a
                                         // server whose test died.
                                         "--time-limit", "3600"};
        for (const std::string& f : faults) {
            argv.push_back("--fault");
            argv.push_back(f);
        }
        server_ = std::make_unique<test::TChildProcess>(argv);
        ASSERT_TRUE(server_->WaitForOutput("\n", test::Patience(60s))) << server_->Output();
        port_ = std::stoi(server_->Output());
        ASSERT_GT(port_, 0) << server_->Output();
    }

    // Runs the program as the demo user; the exit code (none: it did not end in time) and its
    // output.
    std::pair<std::optional<int>, std::string> Run(
        const std::string& home = "home", std::chrono::milliseconds limit = test::Patience(90s)) {
        test::TChildProcess child(
            {(dir_ / "bin" / "quorvane").string(), "-host", "127.0.0.1:" + std::to_string(port_),
             "-user", "demo", "-password", "demo", "-app", "Demo.Greeting"},
            {"HOME=" + (dir_ / home).string(), "XDG_DATA_HOME=", "XDG_CONFIG_HOME=",
             "XDG_DOCUMENTS_DIR=", "TMPDIR=" + (dir_ / home).string()});
        child.CloseInput();
        const std::optional<int> code = child.Wait(limit);
        return {code, child.Output()};
    }

    fs::path KnownServers(const std::string& home = "home") const {
        return dir_ / home / ".local" / "share" / "Quorvane" / "quorvane" / "known_servers";
    }

    // Writes the log settings beside the program, so that operations are logged too.
    void LogOperations() {
        std::ofstream(dir_ / "bin" / "quorvane.log.cfg")
            << "[Log]\nLogLevel=[Error, Operation]\nLogHistoryLevel=10\nBuffered=0\n";
    }
    std::string LogFile() const { return ReadFile(dir_ / "bin" / "quorvane.log"); }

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

// What the user is told of a key trusted as it comes.
std::string FirstUseNotice(const std::string& endpoint, const std::string& key,
                           const std::string& file) {
    return "The server " + endpoint + " is met over TLS for the first time: its key " + key +
           " is trusted as it comes and kept in line 1 of \"" + file +
           "\". Compare it with the fingerprint the server's administrator publishes; if they "
           "differ, remove that line: another machine may have posed as the server.";
}

TEST_F(TrustOnFirstUseProcess, TheFirstRunSaysWhichKeyItTrustsAndLaterRunsSayNothing) {
    StartServer("a.pem", "first.jsonl");
    const std::string endpoint = "127.0.0.1:" + std::to_string(port_);

    // At the default log level (errors only) the log says nothing of it: the text on the output
    // is the one on standard error.
    auto [code, output] = Run();
    ASSERT_EQ(code, 0) << output;
    const std::string known = ReadFile(KnownServers());
    ASSERT_EQ(known.size(), endpoint.size() + 1 + 7 + 64 + 1) << known;
    const std::string key = known.substr(endpoint.size() + 1, 71);
    const std::string notice = FirstUseNotice(endpoint, key, KnownServers().string());
    EXPECT_NE(output.find(notice + "\n"), std::string::npos) << output;
    EXPECT_EQ(LogFile().find(notice), std::string::npos) << LogFile();

    std::tie(code, output) = Run();
    ASSERT_EQ(code, 0) << output;
    EXPECT_EQ(output.find("for the first time"), std::string::npos) << output;

    // With operations logged, the log keeps it too.
    LogOperations();
    std::tie(code, output) = Run("new-home");
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(
        LogFile().find("] " + FirstUseNotice(endpoint, key, KnownServers("new-home").string())),
        std::string::npos)
        << LogFile();
}

TEST_F(TrustOnFirstUseProcess, AFallBackToPlainTcpIsLoggedWithItsReason) {
    // A machine that answers the ClientHello with junk, then serves the protocol in plain TCP.
    StartServer("a.pem", "junk.jsonl", {"tls=junk"});
    LogOperations();
    auto [code, output] = Run();
    ASSERT_EQ(code, 0) << output;
    const std::string line =
        "] TLS 1.3 handshake with 127.0.0.1:" + std::to_string(port_) + " failed (";
    const std::string log = LogFile();
    const std::size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    const std::size_t end = log.find('\n', at);
    const std::string entry = log.substr(at, end - at);
    EXPECT_NE(entry.find("); the connection goes on without encryption"), std::string::npos)
        << entry;
    // The reason is the TLS library's, not empty.
    EXPECT_GT(entry.find(");"), at + line.size()) << entry;
    EXPECT_EQ(ReadFile(KnownServers()), "");
}

// A FIFO where the file should be would hold the run until some writer opened it.
TEST_F(TrustOnFirstUseProcess, AFileOfKnownServersThatIsNoRegularFileEndsTheRunWithExitCodeTwo) {
    StartServer("a.pem", "first.jsonl");
    fs::create_directories(KnownServers().parent_path());
    ASSERT_EQ(::mkfifo(KnownServers().c_str(), 0600), 0);
    auto [code, output] = Run("home");
    EXPECT_EQ(code, 2) << output;
    EXPECT_NE(output.find("The file of known servers \"" + KnownServers().string() +
                          "\" cannot be read: it is not a regular file"),
              std::string::npos)
        << output;
    EXPECT_EQ(ReadFile(dir_ / "first.jsonl"), "");  // no request reached the server
}

}  // namespace
}  // namespace qz
