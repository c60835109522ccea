// Shared steps of the tests that drive the socket session's requests against the protocol test
// server: short time limits, a logged-in session, result sets in their travelling form, and
// reading back what the server recorded.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Model/Data.h"
#include "Communication/ClientSession.h"
#include "tests/support/Patience.h"
#include "tests/support/ScratchKnownServers.h"
#include "tests/support/TestProtocolServer.h"

namespace qz::test {

inline TSocketClientConnectionOptions SessionTestOptions(const TTestProtocolServer& server) {
    using namespace std::chrono_literals;
    TSocketClientConnectionOptions options;
    options.socket.connectTimeout = test::Patience(30s);
    options.socket.handshakeTimeout = test::Patience(30s);
    options.socket.writeTimeout = test::Patience(30s);
    options.handshakeAnswerTimeout = test::Patience(30s);
    options.messageTailTimeout = 2000ms;
    options.socket.useTls = server.Mode() != TTestServerMode::Plain;
    options.socket.knownServers = test::ScratchKnownServers();
    return options;
}

// A result set in its binary travelling form: the fields and one record of texts.
inline Bytes ResultSetOf(const TStringArray& fields, const TStringArray& values) {
    auto data = Make<TData>();
    data->SetFields(fields);
    for (std::size_t i = 0; i < values.size(); ++i)
        data->SetValue(0, static_cast<std::int32_t>(i), Variant(values[i]));
    TMemoryStream out;
    data->SaveToStream(out, dsfBinary);
    return out.Bytes();
}

// Makes the server accept the login of user "alice".
inline void AnswerLogin(TTestProtocolServer& server) {
    server.On(u"/login", [](const TTestRequest&) {
        TTestAnswer a = TTestAnswer::Success(
            {{u"loginSuccess", Variant(true)}, {u"sid", Variant(static_cast<long long>(5))}});
        a.attachments = {ResultSetOf({u"ID", u"NAME"}, {u"U-1", u"alice"})};
        return a;
    });
}

// A new session logged in to the server (which must answer the login, see AnswerLogin).
// Answers every path of the list with plain success.
inline void AnswerSuccess(TTestProtocolServer& server,
                          std::initializer_list<const char16_t*> paths) {
    for (const char16_t* p : paths)
        server.On(p, [](const TTestRequest&) { return TTestAnswer::Success(); });
}

inline Ref<TClientSession> LoggedInSession(TTestProtocolServer& server) {
    auto session = Make<TClientSession>(SessionTestOptions(server));
    session->GranteeLogin(u"127.0.0.1:" + Ascii(std::to_string(server.Port())), u"alice", u"p",
                          u"pc", u"app");
    return session;
}

// The names of the request's parameters, in the order they travelled.
inline std::vector<String> ParamNames(const TTestRequest& r) {
    std::vector<String> names;
    for (const auto& p : r.params) names.push_back(p.first);
    return names;
}

// The requests after the login.
inline std::vector<TTestRequest> RequestsAfterLogin(const TTestProtocolServer& server) {
    std::vector<TTestRequest> all = server.Requests();
    if (!all.empty() && all.front().path == u"/login") all.erase(all.begin());
    return all;
}

template <class F>
String MessageRaisedBy(F f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"(nothing raised)";
}

}  // namespace qz::test
