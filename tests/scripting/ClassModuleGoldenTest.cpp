// The modules generated for the data classes of the demo folder, byte for byte: every class in
// the module form the module loader writes, the system classes also in the script form that
// imports from the cache. The texts are kept under golden/ (see tests/support/GoldenText.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Client/Session/JSGenerate.h"
#include "Client/Session/Session.h"
#include "Client/Session/SessionCatalogues.h"
#include "Common/Foundation/Interfaces/IDataClass.h"
#include "tests/scripting/DemoClientTest.h"
#include "tests/support/GoldenText.h"

namespace qz {
namespace {

class ClassModuleGolden : public test::TDemoClientTest {};

// A file name of the class name: "$" becomes "_".
std::string FileStem(const String& AName) {
    std::string stem = StringToUtf8(AName);
    for (char& c : stem)
        if (c == '$') c = '_';
    return stem;
}

TEST_F(ClassModuleGolden, DemoClassesGiveTheKeptModules) {
    const std::string folder = std::string(QZ_SOURCE_DIR) + "/tests/scripting/golden";
    Ref<ISessionDataClasses> classes = client->Session().GetDataClasses();
    ASSERT_TRUE(classes);
    std::vector<String> errors;
    auto callback = [&errors](std::int32_t, const String& AText, const Variant&, std::int32_t) {
        errors.push_back(AText);
    };
    int systemClasses = 0;
    int all = 0;
    for (const Ref<IDataClass>& dataClass : classes->Items()) {
        const String name = dataClass->GetName();
        // The icon class ends its list class with one member per icon, as the loader writes it.
        const String extra =
            name == u"SYS$ICON" ? String(u"  static notebook = \"notebook\";\n") : String();
        SCOPED_TRACE(StringToUtf8(name));
        test::ExpectGoldenText(folder, FileStem(name) + ".mjs",
                               JSGenerate_Class(dataClass.get(), true, false, extra, callback));
        ++all;
        if (!dataClass->IsSystemClass()) continue;
        test::ExpectGoldenText(folder, FileStem(name) + ".js",
                               JSGenerate_Class(dataClass.get(), false, true, extra, callback));
        ++systemClasses;
    }
    EXPECT_EQ(all, 16);
    EXPECT_EQ(systemClasses, 6);
    EXPECT_TRUE(errors.empty()) << StringToUtf8(errors.front());
}

}  // namespace
}  // namespace qz
