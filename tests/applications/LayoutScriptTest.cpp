// The layout script writer: hand-written expected texts from the format, and every text
// checked to parse as a script by Node.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "Client/Applications/UIAttributeKinds.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Engine/Binding/v8Context.h"
#include "Client/Engine/Binding/v8Engine.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/FormatSettings.h"
#include "Common/Foundation/Core/Text.h"
#include "tests/engine/ValueTestSupport.h"

namespace qz {
namespace {

// The names of the expressions that do not parse as a script expression, each compiled by Node
// as "const layout = EXPRESSION;", all in one Node process (a process per expression can take
// seconds on a busy machine). "(node did not run)" when Node could not check them.
std::vector<std::string> NotParsingAsScript(
    const std::vector<std::pair<std::string, String>>& expressions) {
    // mkdtemp writes the unique suffix over the X's in this array, so it must be a writable buffer
    // and not a string constant. Afterwards it holds the real folder path.
    char folder[] = "/tmp/qz-layout-XXXXXX";
    if (!::mkdtemp(folder)) return {"(node did not run)"};
    // With "node -e", the entries after the first in process.argv are the files given on the
    // command line. vm.Script compiles a file without running it, so classes such as Attribute
    // need not exist. Each file that fails has its bare name printed on one line, and the loop
    // goes on to the next.
    std::string command =
        "node -e \"const fs = require('fs'), vm = require('vm');"
        " for (const f of process.argv.slice(1))"
        " try { new vm.Script(fs.readFileSync(f, 'utf8')); }"
        " catch (e) { console.log(f.slice(f.lastIndexOf('/') + 1)); }\"";
    // Each expression gets a file named by its position in the list, so that a name printed by
    // Node leads straight back to the entry. Names like "a sum" would need quoting on the command
    // line; the numbers do not.
    for (std::size_t i = 0; i < expressions.size(); ++i) {
        const std::string path = std::string(folder) + "/" + std::to_string(i);
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before Node starts.
        std::ofstream(path, std::ios::binary)
            << "const layout = " << StringToUtf8(expressions[i].second) << ";\n";
        command += " " + path;
    }
    std::vector<std::string> failed;
    std::string output;
    // Standard error joins the output, so a message from the shell or from Node itself is reported
    // as a "(node: ...)" entry and does not vanish.
    if (FILE* node = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, node)) output += buffer;
        // The script catches each compile error and still ends with status 0. Another status means
        // that Node could not start or broke off, for example when the shell finds no such
        // program, and then the list of names cannot be relied on.
        if (::pclose(node) != 0) failed.push_back("(node did not run)");
    } else {
        failed.push_back("(node did not run)");
    }
    std::size_t at = 0;
    // Takes one line per round. For "1\n3\n" the first round gives "1" and sets `at` to 2, the
    // second gives "3", and the third finds no line end and stops.
    for (std::size_t end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = output.substr(at, end - at);
        // Only a line made wholly of digits can be a file name written above; anything else is a
        // message.
        const bool index =
            !line.empty() && line.find_first_not_of("0123456789") == std::string::npos;
        // The range check comes before the lookup, so a number that belongs to no expression is
        // shown as a message and never used as an index.
        failed.push_back(index && std::stoul(line) < expressions.size()
                             ? expressions[std::stoul(line)].first
                             : "(node: " + line + ")");
    }
    // rmdir removes only an empty folder, so the files have to go first.
    for (std::size_t i = 0; i < expressions.size(); ++i)
        std::remove((std::string(folder) + "/" + std::to_string(i)).c_str());
    ::rmdir(folder);
    return failed;
}

// Whether `expression` parses as a script expression.
bool ParsesAsScript(const String& expression) {
    // The name is only a label here, as the result is just empty or not. It is also false when
    // Node did not run, so a machine without Node fails these tests and does not pass them
    // unchecked.
    return NotParsingAsScript({{"expression", expression}}).empty();
}

// Tests the helper itself: if it returned an empty list whatever it was given, the other tests
// here would pass without checking any syntax. Good and bad expressions alternate, so the result
// also shows that each file number is matched to the right name, in the order given.
TEST(LayoutScript, TheNodeCheckNamesWhatDoesNotParse) {
    EXPECT_EQ(NotParsingAsScript({{"a sum", u"1 + 1"},
                                  {"an open brace", u"new Attribute( { label: `` )"},
                                  {"a template", u"`${1}`"},
                                  {"a stray word", u"new Attribute( {} ) extra"}}),
              (std::vector<std::string>{"an open brace", "a stray word"}));
}

