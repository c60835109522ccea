// Native entry points through the engine library: the receiver, promise results settled later
// from native code, constructors called from native code, the running script's name and path,
// and entering a context.
#include <gtest/gtest.h>

#include "Client/Engine/Library/v8Library.h"
#include "EngineTestSupport.h"

namespace qz::test {
namespace {

// The cell only points at `place`, so the variable behind it must outlive each call that is given
// the cell. `type` has to fit T, because the library reads or writes the variable through that
// pointer: an int32 for V8_TYPE_INT32, a handle for V8_TYPE_OBJECT_INTERNAL.
template <class T>
Tv8Value CellFor(std::int32_t type, T* place) {
    Tv8Value cell;
    cell._v8VType = type;
    cell._v8VPtr = place;
    return cell;
}

// v8_value_clear works on cells, so the handle is put in `_v8Data` of an otherwise default cell.
// Each handle may go through here only once.
void Release(Tv8Handle h) {
    Tv8Value cell;
    cell._v8Data = h;
    v8_value_clear(&cell);
}

// What the global function `later` saw and kept.
struct TLater {
    Tv8Handle resolver = nullptr;
    String receiverTag;
    String url, path;
};

// `data` is the TLater that SetUp stored in `function._data`, and `contextData` is the Tv8Context
// the script runs in. The name and path have to be read here, while the script is still running.
void LaterEntry(Tv8CallbackInfo info, void* contextData, void* data) {
    auto* later = static_cast<TLater*>(data);
    auto* context = static_cast<Tv8Context*>(contextData);
    Tv8Isolate iso = context->Engine()->Isolate();
    later->url = context->CurrentScriptURL();
    later->path = context->CurrentScriptPath();
    // The receiver, read through a handle.
    Tv8Handle self = nullptr;
    Tv8Value selfCell = CellFor(V8_TYPE_OBJECT_INTERNAL, &self);
    EXPECT_EQ(v8_function_this_get(iso, context->Handle(), info, &selfCell), nullptr);
    if (self) {
        TCallContext call;
        call.Init(iso, context->Handle(), false, nullptr, nullptr, nullptr);
        const char16_t* tag = nullptr;
        Tv8Value tagCell = CellFor(V8_TYPE_STRING, &tag);
        EXPECT_EQ(v8_object_get(&call, self, u"tag", &tagCell), nullptr);
        // The text is turned into a String before the cell is cleared, with its length taken from
        // `_v8VSize`.
        later->receiverTag = tag ? String(tag, static_cast<std::size_t>(tagCell._v8VSize)) : u"";
        v8_value_clear(&tagCell);
        Release(self);
    }
    // Asking for the resolver makes the result of this call a promise that stays pending until
    // v8_promise_resolve. The handle replaces the previous one without releasing it, so a test
    // that calls `later` again must release it first.
    later->resolver = v8_function_result_promise_resolver(info);
}

class LibraryCallbacks : public ::testing::Test {
  protected:
    // The function data is filled before the template is made from it, and the template joins the
    // global template before NewContext, so that the new context has `later` as a global.
    void SetUp() override {
        engine = Make<Tv8Engine>();
        function._name = u"later";
        function._func = &LaterEntry;
        function._data = &later;
        fn = v8_function_template_new(engine->Isolate(), &function);
        v8_global_add_function(engine->Isolate(), engine->GlobalTemplate(), u"later", fn);
        context = engine->NewContext(false, [this](Tv8ErrorData* e) { reports.emplace_back(e); });
    }
    // The handle and the context go while the engine still exists; the engine is reset last.
    void TearDown() override {
        if (later.resolver) Release(later.resolver);
        context.reset();
        v8_class_template_free(fn);
        engine.reset();
    }
    Tv8Isolate iso() { return engine->Isolate(); }
    Tv8ContextHandle ctx() { return context->Handle(); }

    // Returns a handle the caller must release. It stays null if the evaluation writes nothing to
    // the cell.
    Tv8Handle Value(const char16_t* code, std::int32_t type) {
        TCallContext call;
        call.Init(iso(), ctx(), false, nullptr, nullptr, nullptr);
        Tv8Handle h = nullptr;
        Tv8Value cell = CellFor(type, &h);
        v8_eval_script(&call, u"", code, &cell);
        call.CheckError();
        return h;
    }

