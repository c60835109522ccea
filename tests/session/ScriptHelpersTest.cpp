/*
 * Checks that creating a script-capable native object ties it to the given context without making
 * a script object yet, and that a null context raises an assertion.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Client/Engine/Binding/v8Engine.h"
#include "Client/Session/ScriptHelpers.h"
#include "Common/Foundation/Core/BrowseOptions.h"

namespace qz {
namespace {

TEST(ScriptHelpers, NewV8ObjectIsBoundToTheContext) {
    auto engine = Make<Tv8Engine>();
    {
        // The inner scope ends the object and then the context while the engine still exists.
        auto context = engine->NewContext(false, [](Tv8ErrorData*) {});
        Ref<TBrowseOptions> options = NewV8Object<TBrowseOptions>(context.get());
        ASSERT_TRUE(options);
        EXPECT_EQ(options->js_context(), context.get());
        EXPECT_EQ(options->js_instance(), nullptr) << "no script object until handed to a script";
    }
}

TEST(ScriptHelpers, NewV8ObjectWithoutContextIsAnAssertion) {
    try {
        NewV8Object<TBrowseOptions>(nullptr);
        ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
        // Only the start of the message is compared.
        EXPECT_EQ(e.Message().rfind(u"Cannot create V8Object without JSContext!", 0), 0u)
            << StringToUtf8(e.Message());
    }
}

}  // namespace
}  // namespace qz
