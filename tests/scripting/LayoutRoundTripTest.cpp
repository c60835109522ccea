// Form layouts written as script text and evaluated through the real script classes read back
// as the same layout: writing what was read gives the same text again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "Client/Applications/UIAttributeKinds.h"
#include "Client/Engine/Binding/Binding.h"
#include "Client/Scripting/ClassFieldJS.h"
#include "Client/Scripting/DataClassJS.h"
#include "Client/Scripting/ExportTable.h"
#include "Client/Scripting/ScriptingLayers.h"
#include "Client/Session/JSGenerate.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/ClassField.h"
#include "tests/engine/ValueTestSupport.h"
#include "tests/scripting/ScriptingTestSupport.h"

namespace qz {
namespace {

// Layout objects are built natively or by a script call, written as text with JavascriptCode(),
// checked for syntax by the external node program, then evaluated again in the fixture's context
// and written once more. The two texts must be equal. Since a property dropped by the writer would
// be absent from both, the tests also look for known pieces or values. Engine, context and the
// values evaluated through Eval belong to one test and are released in a fixed order at its end.
bool NodeAccepts(const String& expression) {
    char path[] = "/tmp/qz-roundtrip-XXXXXX.js";
    // The 3 is the length of ".js": mkstemps replaces the six X in front of that suffix and writes
    // the resulting name back into path, so path has to be a writable array.
    const int fd = mkstemps(path, 3);
    if (fd < 0) return false;
    {
        // The inner block ends the stream's life, which flushes the text to disk before node opens
        // the file.
        std::ofstream out(path, std::ios::binary);
        // Assigning the text to a constant keeps it an expression; an object literal at the start
        // of a script would be parsed as a block.
        out << "const layout = " << StringToUtf8(expression) << ";\n";
    }
    ::close(fd);
    // --check parses without running, so names that exist solely in the script context, such as
    // Attributes, do no harm. If node can't be started the status is non-zero too, and the layout
    // counts as not accepted.
    const std::string cmd = std::string("node --check ") + path + " >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    std::remove(path);
    return rc == 0;
}

class LayoutRoundTrip : public ::testing::Test {
  protected:
    void SetUp() override {
        engine = Make<Tv8Engine>(TSessionHandle(&session));
        ExportClasses(*engine);
        test::MakeAppsFolder();
        context = engine->NewContext(false, {});
        // The session gets a bare pointer; ownership stays with the unique_ptr.
        session._js_context = context.get();
        String baseTypes;
        JSGenerate_BaseTypes(baseTypes);
        context->Eval(u"/x/BaseTypes.js", baseTypes);
    }
    // The order matters: held script values go before the context they came from, and the context
    // before its engine.
    void TearDown() override {
        held.clear();
        context.reset();
        engine.reset();
    }
    // The parentheses make the code an expression. Without them "function (a) {...}" would be a
    // syntax error, being a declaration without a name. A copy of the result stays in held, so
    // objects reached through bare pointers live on after the returned Variant is gone.
    Variant Eval(const String& code) {
        held.push_back(test::EvalAs<Variant>(context.get(), u"(" + code + u")"));
        return held.back();
    }
    Ref<Tv8Callable> Function(const String& code) {
        return Ref<Tv8Callable>(TTypeHelper::VariantAsObject<Tv8Callable>(Eval(code)));
    }
    // The layout text evaluated as the argument of "new Attributes", written again.
    String ReadBack(const String& code) {
        auto* list =
            TTypeHelper::VariantAsObject<TUIAttributes>(Eval(u"new Attributes(" + code + u")"));
        // A value that isn't a TUIAttributes gives null; the marker text then fails the caller's
        // comparison instead of crashing the test.
        return list ? list->JavascriptCode() : u"(not read)";
    }
    template <class T>
    Ref<T> New() {
        // Objects made natively get the test's context by hand, before any script function is
        // attached to them.
        Ref<T> made = Make<T>();
        made->js_context(context.get());
        return made;
    }
    Ref<TUIAttribute> Field(const String& name) {
        Ref<TUIAttribute> a = New<TUIAttribute>();
        a->SetName(name);
        a->SetLabel(name);
        return a;
    }

