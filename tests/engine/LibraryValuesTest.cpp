#include <gtest/gtest.h>

#include "Client/Engine/Library/v8Library.h"
#include "EngineTestSupport.h"

namespace qz::test {
namespace {

// Cells the way the binding fills them: a type code and a place.
template <class T>
Tv8Value CellFor(std::int32_t type, T* place) {
    Tv8Value cell;
    cell._v8VType = type;
    cell._v8VPtr = place;
    return cell;
}

struct TLibraryHost : TScriptHost {
    Tv8Isolate iso() { return engine->Isolate(); }
    Tv8ContextHandle ctx() { return context->Handle(); }

    // The value of a global, as a handle the caller releases.
    Tv8Handle Global(const char16_t* code) {
        TCallContext call;
        call.Init(iso(), ctx(), false, nullptr, nullptr, nullptr);
        Tv8Handle h = nullptr;
        Tv8Value cell = CellFor(V8_TYPE_OBJECT_INTERNAL, &h);
        v8_eval_script(&call, u"", code, &cell);
        call.CheckError();
        return h;
    }
    static void Release(Tv8Handle h) {
        Tv8Value cell;
        cell._v8Data = h;
        v8_value_clear(&cell);
    }
};

TEST(EngineLibrary, FunctionCallPassesArgumentCellsAndFillsTheResult) {
    TLibraryHost host;
    Tv8Handle fn = host.Global(u"(function (a, b, c) { return `${this.tag}:${a}:${b}:${c}`; })");
    Tv8Handle recv = host.Global(u"({ tag: 'r' })");
    std::int32_t a = -5;
    const char16_t* b = u"zw\u00f6lf";
    bool c = true;
    Tv8Value ca = CellFor(V8_TYPE_INT32, &a), cb = CellFor(V8_TYPE_STRING, &b),
             cc = CellFor(V8_TYPE_BOOL, &c);
    Tv8Value* args[] = {&ca, &cb, &cc};
    const char16_t* out = nullptr;
    Tv8Value result = CellFor(V8_TYPE_STRING, &out);
    TCallContext call;
    call.Init(host.iso(), host.ctx(), false, nullptr, nullptr, nullptr);
    EXPECT_TRUE(v8_function_call(&call, recv, fn, &result, 3, args));
    EXPECT_EQ(call._error, nullptr);
    EXPECT_EQ(String(out, result._v8VSize), u"r:-5:zw\u00f6lf:true");
    v8_value_clear(&result);
    EXPECT_EQ(result._v8Data, nullptr);

    // A call by member name that throws leaves the engine's text in the call.
    const char16_t* ignored = nullptr;
    Tv8Value r2 = CellFor(V8_TYPE_STRING, &ignored);
    EXPECT_FALSE(v8_object_function_call(&call, recv, u"missing", &r2, 0, nullptr));
    ASSERT_NE(call._error, nullptr);
    EXPECT_EQ(String(call._error), u"TypeError: missing is not a function");
    host.Release(fn);
    host.Release(recv);
}

TEST(EngineLibrary, ArraysAndPropertiesRoundTrip) {
    TLibraryHost host;
    Tv8Handle arr = v8_array_new(host.iso(), host.ctx(), 3);
    for (std::int32_t i = 0; i < 3; ++i) {
        double v = i * 1.5;
        Tv8Value cell = CellFor(V8_TYPE_DOUBLE, &v);
        EXPECT_EQ(v8_array_set(host.iso(), host.ctx(), arr, i, &cell), nullptr);
    }
    EXPECT_EQ(v8_array_length(host.iso(), host.ctx(), arr), 3);
    double got = 0;
    Tv8Value cell = CellFor(V8_TYPE_DOUBLE, &got);
    EXPECT_EQ(v8_array_get(host.iso(), host.ctx(), arr, 2, &cell), nullptr);
    EXPECT_EQ(got, 3.0);

    Tv8Handle obj = host.Global(u"globalThis.o = {}; o");
    TCallContext call;
    call.Init(host.iso(), host.ctx(), false, nullptr, nullptr, nullptr);
    Tv8Value arrCell = CellFor(V8_TYPE_ARRAY, &arr);
    EXPECT_TRUE(v8_object_set(&call, obj, u"list", &arrCell));
    EXPECT_EQ(host.context->Eval(u"", u"o.list.join(',')").text, u"0,1.5,3");
    std::int32_t len = 0;
    Tv8Value lenCell = CellFor(V8_TYPE_INT32, &len);
    Tv8Handle list = host.Global(u"o.list");
    EXPECT_EQ(v8_object_get(&call, list, u"length", &lenCell), nullptr);
    EXPECT_EQ(len, 3);
    host.Release(list);
    host.Release(obj);
    host.Release(arr);
}

TEST(EngineLibrary, ThirtyTwoBitCellsTakeIntegersAndConvertOtherValues) {
    TLibraryHost host;
    // Small integers and every other kind of value come out as the script's own conversion
    // truncated towards zero and cut to 32 bits.
    struct Case {
        const char16_t* script;
        std::int32_t expected;
    };
    const Case cases[] = {
        {u"0", 0},
        {u"-5", -5},
        {u"2147483647", 2147483647},
        {u"-2147483648", -2147483647 - 1},
        {u"2147483648", -2147483647 - 1},
        {u"4294967297", 1},
        {u"1.9", 1},
        {u"-1.9", -1},
        {u"'12'", 12},
        {u"NaN", 0},
        {u"true", 1},
        {u"null", 0},
        {u"10n", 10},
    };
    Tv8Handle obj = host.Global(u"globalThis.values = {}; values");
    TCallContext call;
    call.Init(host.iso(), host.ctx(), false, nullptr, nullptr, nullptr);
    for (const Case& c : cases) {
        host.context->Eval(u"", String(u"values.v = ") + c.script);
        std::int32_t got = 77;
        Tv8Value cell = CellFor(V8_TYPE_INT32, &got);
        EXPECT_EQ(v8_object_get(&call, obj, u"v", &cell), nullptr) << StringToUtf8(c.script);
        EXPECT_EQ(got, c.expected) << StringToUtf8(c.script);
    }
    host.Release(obj);
}

TEST(EngineLibrary, PromiseResolverSettlesFromNativeCode) {
    TLibraryHost host;
    Tv8Handle resolver = v8_promise_resolver_new(host.iso(), host.ctx());
    Tv8Handle promise = v8_promise_resolver_get(host.iso(), host.ctx(), resolver);
    TCallContext call;
    call.Init(host.iso(), host.ctx(), false, nullptr, nullptr, nullptr);
    Tv8Value promiseCell = CellFor(V8_TYPE_PROMISE, &promise);
    Tv8Handle global = host.Global(u"globalThis");
    EXPECT_TRUE(v8_object_set(&call, global, u"p", &promiseCell));
    host.context->Eval(u"", u"globalThis.seen = 'none'; p.then(v => { globalThis.seen = v; })");
    std::int32_t value = 11;
    Tv8Value v = CellFor(V8_TYPE_INT32, &value);
    EXPECT_EQ(v8_promise_resolve(host.iso(), host.ctx(), resolver, &v, true), nullptr);
    // With runCallbacks the continuation has already run.
    EXPECT_EQ(host.context->Eval(u"", u"globalThis.seen").integer, 11);

    Tv8Handle r2 = v8_promise_resolver_new(host.iso(), host.ctx());
    Tv8Handle p2 = v8_promise_resolver_get(host.iso(), host.ctx(), r2);
    Tv8Value p2Cell = CellFor(V8_TYPE_PROMISE, &p2);
    EXPECT_TRUE(v8_object_set(&call, global, u"p2", &p2Cell));
    host.context->Eval(u"", u"p2.catch(e => { globalThis.why = String(e); })");
    EXPECT_EQ(v8_promise_reject(host.iso(), host.ctx(), r2, u"no luck", true), nullptr);
    EXPECT_EQ(host.context->Eval(u"", u"globalThis.why").text, u"Error: no luck");
    for (Tv8Handle h : {resolver, promise, r2, p2, global}) host.Release(h);
}

}  // namespace
}  // namespace qz::test
