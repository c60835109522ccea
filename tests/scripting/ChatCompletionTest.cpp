// Quorvane.openAI against an HTTPS fake on 127.0.0.1 whose certificate the configuration names
// as its authority: the exact request, answers of any status, failures that reject while the
// call returns, and a key that no log line or error text carries.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <mutex>
#include <string>

#include "Common/Foundation/Core/Trace.h"
#include "tests/scripting/ScriptSessionFixture.h"
#include "tests/support/TestServer.h"

namespace qz {
namespace {

// The key is one long distinctive run of characters, so a search of the log for it cannot hit by
// chance.
constexpr char kKey[] = "sk-TESTKEY0123456789abcdefghijklmnopqrstuvwxyzABCD";

// What the fake read, and what it answers.
struct THttpExchange {
    // ServeHttp holds this while it stores a request and copies the answer, and Request() while it
    // reads one back.
    std::mutex lock;
    std::string request;  // guarded by lock
    // A test sets status and answer before it makes its call, without taking the lock.
    int status = 200;
    std::string answer = "{\"id\":\"cmpl-1\",\"choices\":[{\"message\":{\"content\":\"hi\"}}]}";
};

// The body of a chunked request (Node sends one without a length), decoded.
std::string Unchunk(const std::string& AChunked) {
    // Each chunk is its size in hexadecimal, a line end, the bytes and another line end. For
    // "5\r\nhello\r\n0\r\n\r\n" the first line end is at 1, five bytes are taken from 3, and the
    // next size is read at 1 + 2 + 5 + 2 = 10, where the zero ends the loop.
    std::string body;
    std::size_t at = 0;
    for (;;) {
        const std::size_t line = AChunked.find("\r\n", at);
        // Without a further line end the loop stops and gives what was decoded so far.
        if (line == std::string::npos) break;
        // The conversion stops at the first character that is no hexadecimal digit, so an
        // extension after the size is ignored.
        const std::size_t size = std::stoul(AChunked.substr(at, line - at), nullptr, 16);
        if (size == 0) break;
        body += AChunked.substr(line + 2, size);
        at = line + 2 + size + 2;
    }
    return body;
}

void ServeHttp(THttpExchange& exchange, TSocketStream& stream) {
    std::string text;
    std::size_t headerEnd = std::string::npos;
    // Run again after each read, because the request may arrive in pieces. It also leaves
    // headerEnd set, which the split into head and body below relies on.
    const auto complete = [&] {
        headerEnd = text.find("\r\n\r\n");
        if (headerEnd == std::string::npos) return false;
        std::string head = text.substr(0, headerEnd);
        // Header names are compared without regard to case. The cast to unsigned char is needed
        // because tolower is undefined for negative values.
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The blank line takes 4 bytes and "content-length:" 15. With the headers ending at 100
        // and a length of 20, the request is complete at 124 bytes.
        const std::size_t length = head.find("content-length:");
        if (length != std::string::npos)
            return text.size() >= headerEnd + 4 + std::stoul(head.substr(length + 15));
        // The search starts at headerEnd and not behind the blank line, so that an empty body is
        // found too: its zero chunk follows the blank line directly, whose last line end is then
        // part of the match.
        if (head.find("transfer-encoding: chunked") != std::string::npos)
            return text.find("\r\n0\r\n\r\n", headerEnd) != std::string::npos;
        // With neither header the request has no body and ends with its blank line.
        return true;
    };
    while (!complete()) text += stream.ReadAvailable(TTimeout(5000));
    std::string head = text.substr(0, headerEnd);
    std::string body = text.substr(headerEnd + 4);
    if (head.find("Transfer-Encoding: chunked") != std::string::npos) body = Unchunk(body);
    std::string answer;
    int status = 0;
    {
        // The answer is copied out under the lock, so that the lock is free again while the stream
        // is written.
        std::lock_guard<std::mutex> guard(exchange.lock);
        // The header lines are kept as they were sent but the body decoded, so a test can compare
        // the body as one text.
        exchange.request = head + "\r\n\r\n" + body;
        answer = exchange.answer;
        status = exchange.status;
    }
    stream.WriteAll("HTTP/1.1 " + std::to_string(status) +
                    " Whatever\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer);
}

class ChatCompletion : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = std::string("/tmp/qz-chat-") + std::to_string(::getpid());
        // The folder must exist before Configure runs, since opening a stream for writing creates
        // no directories.
        std::filesystem::create_directories(folder + "/Quorvane/1.3");
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // An unset variable and an empty one are both kept as empty, and TearDown unsets the
        // variable in either case.
        savedConfig = old ? old : "";
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        // The server comes before the configuration, which needs its port and its certificate.
        server = std::make_unique<test::TTestServer>(
            test::TTestServerMode::Tls, [this](TSocketStream& s) { ServeHttp(exchange, s); });
        std::ofstream(folder + "/ca.pem") << server->Certificate().certificatePem;
        Configure("Host=127.0.0.1\nPort=" + std::to_string(server->Port()) + "\nKey=" + kKey +
                  "\nCAFile=" + folder + "/ca.pem\n");
        SetTraceEnabled(true);
        // The sink refers to this fixture, so TearDown has to put the previous one back before the
        // members are destroyed.
        previousSink = SetTraceSink([this](StringView line) {
            std::lock_guard<std::mutex> guard(traceLock);
            trace += StringToUtf8(line) + "\n";
        });
        // The session opens last, with the configuration in place and the sink already collecting.
        host.Open();
    }
    void TearDown() override {
        SetTraceSink(previousSink);
        SetTraceEnabled(false);
        if (savedConfig.empty())
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
        std::filesystem::remove_all(folder);
    }
    void Configure(const std::string& section) {
        // The section in front holds a Key of its own, so a reader that ignored sections would
        // pick up the wrong one. Each call replaces the whole file.
        std::ofstream(folder + "/Quorvane/1.3/chat.ini") << "[Other]\nKey=no\n[ChatCompletion]\n"
                                                         << section;
    }
    std::string Request() {
        std::lock_guard<std::mutex> guard(exchange.lock);
        return exchange.request;
    }
    // The session's error channel and every trace line so far.
    std::string Logged() {
        std::string all;
        for (const test::TEntryCopy& e : host.entries) all += StringToUtf8(e.text) + "\n";
        std::lock_guard<std::mutex> guard(traceLock);
        return all + trace;
    }

