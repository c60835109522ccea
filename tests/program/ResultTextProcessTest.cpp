// The bytes of the result file for every kind of value the launcher's run may return, by the
// built `quorvane` against the built test server: text as it is, anything else its JSON text
// (null and undefined none), with the program's own reading of the values it converts (64-bit
// integers, dates, bytes, arrays made again from their elements). A value whose JSON text fails
// fails the run with the engine's message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/program/ProgramRunFolder.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Patience.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr char kGreetingID[] = "D0C00000000000000000000000000010";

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
    {"a small BigInt", "5n", "5", false},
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
    {"an array of BigInts", "[1n, -2n, [3n]]", "[1,-2,[3]]", false},
    {"an array of dates", "[new Date(Date.UTC(2024, 5, 1, 12, 0, 0, 5)), [new Date(86400000)]]",
     "[\"2024-06-01T12:00:00.005Z\",[\"1970-01-02T00:00:00.000Z\"]]", false},
    {"an array of boxed values", "[new String('s'), new Number(2.5), new Boolean(true)]",
     "[\"s\",2.5,true]", false},
    {"an array of bytes", "[new Uint8Array([1, 2]), new Float64Array([1.5]).buffer]",
     "[{\"0\":1,\"1\":2},{\"0\":0,\"1\":0,\"2\":0,\"3\":0,\"4\":0,\"5\":0,\"6\":248,\"7\":63}]",
     false},
    {"an array with a toJSON of its own", "Object.assign([1, [2]], { toJSON() { return 'own'; } })",
     "[1,[2]]", false},
    {"an array of a subclass",
     "(() => { class A extends Array { toJSON() { return 'sub'; } } return [A.from([1]), 2]; })()",
     "[[1],2]", false},
    {"an array whose element holds itself",
     "(() => { const o = { n: 1 }; o.self = o; return [o]; })()",
     "TypeError: Converting circular structure to JSON\n    --> starting at object with "
     "constructor 'Object'\n    --- property 'self' closes the circle",
     true},
    // The element-wise road recursed without end into an array that holds itself, and arrays
    // nested deeper than the native stack takes, and the process died of it: such arrays are
    // made JSON text by the engine, which refuses the one and writes the other.
    {"an array that holds itself", "(() => { const a = [1]; a.push(a); return a; })()",
     "TypeError: Converting circular structure to JSON\n    --> starting at object with "
     "constructor 'Array'\n    --- index 1 closes the circle",
     true},
    {"arrays nested 100000 deep",
     "(() => { let a = [1]; for (let i = 0; i < 100000; ++i) a = [a]; return a; })()",
     "RangeError: Maximum call stack size exceeded", true},
    {"an array with a BigInt in an object", "[{ n: 1n }]",
     "TypeError: Do not know how to serialize a BigInt", true},
};

class ResultTextProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test::MakeProgramRunFolder("result-text");
        ASSERT_FALSE(dir_.empty());
        fs::create_directories(dir_ / "out");
    }
    void TearDown() override {
        server_.reset();
        if (!HasFailure()) fs::remove_all(dir_);
    }

    fs::path dir_;
    std::unique_ptr<test::TChildProcess> server_;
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
    const std::string data = test::DemoDataWith(dir_, kGreetingID, source);
    server_ = std::make_unique<test::TChildProcess>(test::TestServerCommand(dir_, data, {}));
    ASSERT_TRUE(server_->WaitForOutput("\n", test::Patience(60s))) << server_->Output();
    const std::string host = "127.0.0.1:" + std::to_string(std::stoi(server_->Output()));
    const std::string home = (dir_ / "home").string();
    const fs::path result = dir_ / "out" / "r.txt", error = dir_ / "out" / "r.error";
    for (const TValueCase& c : kCases) {
        SCOPED_TRACE(c.name);
        test::TChildProcess child(
            {(dir_ / "bin" / "quorvane").string(), "-host", host, "-user", "demo", "-password",
             "demo", "-app", "Demo.Greeting", "-case", c.name, "-out", result.string()},
            {"HOME=" + home, "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "TMPDIR=" + home,
             "TZ=Europe/Berlin"});
        child.CloseInput();
        const std::optional<int> code = child.Wait(test::Patience(90s));
        ASSERT_TRUE(code.has_value()) << child.Output();
        if (c.fails) {
            EXPECT_EQ(*code, 3) << child.Output();
            EXPECT_FALSE(fs::exists(result));
            EXPECT_EQ(test::ReadFile(error), kBom + std::string(c.expected));
        } else {
            EXPECT_EQ(*code, 0) << child.Output();
            EXPECT_FALSE(fs::exists(error)) << test::ReadFile(error);
            EXPECT_EQ(test::ReadFile(result), kBom + std::string(c.expected));
        }
    }
}

}  // namespace
}  // namespace qz
