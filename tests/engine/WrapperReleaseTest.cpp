// Where and when a script value wrapper lets go of its engine handle: on the engine's thread,
// also when its last reference goes on another thread (the release is queued to the main
// thread), and without any call into the engine once the engine is gone. Run under
// ThreadSanitizer and AddressSanitizer these are the cases that would race or reach freed memory.
#include <gtest/gtest.h>

#include <thread>

#include "Client/Engine/Binding/EvaluateAndWait.h"
#include "Client/Engine/Binding/v8Arg.h"
#include "Client/Engine/Binding/v8JsObject.h"
#include "Client/Engine/Library/v8Library.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "EngineTestSupport.h"

namespace qz {
namespace {

// Drops the reference on a thread of its own and waits for it.
template <class T>
void DropOnAnotherThread(Ref<T>& ref) {
    std::thread pool([held = std::move(ref)]() mutable { held.reset(); });
    pool.join();
}

// Runs the main-thread queue until the library holds `count` handles (or a second has passed).
bool ServiceUntilHandles(std::int64_t count) {
    for (int i = 0; i < 100 && v8_value_handle_count() != count; ++i) CheckSynchronize(10);
    return v8_value_handle_count() == count;
}

TEST(WrapperRelease, ALastReferenceOnAPoolThreadIsReleasedOnTheMainThread) {
    test::TScriptHost host;
    const std::int64_t before = v8_value_handle_count();
    struct Case {
        const char* what;
        std::function<Ref<Tv8JsObject>()> make;
    };
    const Case cases[] = {
        {"a promise resolver",
         [&] { return Ref<Tv8JsObject>(Tv8PromiseResolver::New(host.context.get())); }},
        {"a plain object", [&] { return Tv8JsObject::New(host.context.get()); }},
        {"a variant holding a promise",
         [&] {
             Ref<Tv8PromiseResolver> r = Tv8PromiseResolver::New(host.context.get());
             return Ref<Tv8JsObject>(r->GetPromise());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<Tv8JsObject> wrapper = c.make();
        ASSERT_EQ(v8_value_handle_count(), before + 1);
        DropOnAnotherThread(wrapper);
        // The pool thread did not touch the engine: the handle waits for the main thread.
        EXPECT_EQ(v8_value_handle_count(), before + 1);
        EXPECT_TRUE(ServiceUntilHandles(before));
    }
    // The engine is unharmed and the context still runs scripts.
    EXPECT_EQ(host.context->Eval(u"t.js", u"1 + 1").integer, 2);
    EXPECT_TRUE(host.reports.empty());
}

TEST(WrapperRelease, AVariantCopyKeepsTheHandleUntilItsLastHolderGoes) {
    test::TScriptHost host;
    const std::int64_t before = v8_value_handle_count();
    Variant kept = Tv8JsObject::New(host.context.get())->AsVariant();
    Ref<Tv8JsObject> other(TTypeHelper::VariantAsObject<Tv8JsObject>(kept));
    DropOnAnotherThread(other);  // not the last reference: nothing is queued
    CheckSynchronize(0);
    EXPECT_EQ(v8_value_handle_count(), before + 1);
    kept.Clear();  // the last one, on the main thread: released at once
    EXPECT_EQ(v8_value_handle_count(), before);
}

TEST(WrapperRelease, AWrapperReleasedAfterItsEngineCallsNothing) {
    const std::int64_t before = v8_value_handle_count();
    Ref<Tv8JsObject> object, promise;
    Ref<Tv8PromiseResolver> resolver;
    {
        test::TScriptHost host;
        object = Tv8JsObject::New(host.context.get());
        resolver = Tv8PromiseResolver::New(host.context.get());
        promise = resolver->GetPromise();
        Ref<Tv8JsObject> queued = Tv8JsObject::New(host.context.get());
        DropOnAnotherThread(queued);  // its release waits in the queue while the engine goes
        ASSERT_TRUE(object->LiveEngine());
        EXPECT_EQ(v8_value_handle_count(), before + 4);
    }
    EXPECT_EQ(object->LiveEngine(), nullptr);
    // The released handles are forgotten, not handed to the freed isolate (no crash, no leak).
    object.reset();
    resolver.reset();
    promise.reset();
    EXPECT_TRUE(ServiceUntilHandles(before));
}

// A function handed to native code keeps the async resource it was taken in beside its own
// handle: both go by the same road, wherever and whenever the wrapper's last reference goes, and
// a resource that outlives its context never reaches the context's freed engine host.
TEST(WrapperRelease, AFunctionLetsGoOfItsAsyncResourceWithItsHandle) {
    const std::int64_t before = v8_value_handle_count();
    {
        test::TScriptHost host;
        const std::int64_t start = v8_value_handle_count();
        Ref<Tv8Function> here = host.context->Eval<Ref<Tv8Function>>(u"", u"(() => 1)");
        ASSERT_TRUE(here);
        EXPECT_EQ(v8_value_handle_count(), start + 2);
        here.reset();
        EXPECT_EQ(v8_value_handle_count(), start);

        Ref<Tv8Function> there = host.context->Eval<Ref<Tv8Function>>(u"", u"(() => 2)");
        DropOnAnotherThread(there);
        EXPECT_EQ(v8_value_handle_count(), start + 2);
        EXPECT_TRUE(ServiceUntilHandles(start));

        // Called many times, a function runs in its one resource: nothing is left per call.
        Ref<Tv8Function> called = host.context->Eval<Ref<Tv8Function>>(u"", u"(() => 3)");
        for (int i = 0; i < 1000; ++i) EXPECT_EQ(called->CallAsFunction<std::int32_t>(nullptr), 3);
        EXPECT_EQ(v8_value_handle_count(), start + 2);
        called.reset();
        EXPECT_EQ(v8_value_handle_count(), start);
        EXPECT_TRUE(host.reports.empty());
    }
    Ref<Tv8Function> outlived;
    {
        test::TScriptHost host;
        outlived = host.context->Eval<Ref<Tv8Function>>(u"", u"(() => 4)");
        ASSERT_TRUE(outlived);
        // The context goes first, its engine host with it; the engine goes after.
        host.context.reset();
    }
    outlived.reset();
    EXPECT_TRUE(ServiceUntilHandles(before));
}

}  // namespace
}  // namespace qz