// An attribute with an empty value and no label set. The label still shows by default, which is
// why most expected texts below contain an empty label between backticks.
Ref<TUIAttribute> Field(const String& name = String()) {
    return Make<TUIAttribute>(name, Variant());
}

// Each case changes a fresh attribute and compares the whole text, so an extra item, a missing one
// or another order fails it. Settings that equal a default are expected to leave no trace.
TEST(LayoutScript, PlainAttributeItems) {
    struct Case {
        const char* what;
        std::function<void(TUIAttribute&)> setup;
        const char16_t* code;
    } cases[] = {
        {"new", [](TUIAttribute&) {}, u"new Attribute( { label: `` } )"},
        {"label hidden", [](TUIAttribute& a) { a.SetShowLabel(false); }, u"new Attribute( {  } )"},
        {"name and label",
         [](TUIAttribute& a) {
             // The two texts are written in different quotes: the name in single quotes, the label
             // in backticks. The apostrophe in the label is escaped all the same.
             a.SetName(u"total");
             a.SetLabel(u"Total's sum");
         },
         u"new Attribute( { name: 'total', label: `Total\\'s sum` } )"},
        {"invisible", [](TUIAttribute& a) { a.SetVisible(false); },
         u"new Attribute( { label: ``, visible: false } )"},
        {"flags",
         [](TUIAttribute& a) {
             // The order of the items belongs to the writer and not to the calls: the hint is set
             // last here but is written before the alignment. The number 2 becomes the constant
             // Alignment.Center.
             a.SetEnabled(false);
             a.SetReadOnly(true);
             a.SetAlignment(2);
             a.SetHint(u"h");
         },
         u"new Attribute( { label: ``, enabled: false, readOnly: true, hint: 'h', alignment: "
         u"Alignment.Center } )"},
        {"default colours",
         [](TUIAttribute& a) {
             // Exactly these two values are left out of the text; the next case shows other
             // colours written.
             a.SetBackground(u"transparent");
             a.SetForeground(u"WindowText");
         },
         u"new Attribute( { label: `` } )"},
        {"colours",
         [](TUIAttribute& a) {
             a.SetBackground(u"Red");
             a.SetForeground(u"Navy");
         },
         u"new Attribute( { label: ``, background: 'Red', foreground: 'Navy' } )"},
        {"sizes",
         [](TUIAttribute& a) {
             // A width of 0 and a height of empty text both count as not set, so only the label
             // width is written.
             a.SetWidth(Variant(0));
             a.SetHeight(Variant(u""));
             a.SetLabelWidth(Variant(120));
         },
         u"new Attribute( { label: ``, labelWidth: 120 } )"},
        {"size texts",
         [](TUIAttribute& a) {
             // A number stays bare, while a text such as a percentage is quoted.
             a.SetWidth(Variant(120));
             a.SetHeight(Variant(u"50%"));
         },
         u"new Attribute( { label: ``, width: 120, height: '50%' } )"},
        {"type and formats",
         [](TUIAttribute& a) {
             // The default value was given as text, so it stays quoted although the type is a
             // currency.
             a.SetType(dtCurrency);
             a.SetDefaultValue(Variant(u"1.5"));
             a.SetFormatDisplay(u"0.00");
             a.SetFormatEdit(u"0.0");
         },
         u"new Attribute( { label: ``, type: AttributeValueType.Currency, defaultValue: '1.5', "
         u"formatDisplay: '0.00', formatEdit: '0.0' } )"},
        {"number default", [](TUIAttribute& a) { a.SetDefaultValue(Variant(3)); },
         u"new Attribute( { label: ``, defaultValue: 3 } )"},
        {"fraction default", [](TUIAttribute& a) { a.SetDefaultValue(Variant(0.1)); },
         u"new Attribute( { label: ``, defaultValue: 0.1 } )"},
        {"Boolean default", [](TUIAttribute& a) { a.SetDefaultValue(Variant(true)); },
         u"new Attribute( { label: ``, defaultValue: true } )"},
        {"date default",
         [](TUIAttribute& a) {
             // Months in a script Date count from 0, so December, 12 here, is written as 11. The
             // 250 milliseconds become a seventh argument.
             a.SetDefaultValue(
                 Variant::FromDate(EncodeDate(2023, 12, 31) + EncodeTime(23, 59, 58, 250)));
         },
         u"new Attribute( { label: ``, defaultValue: new Date(2023, 11, 31, 23, 59, 58, 250) } )"},
        {"fractional width", [](TUIAttribute& a) { a.SetWidth(Variant(12.5)); },
         u"new Attribute( { label: ``, width: 12.5 } )"},
        {"memo", [](TUIAttribute& a) { a.SetType(dtMemo); },
         u"new Attribute( { label: ``, type: AttributeValueType.Memo } )"},
        {"text type writes nothing", [](TUIAttribute& a) { a.SetType(dtVarString); },
         u"new Attribute( { label: `` } )"},
        {"margins all zero", [](TUIAttribute& a) { a.GetMargins()->SetLeft(Variant(0)); },
         u"new Attribute( { label: `` } )"},
        {"margins equal",
         [](TUIAttribute& a) {
             // Four equal sides that are not zero shrink to a single number.
             auto m = a.GetMargins();
             // The loop variable is a pointer to a member function, so each round calls another
             // setter on the same margins object.
             for (auto set : {&TUIMargins::SetLeft, &TUIMargins::SetTop, &TUIMargins::SetRight,
                              &TUIMargins::SetBottom})
                 ((*m).*set)(Variant(4));
         },
         u"new Attribute( { label: ``, margins: 4 } )"},
        {"margins sides",
         [](TUIAttribute& a) {
             // As soon as the sides differ, all four are written, with 0 for the two that were not
             // set here.
             a.GetMargins()->SetLeft(Variant(4));
             a.GetMargins()->SetRight(Variant(u"2ch"));
         },
         u"new Attribute( { label: ``, margins: { left: 4, top: 0, right: '2ch', bottom: 0 } "
         u"} )"},
        {"font",
         [](TUIAttribute& a) {
             // Only what was changed in the font and its style is written; the other parts of both
             // are left out.
             a.GetFont()->SetName(u"Arial");
             a.GetFont()->GetStyle()->SetBold(true);
         },
         u"new Attribute( { label: ``, font: { name: 'Arial', style: { bold: true } } } )"},
        {"expanded without sub-attributes", [](TUIAttribute& a) { a.SetExpanded(true); },
         u"new Attribute( { label: `` } )"},
    };
    // The texts are collected so that one Node process can check them all after the loop.
    std::vector<std::pair<std::string, String>> written;
    for (const Case& c : cases) {
        // A new attribute for each case, so no setting carries over from the one before.
        auto a = Field();
        c.setup(*a);
        const String code = a->JavascriptCode();
        EXPECT_EQ(code, c.code) << c.what;
        written.emplace_back(c.what, code);
    }
    // Comparing with an empty list, and not just asking whether it is empty, makes a failure print
    // the names of the cases that do not parse.
    EXPECT_EQ(NotParsingAsScript(written), std::vector<std::string>());
}

