/*
 * Exercises the library's flat functions from native code: calls, arrays, properties, 32-bit
 * conversion, promises, and the refusal of dead handles and oversized texts. The tests build a
 * TLibraryHost, take script values out as handles through Global, and exchange data in cells that
 * pair a type code with the address of a native variable. Errors come back by two routes, either
 * in the call context's _error or as a returned text, depending on the function. Handles are given
 * back with Release while the host is still alive.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Client/Engine/Library/v8Library.h"
#include "EngineTestSupport.h"

namespace qz::test {
namespace {

// Cells the way the binding fills them: a type code and a place.
template <class T>
Tv8Value CellFor(std::int32_t type, T* place) {
    // The cell keeps only the address, so `place` has to outlive the cell's use. For texts and
    // handles T is itself a pointer type, and `place` is the address of that pointer.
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
        // The handle is written into h through the cell. CheckError runs before h is returned so
        // that a script error is dealt with here and not taken for a null handle.
        Tv8Value cell = CellFor(V8_TYPE_OBJECT_INTERNAL, &h);
        v8_eval_script(&call, u"", code, &cell);
        call.CheckError();
        return h;
    }
    static void Release(Tv8Handle h) {
        // Rebuilds just enough of a cell for v8_value_clear to free the handle. The caller's
        // variable keeps its old value, so it must not be used or released a second time.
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
    // Argument order follows this array: a, b and c get -5, the text and true, while `this.tag`
    // comes from the receiver.
    Tv8Value* args[] = {&ca, &cb, &cc};
    const char16_t* out = nullptr;
    Tv8Value result = CellFor(V8_TYPE_STRING, &out);
    TCallContext call;
    call.Init(host.iso(), host.ctx(), false, nullptr, nullptr, nullptr);
    EXPECT_TRUE(v8_function_call(&call, recv, fn, &result, 3, args));
    EXPECT_EQ(call._error, nullptr);
    // The text's length is in the cell, not in `out`. It is copied into a String before the clear,
    // which empties _v8Data.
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
    // The cell takes the address of the handle, and the script then sees the natively filled array
    // under o.list. The elements are 0, 1.5 and 3.0, and join prints the last as "3".
    Tv8Value arrCell = CellFor(V8_TYPE_ARRAY, &arr);
    EXPECT_TRUE(v8_object_set(&call, obj, u"list", &arrCell));
    EXPECT_EQ(host.context->Eval(u"", u"o.list.join(',')").text, u"0,1.5,3");
    std::int32_t len = 0;
    Tv8Value lenCell = CellFor(V8_TYPE_INT32, &len);
    Tv8Handle list = host.Global(u"o.list");
    // v8_object_get hands its error back directly, where v8_object_set answers true or false; null
    // here means the read succeeded.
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
    // 2147483648 is 2^31 and wraps to -2^31; 4294967297 is 2^32 + 1 and keeps only the 1. The
    // lowest value is written as -2147483647 - 1 because 2147483648 does not fit an int before the
    // minus is applied.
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
        // No case expects 77, so a read that leaves the cell untouched fails even where 0 is
        // right.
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
    // Publishing the promise as a global lets the script attach its handler, while the resolver
    // stays in native hands.
    Tv8Value promiseCell = CellFor(V8_TYPE_PROMISE, &promise);
    Tv8Handle global = host.Global(u"globalThis");
    EXPECT_TRUE(v8_object_set(&call, global, u"p", &promiseCell));
    // The handler is attached before the promise settles; 'none' would remain if it did not run
    // during the resolve below.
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
    // String(e) shows what the handler receives: the native text arrives wrapped in an Error,
    // hence "Error: no luck".
    host.context->Eval(u"", u"p2.catch(e => { globalThis.why = String(e); })");
    EXPECT_EQ(v8_promise_reject(host.iso(), host.ctx(), r2, u"no luck", true), nullptr);
    EXPECT_EQ(host.context->Eval(u"", u"globalThis.why").text, u"Error: no luck");
    for (Tv8Handle h : {resolver, promise, r2, p2, global}) host.Release(h);
}

// A handle that no longer holds its value (a weak one whose object was collected) is refused by
// every entry point that reads it, as a value of the wrong kind is, never used as an empty value.
TEST(EngineLibrary, AGoneHandleIsRefusedByEveryEntryPoint) {
    TLibraryHost host;
    Tv8Handle gone = host.Global(u"({ tag: 'soon gone' })");
    v8_object_make_weak(host.iso(), host.ctx(), gone, true);
    // One collection need not clear the handle, so gc() and the message pump are repeated up to 50
    // times, stopping once it is gone. The assertion after the loop ends the test otherwise, as
    // the rows below would prove nothing.
    for (int i = 0; i < 50 && !v8_handle_gone(gone); ++i) {
        TCallContext call;
        call.Init(host.iso(), host.ctx(), false, nullptr, nullptr, nullptr);
        v8_eval_script(&call, u"", u"gc()", nullptr);
        host.context->ProcessMessages(true);
    }
    ASSERT_TRUE(v8_handle_gone(gone));
    Tv8Handle fn = host.Global(u"(function () { return 1; })");
    Tv8Handle plain = host.Global(u"({})");
    const std::string expected = "the script object is gone";
    std::int32_t number = 0;
    Tv8Value out = CellFor(V8_TYPE_INT32, &number);
    // An object cell needs the address of a handle variable; this one carries the dead handle as
    // an argument or array element.
    Tv8Handle held = gone;
    Tv8Value asArgument = CellFor(V8_TYPE_OBJECT_INTERNAL, &held);
    Tv8Value* args[] = {&asArgument};
    // For entry points that report through the call: gives "accepted" on success, otherwise the
    // error text, copied before ClearError. A failure without text gives an empty string, which
    // lacks the expected words and so fails the row too.
    const auto viaCall = [&](const std::function<bool(TCallContext&)>& entry) {
        TCallContext call;
        call.Init(host.iso(), host.ctx(), false, nullptr, nullptr, nullptr);
        const bool ok = entry(call);
        std::string text = call._error ? StringToUtf8(call._error) : std::string();
        call.ClearError();
        return ok ? std::string("accepted") : text;
    };
    // For entry points that return their error: null means accepted; otherwise the text is copied
    // first and then freed, as the caller owns it.
    const auto text = [](char16_t* error) {
        std::string t = error ? StringToUtf8(error) : std::string("accepted");
        if (error) v8_error_clear(error);
        return t;
    };
    // Each row puts the dead handle in one position of one entry point and gives the outcome as
    // text. Any other handle in the row is live, so the expected message can only be about the
    // dead one.
    const struct {
        const char* entry;
        std::function<std::string()> run;
    } rows[] = {
        {"v8_object_get",
         [&] {
             return viaCall([&](TCallContext& c) {
                 char16_t* e = v8_object_get(&c, gone, u"tag", &out);
                 // The returned error is stored in the call so that viaCall can read and clear it.
                 c._error = e;
                 return e == nullptr;
             });
         }},
        {"v8_object_set",
         [&] {
             return viaCall([&](TCallContext& c) { return v8_object_set(&c, gone, u"tag", &out); });
         }},
        {"v8_object_function_call",
         [&] {
             return viaCall([&](TCallContext& c) {
                 return v8_object_function_call(&c, gone, u"tag", &out, 0, nullptr);
             });
         }},
        {"v8_function_call (function)",
         [&] {
             return viaCall([&](TCallContext& c) {
                 return v8_function_call(&c, nullptr, gone, &out, 0, nullptr);
             });
         }},
        {"v8_function_call (receiver)",
         [&] {
             return viaCall(
                 [&](TCallContext& c) { return v8_function_call(&c, gone, fn, &out, 0, nullptr); });
         }},
        {"v8_function_call (argument)",
         [&] {
             return viaCall(
                 [&](TCallContext& c) { return v8_function_call(&c, nullptr, fn, &out, 1, args); });
         }},
        {"v8_constructor_call",
         [&] {
             return viaCall(
                 [&](TCallContext& c) { return v8_constructor_call(&c, gone, &out, 0, nullptr); });
         }},
        {"v8_value_get",
         [&] { return text(v8_value_get(host.iso(), host.ctx(), nullptr, gone, &out)); }},
        {"v8_array_get", [&] { return text(v8_array_get(host.iso(), host.ctx(), gone, 0, &out)); }},
        {"v8_array_set", [&] { return text(v8_array_set(host.iso(), host.ctx(), gone, 0, &out)); }},
        {"v8_array_set (element)",
         [&] { return text(v8_array_set(host.iso(), host.ctx(), plain, 0, &asArgument)); }},
        {"v8_promise_resolve",
         [&] { return text(v8_promise_resolve(host.iso(), host.ctx(), gone, &out, false)); }},
        {"v8_promise_reject",
         [&] { return text(v8_promise_reject(host.iso(), host.ctx(), gone, u"no", false)); }},
    };
    for (const auto& row : rows) {
        const std::string result = row.run();
        EXPECT_NE(result.find(expected), std::string::npos) << row.entry << ": " << result;
    }
    // Those that answer no error text answer nothing for it.
    EXPECT_EQ(v8_array_length(host.iso(), host.ctx(), gone), 0);
    EXPECT_EQ(v8_promise_resolver_get(host.iso(), host.ctx(), gone), nullptr);
    v8_object_seal(host.iso(), host.ctx(), gone);
    // The dead handle is released like the others: its value went, the handle itself did not.
    for (Tv8Handle h : {gone, fn, plain}) host.Release(h);
}

// A native text longer than the engine's longest string (2^29 - 24 UTF-16 units) is refused
// with a script error wherever it would become a script value, never turned into "". The
// length is checked before the text is read, so a short buffer announcing one unit more stands
// for it here.
TEST(EngineLibrary, ATextLongerThanTheLongestStringIsRefusedWithAnError) {
    TLibraryHost host;
    Tv8Handle fn = host.Global(u"(function (t) { return typeof t; })");
    Tv8Handle array = host.Global(u"[]");
    const char16_t* text = u"short buffer";
    Tv8Value tooLong = CellFor(V8_TYPE_STRING, &text);
    // 2^29 is 536870912, so this announces 536870889 units, one above the limit, while the buffer
    // holds 12. Copying before the check would read far beyond its end.
    tooLong._v8VSize = (1 << 29) - 24 + 1;
    Tv8Value* args[] = {&tooLong};
    const std::string expected =
        "RangeError: A text of 536870889 characters is longer than the longest text a script can "
        "hold (536870888 characters)";
    const char16_t* kind = nullptr;
    Tv8Value result = CellFor(V8_TYPE_STRING, &kind);
    TCallContext call;
    call.Init(host.iso(), host.ctx(), false, nullptr, nullptr, nullptr);
    EXPECT_FALSE(v8_function_call(&call, nullptr, fn, &result, 1, args));
    EXPECT_EQ(call._error ? StringToUtf8(call._error) : std::string(), expected) << "argument";
    call.ClearError();
    char16_t* error = v8_array_set(host.iso(), host.ctx(), array, 0, &tooLong);
    EXPECT_EQ(error ? StringToUtf8(error) : std::string(), expected) << "array element";
    if (error) v8_error_clear(error);
    // At the longest length itself the engine would make the text; announced one unit shorter
    // the same call passes the check (the buffer then holds what it announces).
    tooLong._v8VSize = 5;
    EXPECT_TRUE(v8_function_call(&call, nullptr, fn, &result, 1, args));
    EXPECT_EQ(String(kind, result._v8VSize), u"string");
    v8_value_clear(&result);
    for (Tv8Handle h : {fn, array}) host.Release(h);
}

}  // namespace
}  // namespace qz::test
