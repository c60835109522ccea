/*
 * Checks that a session handle may be kept longer than its session. Handles copied while the
 * session lives lead to it; once it is destroyed or its handles are closed, TryGet gives null and
 * Get throws EClientError.
 */
#include "Common/Foundation/Core/SessionHandle.h"

#include <gtest/gtest.h>

#include <thread>

#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/InterfacedObject.h"

namespace qz {
namespace {

TEST(SessionHandle, AnswersTheSessionWhileItLivesAndFailsCleanlyAfterwards) {
    TSessionHandle kept;
    TSessionHandle copy;
    {
        // The inner block ends the session while both handles stay in scope.
        TSessionBase session;
        kept = TSessionHandle(&session);
        copy = kept;
        EXPECT_EQ(&kept.Get(), &session);
        EXPECT_EQ(copy.TryGet(), &session);
        EXPECT_TRUE(static_cast<bool>(kept));
        EXPECT_EQ(kept, session.Handle());
    }
    for (const TSessionHandle* h : {&kept, &copy}) {
        EXPECT_EQ(h->TryGet(), nullptr);
        EXPECT_FALSE(static_cast<bool>(*h));
        try {
            h->Get();
            ADD_FAILURE() << "Get on a closed session did not raise";
        } catch (const EClientError& e) {
            EXPECT_EQ(e.Message(), u"The session has already been closed.");
        }
    }
}

TEST(SessionHandle, EmptyAndNullHandlesNameNoSession) {
    TSessionHandle empty;
    TSessionHandle fromNull(static_cast<TSessionBase*>(nullptr));
    EXPECT_EQ(empty.TryGet(), nullptr);
    EXPECT_EQ(empty, fromNull);
    EXPECT_THROW(fromNull.Get(), EClientError);
}

TEST(SessionHandle, ClosingHandlesEarlyLeavesTheSessionButNotItsHandles) {
    TSessionBase session;
    TSessionHandle h = session.Handle();
    // The session object is still alive here, yet a handle requested after this call is empty too.
    session.CloseHandles();
    EXPECT_EQ(h.TryGet(), nullptr);
    EXPECT_EQ(session.Handle().TryGet(), nullptr);
}

TEST(SessionHandle, AHandleOutlivesItsSessionOnAnotherThread) {
    auto session = std::make_unique<TSessionBase>();
    TSessionHandle h = session->Handle();
    // The thread holds its own copy of h and tests the pointer without dereferencing it, since the
    // session may go at any moment. The loop is bounded, so join returns.
    std::thread reader([h] {
        for (int i = 0; i < 10000; ++i) {
            if (!h.TryGet()) return;
        }
    });
    session.reset();
    reader.join();
    EXPECT_EQ(h.TryGet(), nullptr);
}

}  // namespace
}  // namespace qz
