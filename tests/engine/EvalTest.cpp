/*
 * Runs scripts straight through the context's Eval, EvalAsync and Compile and checks what comes
 * back: a value record with a type tag, or an exception paired with an error report. A fresh
 * TScriptHost supplies the context, and its reports vector gathers the errors that no callback of
 * the call itself took. Results of synchronous calls can be checked at once, while timers, module
 * loads and rejections show their outcome only after PumpUntil has run the event loop. Several
 * tests end with a small evaluation to prove that the context still works after the failure.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Client/Engine/Library/v8Library.h"
#include "Common/Foundation/Core/Exception.h"
#include "EngineTestSupport.h"

namespace qz::test {
namespace {

// One script with the value record expected for it. Rows whose type carries no number or text hold
// 0 and an empty string, so the loop also checks that those fields stay unset.
struct TEvalCase {
    const char16_t* code;
    std::int32_t type;
    // Holds integers, BigInts and dates as well as doubles; a date is compared by its milliseconds
    // since the epoch.
    double number;
    const char16_t* text;
};

TEST(EngineEval, CompletionValuesComeBackInTheirOwnForm) {
    TScriptHost host;
    // The tag follows the value and not just its script type: 1+2 fits 32 bits and is an INT32, 2
    // ** 40 is beyond 2147483647 and comes as a DOUBLE, and the BigInt of the same size comes as
    // an INT64.
    const TEvalCase cases[] = {
        {u"1+2", V8_TYPE_INT32, 3, u""},
        {u"0.5 * 3", V8_TYPE_DOUBLE, 1.5, u""},
        {u"2 ** 40", V8_TYPE_DOUBLE, 1099511627776.0, u""},
        {u"'a' + 'b\\u00e9'", V8_TYPE_STRING, 0, u"ab\u00e9"},
        {u"'x\\0y'", V8_TYPE_STRING, 0, u"x\0y"},
        {u"undefined", V8_TYPE_NONE, 0, u""},
        {u"null", V8_TYPE_NONE, 0, u""},
        {u"-(2n ** 40n)", V8_TYPE_INT64, -1099511627776.0, u""},
        {u"new Date(86400000)", V8_TYPE_DATETIME, 86400000, u""},
        {u"({a: 1})", V8_TYPE_OBJECT_INTERNAL, 0, u""},
        {u"[1, 2]", V8_TYPE_ARRAY, 0, u""},
        {u"(function () {})", V8_TYPE_FUNCTION, 0, u""},
        {u"Promise.resolve(1)", V8_TYPE_PROMISE, 0, u""},
    };
    for (const TEvalCase& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.code));
        Tv8ScriptValue v = host.context->Eval(u"cases.js", c.code);
        EXPECT_EQ(v.type, c.type);
        // Exact comparison is fine here because 1.5 and the powers of two have exact double
        // representations.
        EXPECT_EQ(v.number, c.number);
        // 'x\0y' keeps its embedded zero: compare with the literal's full length.
        String expected = String(c.text) == u"x" ? String(u"x\0y", 3) : String(c.text);
        EXPECT_EQ(v.text, expected);
    }
    // A boolean arrives in a field of its own, which the table does not compare.
    EXPECT_TRUE(host.context->Eval(u"", u"true").boolean);
    EXPECT_TRUE(host.reports.empty());
}

TEST(EngineEval, SyntaxErrorRaisesWithTheEnginesText) {
    TScriptHost host;
    std::vector<TReport> seen;
    try {
        // The failing call takes both routes: its callback gets the error details, which are
        // copied into a TReport for the checks below, and then the call raises.
        host.context->Eval(u"/tmp/broken.js", u"let a = 1;\nlet b = (a +;",
                           [&](Tv8ErrorData* e) { seen.emplace_back(e); });
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"SyntaxError: Unexpected token ';'");
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].error, u"SyntaxError: Unexpected token ';'");
    EXPECT_EQ(seen[0].url, u"/tmp/broken.js");
    EXPECT_EQ(seen[0].line, 2);
    // Columns count from 1: the stray semicolon is the 13th character of the second line.
    EXPECT_EQ(seen[0].column, 13);
    EXPECT_EQ(seen[0].sourceLine, u"let b = (a +;");
    EXPECT_EQ(seen[0].kind, kErrorKindError);
    EXPECT_TRUE(host.reports.empty()) << "the call's own callback took the report";
    EXPECT_THROW(host.context->Compile(u"c.js", u"function ("), Exception);
    EXPECT_TRUE(host.context->Compile(u"c.js", u"function f() { return 1; }"));
}

TEST(EngineEval, RuntimeErrorReachesTheCallbackWithPositionAndFrames) {
    TScriptHost host;
    const String code =
        u"function inner() {\n  throw new Error('boom');\n}\n"
        u"function outer() { inner(); }\nouter();\n";
    try {
        host.context->Eval(u"/srv/app/main.js", code);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Error: boom");
    }
    // Without an error callback of its own the call reports to the context's callback.
    ASSERT_EQ(host.reports.size(), 1u);
    const TReport& r = host.reports[0];
    EXPECT_EQ(r.error, u"Error: boom");
    EXPECT_EQ(r.url, u"/srv/app/main.js");
    EXPECT_EQ(r.line, 2);
    // The report points at the throw statement, behind two spaces of indentation, so column 3. The
    // top frame below points at the construction of the Error, `new` in column 9 of the same line.
    EXPECT_EQ(r.column, 3);
    EXPECT_EQ(r.sourceLine, u"  throw new Error('boom');");
    ASSERT_EQ(r.frames.size(), 3u) << "engine-internal frames are left out";
    EXPECT_EQ(r.frames[0].function, u"inner");
    EXPECT_EQ(r.frames[0].line, 2);
    EXPECT_EQ(r.frames[0].column, 9);
    EXPECT_EQ(r.frames[1].function, u"outer");
    EXPECT_EQ(r.frames[1].line, 4);
    EXPECT_EQ(r.frames[2].line, 5);
    for (const TFrameCopy& f : r.frames) EXPECT_EQ(f.url, u"/srv/app/main.js");
}

TEST(EngineEval, AwaitedImportOfAModuleFileResolvesAfterPumping) {
    namespace fs = std::filesystem;
    // The process id keeps test processes that run at the same time out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("qz-engine-" + std::to_string(::getpid()));
    fs::create_directories(dir / "lib");
    // The temporary stream closes at the end of the statement, so the module is fully written
    // before anything imports it.
    std::ofstream(dir / "lib" / "answer.mjs") << "export const answer = 40;\n";
    std::ofstream(dir / "calc.mjs")
        << "import { answer } from './lib/answer.mjs';\nexport default answer + 2;\n";
    TScriptHost host;
    bool done = false;
    Tv8ScriptValue result;
    // main.js is never written to disk; its path only serves as the base against which
    // './calc.mjs' is resolved.
    host.context->EvalAsync(Utf8ToString((dir / "main.js").string()),
                            u"(async () => (await import('./calc.mjs')).default)()",
                            [&](const Tv8ScriptValue& v) {
                                result = v;
                                done = true;
                            });
    EXPECT_FALSE(done) << "module loading needs the event loop";
    ASSERT_TRUE(host.PumpUntil([&] { return done; }));
    EXPECT_EQ(result.type, V8_TYPE_INT32);
    EXPECT_EQ(result.integer, 42);
    EXPECT_TRUE(host.reports.empty());

    // A missing module rejects; the rejection reaches the error callback, not a crash.
    bool failed = false;
    String error;
    host.context->EvalAsync(
        Utf8ToString((dir / "main.js").string()), u"import('./missing.mjs')",
        [&](const Tv8ScriptValue&) { done = true; },
        [&](Tv8ErrorData* e) {
            error = Tv8ErrorData::Text(e->_error);
            failed = true;
        });
    ASSERT_TRUE(host.PumpUntil([&] { return failed; }));
    EXPECT_NE(error.find(u"Cannot find module"), String::npos) << StringToUtf8(error);
    fs::remove_all(dir);
}

TEST(EngineEval, ProcessExitInsideAScriptStopsOnlyTheScript) {
    TScriptHost host;
    try {
        host.context->Eval(u"exit.js",
                           u"globalThis.before = 1; process.exit(3); globalThis.after = 1;");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Error: Script called process.exit(3)");
    }
    // Statements before the exit keep their effect and those after it never ran, so the exit
    // behaves like an exception thrown at that point.
    EXPECT_EQ(host.context->Eval(u"", u"globalThis.before").integer, 1);
    EXPECT_EQ(host.context->Eval(u"", u"typeof globalThis.after").text, u"undefined");
    EXPECT_EQ(host.context->Eval(u"", u"1+2").integer, 3);

    // The same from a timer: reported to the context, the program goes on.
    host.context->Eval(u"", u"setTimeout(() => process.exit(4), 0)");
    // The emptiness check has to come first, as back() on an empty vector is undefined behaviour.
    ASSERT_TRUE(host.PumpUntil([&] {
        return !host.reports.empty() &&
               host.reports.back().error == u"Error: Script called process.exit(4)";
    }));
    EXPECT_EQ(host.context->Eval(u"", u"6*7").integer, 42);
}

TEST(EngineEval, UncaughtErrorsOfCallbacksReachTheContextCallback) {
    TScriptHost host;
    host.context->Eval(u"/t/timer.js",
                       u"setTimeout(function tick() {\n  throw new TypeError('late');\n}, 0);");
    host.context->Eval(u"/t/rej.js", u"Promise.reject(new RangeError('nobody waits'));");
    // The timer error and the rejection may arrive in either order, so the texts are searched for
    // instead of being read by index.
    ASSERT_TRUE(host.PumpUntil([&] { return host.reports.size() >= 2; }));
    std::vector<String> texts;
    for (const TReport& r : host.reports) texts.push_back(r.error);
    EXPECT_NE(std::find(texts.begin(), texts.end(), u"TypeError: late"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), u"RangeError: nobody waits"), texts.end());
    for (const TReport& r : host.reports)
        if (r.error == u"TypeError: late") {
            EXPECT_EQ(r.url, u"/t/timer.js");
            EXPECT_EQ(r.line, 2);
        }
    EXPECT_EQ(host.context->Eval(u"", u"1+1").integer, 2);
}

// A reason or a thrown value that is no Error still has a text: a Symbol (whose conversion to
// text throws) its description, as `String(reason)` gives it; one whose conversion throws says so.
TEST(EngineEval, AReasonThatIsNoErrorHasItsText) {
    struct Case {
        const char16_t* script;
        const char16_t* text;
    } cases[] = {
        {u"Promise.reject(Symbol('why'))", u"Symbol(why)"},
        {u"Promise.reject(Symbol())", u"Symbol()"},
        {u"Promise.reject(Object.create(null))", u"a rejection whose reason is no text"},
        {u"Promise.reject({ toString() { throw new Error('no'); } })",
         u"a rejection whose reason is no text"},
        {u"Promise.reject(42)", u"42"},
        {u"setTimeout(() => { throw Symbol('thrown'); }, 0)", u"Symbol(thrown)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.script));
        // A new host for each case makes the first report that case's own and not one left by an
        // earlier row.
        TScriptHost host;
        host.context->Eval(u"/t/reason.js", c.script);
        ASSERT_TRUE(host.PumpUntil([&] { return !host.reports.empty(); }));
        EXPECT_EQ(host.reports.front().error, c.text);
    }
}

TEST(EngineEval, ConsoleOutputLeavesStandardOutputBlocking) {
    TScriptHost host;
    // The non-blocking flag belongs to the open file description, which other processes can share,
    // so a change made here would reach them too. The test compares the flag with its earlier
    // state because the runner decides how descriptor 1 was opened.
    const int before = fcntl(1, F_GETFL);
    host.context->Eval(u"", u"console.log('engine test output')");
    host.context->ProcessMessages();
    EXPECT_EQ(fcntl(1, F_GETFL) & O_NONBLOCK, before & O_NONBLOCK);
}

}  // namespace
}  // namespace qz::test
