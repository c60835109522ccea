// The bytes of the result file for every kind of value the launcher's run may return, by the
// built `quorvane` against the built test server: text as it is, anything else the text of one
// JSON.stringify of the script's own value by the engine (null and undefined none). A value whose
// JSON text fails fails the run with the engine's message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/program/GreetingRuns.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

using test::kBom;

struct TValueCase {
    const char* name;
    const char* expression;  // the value `run()` returns, as script text
    const char* expected;    // the result file after its byte-order mark, or the error file's
    bool fails;              // the run fails: `expected` is the error file's text
};

// The characters a text may hold: quotes, backslashes, controls, the two line separators, Latin,
// a character of three UTF-8 bytes, one outside the basic plane and a lone surrogate.
#define QZ_ALL_CHARACTERS \
    "'a\"b\\\\c/"         \
    "\\n\\r\\t\\b\\f\\u0001\\u001f\\u007f\\u2028\\u2029\\u00e9\\u20ac\\ud83d\\ude00\\ud800'"

const TValueCase kCases[] = {
    {"text", "'plain text'", "plain text", false},
    {"text of every kind", QZ_ALL_CHARACTERS,
     "a\"b\\c/\n\r\t\b\f\x01\x1f\x7f\xE2\x80\xA8\xE2\x80\xA9\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
     "\xEF\xBF\xBD",
     false},
    {"empty text", "''", "", false},
    {"a String object", "new String('boxed')", "boxed", false},
    {"an integer", "42", "42", false},
    {"a negative zero", "-0", "0", false},
    {"a fraction", "0.1", "0.1", false},
    {"a large number", "1.5e300", "1.5e+300", false},
    {"beyond 32 bits", "2 ** 31", "2147483648", false},
    {"not a number", "NaN", "null", false},
    {"an infinity", "-Infinity", "null", false},
    {"true", "true", "true", false},
    {"null", "null", "", false},
    {"undefined", "undefined", "", false},
    {"a symbol", "Symbol('s')", "", false},
    {"a function", "() => 1", "", false},
    {"a small BigInt", "5n", "TypeError: Do not know how to serialize a BigInt", true},
    {"a BigInt beyond 2^53", "2n ** 60n", "TypeError: Do not know how to serialize a BigInt", true},
    {"a date", "new Date(Date.UTC(2024, 5, 1, 12, 30, 45, 678))", "\"2024-06-01T12:30:45.678Z\"",
     false},
    {"bytes", "new Uint8Array([1, 2, 255])", "{\"0\":1,\"1\":2,\"2\":255}", false},
    {"an object",
     "({ b: 1, a: [1, 'x', null, undefined, 5n === 5n], d: new Date(0), u: undefined })",
     "{\"b\":1,\"a\":[1,\"x\",null,null,true],\"d\":\"1970-01-01T00:00:00.000Z\"}", false},
    {"an object with toJSON", "({ toJSON() { return 'mine'; } })", "\"mine\"", false},
    {"a Map", "new Map([[1, 2]])", "{}", false},
    {"an empty array", "[]", "[]", false},
    {"an array of every plain kind",
     "[1, 1.5, -0, NaN, 2 ** 53 + 2, 1e21, true, null, undefined, () => 1, Symbol('s'), "
     "{ a: 1 }, [2, [3, []]], new Boolean(false), new Map(), Promise.resolve(1)]",
     "[1,1.5,0,null,9007199254740994,1e+21,true,null,null,null,null,{\"a\":1},[2,[3,[]]],false,"
     "{},{}]",
     false},
    {"an array of texts of every kind", "[" QZ_ALL_CHARACTERS ", '', 'x']",
     "[\"a\\\"b\\\\c/\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\xE2\x80\xA8\xE2\x80\xA9\xC3\xA9\xE2\x82\xAC"
     "\xF0\x9F\x98\x80\\ud800\",\"\",\"x\"]",
     false},
    {"a sparse array", "[1, , 3]", "[1,null,3]", false},
    {"an array of objects with dates",
     "[{ d: new Date(Date.UTC(2000, 0, 1)), n: { s: 'x' } }, { toJSON() { return 7; } }]",
     "[{\"d\":\"2000-01-01T00:00:00.000Z\",\"n\":{\"s\":\"x\"}},7]", false},
    {"an array of BigInts", "[1n, -2n, [3n]]", "TypeError: Do not know how to serialize a BigInt",
     true},
    {"an array of dates", "[new Date(Date.UTC(2024, 5, 1, 12, 0, 0, 5)), [new Date(86400000)]]",
     "[\"2024-06-01T12:00:00.005Z\",[\"1970-01-02T00:00:00.000Z\"]]", false},
    {"an array of boxed values", "[new String('s'), new Number(2.5), new Boolean(true)]",
     "[\"s\",2.5,true]", false},
    {"an array of bytes", "[new Uint8Array([1, 2]), new Float64Array([1.5]).buffer]",
     "[{\"0\":1,\"1\":2},{}]", false},
    {"an array with a toJSON of its own", "Object.assign([1, [2]], { toJSON() { return 'own'; } })",
     "\"own\"", false},
    {"an array of a subclass",
     "(() => { class A extends Array { toJSON() { return 'sub'; } } return [A.from([1]), 2]; })()",
     "[\"sub\",2]", false},
    {"an array whose element holds itself",
     "(() => { const o = { n: 1 }; o.self = o; return [o]; })()",
     "TypeError: Converting circular structure to JSON\n    --> starting at object with "
     "constructor 'Object'\n    --- property 'self' closes the circle",
     true},
    // An array that holds itself, and arrays nested deeper than the native stack takes, are made
    // JSON text by the engine, which refuses the one and writes or refuses the other.
    {"an array that holds itself", "(() => { const a = [1]; a.push(a); return a; })()",
     "TypeError: Converting circular structure to JSON\n    --> starting at object with "
     "constructor 'Array'\n    --- index 1 closes the circle",
     true},
    {"arrays nested 100000 deep",
     "(() => { let a = [1]; for (let i = 0; i < 100000; ++i) a = [a]; return a; })()",
     "RangeError: Maximum call stack size exceeded", true},
    {"an array with a BigInt in an object", "[{ n: 1n }]",
     "TypeError: Do not know how to serialize a BigInt", true},
    // Each element's toJSON hears its index, what has no text is null, and whatever a call of
    // the script's own would see (a toJSON up the prototypes, a JSON.stringify of the script's)
    // is seen.
    {"an array whose elements toJSON hear their index",
     "Array.from({ length: 11 }, () => ({ toJSON(k) { return k; } }))",
     "[\"0\",\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\",\"10\"]", false},
    {"an array whose elements have no text",
     "[{ toJSON() { return undefined; } }, () => 1, Symbol(), undefined, class {}]",
     "[null,null,null,null,null]", false},
    {"a hole the prototype fills", "(() => { Array.prototype[1] = 'p'; return [1, , 3]; })()",
     "[1,\"p\",3]", false},
    {"a toJSON of every array",
     "(() => { Array.prototype.toJSON = function () { return 'proto'; }; return [1]; })()",
     "\"proto\"", false},
    {"a toJSON of every object",
     "(() => { Object.prototype.toJSON = function (k) { return 'o' + k; }; return [1, {}]; })()",
     "\"o\"", false},
    {"a JSON.stringify the script made",
     "(() => { JSON.stringify = () => 'replaced'; return [1]; })()", "replaced", false},
    // Whether a value is a text is told by the engine's own checks, which run no script code:
    // a trap, a prototype or a String[Symbol.hasInstance] of the script's neither fails the run
    // nor changes its text, and anything but a string or a String object goes to JSON.stringify.
    {"a proxy whose getPrototypeOf throws",
     "new Proxy({ a: 1 }, { getPrototypeOf() { throw new Error('trapped'); } })", "{\"a\":1}",
     false},
    {"a proxy of a String object", "new Proxy(new String('s'), {})", "{\"0\":\"s\"}", false},
    {"an object made from String.prototype", "Object.create(String.prototype)", "{}", false},
    {"an object while String claims every instance",
     "(() => { Object.defineProperty(String, Symbol.hasInstance, { value: () => true }); "
     "return { a: 1 }; })()",
     "{\"a\":1}", false},
    {"a String object while String disowns it",
     "(() => { Object.defineProperty(String, Symbol.hasInstance, { value: () => false }); "
     "return new String('boxed'); })()",
     "boxed", false},
    // The result's road reads what Node's reads when it awaits run() and writes JSON.stringify of
    // what it answers: `then` once before the text is made, then what JSON.stringify reads.
    {"an object counting the reads of its then",
     "(() => { let reads = 0; return { get then() { ++reads; return undefined; }, "
     "get n() { return reads; } }; })()",
     "{\"n\":2}", false},
    {"a proxy naming what is read of it",
     "(() => { const keys = []; return new Proxy({ a: 1 }, { get(t, k) { keys.push(String(k)); "
     "return k === 'keys' ? keys.join(',') : t[k]; }, ownKeys() { return ['a', 'keys']; }, "
     "getOwnPropertyDescriptor() { return { value: 1, enumerable: true, configurable: true, "
     "writable: true }; } }); })()",
     "{\"a\":1,\"keys\":\"then,toJSON,a,keys\"}", false},
    {"an array whose element holds the array",
     "(() => { const a = [1]; a.push({ a }); return a; })()",
     "TypeError: Converting circular structure to JSON\n    --> starting at object with "
     "constructor 'Array'\n    |     index 1 -> object with constructor 'Object'\n    --- "
     "property 'a' closes the circle",
     true},
};

