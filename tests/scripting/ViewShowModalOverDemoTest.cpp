// showModal with a host: the showing is queued, so the view may be closed or released before
// its turn comes; such a view never reaches the host's OnShow, and its promise settles as the
// close did.
#include <gtest/gtest.h>

#include <string>

#include "Client/Applications/UIManager.h"
#include "Client/Applications/UIView.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Session/ScriptHelpers.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "tests/applications/UIRecordingSinks.h"
#include "tests/scripting/DemoClientTest.h"

namespace qz {
namespace {

class ViewShowModalOverDemo : public test::TDemoClientTest {
  protected:
    Variant Eval(const String& code) { return client->Session().JSEval<Variant>(u"t.js", code); }
};

TEST_F(ViewShowModalOverDemo, AViewClosedOrReleasedBeforeItsTurnIsNeverShown) {
    TSession& session = client->Session();
    auto* manager = dynamic_cast<TUIManager*>(session.GetUIManager().get());
    ASSERT_NE(manager, nullptr);
    test::TCallLog log;
    auto sink = Make<test::TRecordingViewSink>(log);
    sink->makesControls = true;  // so that a release hands the control back (OnDestroy)
    manager->Sync(Ref<IUIViewEvents>(sink.get()));

    Eval(
        u"class Tool extends App { constructor() { super(); } }\n"
        u"class Page extends __TopmostView { constructor(a) { super('Page', a); } }\n"
        u"globalThis.app = new Tool();\n"
        u"globalThis.settled = {};\n"
        u"globalThis.modal = (name, ...buttons) => {\n"
        u"  const page = new Page(app);\n"
        u"  page.showModal(...buttons).then(r => { settled[name] = String(r); },\n"
        u"                                  e => { settled[name] = 'rejected ' + e.message; });\n"
        u"  return page;\n"
        u"};\n"
        u"modal('closed', 'OK').close('done');\n"
        u"globalThis.released = modal('released', 'OK');\n"
        u"''");
    // Released as an application's forced close releases its pages: without a close.
    auto* released = TTypeHelper::VariantAsObject<TUIView>(Eval(u"released"));
    ASSERT_NE(released, nullptr);
    released->ReleaseUI();
    // Queued behind both: a page that is shown, with two buttons.
    Eval(u"modal('shown', 'Yes', 'No'); ''");
    log.clear();

    for (int turn = 0; turn < 1000 && log.empty(); ++turn) {
        session.JSContextProcessMessages(true);
        CheckSynchronize(1);
    }
    session.JSContextProcessMessages(true);
    EXPECT_EQ(log, (test::TCallLog{"view show 2 1"})) << "only the page still open reaches OnShow";
    EXPECT_EQ(V2Str(Eval(u"JSON.stringify(settled)")),
              u"{\"closed\":\"done\",\"released\":\"undefined\"}")
        << "the shown page's promise waits for the host";
}

}  // namespace
}  // namespace qz
