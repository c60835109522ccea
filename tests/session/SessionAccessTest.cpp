// The client session behind the handles that engines, records and script objects keep.
#include <gtest/gtest.h>

#include <memory>

#include "Client/Engine/Binding/Binding.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Communication/ClientSession.h"

namespace qz {
namespace {

// A session on a transport session that never connects (nothing here reaches a server).
std::unique_ptr<TSession> OfflineSession() {
    return std::make_unique<TSession>(
        [] { return Ref<ISession>(Make<TClientSession>(TSocketClientConnectionOptions())); },
        nullptr);
}

// Runs f and hands back the text of the EClientError it raises. A call that raises nothing yields
// "no error", so a missing exception shows up as a text mismatch; any other exception type passes
// through.
String MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EClientError& e) {
        return e.Message();
    }
    return u"no error";
}

TEST(SessionAccess, AHandleNamesItsClientSessionUntilTheSessionGoes) {
    std::unique_ptr<TSession> session = OfflineSession();
    const TSessionHandle handle = session->Handle();
    // The engine is given the handle, so engine->Session() can still be asked once the session
    // itself is destroyed.
    auto engine = Make<Tv8Engine>(handle);
    EXPECT_EQ(&TSession::From(handle), session.get());
    EXPECT_EQ(TSession::TryFrom(engine->Session()), session.get());

    // Handle and engine both outlive the session here: TryFrom must then answer null and From must
    // raise.
    session.reset();
    EXPECT_EQ(TSession::TryFrom(handle), nullptr);
    EXPECT_EQ(TSession::TryFrom(engine->Session()), nullptr);
    EXPECT_EQ(MessageOf([&] { TSession::From(handle); }), u"The session has already been closed.");
    EXPECT_EQ(MessageOf([&] { TSession::From(engine->Session()); }),
              u"The session has already been closed.");
}

TEST(SessionAccess, AnotherKindOfSessionOrNoneIsNoClientSession) {
    // This handle names a live session, but one that is no TSession: TryFrom answers null, and
    // From's message differs from the one for a closed session.
    TSessionBase plain;
    EXPECT_EQ(TSession::TryFrom(plain.Handle()), nullptr);
    EXPECT_EQ(MessageOf([&] { TSession::From(plain.Handle()); }),
              u"The script context belongs to no client session");
    // A handle made from nothing is reported like one whose session has gone.
    EXPECT_EQ(TSession::TryFrom(TSessionHandle()), nullptr);
    EXPECT_EQ(MessageOf([] { TSession::From(TSessionHandle()); }),
              u"The session has already been closed.");
}

}  // namespace
}  // namespace qz