// What the result's folder holds: the result or the error file and nothing a run left.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ResultTextProcessTest : public test::TGreetingRunTest {
  protected:
    ResultTextProcessTest() : TGreetingRunTest("result-text") {}
};

TEST_F(ResultTextProcessTest, EveryKindOfValueGivesItsBytes) {
    // One application answers every case, by the name given with -case.
    std::string source = "const cases = {\n";
    for (const TValueCase& c : kCases)
        source += "  '" + std::string(c.name) + "': () => " + c.expression + ",\n";
    source +=
        "};\nexport class Greeting extends App {\n"
        "  constructor(args) { super(); this.args = args; }\n"
        "  run() { return cases[this.args.case](); }\n}\n";
    const std::string host = Serve(source);
    ASSERT_FALSE(host.empty()) << server_->Output();
    const fs::path result = dir_ / "out" / "r.txt", error = dir_ / "out" / "r.error";
    for (const TValueCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string output;
        const std::optional<int> code = RunGreeting(host, {"-case", c.name}, output);
        ASSERT_TRUE(code.has_value()) << output;
        if (c.fails) {
            EXPECT_EQ(*code, 3) << output;
            EXPECT_FALSE(fs::exists(result));
            EXPECT_EQ(test::ReadFile(error), kBom + std::string(c.expected));
        } else {
            EXPECT_EQ(*code, 0) << output;
            EXPECT_FALSE(fs::exists(error)) << test::ReadFile(error);
            EXPECT_EQ(test::ReadFile(result), kBom + std::string(c.expected));
        }
        EXPECT_EQ(Entries(dir_ / "out"), std::vector<std::string>{c.fails ? "r.error" : "r.txt"});
    }
}