    std::string folder, savedConfig;
    // Declared before server, because members are destroyed in reverse order: the exchange must
    // outlive the server whose handler refers to it.
    THttpExchange exchange;
    std::unique_ptr<test::TTestServer> server;
    test::TScriptSession host;
    std::mutex traceLock;
    std::string trace;
    TTraceSink previousSink;
};

constexpr const char16_t* kAsk =
    u"return JSON.stringify(await Quorvane.openAI('gpt-test', [{ role: 'user', content: 'Hi' }]));";

TEST_F(ChatCompletion, SendsTheSevenMembersWithItsPathMethodAndHeaders) {
    EXPECT_EQ(host.Await(kAsk),
              u"{\"id\":\"cmpl-1\",\"choices\":[{\"message\":{\"content\":\"hi\"}}]}");
    const std::string request = Request();
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(request.rfind("POST /v1/chat/completions HTTP/1.1\r\n", 0), 0u) << request;
    for (const std::string& header : std::vector<std::string>{
             "Charset: utf-8\r\n", "Content-Type: application/json\r\n", "Accept: */*\r\n",
             std::string("Authorization: Bearer ") + kKey + "\r\n",
             "Host: 127.0.0.1:" + std::to_string(server->Port()) + "\r\n"})
        EXPECT_NE(request.find(header), std::string::npos) << header << " in " << request;
    const std::string body = request.substr(request.find("\r\n\r\n") + 4);
    // The body is compared as one text, so the order of the members and the values the script did
    // not pass count as well.
    EXPECT_EQ(body,
              "{\"model\":\"gpt-test\",\"messages\":[{\"role\":\"user\",\"content\":\"Hi\"}],"
              "\"temperature\":0,\"max_tokens\":2048,\"top_p\":1,\"frequency_penalty\":0,"
              "\"presence_penalty\":0}");
    EXPECT_EQ(Logged().find(kKey), std::string::npos);
}

TEST_F(ChatCompletion, AnErrorStatusWithAJsonBodyResolves) {
    exchange.status = 401;
    exchange.answer = "{\"error\":{\"message\":\"bad key\"}}";
    EXPECT_EQ(host.Await(kAsk), u"{\"error\":{\"message\":\"bad key\"}}");
}

TEST_F(ChatCompletion, FailuresRejectWhileTheCallReturns) {
    exchange.answer = "not json";
    // The status is still 200 here: it is the text of the answer that makes the promise reject.
    const String parse = host.Rejection(kAsk);
    EXPECT_NE(parse.find(u"JSON"), String::npos) << StringToUtf8(parse);

    // A port nobody listens on: the call returns a promise, which rejects.
    const int port = server->Port();
    // The port is read first, because the server is gone after this and its port refuses
    // connections.
    server.reset();
    Configure("Host=127.0.0.1\nPort=" + std::to_string(port) + "\nKey=" + kKey +
              "\nCAFile=" + folder + "/ca.pem\n");
    EXPECT_EQ(host.Await(u"const p = Quorvane.openAI('m', []); const isPromise = p instanceof "
                         u"Promise; try { await p; return 'resolved'; } catch (e) { return "
                         u"isPromise + ' ' + e.message; }"),
              u"true connect ECONNREFUSED 127.0.0.1:" + Utf8ToString(std::to_string(port)));

    // The session stays open while the file loses its key, so the expected refusal shows that the
    // call goes by the configuration as it stands now.
    Configure("Host=127.0.0.1\n");
    EXPECT_EQ(host.Rejection(kAsk), u"Chat completion is not configured.");
    // Read at the end, so that it covers the log of all three failures.
    const std::string logged = Logged();
    EXPECT_EQ(logged.find(kKey), std::string::npos) << logged;
}

}  // namespace
}  // namespace qz