// The layout is script text: the format settings in force change none of its numbers, Booleans
// or dates.
TEST(LayoutScript, ValuesIgnoreTheFormatSettings) {
    // A copy is changed, so the default settings object itself keeps its values.
    auto local = std::make_shared<TFormatSettings>(*DefaultFormatSettings());
    // With this separator in use, 12.5 would come out as "12,5", and the comma would end the item
    // inside the object.
    local->DecimalSeparator = u',';
    local->ThousandSeparator = u'.';
    local->TrueBoolStr = u"Wahr";
    local->FalseBoolStr = u"Falsch";
    local->DateSeparator = u'.';
    SetFormatSettings(local);
    // The destructor also runs when an exception leaves the test, so the settings made here do not
    // stay in force for the tests that follow.
    struct Reset {
        ~Reset() { SetFormatSettings(nullptr); }
    } reset;
    auto a = Field();
    a->SetWidth(Variant(12.5));
    a->SetDefaultValue(Variant(false));
    // Grouped with the separator set above, this would read 1.234, which is still valid script but
    // another number. The parse check could not notice that; the comparison of the piece does.
    a->GetMargins()->SetLeft(Variant(1234));
    auto values = Make<TUIAttributeValues>();
    a->SetPossibleValues(values);  // empty: adding does not check types
    values->Add(Variant(1234.5), u"");
    values->Add(Make<TUIAttributeValue>(Variant::FromDate(EncodeDate(2024, 3, 1)), u"d", u""));
    const String code = a->JavascriptCode();
    // Only the pieces that depend on the settings are looked for, so the test does not fix the
    // rest of the text. The comma after 1234 and after 1234.5 makes sure that no further digits
    // follow.
    for (const char16_t* piece : {u"width: 12.5", u"defaultValue: false", u"left: 1234,",
                                  u"AttributeValue( 1234.5,", u"new Date(2024, 2, 1)"})
        EXPECT_NE(code.find(piece), String::npos) << StringToUtf8(piece) << "\n"
                                                  << StringToUtf8(code);
    EXPECT_TRUE(ParsesAsScript(code));
}

