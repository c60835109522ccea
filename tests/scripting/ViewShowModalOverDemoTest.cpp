// showModal with a host: the showing is queued, so the view may be closed or released before
// its turn comes; such a view never reaches the host's OnShow, and its promise settles as the
// close did. A view the host shows stays alive while the host holds its close callback, even
// when the script keeps no reference to it.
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

// Keeps the close callback of each view it shows, as a graphical host does until the view closes.
class TKeepingViewSink : public test::TRecordingViewSink {
  public:
    using TRecordingViewSink::TRecordingViewSink;
    Variant OnShow(TUIView* view, const std::vector<String>& buttons, std::int32_t high,
                   Ref<TViewCloseCallback> onClose) override {
        if (onClose) kept.push_back(onClose);
        return TRecordingViewSink::OnShow(view, buttons, high, onClose);
    }
    std::vector<Ref<TViewCloseCallback>> kept;
};

class ViewShowModalOverDemo : public test::TDemoClientTest {
  protected:
    Variant Eval(const String& code) { return client->Session().JSEval<Variant>(u"t.js", code); }
};

TEST_F(ViewShowModalOverDemo, AViewClosedOrReleasedBeforeItsTurnIsNeverShown) {
    TSession& session = client->Session();
    auto* manager = dynamic_cast<TUIManager*>(session.GetUIManager().get());
    ASSERT_NE(manager, nullptr);
    test::TCallLog log;
    auto sink = Make<TKeepingViewSink>(log);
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
    // A collection, which a slow run makes anyway, finds the shown page held by the host alone.
    Eval(u"gc(); ''");
    session.JSContextProcessMessages(true);
    EXPECT_EQ(log, (test::TCallLog{"view show 2 1"}))
        << "only the page still open reaches OnShow, and the host's page stays";
    EXPECT_EQ(V2Str(Eval(u"JSON.stringify(settled)")),
              u"{\"closed\":\"done\",\"released\":\"undefined\"}")
        << "the shown page's promise waits for the host";
    // The host answers through the callback it kept: the promise settles with its result.
    ASSERT_EQ(sink->kept.size(), 1u);
    sink->kept[0]->Invoke(Variant(String(u"Yes")));
    sink->kept.clear();
    Eval(u"gc(); ''");
    for (int turn = 0; turn < 1000 && V2Str(Eval(u"settled.shown ?? ''")).empty(); ++turn) {
        session.JSContextProcessMessages(true);
        CheckSynchronize(1);
    }
    EXPECT_EQ(V2Str(Eval(u"settled.shown ?? ''")), u"Yes");
}

}  // namespace
}  // namespace qz
