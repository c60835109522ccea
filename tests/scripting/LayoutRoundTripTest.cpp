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
#include "Client/Scripting/ExportTable.h"
#include "Client/Session/JSGenerate.h"
#include "Common/Foundation/Core/DateTime.h"
#include "tests/engine/ValueTestSupport.h"
#include "tests/scripting/ScriptingTestSupport.h"

namespace qz {
namespace {

bool NodeAccepts(const String& expression) {
    char path[] = "/tmp/qz-roundtrip-XXXXXX.js";
    const int fd = mkstemps(path, 3);
    if (fd < 0) return false;
    {
        std::ofstream out(path, std::ios::binary);
        out << "const layout = " << StringToUtf8(expression) << ";\n";
    }
    ::close(fd);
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
        session._js_context = context.get();
        String baseTypes;
        JSGenerate_BaseTypes(baseTypes);
        context->Eval(u"/x/BaseTypes.js", baseTypes);
    }
    void TearDown() override {
        held.clear();
        context.reset();
        engine.reset();
    }
    Variant Eval(const String& code) {
        held.push_back(test::EvalAs<Variant>(context.get(), u"(" + code + u")"));
        return held.back();
    }
    Ref<Tv8Callable> Function(const String& code) {
        return Ref<Tv8Callable>(TTypeHelper::VariantAsObject<Tv8Callable>(Eval(code)));
    }
    // The layout text evaluated as the argument of "new Attributes", written again.
    String ReadBack(const String& code) {
        auto* list = TTypeHelper::VariantAsObject<TUIAttributes>(
            Eval(u"new Attributes(" + code + u")"));
        return list ? list->JavascriptCode() : u"(not read)";
    }
    template <class T>
    Ref<T> New() {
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

    TSessionBase session;
    std::unique_ptr<Tv8Engine> engine;
    std::unique_ptr<Tv8Context> context;
    std::vector<Variant> held;
};

TEST_F(LayoutRoundTrip, EveryKindReadsBackAsWritten) {
    const String awkward = u"q'uote `tick` ${x} back\\slash\r\nline \u2028 sep \"dq\" \u00e9";
    Ref<TUIAttributes> layout = New<TUIAttributes>();

    Ref<TUIAttribute> choice = Field(u"choice");
    choice->SetLabel(awkward);
    choice->SetHint(awkward);
    choice->SetType(static_cast<TFieldDataType>(6));
    choice->SetVisibleGetter(Function(u"a => a.value !== 1"));
    choice->SetBackgroundGetter(Function(u"function (a) { return 'Red'; }"));
    auto values = New<TUIAttributeValues>();
    choice->SetPossibleValues(values);
    values->Add(Variant(7.9), awkward);
    values->Add(Variant(true), u"yes");
    values->Add(Make<TUIAttributeValue>(
        Variant::FromDate(EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 10, 0)), u"t", u"cal"));
    choice->SetDefaultValue(Variant(true));
    choice->SetWidth(Variant(12.5));
    layout->Add(Ref<IAttribute>(choice.get()));

    Ref<TUIAttribute> when = Field(u"when");
    when->SetType(static_cast<TFieldDataType>(11));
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
    for (const char16_t* piece : {u"7.9", u"true, 'yes'", u"new Date(2024, 1, 29, 13, 45, 10)",
                                  u"defaultValue: true", u"new Date(1999, 11, 31, 23, 59, 59, 500)",
                                  u"width: 12.5", u"activePageIndex: 1"})
        EXPECT_NE(written.find(piece), String::npos) << StringToUtf8(piece);
    EXPECT_TRUE(NodeAccepts(written));
    const String again = ReadBack(written);
    EXPECT_EQ(again, written);
    EXPECT_EQ(ReadBack(again), written);
}

}  // namespace
}  // namespace qz