// The other kinds of attribute, each written through a reference to the base type, so the kind of
// the object decides the text. Some kinds have their own names for common items: the label is
// "text" in a space and "caption" in a button.
TEST(LayoutScript, Kinds) {
    struct Case {
        const char* what;
        std::function<Ref<TUIAttribute>()> make;
        const char16_t* code;
    } cases[] = {
        {"space", [] { return Make<TUIAttributeSpace>(); }, u"new AttributeSpace()"},
        {"space text",
         [] {
             // Without a label a space is written with no argument at all, as the case above
             // shows; with one it gets an object.
             auto s = Make<TUIAttributeSpace>();
             s->SetLabel(u"Note");
             return s;
         },
         u"new AttributeSpace( { text: `Note` } )"},
        {"button",
         [] {
             auto b = Make<TUIAttributeButton>();
             b->SetName(u"ok");
             b->SetLabel(u"OK");
             b->SetIcon(u"check");
             b->SetShortcut(u"Enter");
             return b;
         },
         u"new AttributeButton( { name: 'ok', caption: `OK`, icon: 'check', shortcut: 'Enter' } "
         u")"},
        {"image without value", [] { return Make<TUIAttributeImage>(); },
         u"new AttributeImage( { imageKind: 4 /* Icon */ } )"},
        {"image file",
         [] {
             // The backslashes of the path are written as forward slashes, so they need no
             // escaping. The kind is a number with its name beside it in a script comment.
             auto i = Make<TUIAttributeImage>(Variant(u"C:\\a\\b.png"));
             i->SetImageKind(ikFile);
             i->SetStretch(true);
             return i;
         },
         u"new AttributeImage( { imageKind: 2 /* File */, image: 'C:/a/b.png', stretch: true } "
         u")"},
        {"image binary",
         [] {
             // For this kind the value is not written, although the image has one; only the kind
             // appears.
             auto i = Make<TUIAttributeImage>(Variant(u"bytes"));
             i->SetImageKind(ikBinary);
             return i;
         },
         u"new AttributeImage( { imageKind: 0 /* Binary */ } )"},
        {"panel defaults", [] { return Make<TUIAttributePanel>(); }, u"new AttributePanel( {  } )"},
        {"panel",
         [] {
             // The border colour set here does not appear in the expected text, while the header
             // background does.
             auto p = Make<TUIAttributePanel>(u"Address");
             p->SetBorder(false);
             p->SetBorderColor(u"darkgrey");
             p->SetHeader(false);
             p->SetHeaderBackground(u"Yellow");
             return p;
         },
         u"new AttributePanel( { caption: `Address`, border: false, header: false, "
         u"headerBackground: 'Yellow' } )"},
        {"sheet",
         [] {
             auto s = Make<TUIAttributeSheet>();
             s->SetActivePage(1);
             s->SetBorderColor(u"Blue");
             return s;
         },
         u"new AttributeSheet( { activePageIndex: 1, borderColor: 'Blue' } )"},
        {"split", [] { return Make<TUIAttributeHorizontalSplit>(); },
         u"new AttributeHorizontalSplit()"},
        {"split with parts",
         [] {
             // The parts are the only argument of the constructor, a bare list without an object
             // around it.
             return Make<TUIAttributeHorizontalSplit>(
                 Make<TUIAttributes>(std::vector<Ref<TUIAttribute>>{Make<TUIAttributeSpace>()}));
         },
         u"new AttributeHorizontalSplit( [\r\n  new AttributeSpace()\r\n] )"},
    };
    std::vector<std::pair<std::string, String>> written;
    for (const Case& c : cases) {
        Ref<TUIAttribute> a = c.make();
        const String code = a->JavascriptCode();
        EXPECT_EQ(code, c.code) << c.what;
        written.emplace_back(c.what, code);
    }
    EXPECT_EQ(NotParsingAsScript(written), std::vector<std::string>());
}

