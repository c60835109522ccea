// UI objects tied to a session: kept after the session is gone they fail cleanly when they need
// it (the manager through its handle, an attribute through its script context's engine), and
// they go without touching it.
#include <gtest/gtest.h>

#include <memory>

#include "Client/Applications/UIAttributeKinds.h"
#include "Client/Applications/UIManager.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Common/Foundation/Core/BaseError.h"
#include "tests/engine/ValueTestSupport.h"

namespace qz {
namespace {

String MessageOf(const TSessionHandle& handle) {
    try {
        handle.Get();
    } catch (const EClientError& e) {
        return e.Message();
    }
    return u"no error";
}

TEST(UISessionHandle, AttributesAndTheManagerKeptAfterTheirSessionFailCleanly) {
    auto engine = Make<Tv8Engine>();
    engine->AddClass<TUIAttribute>(u"Attribute").New();
    engine->AddClass<TUIAttributes>(u"Attributes").New();
    engine->ExportClasses();
    std::unique_ptr<Tv8Context> context = engine->NewContext(false, [](Tv8ErrorData*) {});
    Ref<TUIAttribute> attribute;
    Ref<TUIManager> manager;
    {
        // A session that shares the engine, as a script-made second session does.
        TSessionBase session;
        session._js_context = context.get();
        context->SessionStackPush(&session);
        const Variant held =
            test::EvalAs<Variant>(context.get(), u"({name: 'n', attributes: [{name: 'inner'}]})");
        ASSERT_TRUE(TUIAttribute::IsAttributeObject(&session, held, attribute));
        manager = Make<TUIManager>(&session);
        EXPECT_EQ(attribute->js_context(), context.get());
        EXPECT_EQ(Tv8ObjectHelper::js_session(attribute.get()).TryGet(), &session);
        EXPECT_EQ(&manager->Session().Get(), &session);
    }
    EXPECT_EQ(MessageOf(Tv8ObjectHelper::js_session(attribute.get())),
              u"The session has already been closed.");
    EXPECT_EQ(MessageOf(manager->Session()), u"The session has already been closed.");
    // The readers take a closed session as none: nothing is bound to a context.
    Ref<TUIAttribute> late;
    {
        const Variant again = test::EvalAs<Variant>(context.get(), u"({name: 'late'})");
        ASSERT_TRUE(TUIAttribute::IsAttributeObject(manager->Session(), again, late));
    }
    EXPECT_EQ(late->js_context(), nullptr);
    // They go without the session (the address sanitizer build checks that nothing freed is
    // touched).
    late = nullptr;
    attribute = nullptr;
    manager = nullptr;
    context.reset();
    engine.reset();
}

}  // namespace
}  // namespace qz