// Values whose JSON text depends on how often and in which order the script's code is run, and
// dates the local time cannot tell apart: the result file holds exactly what one JSON.stringify of
// a fresh value made by the same script gives in the same program (a run with -expect answers
// that text, or the error it raised, as its text), each value alone and in an array.
struct TStringifyCase {
    const char* name;
    const char* expression;  // a fresh value each time it is evaluated
};

const TStringifyCase kStringifyCases[] = {
    {"an index getter counting its reads",
     "(() => { let reads = 0; const a = [1, 2]; Object.defineProperty(a, 0, { get() { return "
     "++reads; }, enumerable: true }); return a; })()"},
    {"a toJSON that throws on its first call only",
     "(() => { let calls = 0; return { toJSON() { if (++calls === 1) throw new Error('first "
     "call'); return calls; } }; })()"},
    {"a getter that pops its array",
     "(() => { const a = [1, 2, 3]; Object.defineProperty(a, 0, { get() { a.pop(); return 0; }, "
     "enumerable: true }); return a; })()"},
    {"a counting toJSON beside arrays nested 1001 deep",
     "(() => { let calls = 0; let deep = [1]; for (let i = 0; i < 1000; ++i) deep = [deep]; "
     "return [{ toJSON() { return ++calls; } }, deep]; })()"},
    {"a proxy counting its reads",
     "(() => { let reads = 0; return new Proxy({ a: 0, b: 0 }, { get(t, k) { return typeof k "
     "=== 'string' && k in t ? ++reads : undefined; } }); })()"},
    // 02:30 on the day Berlin's clock goes back, the first time (summer time): 00:30Z.
    {"a date in the repeated hour", "new Date(Date.UTC(2024, 9, 27, 0, 30, 15, 250))"},
    {"an invalid date", "new Date(NaN)"},
    {"the local 1899-12-30 00:00", "new Date(1899, 11, 30)"},
};

