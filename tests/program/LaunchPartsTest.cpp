// The launch's parts: the switches as the launcher's arguments, and the check of an application
// name before it goes into script text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Text.h"
#include "command/Launch.h"

namespace qz {
namespace {

TEST(LaunchArguments, KeysInLowerCaseFirstValueWinsEmptyIsTrue) {
    struct Case {
        std::vector<String> params;
        String expected;
    };
    const std::vector<Case> cases = {
        {{}, u"{}"},
        {{u"-User", u"bob", u"-flag"}, u"{\"user\": \"bob\", \"flag\": true}"},
        {{u"-USER", u"bob", u"-user", u"alice"}, u"{\"user\": \"bob\"}"},
        {{u"-out", u"/tmp/r.txt", u"-app", u"Demo.Greeting"},
         u"{\"out\": \"/tmp/r.txt\", \"app\": \"Demo.Greeting\"}"},
        // Values are string literals: quotes, backslashes and line breaks stay text.
        {{u"-x", u"a\"b\\c\nd"}, u"{\"x\": \"a\\\"b\\\\c\\nd\"}"},
    };
    for (const Case& c : cases) EXPECT_EQ(LaunchArguments(c.params), c.expected) << StringToUtf8(c.expected);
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