// Starts with the separators of a flat list, then nests panels two deep to fix the indentation.
TEST(LayoutScript, ListsAreIndentedByTheirOwnersDepth) {
    auto layout = Make<TUIAttributes>();
    // An empty list gives an empty text, not a pair of brackets.
    EXPECT_EQ(layout->JavascriptCode(), u"");
    layout->Add(Ref<IAttribute>(Field(u"a").get()));
    layout->Add(Ref<IAttribute>(Field(u"b").get()));
    // Entries are parted by a comma, a blank and a line break; the last one has only the line
    // break before the closing bracket.
    EXPECT_EQ(layout->JavascriptCode(),
              u"[\r\n  new Attribute( { name: 'a', label: `` } ), \r\n  new Attribute( { name: "
              u"'b', label: `` } )\r\n]");

    auto outer = Make<TUIAttributePanel>(u"Outer");
    auto inner = Make<TUIAttributePanel>(u"Inner");
    auto top = Make<TUIAttributes>(std::vector<Ref<TUIAttribute>>{outer});
    // The children are attached after Outer has already been put in `top`. They still appear,
    // because the text is built when it is asked for.
    outer->SetAttributes(Make<TUIAttributes>(std::vector<Ref<TUIAttribute>>{inner}));
    auto field = Field(u"x");
    field->SetShowLabel(false);
    inner->SetAttributes(Make<TUIAttributes>(std::vector<Ref<TUIAttribute>>{field}));
    const String code = top->JavascriptCode();
    // The entries of `top` and of Outer are both indented by two blanks, and those of Inner by
    // four. Each closing bracket stands two blanks to the left of its entries.
    EXPECT_EQ(code,
              // Each list is indented by its owner's depth, not by where it is written.
              u"[\r\n"
              u"  new AttributePanel( { caption: `Outer` }, [\r\n"
              u"  new AttributePanel( { caption: `Inner` }, [\r\n"
              u"    new Attribute( { name: 'x' } )\r\n"
              u"  ] )\r\n"
              u"] )\r\n"
              u"]");
    EXPECT_TRUE(ParsesAsScript(u"new Attributes(" + code + u")"));
}

// A panel with children alone passes them as a second argument, as in the test above. With
// sub-attributes as well, both lists go inside the object under their own names, the children
// last.
TEST(LayoutScript, PanelWithChildrenAndSubAttributes) {
    auto panel = Make<TUIAttributePanel>(u"P");
    panel->SetAttributes(Make<TUIAttributes>(std::vector<Ref<TUIAttribute>>{Field(u"c")}));
    panel->SetSubAttributes(Make<TUIAttributes>(std::vector<Ref<TUIAttribute>>{Field(u"s")}));
    // This is written only because there are sub-attributes; an attribute without them drops it,
    // as the plain items show.
    panel->SetExpanded(true);
    const String code = panel->JavascriptCode();
    EXPECT_EQ(code,
              u"new AttributePanel( { caption: `P`, subattributes: [\r\n"
              u"  new Attribute( { name: 's', label: `` } )\r\n"
              u"], expanded: true, attributes: [\r\n"
              u"  new Attribute( { name: 'c', label: `` } )\r\n"
              u"] } )");
    EXPECT_TRUE(ParsesAsScript(code));
}

