// Environment where the script files cannot help: a script without a path, and a server whose
// information names no system.
#include <gtest/gtest.h>

#include "Common/Model/INamedProperties.h"
#include "tests/scripting/ScriptSessionFixture.h"

namespace qz {
namespace {

// The code runs with an empty script path, which is the condition under test. Both outcomes become
// one text: a result gets the prefix "value: ", an exception gives its message alone, so an empty
// result ("value: ") cannot be confused with a refusal.
String EvalText(Tv8Context* AContext, const String& ACode) {
    try {
        return String(u"value: ") + AContext->Eval(String(), ACode).text;
    } catch (const Exception& e) {
        return e.Message();
    }
}

TEST(Environment, AScriptWithoutAPathHasNoFolder) {
    test::TScriptSession host;
    host.Open();
    const String cases[][2] = {
        {u"Environment.path", u"value: "},
        {u"Environment.scriptPath", u"value: "},
        {u"Environment.dir", u"Error: File name is empty"},
        {u"Environment.scriptDir", u"Error: File name is empty"},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(EvalText(host.Context(), code), expected)
            << StringToUtf8(code) << ": " << StringToUtf8(EvalText(host.Context(), code));
}

TEST(Environment, NoSystemNameReadsAsQuorvane) {
    test::TScriptSession host;
    host.Open();
    EXPECT_EQ(host.Await(u"return Environment.systemName + '|' + Environment.systemId;"),
              u"Demo|DEMO");
    // Emptied only after the first reading, so the second one shows that nothing read earlier is
    // kept: the name falls back, id and version are empty, which leaves the two bars.
    host.Session().GetServerInfo()->Clear();
    EXPECT_EQ(host.Await(u"return Environment.systemName + '|' + Environment.systemId + '|' + "
                         u"Environment.systemVersion;"),
              u"Quorvane||");
}

}  // namespace
}  // namespace qz