    // Declared first and so destroyed last: the engine is built on this object's address.
    TSessionBase session;
    std::unique_ptr<Tv8Engine> engine;
    std::unique_ptr<Tv8Context> context;
    std::vector<Variant> held;
};

TEST_F(LayoutRoundTrip, EveryKindReadsBackAsWritten) {
    // Holds what could end or change a script literal: both quotes, the backtick, "${", a
    // backslash, CR LF and U+2028, which older script standards treat as a line end inside a
    // string. The accented letter checks text beyond ASCII.
    const String awkward = u"q'uote `tick` ${x} back\\slash\r\nline \u2028 sep \"dq\" \u00e9";
    Ref<TUIAttributes> layout = New<TUIAttributes>();

    Ref<TUIAttribute> choice = Field(u"choice");
    choice->SetLabel(awkward);
    choice->SetHint(awkward);
    choice->SetType(static_cast<TFieldDataType>(6));
    // One getter is an arrow function, the next a function expression; the written layout must
    // carry the source of both to read back.
    choice->SetVisibleGetter(Function(u"a => a.value !== 1"));
    choice->SetBackgroundGetter(Function(u"function (a) { return 'Red'; }"));
    auto values = New<TUIAttributeValues>();
    // The list is attached first and filled afterwards, so the attribute must share it: with a
    // copy, pieces such as "7.9" would be missing from the text below.
    choice->SetPossibleValues(values);
    values->Add(Variant(7.9), awkward);
    values->Add(Variant(true), u"yes");
    // Script months count from zero and zero milliseconds are left out, so 29 February 2024,
    // 13:45:10 is written as new Date(2024, 1, 29, 13, 45, 10).
    values->Add(Make<TUIAttributeValue>(
        Variant::FromDate(EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 10, 0)), u"t", u"cal"));
    choice->SetDefaultValue(Variant(true));
    choice->SetWidth(Variant(12.5));
    layout->Add(Ref<IAttribute>(choice.get()));

    Ref<TUIAttribute> when = Field(u"when");
    when->SetType(static_cast<TFieldDataType>(11));
    // The half second must survive: this becomes new Date(1999, 11, 31, 23, 59, 59, 500), with the
    // milliseconds as a seventh argument.
    when->SetDefaultValue(
        Variant::FromDate(EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 59, 500)));
    when->GetMargins()->SetLeft(Variant(3));
    when->SetValueGetter(Function(u"r => r.x"));
    when->SetValueSetter(Function(u"(r, v) => { r.x = v; }"));
    layout->Add(Ref<IAttribute>(when.get()));

    Ref<TUIAttributePanel> panel = New<TUIAttributePanel>();
    panel->SetLabel(awkward);
    panel->SetBorder(false);
    auto children = New<TUIAttributes>();
    children->Add(Ref<IAttribute>(Field(u"inner").get()));
    panel->SetAttributes(children);
    auto subs = New<TUIAttributes>();
    subs->Add(Ref<IAttribute>(Field(u"sub").get()));
    panel->SetSubAttributes(subs);
    panel->SetExpanded(true);
    layout->Add(Ref<IAttribute>(panel.get()));

    auto pages = New<TUIAttributes>();
    for (const char16_t* name : {u"p0", u"p1", u"p2"})
        pages->Add(Ref<IAttribute>(Field(name).get()));
    Ref<TUIAttributeSheet> sheet = New<TUIAttributeSheet>();
    sheet->SetAttributes(pages);
    sheet->SetActivePage(1);
    layout->Add(Ref<IAttribute>(sheet.get()));

    Ref<TUIAttributeSpace> space = New<TUIAttributeSpace>();
    space->SetLabel(u"gap");
    layout->Add(Ref<IAttribute>(space.get()));

    Ref<TUIAttributeButton> button = New<TUIAttributeButton>();
    button->SetLabel(u"Go");
    button->SetIcon(u"play");
    layout->Add(Ref<IAttribute>(button.get()));

    Ref<TUIAttributeImage> image = New<TUIAttributeImage>();
    image->SetImageKind(ikUrl);
    image->SetImage(Variant(u"https://127.0.0.1/a.png"));
    image->SetStretch(true);
    layout->Add(Ref<IAttribute>(image.get()));

    auto parts = New<TUIAttributes>();
    parts->Add(Ref<IAttribute>(Field(u"left").get()));
    parts->Add(Ref<IAttribute>(Field(u"right").get()));
    Ref<TUIAttributeHorizontalSplit> split = New<TUIAttributeHorizontalSplit>();
    split->SetAttributes(parts);
    layout->Add(Ref<IAttribute>(split.get()));

