// A socket session logged in at a plain loopback protocol test server, for tests of single
// request operations: set the handlers of the paths under test, call the operation, then read
// what the server recorded (the login is request 0).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Model/Data.h"
#include "Communication/ClientSession.h"
#include "tests/support/Patience.h"
#include "tests/support/TestProtocolServer.h"

namespace qz::test {

struct TLoggedInSession {
    TTestProtocolServer server{TTestServerMode::Plain};
    Ref<TClientSession> session;

    TLoggedInSession() {
        using namespace std::chrono_literals;
        server.On(u"/login", [](const TTestRequest&) {
            return TTestAnswer::Success({{u"loginSuccess", Variant(true)}, {u"sid", Variant(7)}});
        });
        TSocketClientConnectionOptions options;
        options.socket.connectTimeout = test::Patience(30s);
        options.socket.handshakeTimeout = test::Patience(30s);
        options.socket.writeTimeout = test::Patience(30s);
        options.handshakeAnswerTimeout = test::Patience(30s);
        options.messageTailTimeout = 2000ms;
        options.socket.useTls = false;
        session = Make<TClientSession>(options);
        session->GranteeLogin(u"127.0.0.1:" + Ascii(std::to_string(server.Port())), u"alice", u"pw",
                              u"pc", u"app");
    }

    // Answers the path with the given answer every time.
    void Answer(const String& path, TTestAnswer answer) {
        server.On(path, [answer](const TTestRequest&) { return answer; });
    }

    // The requests after the login.
    std::vector<TTestRequest> Requests() const {
        std::vector<TTestRequest> all = server.Requests();
        if (!all.empty()) all.erase(all.begin());
        return all;
    }
    // The only request after the login.
    TTestRequest Last() const {
        std::vector<TTestRequest> all = Requests();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? TTestRequest{} : all.back();
    }
};

inline std::vector<String> ParamNames(const TTestRequest& r) {
    std::vector<String> names;
    for (const auto& p : r.params) names.push_back(p.first);
    return names;
}

// The message of what f raises, "(nothing raised)" when it returns.
template <class F>
String RaisedMessage(F f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"(nothing raised)";
}

// A result set in the binary form it travels in: the fields and one record of texts.
inline Bytes OneRecordSet(const TStringArray& fields, const TStringArray& values) {
    auto data = Make<TData>();
    data->SetFields(fields);
    for (std::size_t i = 0; i < values.size(); ++i)
        data->SetValue(0, static_cast<std::int32_t>(i), Variant(values[i]));
    TMemoryStream out;
    data->SaveToStream(out, dsfBinary);
    return out.Bytes();
}

// The texts of a variant array, in order.
inline std::vector<String> ArrayTexts(const Variant& v) {
    std::vector<String> texts;
    if (!v.IsArray()) return texts;
    for (std::int32_t i = v.ArrayLowBound(); i <= v.ArrayHighBound(); ++i)
        texts.push_back(v.GetElement(i).AsString());
    return texts;
}

}  // namespace qz::test