    TLater later;
    Tv8FunctionData function;
    Tv8FunctionTemplate fn = nullptr;
    std::unique_ptr<Tv8Engine> engine;
    std::unique_ptr<Tv8Context> context;
    std::vector<TReport> reports;
};

TEST_F(LibraryCallbacks, APromiseResultIsSettledLaterFromNativeCode) {
    // The shorthand `later` puts the global function on `o`, so `o.later()` has `o` as its
    // receiver and the entry point can read the tag from it.
    context->Eval(u"/app/main.js",
                  u"globalThis.o = { tag: 'receiver', later };\n"
                  u"globalThis.got = 'pending';\n"
                  u"o.later().then(v => { globalThis.got = v; });");
    EXPECT_EQ(later.receiverTag, u"receiver");
    ASSERT_NE(later.resolver, nullptr);
    EXPECT_EQ(context->Eval(u"", u"got").text, u"pending");
    // From the main loop, outside any script: the continuation runs before the call returns.
    const char16_t* text = u"done";
    Tv8Value value = CellFor(V8_TYPE_STRING, &text);
    EXPECT_EQ(v8_promise_resolve(iso(), ctx(), later.resolver, &value, true), nullptr);
    EXPECT_EQ(context->Eval(u"", u"got").text, u"done");
    EXPECT_TRUE(reports.empty());
}

TEST_F(LibraryCallbacks, TheRunningScriptsNameAndPath) {
    struct {
        const char16_t* name;
        const char16_t* url;
        const char16_t* path;
    } const cases[] = {
        {u"/srv/app/main.js", u"/srv/app/main.js", u"/srv/app/main.js"},
        {u"file:///tmp/my%20app/m%C3%A4in.js", u"file:///tmp/my%20app/m%C3%A4in.js",
         u"/tmp/my app/m\u00e4in.js"},
        {u"https://host/lib/x.js", u"https://host/lib/x.js", u"https://host/lib/x.js"},
    };
    // Only the file URL changes on its way to a path: the scheme goes, `%20` becomes a space and
    // the bytes `%C3%A4` become one letter. The plain path and the https address come back as they
    // are.
    for (const auto& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.name));
        context->Eval(c.name, u"later()");
        EXPECT_EQ(later.url, c.url);
        EXPECT_EQ(later.path, c.path);
        Release(later.resolver);
        // Cleared so that TearDown does not release the same handle again.
        later.resolver = nullptr;
    }
    // Outside any script both are empty.
    EXPECT_EQ(context->CurrentScriptURL(), u"");
    EXPECT_EQ(context->CurrentScriptPath(), u"");
}

TEST_F(LibraryCallbacks, ConstructorsCalledFromNativeCode) {
    // The parentheses make the class an expression, so that the script's value is the constructor
    // itself.
    Tv8Handle good =
        Value(u"(class P { constructor() { this.k = 5; } })", V8_TYPE_CLASS_CONSTRUCTOR);
    Tv8Handle bad = Value(u"(class Q { constructor() { throw new RangeError('ctor failed'); } })",
                          V8_TYPE_CLASS_CONSTRUCTOR);
    TCallContext call;
    call.Init(iso(), ctx(), false, nullptr, nullptr, nullptr);
    Tv8Handle made = nullptr;
    Tv8Value result = CellFor(V8_TYPE_OBJECT_INTERNAL, &made);
    EXPECT_TRUE(v8_constructor_call(&call, good, &result, 0, nullptr));
    ASSERT_NE(made, nullptr);
    std::int32_t k = 0;
    Tv8Value kCell = CellFor(V8_TYPE_INT32, &k);
    EXPECT_EQ(v8_object_get(&call, made, u"k", &kCell), nullptr);
    EXPECT_EQ(k, 5);

    Tv8Handle none = nullptr;
    Tv8Value noResult = CellFor(V8_TYPE_OBJECT_INTERNAL, &none);
    // The same call object is used again: the first construction left no error in it, and this one
    // leaves its text in `_error` and the result handle untouched.
    EXPECT_FALSE(v8_constructor_call(&call, bad, &noResult, 0, nullptr));
    ASSERT_NE(call._error, nullptr);
    EXPECT_EQ(String(call._error), u"RangeError: ctor failed");
    EXPECT_EQ(none, nullptr);
    ASSERT_EQ(reports.size(), 1u) << "a call without its own error entry reports to the context";
    EXPECT_EQ(reports[0].error, u"RangeError: ctor failed");
    for (Tv8Handle h : {good, bad, made}) Release(h);
}

TEST_F(LibraryCallbacks, AnEnteredContextServesCallsThatNameNoContext) {
    context->Enter();
    // The null context is accepted here because one has been entered. After Leave, the calls below
    // name the context again.
    Tv8Handle array = v8_array_new(iso(), nullptr, 2);
    EXPECT_EQ(v8_array_length(iso(), nullptr, array), 2);
    context->Leave();
    TCallContext call;
    call.Init(iso(), ctx(), false, nullptr, nullptr, nullptr);
    Tv8Handle global = Value(u"globalThis", V8_TYPE_OBJECT_INTERNAL);
    Tv8Value cell = CellFor(V8_TYPE_ARRAY, &array);
    EXPECT_TRUE(v8_object_set(&call, global, u"a", &cell));
    // `&&` yields its last operand when the first is true, so 2 proves both that it is an array
    // and its length.
    EXPECT_EQ(context->Eval(u"", u"Array.isArray(a) && a.length").integer, 2);
    Release(global);
    Release(array);
}

}  // namespace
}  // namespace qz::test
