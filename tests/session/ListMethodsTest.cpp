/*
 * Checks the methods that JSGenerate_ClassArrayManipulationMethods writes for a list class, and
 * the type declarations that go with them. AssignedMethods pulls the method names out of a text in
 * order, which lets tests check what is written without comparing whole texts; the golden files
 * cover those. The last test joins a small list class, the generated methods and a set of probes
 * into one Node program and compares the collected observations as a single JSON line. Only that
 * test needs Node.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Client/Session/JSGenerate.h"
#include "Client/Session/PreludeScripts.h"
#include "tests/session/NodeRunner.h"
#include "tests/support/GoldenText.h"

namespace qz {
namespace {

using testing_node::NodePath;
using testing_node::RunNode;

// Positions of the lines that assign a method, in text order.
std::vector<std::string> AssignedMethods(const String& text, const String& cls) {
    std::vector<std::string> names;
    // The dot is not part of the prefix because the iterator is assigned with brackets:
    // Attributes.prototype.push gives push, while Attributes.prototype[Symbol.iterator] keeps its
    // brackets as the name.
    const String prefix = cls + u".prototype";
    std::size_t pos = 0;
    while ((pos = text.find(prefix, pos)) != String::npos) {
        // Only a match at the start of a line counts, so a mention of the prototype inside a
        // method body is passed over.
        if (pos == 0 || text[pos - 1] == u'\n') {
            // For "Attributes.prototype.push = function" at position 0 the prefix is 20 characters
            // long and eq is 25, which leaves the five characters of ".push". The line must hold
            // this exact spacing, or the name runs on to a later assignment or the end of the
            // text.
            const std::size_t eq = text.find(u" = function", pos);
            String name = text.substr(pos + prefix.size(), eq - pos - prefix.size());
            if (!name.empty() && name[0] == u'.') name.erase(0, 1);
            names.push_back(StringToUtf8(name));
        }
        // Moves on after a rejected match as well; otherwise find would answer the same position
        // again and the loop would not end.
        pos += prefix.size();
    }
    return names;
}

TEST(ListMethods, AllMethodsInOrderWithTheClassNameFilledIn) {
    const String text = JSGenerate_ClassArrayManipulationMethods(u"Attributes", u"attributes",
                                                                 u"subattributes", {});
    // These are 24 names. The two recursive methods are among them because children properties are
    // given; without a first property they drop out and 22 remain.
    const std::vector<std::string> expected = {"[Symbol.iterator]",
                                               "push",
                                               "filter",
                                               "map",
                                               "find",
                                               "findRecursive",
                                               "ids",
                                               "findIndex",
                                               "every",
                                               "some",
                                               "forEach",
                                               "forEachRecursive",
                                               "includes",
                                               "indexOf",
                                               "lastIndexOf",
                                               "reduce",
                                               "reduceRight",
                                               "shift",
                                               "pop",
                                               "first",
                                               "last",
                                               "concat",
                                               "slice",
                                               "splice"};
    EXPECT_EQ(AssignedMethods(text, u"Attributes"), expected);
    EXPECT_EQ(text.find(u"{CLASS}"), String::npos);
    // The open brace and PROP alone match both {PROP} and {PROP2}.
    EXPECT_EQ(text.find(u"{PROP"), String::npos);
    EXPECT_EQ(text.find(u'\r'), String::npos);
    EXPECT_NE(text.find(u"        if(a instanceof Attributes)\n"), String::npos);
    // Two-property forms.
    EXPECT_NE(text.find(u"        if(e && e.attributes && e.attributes.findRecursive) {\n"
                        u"          let r = e.attributes.findRecursive(f);\n"),
              String::npos);
    EXPECT_NE(text.find(u"        if(e && e.subattributes && e.subattributes.forEachRecursive) \n"
                        u"          e.subattributes.forEachRecursive(f);\n"),
              String::npos);
    // The text starts with the iterator and ends with the closing line of splice.
    const String head =
        u"Attributes.prototype[Symbol.iterator] = function() {\n    var _self = this;\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    const String tail = u"      return this;\n    }\n}\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// The helpers of every native list class as the prelude writes them, and both recursive forms
// with children properties that hold placeholder texts themselves (each is replaced only by the
// replacements after the one that wrote it), kept as golden texts.
TEST(ListMethods, WholeTextsMatchTheKeptTexts) {
    test::ExpectGoldenText(QZ_SESSION_GOLDEN_DIR, "classesBase.js", PreludeScript_ClassesBase());
    // This call leaves out map and the next one splice, so the kept texts cover the list of
    // exclusions too.
    test::ExpectGoldenText(
        QZ_SESSION_GOLDEN_DIR, "listTwoProps.js",
        JSGenerate_ClassArrayManipulationMethods(u"Tree", u"a{PROP2}", u"b{CLASS}", {u"map"}));
    test::ExpectGoldenText(
        QZ_SESSION_GOLDEN_DIR, "listOneProp.js",
        JSGenerate_ClassArrayManipulationMethods(u"{PROP}", u"c{CLASS}", u"", {u"splice"}));
}

TEST(ListMethods, RecursiveFormsFollowTheChildrenProperties) {
    struct Case {
        const char16_t* cls;
        const char16_t* prop1;
        const char16_t* prop2;
        const char16_t* present;  // a line that must be there, or null when none may
    };
    // With one property the find form assigns the result back to e, while the two-property form
    // checked above keeps it in a separate r.
    const Case cases[] = {
        {u"__apps", u"children", u"",
         u"        if(e && e.children && e.children.findRecursive) {\n"
         u"          e = e.children.findRecursive(f);\n"},
        {u"DocumentFiles", u"files", u"",
         u"        if(e && e.files && e.files.forEachRecursive) \n"},
        {u"__records", u"", u"", nullptr},
        {u"Storages", u"", u"subattributes", nullptr},  // a second property alone is not used
    };
    for (const Case& c : cases) {
        const String text = JSGenerate_ClassArrayManipulationMethods(c.cls, c.prop1, c.prop2, {});
        const std::vector<std::string> names = AssignedMethods(text, c.cls);
        // Both recursive methods come and go together, and present serves as the flag for them: a
        // null pointer means that neither is expected.
        const bool hasFind = std::find(names.begin(), names.end(), "findRecursive") != names.end();
        const bool hasForEach =
            std::find(names.begin(), names.end(), "forEachRecursive") != names.end();
        EXPECT_EQ(hasFind, c.present != nullptr) << StringToUtf8(c.cls);
        EXPECT_EQ(hasForEach, c.present != nullptr) << StringToUtf8(c.cls);
        EXPECT_EQ(names.size(), c.present ? 24u : 22u) << StringToUtf8(c.cls);
        if (c.present) {
            EXPECT_NE(text.find(c.present), String::npos) << StringToUtf8(c.cls);
        }
        EXPECT_EQ(text.find(u"{PROP"), String::npos);
    }
}

TEST(ListMethods, LeftOutMethodsAreNotWritten) {
    // Of the 22 methods that a class without children has, push, the iterator and slice are
    // matched and 19 remain. The iterator has to be named with its brackets, as it is written in
    // the text.
    const String text = JSGenerate_ClassArrayManipulationMethods(
        u"__records", u"", u"", {u"push", u"[Symbol.iterator]", u"Splice", u"slice"});
    const std::vector<std::string> names = AssignedMethods(text, u"__records");
    const std::vector<std::string> expected = {
        "filter",  "map",      "find",    "ids",         "findIndex", "every",       "some",
        "forEach", "includes", "indexOf", "lastIndexOf", "reduce",    "reduceRight", "shift",
        "pop",     "first",    "last",    "concat",      "splice"};
    EXPECT_EQ(names, expected);  // the comparison is case-sensitive: "Splice" leaves splice
}

TEST(ListMethods, TypeDeclarationsOfTheGranteeList) {
    // The class given here is the element type, and the list type is formed by adding an s:
    // __grantee gives __grantees and App gives Apps. The declarations also cover length, append
    // and sort, which the generated methods do not assign.
    const std::vector<String> defines = JSGenerate_ClassArrayManipulationMethodsTypeDefines(
        u"__grantee", {u"add", u"findRecursive", u"forEachRecursive"});
    // The full list has 31 declarations, less the three left out. There add stands at index 2, so
    // leaving it out moves append to that place.
    ASSERT_EQ(defines.size(), 28u);
    EXPECT_EQ(defines[0], u"[Symbol.iterator](): Iterator<__grantee>");
    EXPECT_EQ(defines[1], u"readonly length: number");
    EXPECT_EQ(defines[2], u"append( record: __grantee ): __grantee");
    EXPECT_EQ(defines[5],
              u"sort( compareFunc: (r1: __grantee, r2: __grantee) => number ): __grantees");
    EXPECT_EQ(defines[7], u"push( r: __grantee | __grantee[] | __grantees ): number");
    EXPECT_EQ(defines[12],
              u"findIndex( f: (currentValue: __grantee, index: number, arr:__grantees)=> boolean "
              u"): number");
    EXPECT_EQ(defines[27],
              u"splice( index: number, howmany: number, ...records: any[] ): __grantees");
    for (const String& d : defines) EXPECT_EQ(d.find(u"{CLASS}"), String::npos);

    const std::vector<String> all = JSGenerate_ClassArrayManipulationMethodsTypeDefines(u"App", {});
    ASSERT_EQ(all.size(), 31u);
    EXPECT_EQ(all[2], u"add(): App");
    EXPECT_EQ(all[12],
              u"findRecursive( f: (currentValue: App, index: number, arr: Apps)=> "
              u"boolean ): App");
    // indexOf answers a position, and is declared so.
    EXPECT_EQ(all[20], u"indexOf( element: App, start?: number | 0 ): number");
}

// A native list as scripts see it: a length, indexed elements and append; elements detach
// themselves from their list.
const char16_t* const kFakeList =
    u"class Attributes {\n"
    u"  constructor(...els) { this.length = 0; for (const e of els) this.append(e); }\n"
    u"  append(e) { if (e) e.list = this; this[this.length++] = e; return e; }\n"
    u"}\n"
    u"function item(v, attributes, subattributes) {\n"
    u"  return { v, id: 'id' + v, amount: v, attributes, subattributes,\n"
    u"    detach() { const l = this.list; const i = Array.prototype.indexOf.call(l, this);\n"
    u"      Array.prototype.splice.call(l, i, 1); this.list = undefined; } };\n"
    u"}\n"
    u"const vs = l => Array.prototype.map.call(l, e => e ? e.v : null).join(',');\n"
    u"const out = [];\n";

// A probe has to push exactly one value: the expected texts are joined with commas in table order,
// so a missing or second value would no longer match the joined line.
struct ScriptCase {
    const char* probe;     // pushes its observation onto out
    const char* expected;  // JSON of the observation
};

// Several results differ from those of a JavaScript array. Null elements are passed over, so map
// over 1, null, 3 answers two values. slice(1, 2) answers two elements, not one. In a list of five
// a start of -1 begins at index 3, not 4. reduce adds up what the callback returns: amounts 1, 2,
// 3 give 6, where an array would answer 3. splice answers the list itself and puts new elements at
// the end.
TEST(ListMethods, BehaviourInNode) {
    if (NodePath().empty()) GTEST_SKIP() << "node is not installed";
    // In kFakeList an element records its list when it is appended, and detach uses that record to
    // take itself out; the borrowed array splice closes the gap and lowers length. An element
    // appended to a second list therefore detaches from the second one.
    const ScriptCase cases[] = {
        {"const l = new Attributes(item(1), null, item(3)); const seen = [];"
         "l.forEach((e, i) => seen.push(i)); out.push(seen);",
         "[0,2]"},
        {"out.push(new Attributes(item(1), null, item(3)).map(e => e.v));", "[1,3]"},
        {"const l = new Attributes(item(1), null, item(3));"
         "out.push([l.findIndex(e => true), l.findIndex(e => e.v == 3), l.findIndex(e => !e)]);",
         "[0,2,-1]"},
        {"const a = [1,2,3,4,5].map(v => item(v)); const l = new Attributes(...a);"
         "out.push([l.indexOf(a[2], -1), l.indexOf(a[3], -1), l.indexOf(a[1]), "
         "l.includes(a[2], -1), l.includes(a[4], -1)]);",
         "[-1,3,1,false,true]"},
        {"const l = new Attributes(...[0,1,2,3].map(v => item(v))); out.push(vs(l.slice(1, 2)));",
         "\"1,2\""},
        {"const a = item(1); const l = new Attributes(a, item(2), a);"
         "out.push([l.lastIndexOf(a), l.lastIndexOf(a, 1), new Attributes().lastIndexOf(a)]);",
         "[2,0,-1]"},
        {"const l = new Attributes(item(1), item(2), item(3));"
         "out.push([l.reduce((t, e) => e.amount, 0), l.reduce((t, e) => e.amount), "
         "l.reduceRight((t, e) => e.amount, 0)]);",
         "[6,6,6]"},
        {"let calls = 0; new Attributes(item(5)).reduceRight(() => { calls++; return 1; }, 0);"
         "out.push(calls);",
         "1"},
        {"const l = new Attributes(item(1), item(2), item(3)); const r = l.splice(0, 1);"
         "out.push([vs(l), r === l]);",
         "[\"2,3\",true]"},
        {"const l = new Attributes(item(1), item(2), item(3)); l.splice(2, 1);"
         "out.push(vs(l));",
         "\"1,2,3\""},
        {"const l = new Attributes(item(1), item(2), item(3)); l.splice(0, 1, item(9));"
         "out.push(vs(l));",
         "\"2,3,9\""},
        {"const l = new Attributes(item(1), item(2)); const f = l.shift(); const p = l.pop();"
         "out.push([f.v, p.v, l.length, new Attributes().pop() === undefined]);",
         "[1,2,0,true]"},
        {"const l = new Attributes(item(1), item(2), item(3));"
         "out.push([l.first().v, l.last().v, new Attributes().first(), "
         "new Attributes().last()]);",
         "[1,3,null,null]"},
        {"const l = new Attributes(item(1)); const n = l.push([item(2), item(3)]);"
         "const m = l.push(item(4)); out.push([n, m, vs(l), [...l].length]);",
         "[3,4,\"1,2,3,4\",4]"},
        {"const l = new Attributes(item(1)); const c = l.concat(new Attributes(item(2)), item(3));"
         "out.push([vs(c), c instanceof Attributes, l.length]);",
         "[\"1,2,3\",true,1]"},
        {"const l = new Attributes(item(1), null, item(3), item(4));"
         "const f = l.filter(e => e.v > 1);"
         "out.push([vs(f), f instanceof Attributes, l.every(e => e.v > 0), l.some(e => e.v == 4), "
         "l.find(e => e.v > 2).v, l.ids()]);",
         "[\"3,4\",true,true,true,3,[\"id1\",\"id3\",\"id4\"]]"},
        // Depth first: an element's attributes before its subattributes, and a match among the
        // subattributes when the attributes hold none.
        {"const l = new Attributes(item(1, new Attributes(item(2)), new Attributes(item(3))));"
         "out.push([l.findRecursive(e => e.v == 3).v, l.findRecursive(e => e.v >= 2).v, "
         "l.findRecursive(e => e.v == 7)]);",
         "[3,2,null]"},
        {"const l = new Attributes(item(1, new Attributes(item(2, new Attributes(item(4)))),"
         " new Attributes(item(3))), item(5)); const seen = [];"
         "l.forEachRecursive(e => seen.push(e.v)); out.push(seen);",
         "[1,2,4,3,5]"},
        // Absent elements are passed over by the recursive walks too.
        {"const l = new Attributes(item(1), null, item(3, new Attributes(item(4)))); const seen = "
         "[];"
         "l.forEachRecursive(e => seen.push(e.v));"
         "out.push([seen, l.findRecursive(e => e.v == 4).v, l.findRecursive(e => e.v == 9)]);",
         "[[1,3,4],4,null]"},
    };
    const String methods = JSGenerate_ClassArrayManipulationMethods(u"Attributes", u"attributes",
                                                                    u"subattributes", {});
    // The class must come first: the methods are assigned to Attributes.prototype, and a class
    // cannot be used before its declaration has run.
    String script = kFakeList + methods;
    std::string expected = "[";
    for (const ScriptCase& c : cases) {
        // The braces give each probe a scope of its own, since many of them declare the same
        // constants, such as l.
        script += u"{ " + Utf8ToString(c.probe) + u" }\n";
        // The text starts as a single bracket, so a size above 1 means an entry is already there
        // and needs a comma after it.
        if (expected.size() > 1) expected += ",";
        expected += c.expected;
    }
    expected += "]\n";
    // An observation that is itself undefined becomes null here, and JSON.stringify does the same
    // for undefined inside an array; a null in an expected text can therefore stand for either
    // value.
    script += u"console.log(JSON.stringify(out.map(v => v === undefined ? null : v)));\n";
    const auto result = RunNode(script, ".js");
    // All probes share one process, so an uncaught exception in one ends the run; stopping here
    // shows Node's message instead of a mismatch in the joined line.
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, expected);
}

}  // namespace
}  // namespace qz