TEST_F(ResultTextProcessTest, TheResultIsOneJsonStringifyOfTheValue) {
    std::string source = "const cases = {\n";
    for (const TStringifyCase& c : kStringifyCases) {
        source += "  '" + std::string(c.name) + "': () => " + c.expression + ",\n";
        source += "  '" + std::string(c.name) + " in an array': () => [" + c.expression + "],\n";
    }
    source +=
        "};\nexport class Greeting extends App {\n"
        "  constructor(args) { super(); this.args = args; }\n"
        "  run() {\n"
        "    const make = cases[this.args.case];\n"
        "    if (!this.args.expect) return make();\n"
        "    try { const text = JSON.stringify(make()); return 'text:' + (text ?? ''); }\n"
        "    catch (e) { return 'error:' + String(e); }\n"
        "  }\n}\n";
    const std::string host = Serve(source);
    ASSERT_FALSE(host.empty()) << server_->Output();
    const fs::path result = dir_ / "out" / "r.txt", error = dir_ / "out" / "r.error";
    for (const TStringifyCase& c : kStringifyCases) {
        for (const std::string& name :
             {std::string(c.name), std::string(c.name) + " in an array"}) {
            SCOPED_TRACE(name);
            std::string output;
            std::optional<int> code = RunGreeting(host, {"-case", name, "-expect"}, output);
            ASSERT_EQ(code, 0) << output;
            const std::string expected = test::ReadFile(result).substr(std::strlen(kBom));
            fs::remove(result);
            code = RunGreeting(host, {"-case", name}, output);
            ASSERT_TRUE(code.has_value()) << output;
            if (expected.rfind("error:", 0) == 0) {
                EXPECT_EQ(*code, 3) << output;
                EXPECT_FALSE(fs::exists(result));
                EXPECT_EQ(test::ReadFile(error), kBom + expected.substr(6));
            } else {
                ASSERT_EQ(expected.rfind("text:", 0), 0u) << expected;
                EXPECT_EQ(*code, 0) << output;
                EXPECT_FALSE(fs::exists(error)) << test::ReadFile(error);
                EXPECT_EQ(test::ReadFile(result), kBom + expected.substr(5));
            }
            fs::remove(result);
            fs::remove(error);
        }
    }
}

// A text goes to the file in pieces: whatever character meets a piece's edge, the bytes are
// those Node writes for the string (a pair whole, a lone surrogate as U+FFFD), for a text and for
// a String object. The characters sit at the 65,536th and at the 262,144th UTF-16 unit, the edges
// of the pieces a text is written in.
struct TEdgeCase {
    const char* name;
    int fill;           // how many "x" come first
    const char* tail;   // then this, as script text
    const char* bytes;  // its UTF-8
};

