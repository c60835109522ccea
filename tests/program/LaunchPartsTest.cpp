// The launch's parts: the switches as the launcher's arguments, and the check of an application
// name before it goes into script text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/Variant.h"
#include "command/Launch.h"

namespace qz {
namespace {

TEST(LauncherArguments, NamesIgnoreCaseFirstValueWinsEmptyIsTrue) {
    struct Case {
        std::vector<String> params;
        String asked;
        Variant expected;  // unassigned: absent
    };
    const std::vector<Case> cases = {
        {{}, u"user", Variant()},
        {{u"-User", u"bob", u"-flag"}, u"USER", Variant(String(u"bob"))},
        {{u"-User", u"bob", u"-flag"}, u"flag", Variant(true)},
        {{u"-USER", u"bob", u"-user", u"alice"}, u"user", Variant(String(u"bob"))},
        {{u"-debug", u"-app", u"P.A"}, u"debug", Variant(String(u"-app"))},
        {{u"-app", u"P.A", u"-debug"}, u"debug", Variant(true)},
        // Only "-" begins a switch: "/" begins an absolute path.
        {{u"-out", u"/tmp/r.txt"}, u"out", Variant(String(u"/tmp/r.txt"))},
        {{u"-out", u"/tmp/r.txt"}, u"tmp/r.txt", Variant()},
        // Values are data: quotes, backslashes and line breaks stay as they are.
        {{u"-x", u"a\"b\\c\nd"}, u"x", Variant(String(u"a\"b\\c\nd"))},
    };
    for (const Case& c : cases) {
        const Variant value = LauncherArguments(c.params)->Value(c.asked);
        EXPECT_EQ(value.VarType(), c.expected.VarType()) << StringToUtf8(c.asked);
        if (!c.expected.IsEmpty()) {
            EXPECT_TRUE(value == c.expected) << StringToUtf8(c.asked);
        }
    }
}

TEST(LauncherScripts, PlaceholderAndToStringTextsAreExact) {
    const std::string placeholder = StringToUtf8(kPlaceholderViewsScript);
    EXPECT_EQ(std::count(placeholder.begin(), placeholder.end(), '\n'), 20);
    EXPECT_EQ(placeholder.substr(0, 18), "class PageView {}\n");
    EXPECT_EQ(placeholder.substr(placeholder.size() - 19), "HostView = __View;\n");
    EXPECT_NE(placeholder.find("\nclass IDEView {}\nHostView"), std::string::npos);
    // A text never reaches it (the engine's own checks tell one), so it holds no instanceof,
    // which would run the script's code.
    EXPECT_EQ(StringToUtf8(kToStringScript), "(arg) => JSON.stringify(arg)");
}

TEST(CheckLaunchableName, RefusesWhatCannotGoIntoScriptText) {
    const std::vector<String> good = {u"Demo.Greeting", u"O'Neil.Tools.Entry", u"Launcher",
                                      u"Sales.Orders.Entry2", u"A.$x"};
    for (const String& name : good) EXPECT_NO_THROW(CheckLaunchableName(name, u"NewAppInstance"));
    const std::vector<String> bad = {u"A.B`", u"A${x}.B", u"A\\B.C", u"A\nB.C", u"A.class",
                                     u"A.1x", u"A.",      u"",       u"A.B-C",  u"A\rB.C"};
    for (const String& name : bad) {
        try {
            CheckLaunchableName(name, u"Compile");
            ADD_FAILURE() << StringToUtf8(name) << " passed";
        } catch (const EClientError& e) {
            EXPECT_EQ(e.Message(), u"Application name '" + name + u"' cannot be launched");
            EXPECT_EQ(e.Method(), u"Compile");
            EXPECT_EQ(e.Class_(), u"TApplication");
        }
    }
}

}  // namespace
}  // namespace qz
