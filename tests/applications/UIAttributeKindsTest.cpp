// The element kinds, their copies, attribute lists (modified marks, search, copies keeping
// every kind) and attribute commands made from script objects.
#include <gtest/gtest.h>

#include <vector>

#include "Client/Applications/UIAttributeKinds.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Engine/Binding/v8Context.h"
#include "Client/Engine/Binding/v8Engine.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "tests/engine/ValueTestSupport.h"

namespace qz {
namespace {

// Keeps only the change codes, in the order they arrive; the two attributes passed along are
// ignored, so a list of codes tells what changed but not which attribute told it.
class TCodes : public TInterfacedObject, public TAttributeChange {
  public:
    void Invoke(const Ref<IAttribute>&, std::int32_t change, const Ref<IAttribute>&) override {
        codes.push_back(change);
    }
    std::vector<std::int32_t> codes;
};

using Codes = std::vector<std::int32_t>;

// Runs one change with a fresh listener attached and returns the codes it caused. The listener's
// own address serves as the key, so it is put on and taken off with the same pointer.
Codes CodesOf(TUIAttribute& a, const std::function<void()>& change) {
    auto log = Make<TCodes>();
    a.OnChange(log.get(), log);
    change();
    // An empty reference under the same key takes the listener off. Tests call this helper several
    // times on one attribute, and each call must see its own change alone.
    a.OnChange(log.get(), Ref<TAttributeChange>());
    return log->codes;
}

TEST(UIAttributeKinds, KindsAndDefaults) {
    auto panel = Make<TUIAttributePanel>(u"Caption");
    EXPECT_EQ(panel->GetKind(), akPanel);
    EXPECT_TRUE(panel->GetHeader());
    EXPECT_TRUE(panel->GetBorder());
    EXPECT_EQ(panel->GetLabel(), u"Caption");
    EXPECT_EQ(Make<TUIAttributeSheet>()->GetKind(), akSheet);
    EXPECT_EQ(Make<TUIAttributeSheet>()->GetActivePage(), 0);
    // The text given here becomes the name, while the panel above takes its text as the label.
    auto space = Make<TUIAttributeSpace>(u"gap");
    EXPECT_EQ(space->GetKind(), akSpace);
    EXPECT_EQ(space->GetName(), u"gap");
    EXPECT_EQ(Make<TUIAttributeButton>()->GetKind(), akButton);
    auto image = Make<TUIAttributeImage>(Variant(u"logo"));
    EXPECT_EQ(image->GetKind(), akImage);
    EXPECT_EQ(image->GetImageKind(), ikIcon);
    EXPECT_EQ(image->GetType(), dtVarString);  // typed by the value
    EXPECT_EQ(V2Str(image->GetImage()), u"logo");
    EXPECT_EQ(Make<TUIAttributeHorizontalSplit>()->GetKind(), akHorizontalSplit);
}

// A list handed to a constructor gets the new element as its parent, just as if it had been set
// afterwards, so its members can find that element by walking up.
TEST(UIAttributeKinds, ListsGivenToConstructorsAreOwned) {
    auto pages = Make<TUIAttributes>(std::vector<Ref<TUIAttribute>>{
        Make<TUIAttributePanel>(u"one"), Make<TUIAttributePanel>(u"two")});
    auto sheet = Make<TUIAttributeSheet>(pages);
    EXPECT_EQ(sheet->GetAttributes(), pages);
    // The parent of a page is the sheet itself, not the list between them.
    EXPECT_EQ(pages->Element(1)->GetParentAttribute(), sheet.get());
    auto parts = Make<TUIAttributes>();
    auto split = Make<TUIAttributeHorizontalSplit>(parts);
    // An empty list is bound to its owner too; the link does not depend on having members.
    EXPECT_EQ(parts->Parent(), split.get());
}

// The steps on one object build on each other: the first SetHeader(false) replaces the default
// true and gives 12, the second finds false already there and gives nothing.
TEST(UIAttributeKinds, ChangeCodes) {
    auto panel = Make<TUIAttributePanel>();
    EXPECT_EQ(CodesOf(*panel, [&] { panel->SetHeader(false); }), (Codes{12}));
    EXPECT_EQ(CodesOf(*panel, [&] { panel->SetHeader(false); }), (Codes{}));
    // Header, border colour and header background share code 12, which the plain attribute sends
    // for its background, so a listener cannot tell them apart by the code alone.
    EXPECT_EQ(CodesOf(*panel, [&] { panel->SetBorderColor(u"red"); }), (Codes{12}));
    EXPECT_EQ(CodesOf(*panel, [&] { panel->SetHeaderBackground(u"blue"); }), (Codes{12}));
    auto sheet = Make<TUIAttributeSheet>();
    // The page number is stored, as the next check shows, but no listener is told.
    EXPECT_EQ(CodesOf(*sheet, [&] { sheet->SetActivePage(2); }), (Codes{}));
    EXPECT_EQ(sheet->GetActivePage(), 2);
    auto button = Make<TUIAttributeButton>();
    EXPECT_EQ(CodesOf(*button, [&] { button->SetIcon(u"save"); }), (Codes{23}));
    auto image = Make<TUIAttributeImage>();
    // A new image kind is told with code 4, the same code a new value gives.
    EXPECT_EQ(CodesOf(*image, [&] { image->SetImageKind(ikUrl); }), (Codes{4}));
    EXPECT_EQ(CodesOf(*image, [&] { image->SetStretch(true); }), (Codes{12}));
    EXPECT_EQ(CodesOf(*image, [&] { image->SetTransparent(false); }), (Codes{}));
}

// Assign works in two layers: the part common to all attributes is copied from any attribute,
// while the fields a class adds are copied when the source is of that class as well.
TEST(UIAttributeKinds, AssignCopiesOwnFieldsOfTheSameClassOnly) {
    auto src = Make<TUIAttributeImage>(Variant(u"x.png"));
    src->SetImageKind(ikFile);
    src->SetProportional(true);
    auto copy = Make<TUIAttributeImage>();
    copy->Assign(Ref<IAttribute>(src.get()));
    EXPECT_EQ(copy->GetImageKind(), ikFile);
    EXPECT_TRUE(copy->GetProportional());
    EXPECT_EQ(V2Str(copy->GetImage()), u"x.png");

    auto button = Make<TUIAttributeButton>();
    button->SetIcon(u"keep");
    auto plain = Make<TUIAttribute>(u"p", Variant());
    // The source is a plain attribute and has no icon to offer, so the button's own icon must
    // survive while its base part is overwritten. The object is still a button afterwards although
    // GetKind answers akField, so after a mixed copy the kind does not prove the class.
    button->Assign(Ref<IAttribute>(plain.get()));
    EXPECT_EQ(button->GetIcon(), u"keep");
    EXPECT_EQ(button->GetKind(), akField);  // the kind is copied by the base
}

TEST(UIAttributes, ValueChangesMarkEveryEnclosingList) {
    auto layout = Make<TUIAttributes>();
    auto panel = Make<TUIAttributePanel>(u"P");
    layout->Add(Ref<IAttribute>(panel.get()));
    auto children = Make<TUIAttributes>();
    panel->SetAttributes(children);
    auto field = Make<TUIAttribute>(u"f", Variant());
    children->Add(Ref<IAttribute>(field.get()));
    // Called with an argument, IsModified sets the mark; without one it reads it. Both marks are
    // cleared after the tree is built, so a mark seen below can come only from SetValue.
    layout->IsModified(false);
    children->IsModified(false);
    field->SetValue(Variant(1));
    EXPECT_TRUE(children->IsModified());
    // The mark travels from the field to its list, through the panel that owns this list, and on
    // to the layout holding the panel.
    EXPECT_TRUE(layout->IsModified());
}

// The name "hit" occurs twice: with value 1 inside the first panel, and with value 2 as that
// panel's next sibling. A search level by level would meet the sibling first; going down before
// going on gives the inner one.
TEST(UIAttributes, FindIsDepthFirst) {
    auto first = Make<TUIAttributePanel>(u"first");
    auto inner = Make<TUIAttribute>(u"hit", Variant(1));
    first->SetAttributes(Make<TUIAttributes>(std::vector<Ref<TUIAttribute>>{inner}));
    auto second = Make<TUIAttribute>(u"hit", Variant(2));
    auto withSub = Make<TUIAttribute>(u"withSub", Variant());
    auto subHit = Make<TUIAttribute>(u"deep", Variant());
    withSub->SetSubAttributes(Make<TUIAttributes>(std::vector<Ref<TUIAttribute>>{subHit}));
    auto layout = Make<TUIAttributes>(std::vector<Ref<TUIAttribute>>{first, second, withSub});
    auto named = [](const char16_t* n) {
        return [n](TUIAttribute* a) { return a->GetName() == n; };
    };
    EXPECT_EQ(layout->Find(named(u"hit")), inner.get());
    // This match lies in a sub-attribute list, so the search has to enter those as well as the
    // ordinary attribute lists.
    EXPECT_EQ(layout->Find(named(u"deep")), subHit.get());
    EXPECT_EQ(layout->Find(named(u"none")), nullptr);
    EXPECT_EQ(Make<TUIAttributes>()->Find(named(u"hit")), nullptr);
}

TEST(UIAttributes, AssignKeepsEveryKind) {
    auto panel = Make<TUIAttributePanel>(u"P");
    panel->SetBorder(false);
    panel->SetAttributes(Make<TUIAttributes>(std::vector<Ref<TUIAttribute>>{
        Make<TUIAttributeButton>(), Make<TUIAttributeImage>(Variant(u"i"))}));
    auto source = Make<TUIAttributes>(std::vector<Ref<TUIAttribute>>{panel});
    auto copy = Make<TUIAttributes>();
    copy->Assign(Ref<IAttributes>(source.get()));
    ASSERT_EQ(copy->Count(), 1);
    // The cast checks the real class of the copy. Had the list made plain attributes and copied
    // fields into them, it would give null here and the border setting would be lost.
    auto* copiedPanel = dynamic_cast<TUIAttributePanel*>(copy->Element(0));
    ASSERT_NE(copiedPanel, nullptr);
    EXPECT_NE(copiedPanel, panel.get());
    EXPECT_FALSE(copiedPanel->GetBorder());
    // These checks stop the test on failure, because the lines after them go through the pointer
    // and index the list.
    ASSERT_TRUE(copiedPanel->GetAttributes());
    ASSERT_EQ(copiedPanel->GetAttributes()->Count(), 2);
    EXPECT_NE(dynamic_cast<TUIAttributeButton*>(copiedPanel->GetAttributes()->Element(0)), nullptr);
    EXPECT_NE(dynamic_cast<TUIAttributeImage*>(copiedPanel->GetAttributes()->Element(1)), nullptr);
    // Different addresses show that the nested members were copied too, not shared between the two
    // panels.
    EXPECT_NE(copiedPanel->GetAttributes()->Element(0), panel->GetAttributes()->Element(0));
}

// ---- commands ----

class Commands : public ::testing::Test {
  protected:
    // Classes are added first, then exported, and only then is the context made, so that its
    // scripts can read `name` from the attributes they receive.
    void SetUp() override {
        engine = Make<Tv8Engine>();
        engine->AddClass<TUIAttribute>(u"Attribute").New().Property(u"name", &TAttribute::Name);
        engine->AddClass<TUIAttributes>(u"Attributes").New();
        engine->ExportClasses();
        // The error callback does nothing; these tests watch errors through exceptions and
        // continuations instead.
        context = engine->NewContext(false, [](Tv8ErrorData*) {});
        // The session only borrows the context, which the fixture owns through its unique_ptr.
        session._js_context = context.get();
        owner = Make<TUIAttribute>(u"owner", Variant());
        owner->js_context(context.get());
    }
    // Released in the reverse order of creation: the owner points to the context, and the context
    // was made by the engine.
    void TearDown() override {
        owner.reset();
        context.reset();
        engine.reset();
    }
    Variant Eval(const String& code) { return test::EvalAs<Variant>(context.get(), code); }

