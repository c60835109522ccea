// The facade's attribute tests for a host: value and attribute lists read as the layout readers
// read them, in the session's context; the explicit tests only recognise natives.
#include <gtest/gtest.h>

#include "Client/Applications/Package.h"
#include "Client/Applications/UIAttribute.h"
#include "tests/engine/ValueTestSupport.h"
#include "tests/scripting/ScriptSessionFixture.h"

namespace qz {
namespace {

TEST(FacadeAttributeTests, ListsAreReadAndNativesRecognised) {
    test::TScriptSession host;
    host.Open();
    TQzClient& client = *host.client;
    auto eval = [&](const String& code) {
        return test::EvalAs<Variant>(host.Context(), u"(" + code + u")");
    };
    Ref<Tv8Object> result;

    const Variant values = eval(u"['a', { value: 1, label: 'one' }, 5]");
    ASSERT_TRUE(client.IsAttributeValuesObject(values, result));
    auto* list = dynamic_cast<TUIAttributeValues*>(result.get());
    ASSERT_NE(list, nullptr);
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
    EXPECT_EQ(result.get(), TTypeHelper::VariantAsObject<TUIAttribute>(native));
    EXPECT_FALSE(client.IsAttributeObjectExplicit(eval(u"{ name: 'n' }"), result))
        << "a dictionary is not made into an attribute";
    EXPECT_FALSE(result);
    EXPECT_TRUE(client.IsAttributesObjectExplicit(eval(u"new Attributes([])"), result));
    EXPECT_FALSE(client.IsAttributesObjectExplicit(eval(u"[]"), result));
}

TEST(FacadePackages, ANewPackageCarriesTheSessionsSystemAsItsOrigin) {
    test::TScriptSession host;
    host.Open();
    Ref<IInterface> made = host.client->NewPackage();
    auto* package = dynamic_cast<TPackage*>(made.get());
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(package->GetMode(), pmNone);
    const String manifest = package->ManifestText();
    EXPECT_NE(manifest.find(u"\"id\": \"" + host.client->GetSystemId() + u"\""), String::npos)
        << StringToUtf8(manifest);
}

}  // namespace
}  // namespace qz
