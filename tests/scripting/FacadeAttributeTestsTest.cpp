// The facade's attribute tests for a host: value and attribute lists read as the layout readers
// read them, in the session's context; the explicit tests only recognise natives.
#include <gtest/gtest.h>

#include "Client/Applications/Package.h"
#include "Client/Applications/UIAttribute.h"
#include "tests/engine/ValueTestSupport.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/scripting/ScriptSessionFixture.h"

namespace qz {
namespace {

// The first test evaluates script literals in an open session and passes the values to the
// client's attribute checks, which answer yes or no and hand the object back through a shared
// result reference. The second makes a package through the same client, saves it to a scratch
// folder and looks for the session's system in the manifest.
TEST(FacadeAttributeTests, ListsAreReadAndNativesRecognised) {
    test::TScriptSession host;
    host.Open();
    TQzClient& client = *host.client;
    // The parentheses make a leading brace start an object literal; without them the script would
    // read it as a block.
    auto eval = [&](const String& code) {
        return test::EvalAs<Variant>(host.Context(), u"(" + code + u")");
    };
    Ref<Tv8Object> result;

    const Variant values = eval(u"['a', { value: 1, label: 'one' }, 5]");
    ASSERT_TRUE(client.IsAttributeValuesObject(values, result));
    auto* list = dynamic_cast<TUIAttributeValues*>(result.get());
    ASSERT_NE(list, nullptr);
    // Of the three entries the string and the object are kept and the 5 is dropped, so index 1
    // below is the object.
    EXPECT_EQ(list->Count(), 2) << "the bare number is no value";
    EXPECT_EQ(list->Get(1)->GetLabel(), u"one");
    EXPECT_EQ(list->js_context(), host.Context()) << "made in the session's context";
    EXPECT_FALSE(client.IsAttributeValuesObject(eval(u"5"), result));
    EXPECT_FALSE(result) << "a refusal clears the result";

    const Variant attributes = eval(u"[{ name: 'x' }, { hint: 'h' }, { width: 3 }]");
    ASSERT_TRUE(client.IsAttributesObject(attributes, result));
    auto* attrs = dynamic_cast<TUIAttributes*>(result.get());
    ASSERT_NE(attrs, nullptr);
    EXPECT_EQ(attrs->Count(), 2) << "sizes alone are no attribute";

    const Variant native = eval(u"new Attribute({ name: 'n' })");
    ASSERT_TRUE(client.IsAttributeObjectExplicit(native, result));
    // The same object comes back, not a copy made from it.
    EXPECT_EQ(result.get(), TTypeHelper::VariantAsObject<TUIAttribute>(native));
    EXPECT_FALSE(client.IsAttributeObjectExplicit(eval(u"{ name: 'n' }"), result))
        << "a dictionary is not made into an attribute";
    // The result still held the native attribute from the accepted call, so this shows that the
    // refusal emptied it.
    EXPECT_FALSE(result);
    EXPECT_TRUE(client.IsAttributesObjectExplicit(eval(u"new Attributes([])"), result));
    EXPECT_FALSE(client.IsAttributesObjectExplicit(eval(u"[]"), result));
}

TEST(FacadePackages, ANewPackageCarriesTheSessionsSystemAsItsOrigin) {
    test::TScriptSession host;
    host.Open();
    Ref<IPackage> package = host.client->NewPackage();
    ASSERT_TRUE(package);
    EXPECT_EQ(package->GetMode(), pmNone);
    EXPECT_EQ(package->GetVersion(), u"0.0.1");
    EXPECT_EQ(package->ClassCount(), 0);
    package->SetName(u"Facade");
    package->SetDescription(u"made by the facade");
    package->SetMode(pmInstall);
    testing::ScratchFolder dir;
    package->Save(Utf8ToString(dir.Path()));
    const std::string manifest = testing::ReadBytes(dir / "package.json");
    // The members are searched for as plain text, so the one space after each colon in the saved
    // manifest matters.
    for (const String& member : {u"\"id\": \"" + host.client->GetSystemId() + u"\"",
                                 u"\"name\": \"" + host.client->GetSystemName() + u"\"",
                                 String(u"\"description\": \"made by the facade\"")})
        EXPECT_NE(manifest.find(StringToUtf8(member)), std::string::npos)
            << StringToUtf8(member) << "\n"
            << manifest;
}

}  // namespace
}  // namespace qz
