#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Client/Session/JSGenerate.h"
#include "Common/Foundation/Core/Utils.h"
#include "tests/session/NodeRunner.h"

namespace qz {
namespace {

using testing_node::NodePath;
using testing_node::RunNode;

// Splits at line feeds alone, so blanks at the end of a line stay in its element and count in a
// comparison, and a blank line becomes an empty string.
std::vector<String> Lines(const String& text) {
    return SplitString(text, u'\n');
}

TEST(BaseTypes, SameTextOnEveryCallWithItsDocumentedLength) {
    // One string starts with content and the other empty, so their equality also proves that the
    // generator replaces what it is given and does not append to it.
    String first = u"previous content";
    String second;
    JSGenerate_BaseTypes(first);
    JSGenerate_BaseTypes(second);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.size(), 4595u);
    EXPECT_EQ(first.find(u'\r'), String::npos) << "template line breaks are LF only";
    EXPECT_EQ(first.substr(0, 14), u"'use strict';\n");
    // The tail is 2 + 82 + 2 = 86 units long. The size check before the subtraction keeps the
    // unsigned difference from wrapping round on a shorter text.
    const String last = u"//" + String(82, u'*') + u"\n\n";
    ASSERT_GE(first.size(), last.size());
    EXPECT_EQ(first.substr(first.size() - last.size()), last);
}

TEST(BaseTypes, LayoutRulesOfTheText) {
    String js;
    JSGenerate_BaseTypes(js);
    const std::vector<String> lines = Lines(js);
    // Gives the first line that matches exactly. The result is signed so that -1 can stand for a
    // line that is not there.
    auto indexOf = [&](const String& line) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == line) return static_cast<int>(i);
        return -1;
    };
    struct Case {
        const char16_t* line;
        const char16_t* next;  // the line that must follow directly
    };
    const Case cases[] = {
        // The first three classes follow each other without blank lines.
        {u"  static DocumentClass = 2;", u"}"},
        {u"  static HorizontalSplit = 6;", u"}"},
        {u"  static ByteArray = 8209;", u"}"},
        {u"  static Object = 20;", u"}"},
        // Padded member names without semicolons.
        {u"  static Application         = \"A\"", u"  static Container           = \"C\""},
        {u"  static Search       = \"search\"", u"  static Result       = \"result\""},
        // Blank after the constructor's opening brace.
        {u"  constructor( name, type, value, defaultValue, possibleValues ) { ",
         u"    super( { name: name, label: name, type: type, value: value, defaultValue: "
         u"defaultValue, values: possibleValues } );"},
        // Three-blank indent of FileAttribute, template literals of SortOrder and LogAction.
        {u"class FileAttribute extends Number {", u"   static ReadOnly = 0;"},
        {u"   static Offline = 11;", u"   static Encrypted = 13;"},
        {u"class SortOrder extends String {", u"  static None = `none`;"},
        {u"  static Deleted  = `D`;", u"  static Version  = `V`;"},
        {u"  static NextYear = 23;", u"  static LastNDays = 26;"},
        {u"class DesignPropertyValueType extends AttributeValueType{}", u""},
    };
    for (const Case& c : cases) {
        // Both assertions guard the index below. A missing line ends the whole test, while a wrong
        // neighbour is only recorded and the next case still runs.
        const int at = indexOf(c.line);
        ASSERT_GE(at, 0) << StringToUtf8(c.line);
        ASSERT_LT(at + 1, static_cast<int>(lines.size()));
        EXPECT_EQ(lines[at + 1], c.next) << StringToUtf8(c.line);
    }
    // AttributeRawType is followed directly by ApplicationType; ApplicationType by a blank line.
    const int raw = indexOf(u"  static ByteArray = 8209;");
    // The closing brace sits at raw + 1, which the table has checked, so the next class must begin
    // at raw + 2 with no blank line between.
    EXPECT_EQ(lines[raw + 2], u"class ApplicationType extends String {");
    const int app = indexOf(u"  static FileTemplate        = \"F\"");
    EXPECT_EQ(lines[app + 1], u"}");
    EXPECT_EQ(lines[app + 2], u"");
    EXPECT_EQ(lines[app + 3], u"class ClassFieldVisibility extends String {");
}

// The script API classes the text extends, reduced to what the text needs.
const char16_t* const kScriptApiStubs =
    u"class Attribute { constructor(o) { this.options = o; } }\n"
    u"class AttributeSpace extends Attribute {}\n"
    u"class __class {}\n"
    u"class __record {}\n";

TEST(BaseTypes, EvaluatesAndBehavesInNode) {
    if (NodePath().empty()) GTEST_SKIP() << "node is not installed";
    String js;
    JSGenerate_BaseTypes(js);
    // The probe collects its results in one array, in the order of the expected output.
    // __safeBoolToString gives "T" for '1', true, 'T' and 2, and "F" for 'true', 0, undefined and
    // '0'. The caught value is printed as plain text, which shows that a string is thrown: an
    // Error object would come out as {}.
    const String probe =
        u"const out = [];\n"
        u"out.push(WhereOperator.LastNDays, WhereOperator.Equal, WhereOperator.FromNow);\n"
        u"out.push(Object.keys(WhereOperator).some(k => WhereOperator[k] === 24 || "
        u"WhereOperator[k] === 25));\n"
        u"out.push(AttributeValueType.MaskEdit === AttributeValueType.Password, "
        u"AttributeRawType.ByteArray, Alignment.Auto, SortOrder.Asc, LogAction.Version);\n"
        u"out.push(__safeBoolToString('1'), __safeBoolToString(true), "
        u"__safeBoolToString('true'), __safeBoolToString(0), __safeBoolToString(undefined), "
        u"__safeBoolToString('0'), __safeBoolToString('T'), "
        u"__safeBoolToString(2));\n"
        u"try { __queryGetClassSafe(42); out.push('no throw'); } catch (e) { out.push(e); }\n"
        u"const dc = new __class();\n"
        u"out.push(__queryGetClassSafe(dc) === dc);\n"
        u"class Rec extends __record {}\n"
        u"Rec.dataClass = 'the class';\n"
        u"out.push(__queryGetClassSafe(Rec));\n"
        u"const p = new DesignProperty('width', 2, 10, 5, [1, 2]);\n"
        u"out.push(p.options.label, p.options.values.length, new AttributeText() instanceof "
        u"AttributeSpace);\n"
        u"console.log(JSON.stringify(out));\n";
    const auto result = RunNode(kScriptApiStubs + js + probe, ".js");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output,
              "[26,0,32,false,true,8209,-1,\"asc\",\"V\",\"T\",\"T\",\"F\",\"F\",\"F\",\"F\","
              "\"T\",\"T\",\"Incorect parameter! 42 can cannot be treated as DataClass "
              "object!\",true,\"the class\",\"width\",2,true]\n");
}

}  // namespace
}  // namespace qz