TEST(LayoutScript, PossibleValues) {
    auto a = Field(u"v");
    a->SetShowLabel(false);
    auto values = Make<TUIAttributeValues>();
    a->SetPossibleValues(values);  // empty: nothing to check; adding does not check types
    values->Add(Variant(7), u"seven");
    // Stays 7.9 beside the whole number 7: values are not rounded to the type of their neighbours.
    values->Add(Variant(7.9), u"");
    values->Add(Variant(u"it's"), u"quote's");
    values->Add(Variant(true), u"yes");
    // A date at midnight is written with three arguments. The next value has a time of day and
    // gets hours, minutes and seconds as well, but no milliseconds, since they are zero.
    values->Add(Make<TUIAttributeValue>(Variant::FromDate(EncodeDate(2024, 3, 1)), u"d", u"cal"));
    values->Add(Make<TUIAttributeValue>(
        Variant::FromDate(EncodeDate(2024, 3, 1) + EncodeTime(10, 30, 0, 0)), u"t"));
    // The same list is set again now that it is filled, with numbers, text, a Boolean and dates
    // side by side. The values are written in the order they were added.
    a->SetPossibleValues(values);
    const String code = a->JavascriptCode();
    EXPECT_EQ(code,
              u"new Attribute( { name: 'v', values: [\r\n"
              u"  new AttributeValue( 7, 'seven', '' ), \r\n"
              u"  new AttributeValue( 7.9, '', '' ), \r\n"
              u"  new AttributeValue( 'it\\'s', 'quote\\'s', '' ), \r\n"
              u"  new AttributeValue( true, 'yes', '' ), \r\n"
              u"  new AttributeValue( new Date(2024, 2, 1), 'd', 'cal' ), \r\n"
              u"  new AttributeValue( new Date(2024, 2, 1, 10, 30, 0), 't', '' )\r\n"
              u"] } )");
    EXPECT_TRUE(ParsesAsScript(code));
}

TEST(LayoutScript, TextsThatNeedEscapingStillParse) {
    auto a = Field(u"back\\slash");
    // Inside backticks an unescaped ${x} would still parse, as a substitution, so Node alone would
    // not notice it. The exact comparison below does.
    a->SetLabel(u"line\nbreak `tick` ${x}");
    // A raw line break cannot stand inside a single-quoted script text, so both of its characters
    // must be written as escapes.
    a->SetHint(u"C:\\temp\r\n'q'");
    const String code = a->JavascriptCode();
    EXPECT_EQ(code,
              u"new Attribute( { name: 'back\\\\slash', label: `line\\nbreak \\`tick\\` \\${x}`, "
              u"hint: 'C:\\\\temp\\r\\n\\'q\\'' } )");
    EXPECT_TRUE(ParsesAsScript(code));
}

// Getters hold real script functions, so these tests need a running engine and a context to
// compile them in. Both are made anew for each test.
class LayoutScriptFunctions : public ::testing::Test {
  protected:
    void SetUp() override {
        engine = Make<Tv8Engine>();
        engine->ExportClasses();
        context = engine->NewContext(false, [](Tv8ErrorData*) {});
    }
    void TearDown() override {
        // The context goes before the engine that made it. The members below are declared in the
        // order that gives the same sequence on destruction.
        context.reset();
        engine.reset();
    }
    TScriptFunction Fn(const String& code) {
        // The parentheses make the code an expression. Without them, "function (a) { ... }" would
        // be read as a declaration, which must have a name, and would not compile.
        Variant v = test::EvalAs<Variant>(context.get(), u"(" + code + u")");
        return TScriptFunction(TTypeHelper::VariantAsObject<Tv8Callable>(v));
    }
    std::unique_ptr<Tv8Engine> engine;
    std::unique_ptr<Tv8Context> context;
};

// A getter takes the place of the fixed value: visible is set to false first, yet the function is
// what gets written. The source appears unchanged and unquoted, for arrow functions and for the
// older form alike.
TEST_F(LayoutScriptFunctions, GettersAreWrittenAsTheirSource) {
    auto a = Field(u"f");
    a->SetShowLabel(false);
    a->SetVisible(false);
    a->SetVisibleGetter(Fn(u"(a) => a.value > 0"));
    a->SetBackgroundGetter(Fn(u"function (a) { return 'Red'; }"));
    // A getter for the sub-attributes is enough for "expanded" to be written; no list has to be
    // present.
    a->SetSubAttributesGetter(Fn(u"() => null"));
    a->SetExpanded(true);
    a->SetValueGetter(Fn(u"() => 1"));
    a->SetValueSetter(Fn(u"(a, v) => {}"));
    const String code = a->JavascriptCode();
    EXPECT_EQ(code,
              u"new Attribute( { name: 'f', visible: (a) => a.value > 0, background: function (a) "
              u"{ return 'Red'; }, subattributes: () => null, expanded: true, value: () => 1, "
              u"setValue: (a, v) => {} } )");
    EXPECT_TRUE(ParsesAsScript(code));
}

}  // namespace
}  // namespace qz