    std::unique_ptr<Tv8Engine> engine;
    std::unique_ptr<Tv8Context> context;
    TSessionBase session;
    Ref<TUIAttribute> owner;
};

// The five array items stand for five cases: a full command, something that is no object, a fixed
// `enabled`, a computed `enabled`, and an empty object.
TEST_F(Commands, FromScriptObjects) {
    Eval(u"globalThis.ran = []");
    TUIAttributeCommands commands = TUIAttributeCommand::From(
        &session, owner.get(),
        Eval(u"[{name: 'save', label: function () { return 'Save ' + this.name; }, icon: 'disk',"
             u"  shortcut: 'Ctrl+S', command: function (s) { ran.push(this.name + '>' + s.name); "
             u"return 1; }},"
             u" 7,"
             u" {label: 'Off', command: () => 0, enabled: false},"
             u" {label: 'Maybe', command: () => 0, enabled: (s) => s.name === 'yes'},"
             u" {}]"));
    // The item 7 still takes a place, as an empty entry, so positions in the result match
    // positions in the script's array.
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_FALSE(commands[1]);
    const auto& save = commands[0];
    ASSERT_TRUE(save);
    EXPECT_EQ(save->Name(), u"save");
    // The label function ran with the owner as `this`, giving 'Save ' + 'owner'.
    EXPECT_EQ(save->Label(), u"Save owner");
    EXPECT_EQ(save->Icon(), u"disk");
    EXPECT_EQ(save->Shortcut(), u"Ctrl+S");
    EXPECT_TRUE(save->IsEnabled(owner.get()));
    auto subject = Make<TUIAttribute>(u"yes", Variant());
    subject->js_context(context.get());
    Variant result;
    // The action gets the owner as `this` and the subject as its argument, hence "owner>yes"
    // below. The result is read straight after the call, so a plain function's answer has to
    // arrive before Execute returns.
    save->Execute(
        subject.get(), [&](const Variant& v) { result = v; }, nullptr);
    EXPECT_EQ(V2Int(result), 1);
    EXPECT_EQ(V2Str(Eval(u"ran.join()")), u"owner>yes");

    EXPECT_FALSE(commands[2]->IsEnabled(subject.get()));
    // One script function answers for two subjects: the name "yes" gives true, the name "owner"
    // gives false. The answer therefore belongs to the call, not to the command.
    EXPECT_TRUE(commands[3]->IsEnabled(subject.get()));
    EXPECT_FALSE(commands[3]->IsEnabled(owner.get()));
    // An empty object is accepted as a command without an action, whereas a label without an
    // action is refused (see Refusals).
    EXPECT_EQ(commands[4]->Command(), nullptr);
    commands[4]->Execute(subject.get());  // no action: nothing

    auto copy = Make<TUIAttributeCommand>();
    copy->Assign(save.get());
    // The copy shares the script function and the owner with its source; only the command object
    // is new.
    EXPECT_EQ(copy->Command(), save->Command());
    EXPECT_EQ(copy->Owner(), owner.get());
    EXPECT_EQ(copy->Label(), u"Save owner");
}

// Null and empty values mean "no commands" and give an empty list; a value of another sort, such
// as a number, throws.
TEST_F(Commands, Refusals) {
    EXPECT_TRUE(TUIAttributeCommand::From(&session, owner.get(), Variant::Null()).empty());
    EXPECT_TRUE(TUIAttributeCommand::From(&session, owner.get(), Variant()).empty());
    try {
        TUIAttributeCommand::From(&session, owner.get(), Variant(5));
        // Without this line the test would pass silently when nothing is thrown.
        ADD_FAILURE() << "accepted a number";
    } catch (const Exception& e) {
        // The text is compared letter for letter, so a change of the message has to be made in
        // both places.
        EXPECT_EQ(e.Message(),
                  u"commans handler must return array of { name?: <text>, label: <text>, icon: "
                  u"<icon>, command: <function> } objects.");
    }
    try {
        TUIAttributeCommand::From(&session, owner.get(), Eval(u"[{label: 'No action'}]"));
        ADD_FAILURE() << "accepted a label without command";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"AttributeCommand.command property must be a function!");
    }
}

// A throw inside the action goes to the error continuation and does not leave Execute; with no
// continuation given it ends there, since an escaping exception would fail the last call.
TEST_F(Commands, ActionErrorsReachTheErrorContinuation) {
    auto commands = TUIAttributeCommand::From(
        &session, owner.get(),
        Eval(u"[{label: 'Bad', command: () => { throw new Error('no'); }}]"));
    String error;
    bool succeeded = false;
    commands[0]->Execute(
        owner.get(), [&](const Variant&) { succeeded = true; },
        [&](const String& e) { error = e; });
    EXPECT_FALSE(succeeded);
    // The script's own text has to appear somewhere in the message, which may hold more than that.
    EXPECT_NE(error.find(u"no"), String::npos);
    commands[0]->Execute(owner.get());  // dropped
}

TEST_F(Commands, CommandsCountAsHandlersAndAreCopied) {
    auto a = Make<TUIAttribute>(u"a", Variant());
    EXPECT_FALSE(a->HasHandlers());
    // The command made from an empty object has no action, yet its presence alone makes
    // HasHandlers true.
    a->SetCommands(TUIAttributeCommand::From(&session, a.get(), Eval(u"[{}]")));
    EXPECT_TRUE(a->HasHandlers());
    auto list = Make<TUIAttributes>(std::vector<Ref<TUIAttribute>>{a});
    // A list answers for its members, so one attribute with a command is enough.
    EXPECT_TRUE(list->HasHandlers());
    auto copy = Make<TUIAttribute>();
    copy->Assign(Ref<IAttribute>(a.get()));
    ASSERT_EQ(copy->GetCommands().size(), 1u);
    // The copied attribute gets command objects of its own.
    EXPECT_NE(copy->GetCommands()[0], a->GetCommands()[0]);
}

TEST_F(Commands, AttributesGetterRefusesPromises) {
    // An async function answers with a promise even when its body gives null, so the refusal
    // cannot depend on the value inside. The variant stays in a local while the pointer taken from
    // it is in use.
    Variant asyncFn = Eval(u"(async () => null)");
    auto f = TTypeHelper::VariantAsObject<Tv8Callable>(asyncFn);
    ASSERT_NE(f, nullptr);
    try {
        TUIAttributes::CallAttributesGetter(f, owner.get());
        ADD_FAILURE() << "accepted a promise";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Attributes getter cannot return a promise.");
    }
    Variant plainFn = Eval(u"(() => 3)");
    auto none = TTypeHelper::VariantAsObject<Tv8Callable>(plainFn);
    // A number is no attribute list: the getter's answer counts as "none" and nothing is thrown,
    // unlike the promise above.
    EXPECT_FALSE(TUIAttributes::CallAttributesGetter(none, owner.get()));
}

}  // namespace
}  // namespace qz