    const String written = layout->JavascriptCode();
    // These pieces pin down the first text itself. "true, 'yes'" shows that a boolean value stays
    // a boolean, and 7.9 and 12.5 that fractions aren't rounded.
    for (const char16_t* piece :
         {u"7.9", u"true, 'yes'", u"new Date(2024, 1, 29, 13, 45, 10)", u"defaultValue: true",
          u"new Date(1999, 11, 31, 23, 59, 59, 500)", u"width: 12.5", u"activePageIndex: 1"})
        EXPECT_NE(written.find(piece), String::npos) << StringToUtf8(piece);
    EXPECT_TRUE(NodeAccepts(written));
    const String again = ReadBack(written);
    EXPECT_EQ(again, written);
    // Once the line above holds, this reads the same text a second time in the same context, so
    // one reading must not influence the next.
    EXPECT_EQ(ReadBack(again), written);
}

// A data-class field object in "name", or standing alone in a list, binds the attribute to the
// field: what the layout leaves out comes from the field. Written, such a layout names the field
// and reads back as the same text.
TEST_F(LayoutRoundTrip, FieldsBindAttributesAndReadBackAsWritten) {
    // The layout reader reaches script field objects through the scripting layer.
    InstallScriptingLayers();
    // The destructor also runs when a failed ASSERT leaves the test early, so the layers installed
    // above don't last into later tests of the same process.
    struct Reset {
        ~Reset() { InstallSessionLayers({}); }
    } reset;
    Ref<TDataClassJS> cls = TDataClassJS::Create(nullptr, nullptr, u"Memo", u"memo", u"");
    auto title = Make<TClassField>();
    title->SetName(u"TITLE");
    title->SetLabel(u"Title `x` ${y}");
    title->SetDataType(dtVarString);
    title->SetSize(40);
    title->SetDisplayWidth(u"30");
    title->SetDefaultValue(Variant(u"none"));
    Ref<TClassFieldJS> field = TClassFieldJS::Create(context.get(), cls.get(), title.get(), 0,
                                                     u"MEMO", u"TITLE", u"title", u"", nullptr);
    // The field is a native object, so it enters the script as the parameter f.
    Ref<Tv8Callable> build = Function(
        u"f => new Attributes([{ name: f }, { name: f, label: false, type: 16 }, f, "
        u"{ name: f, label: 'Own', width: 7, defaultValue: 'x' }])");
    auto* list = TTypeHelper::VariantAsObject<TUIAttributes>(
        build->CallAsFunction<Variant>(nullptr, static_cast<Tv8Object*>(field.get())));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Count(), 4);
    // Rows follow the order of the list built above. In the second, type 16 replaces the field's
    // type while the width "30" still comes from the field; the fourth replaces label, width and
    // default value and keeps name and type.
    struct Expected {
        const char16_t* label;  // null: hidden
        std::int32_t type;
        Variant width;
        const char16_t* defaultValue;
    } expected[] = {
        {u"Title `x` ${y}", dtVarString, Variant(u"30"), u"none"},
        {nullptr, 16, Variant(u"30"), u"none"},
        // A field alone in a list is as wide as its size.
        {u"Title `x` ${y}", dtVarString, Variant(40), u"none"},
        {u"Own", dtVarString, Variant(7), u"x"},
    };
    for (std::int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        TUIAttribute* a = list->Element(i);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->GetName(), u"TITLE");
        EXPECT_EQ(a->GetShowLabel(), expected[i].label != nullptr);
        if (expected[i].label) {
            EXPECT_EQ(a->GetLabel(), expected[i].label);
        }
        EXPECT_EQ(static_cast<std::int32_t>(a->GetType()), expected[i].type);
        // Compared as text, because the display width is the string "30" while the other widths
        // are numbers.
        EXPECT_EQ(V2Str(a->GetWidth()), V2Str(expected[i].width));
        EXPECT_EQ(V2Str(a->GetDefaultValue()), expected[i].defaultValue);
    }
    const String written = list->JavascriptCode();
    EXPECT_TRUE(NodeAccepts(written));
    // The written text is evaluated outside the function above, where f doesn't exist, so its
    // references to the field must resolve in the context alone.
    EXPECT_EQ(ReadBack(written), written);
}

}  // namespace
}  // namespace qz
