/*
 * Checks how objects are handed to scripts: as variants that hold a reference, through get and
 * call hooks that a binding installs, and through raw context and instance handles. Calls made on
 * the object or through its IInvokable interface end in the same hooks, and without a hook they
 * raise. The last test covers the error records and callback wrappers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Common/Foundation/Core/BrowseOptions.h"
#include "Common/Foundation/Core/ScriptError.h"
#include "Common/Foundation/Core/V8Object.h"

namespace qz {
namespace {

class TScriptThing : public Tv8Object {};

class TPlainThing : public TObjectImplements {};

TEST(V8Object, AsVariantAddsOneReference) {
    Ref<TScriptThing> obj = Make<TScriptThing>();
    EXPECT_EQ(obj->RefCount(), 1);
    {
        // The count goes from 1 to 2 while the variant lives. It is checked before AsInterface,
        // whose result is a further holder, and both are gone at the end of the block, which
        // brings it back to 1.
        Variant v = obj->AsVariant();
        EXPECT_EQ(v.VarType(), varUnknown);
        EXPECT_EQ(obj->RefCount(), 2);
        Ref<IInterface> held = v.AsInterface();
        EXPECT_EQ(dynamic_cast<TScriptThing*>(held.get()), obj.get());
        EXPECT_NE(dynamic_cast<IBaseInterface*>(held.get()), nullptr);
    }
    EXPECT_EQ(obj->RefCount(), 1);
    // A null object gives an empty variant, not one that holds a null interface.
    EXPECT_TRUE(AsVariant(nullptr).IsEmpty());

    // This object is on the stack, so releasing the variant must not delete it. The variant is
    // declared later and is therefore destroyed first.
    TPlainThing plain;
    Variant p = plain.AsVariant();
    EXPECT_EQ(p.VarType(), varUnknown);
    EXPECT_EQ(dynamic_cast<TPlainThing*>(p.AsInterface().get()), &plain);
}

// The message must name the run-time class TScriptThing although the methods come from its base.
// The fixed-argument forms have to fail in the same way as Call.
TEST(V8Object, CallsWithoutHooksRaiseNamingTheClass) {
    Ref<TScriptThing> obj = Make<TScriptThing>();
    const String message =
        u"Object of class TScriptThing do not support IInvokable interface calls";
    const std::vector<std::function<void()>> calls = {
        [&] { obj->Get(u"x"); },
        [&] { obj->Call(u"x", {}); },
        [&] { obj->Call0(u"x"); },
        [&] { obj->Call5(u"x", 1, 2, 3, 4, 5); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "no error without hooks";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
}

TEST(V8Object, HooksReceiveObjectNameAndArgumentsInOrder) {
    Ref<TScriptThing> obj = Make<TScriptThing>();
    Tv8Object* seenObj = nullptr;
    String seenName;
    // Keeps a copy of the arguments of every call, so they can be checked after the call has
    // returned.
    std::vector<TVariantArray> seenArgs;
    obj->js_invoke_get(Make<Tv8InvokeGetProc>([&](Tv8Object* o, const String& name) {
        seenObj = o;
        seenName = name;
        return Variant(u"got " + name);
    }));
    obj->js_invoke_call(
        Make<Tv8InvokeCallProc>([&](Tv8Object* o, const String& name, const TVariantArray& args) {
            seenObj = o;
            seenName = name;
            seenArgs.push_back(args);
            // Makes the result depend on the argument count: none gives -1, three give 2 and five
            // give 4.
            return Variant(static_cast<int>(args.size()) - 1);  // the highest index
        }));
    EXPECT_EQ(obj->Get(u"title").AsString(), u"got title");
    EXPECT_EQ(seenObj, obj.get());

    IInvokable* inv = obj.get();
    EXPECT_EQ(inv->Call0(u"none").AsInt32(), -1);
    EXPECT_EQ(seenName, u"none");
    EXPECT_EQ(inv->Call3(u"three", 1, u"b", true).AsInt32(), 2);
    ASSERT_EQ(seenArgs.back().size(), 3u);
    EXPECT_EQ(seenArgs.back()[0], Variant(1));
    EXPECT_EQ(seenArgs.back()[1], Variant(u"b"));
    EXPECT_EQ(seenArgs.back()[2], Variant(true));
    EXPECT_EQ(inv->Call5(u"five", 1, 2, 3, 4, 5).AsInt32(), 4);
    EXPECT_EQ(seenArgs.back()[4], Variant(5));
    // A ready array must arrive unchanged, including the null at its start.
    const TVariantArray given = {Variant::Null(), 2.5};
    inv->Call(u"many", given);
    EXPECT_EQ(seenArgs.back(), given);

    // With the hook removed, a call raises again just as on a new object.
    obj->js_invoke_call(nullptr);  // the binding drops the hooks when the wrapper goes
    EXPECT_THROW(obj->Call1(u"x", 1), Exception);
}

TEST(V8Object, HandlesAndStrongCounter) {
    TSessionBase session;
    // An invented address: it is stored and compared, but must not be dereferenced.
    auto* fakeContext = reinterpret_cast<Tv8Context*>(0x1000);
    // Has to be set before the options are made, since they get their context from the session.
    session._js_context = fakeContext;
    Ref<TBrowseOptions> fromSession = Make<TBrowseOptions>(&session);
    EXPECT_EQ(fromSession->js_context(), fakeContext);
    EXPECT_EQ(fromSession->js_instance(), nullptr);
    EXPECT_FALSE(fromSession->IsOpen);
    EXPECT_TRUE(fromSession->Filter.empty());

    Ref<TScriptThing> obj = Make<TScriptThing>();
    // The static form accepts a null object and returns null for it.
    EXPECT_EQ(Tv8Object::js_instance(static_cast<const Tv8Object*>(nullptr)), nullptr);
    // Only the address of this variable matters; it stands for the script-side wrapper written
    // into the object's slot.
    int wrapper = 0;
    *obj->js_instance_ptr() = &wrapper;
    EXPECT_EQ(Tv8Object::js_instance(obj.get()), &wrapper);
    EXPECT_FALSE(obj->IsStrong());
    obj->js_strong_counter(1);
    EXPECT_TRUE(obj->IsStrong());
}

TEST(ScriptError, RecordsAndCallbacks) {
    TStackFrameInfo frame;
    EXPECT_EQ(frame._frame, 0);
    EXPECT_EQ(frame._line, 0);
    EXPECT_TRUE(frame._source.empty());
    TErrorData err;
    // An error without a known line starts at -1, whereas a stack frame starts at 0.
    EXPECT_EQ(err._line, -1);
    EXPECT_EQ(err._call_stack_size(), 0);
    err._call_stack.push_back(frame);
    EXPECT_EQ(err._call_stack_size(), 1);

    int got = 0;
    // The temporary callback lives until the end of the statement, long enough for Invoke.
    Make<TSuccessCallback<int>>([&](int v) { got = v; })->Invoke(7);
    EXPECT_EQ(got, 7);
    Make<TSuccessCallback<>>([&] { got = -1; })->Invoke();
    EXPECT_EQ(got, -1);
    TErrorData* seen = nullptr;
    // The pointer is passed through as it is, so the callback sees the caller's own record.
    Make<TErrorCallback>([&](TErrorData* e) { seen = e; })->Invoke(&err);
    EXPECT_EQ(seen, &err);
}

}  // namespace
}  // namespace qz