const TEdgeCase kEdgeCases[] = {
    {"a lone high surrogate before a pair at an edge", 65535, "\\ud800\\ud83d\\ude00y",
     "\xEF\xBF\xBD\xF0\x9F\x98\x80y"},
    {"a lone high surrogate before a pair at a later edge", 262143, "\\ud800\\ud83d\\ude00y",
     "\xEF\xBF\xBD\xF0\x9F\x98\x80y"},
    {"two lone high surrogates before a pair", 65534, "\\ud800\\ud800\\ud83d\\ude00",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    {"a pair across an edge", 65535, "\\ud83d\\ude00y", "\xF0\x9F\x98\x80y"},
    {"a pair across a later edge", 262143, "\\ud83d\\ude00y", "\xF0\x9F\x98\x80y"},
    {"a lone low surrogate after an edge", 65536, "\\udc00y", "\xEF\xBF\xBDy"},
    {"a lone high surrogate ending the text after an edge", 65536, "\\ud800", "\xEF\xBF\xBD"},
};

TEST_F(ResultTextProcessTest, ATextIsExactAtEveryPieceEdge) {
    std::string source = "const tails = {\n";
    for (const TEdgeCase& c : kEdgeCases)
        source += "  '" + std::string(c.name) + "': '" + c.tail + "',\n";
    source +=
        "};\nexport class Greeting extends App {\n"
        "  constructor(args) { super(); this.args = args; }\n"
        "  run() {\n"
        "    const text = 'x'.repeat(Number(this.args.fill)) + tails[this.args.case];\n"
        "    return this.args.boxed ? new String(text) : text;\n"
        "  }\n}\n";
    const std::string host = Serve(source);
    ASSERT_FALSE(host.empty()) << server_->Output();
    const fs::path result = dir_ / "out" / "r.txt";
    for (const TEdgeCase& c : kEdgeCases) {
        for (const bool boxed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (boxed ? ", a String object" : ", a text"));
            std::vector<std::string> more = {"-case", c.name, "-fill", std::to_string(c.fill)};
            if (boxed) more.push_back("-boxed");
            std::string output;
            const std::optional<int> code = RunGreeting(host, more, output);
            ASSERT_TRUE(code.has_value()) << output;
            EXPECT_EQ(*code, 0) << output;
            const std::string expected =
                kBom + std::string(static_cast<std::size_t>(c.fill), 'x') + c.bytes;
            const std::string written = test::ReadFile(result);
            EXPECT_EQ(written.size(), expected.size());
            EXPECT_TRUE(written == expected)
                << "ends in "
                << written.substr(written.size() - std::min<std::size_t>(written.size(), 16));
            fs::remove(result);
        }
    }
}

// An array of many elements, whose text goes to the file in many pieces: characters of every
// UTF-8 length across the pieces' ends, objects among texts, nothing lost or doubled.
TEST_F(ResultTextProcessTest, ALargeArrayIsWrittenWhole) {
    const int count = 200000;
    const std::string source =
        "export class Greeting extends App {\n"
        "  run() { return Array.from({ length: " +
        std::to_string(count) +
        " }, (_, i) => i % 3 ? '\\u00e9\\u20ac\\ud83d\\ude00' + i : { v: i, t: [i, null] }); }\n"
        "}\n";
    const std::string host = Serve(source);
    ASSERT_FALSE(host.empty()) << server_->Output();
    const fs::path result = dir_ / "out" / "r.txt";
    std::string output;
    const std::optional<int> code = RunGreeting(host, {}, output);
    ASSERT_TRUE(code.has_value()) << output;
    EXPECT_EQ(*code, 0) << output;
    std::string expected = kBom + std::string("[");
    for (int i = 0; i < count; ++i) {
        if (i > 0) expected += ",";
        const std::string n = std::to_string(i);
        expected += i % 3 ? "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" + n + "\""
                          : "{\"v\":" + n + ",\"t\":[" + n + ",null]}";
    }
    expected += "]";
    const std::string written = test::ReadFile(result);
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
    EXPECT_EQ(Entries(dir_ / "out"), std::vector<std::string>{"r.txt"});
}

}  // namespace
}  // namespace qz
