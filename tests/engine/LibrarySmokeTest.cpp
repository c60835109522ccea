/*
 * Walks the library's flat interface through one complete life: initialise, create and enter an
 * isolate, create a context, evaluate a script, then tear everything down in reverse order.
 */
#include <gtest/gtest.h>

#include "Client/Engine/v8Library.h"

namespace qz {
TEST(EngineLibrary, Smoke) {
    Tv8Platform p;
    ASSERT_EQ(v8_init(&p), nullptr);
    Tv8Isolate iso = v8_isolate_new();
    ASSERT_NE(iso, nullptr);
    v8_isolate_enter(iso);
    char16_t* err = nullptr;
    Tv8ContextHandle ctx = v8_context_new(iso, 1, nullptr, nullptr, nullptr, &err);
    ASSERT_NE(ctx, nullptr) << (err ? StringToUtf8(err) : "");
    TCallContext call;
    call.Init(iso, ctx, false, nullptr, nullptr, nullptr);
    double d = 0;
    Tv8Value cell;
    // The cell stores d's address, so the script's 3 lands in d.
    cell._v8VType = V8_TYPE_DOUBLE;
    cell._v8VPtr = &d;
    v8_eval_script(&call, u"x.js", u"1+2", &cell);
    EXPECT_EQ(call._error, nullptr);
    EXPECT_EQ(d, 3);
    v8_context_free(iso, ctx);
    v8_isolate_leave(iso);
    v8_isolate_free(iso);
}
}  // namespace qz
