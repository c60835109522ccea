// What must hold the same way in all three forms: how often a date is shifted from local time
// to UTC, that a registered enumeration converter's text wins everywhere, and that an object
// holding nothing worth writing leaves an empty document. Goldens are typed by hand.
#include <gtest/gtest.h>

#include <cstring>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Serialization/ObjectText.h"
#include "Common/Foundation/Serialization/Reader.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Serialization/Writer.h"
#include "tests/foundation/FormGolden.h"
#include "tests/foundation/SerializerFixtures.h"

namespace qz {
namespace {

using test::Golden;
using test::HexOf;
using test::TColour;
using test::TKitchenSink;

constexpr TSerializationOptions O(std::uint16_t v) {
    return TSerializationOptions::FromValue(v);
}

std::string WriteWith(TObject* obj, std::uint16_t options) {
    TMemoryStream s;
    TWriter(O(options)).WriteObject(obj, s);
    return s.Bytes();
}

void ReadWith(const std::string& bytes, TObject* obj, std::uint16_t options) {
    TMemoryStream s(bytes);
    TReader(O(options)).ReadObject(obj, s);
}

// The eight little-endian bytes of a double, as the binary form stores it.
std::string DoubleBytes(double d) {
    std::string b(8, '\0');
    std::memcpy(b.data(), &d, 8);
    return b;
}

// ---- date shifts ---------------------------------------------------------------------------

class TDateHolder : public TPersistent {
    QZ_CLASSINFO(TDateHolder)
  public:
    static void Describe(ClassBuilder<TDateHolder>& b) {
        b.Prop("When", &TDateHolder::When).Type(TypeInfoDateTime());
        b.Prop("Any", &TDateHolder::Any);
    }
    double When = 0;
    Variant Any;
};
QZ_DEFINE_CLASSINFO(TDateHolder, TPersistent);

// 12:00 in Central European winter time is 11:00 UTC. A date property is shifted twice on
// writing in every form (the walker once, the form once; the binary form's date-time payload is
// the walker's value as given), a date variant once in JSON and binary and twice in XML. Reading
// undoes as many shifts as writing made.
TEST(SerializerAcrossForms, DateShiftCounts) {
    test::TzScope tz(test::kCET);
    const TDateTime noon = EncodeDateTime({2024, 1, 15, 12, 0, 0, 0});
    TDateHolder h;
    h.When = noon;
    h.Any = Variant::FromDate(noon);

    struct Case {
        std::uint16_t options;
        std::string golden;
    } cases[] = {
        {39, R"({"When":"2024-01-15T10:00:00.000Z",)"
             R"("Any":{"type":"date","value":"2024-01-15T11:00:00.000Z"}})"},
        {16,
         "<object version=\"4.0\" className=\"TDateHolder\">\n"
         "  <When>2024-01-15T10:00:00.000Z</When>\n"
         "  <Any type=\"date\">2024-01-15T10:00:00.000Z</Any>\n"
         "</object>\n"},
        {8, Golden("03000000 '4.0' 0B000000 'TDateHolder' 02 04000000 'When'") +
                DoubleBytes(45306 + 11.0 / 24) + Golden("02 03000000 'Any' 0700") +
                DoubleBytes(45306 + 11.0 / 24)},
    };
    test::PythonCheck ExpectPythonAgrees;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string written = WriteWith(&h, c.options);
        EXPECT_EQ(HexOf(written), HexOf(c.golden));
        TDateHolder back;
        back.When = 1;
        ReadWith(c.golden, &back, c.options == 39 ? 33 : c.options);
        EXPECT_NEAR(back.When, noon, 1e-9);
        EXPECT_EQ(back.Any.VarType(), varDate);
        EXPECT_NEAR(back.Any.AsDateTime(), noon, 1e-9);
    }
    ExpectPythonAgrees(cases[0].golden);
    EXPECT_EQ(test::XmllintComplaint(cases[1].golden), "");
}

// 02:30 on 27 October 2024 happens twice in Central Europe. The text forms take it as daylight
// time (00:30 UTC), the binary form's variants as standard time (01:30 UTC).
TEST(SerializerAcrossForms, RepeatedHourResolvesByForm) {
    test::TzScope tz(test::kCET);
    const Variant twice = Variant::FromDate(EncodeDateTime({2024, 10, 27, 2, 30, 0, 0}));
    EXPECT_EQ(VariantToString(twice, O(33 + 256)), u"\"2024-10-27T00:30:00.000Z\"");
    TDateHolder h;
    h.Any = twice;
    const std::string bin = WriteWith(&h, 8);
    const std::string tail = Golden("02 03000000 'Any' 0700") + DoubleBytes(45592 + 1.5 / 24);
    ASSERT_GE(bin.size(), tail.size());
    EXPECT_EQ(HexOf(bin.substr(bin.size() - tail.size())), HexOf(tail));
}

// ---- enumeration converters -------------------------------------------------------------

enum class TSeason : std::uint8_t { ssSpring, ssSummer, ssAutumn };
QZ_DECLARE_ENUM_TYPE(TSeason);
QZ_DEFINE_ENUM_TYPE(TSeason, "ssSpring", "ssSummer", "ssAutumn")

class TSeasonHolder : public TPersistent {
    QZ_CLASSINFO(TSeasonHolder)
  public:
    static void Describe(ClassBuilder<TSeasonHolder>& b) {
        b.Prop("Season", &TSeasonHolder::Season);
        b.Prop("Colour", &TSeasonHolder::Colour);
    }
    TSeason Season = TSeason::ssSpring;
    TColour Colour = TColour::clRed;
};
QZ_DEFINE_CLASSINFO(TSeasonHolder, TPersistent);

void RegisterSeasonWords() {
    static const char16_t* const kWords[] = {u"spring", u"summer", u"autumn"};
    TSerializationContext::RegisterCustomEnumerationConverter(
        TypeInfoFor(static_cast<TSeason*>(nullptr)),
        [](std::int64_t v) { return String(kWords[v]); },
        [](const String& t) -> std::int64_t {
            for (std::int64_t i = 0; i < 3; ++i)
                if (t == kWords[i]) return i;
            throw EConvertError(u"'" + t + u"' is no season");
        });
}

// The converter's word is a string element in every form, the binary one included, where an
// enumeration without a converter is its ordinal as an int64 element.
TEST(SerializerAcrossForms, ConverterTextWinsInEveryForm) {
    RegisterSeasonWords();
    TSeasonHolder h;
    h.Season = TSeason::ssSummer;
    h.Colour = TColour::clBlue;
    struct Case {
        std::uint16_t write, read;
        std::string golden;
    } cases[] = {
        {39, 33, R"({"Season":"summer","Colour":"clBlue"})"},
        {16, 16,
         "<object version=\"4.0\" className=\"TSeasonHolder\">\n  <Season>summer</Season>\n"
         "  <Colour>clBlue</Colour>\n</object>\n"},
        {8, 8,
         Golden("03000000 '4.0' 0D000000 'TSeasonHolder'"
                " 02 06000000 'Season' 06000000 7300 7500 6D00 6D00 6500 7200"
                " 02 06000000 'Colour' 0200000000000000")},
    };
    test::PythonCheck ExpectPythonAgrees;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        EXPECT_EQ(HexOf(WriteWith(&h, c.write)), HexOf(c.golden));
        TSeasonHolder back;
        back.Season = TSeason::ssAutumn;
        back.Colour = TColour::clGreen;
        ReadWith(c.golden, &back, c.read);
        EXPECT_EQ(back.Season, TSeason::ssSummer);
        EXPECT_EQ(back.Colour, TColour::clBlue);
    }
    ExpectPythonAgrees(cases[0].golden);
    EXPECT_EQ(test::XmllintComplaint(cases[1].golden), "");
    // The converter's own error passes through.
    TSeasonHolder bad;
    EXPECT_THROW(ReadWith(R"({"Season":"winter"})", &bad, 33), EConvertError);
}

// ---- nothing worth writing ----------------------------------------------------------------

// A kitchen sink as constructed holds only defaults and empty values; without them nothing is
// left, not even the nested object, whose block is written and then dropped again. Read into a
// filled object, that empty document resets every stored property.
TEST(SerializerAcrossForms, EmptyObjectLeavesAnEmptyDocument) {
    TKitchenSink empty;
    const std::string json = WriteWith(&empty, 39);
    const std::string xml = WriteWith(&empty, 22);
    EXPECT_EQ(json, "{}");
    EXPECT_EQ(xml, "<object version=\"4.0\" className=\"TKitchenSink\" />\n");
    test::PythonCheck ExpectPythonAgrees;
    ExpectPythonAgrees(json);
    EXPECT_EQ(test::XmllintComplaint(xml), "");

    for (auto [text, options] : {std::pair<std::string, std::uint16_t>{json, 33},
                                 std::pair<std::string, std::uint16_t>{xml, 16}}) {
        SCOPED_TRACE(options);
        TKitchenSink k;
        k.I32 = 5;
        k.I32Def = 9;
        k.FlagDefTrue = false;
        k.Colour = TColour::clBlue;
        k.When = 45000;
        k.Text = u"t";
        k.Any = Variant(1);
        k.Child->Caption = u"c";
        k.Items->Add()->Name = u"n";
        k.Blob->WriteBytes("xyz");
        k.Lines->Add(u"l");
        ReadWith(text, &k, options);
        EXPECT_EQ(k.I32, 0);
        EXPECT_EQ(k.I32Def, 7);
        EXPECT_TRUE(k.FlagDefTrue);
        EXPECT_EQ(k.Colour, TColour::clRed);
        EXPECT_EQ(k.When, NullDate);
        EXPECT_EQ(k.Text, u"");
        EXPECT_TRUE(k.Any.IsEmpty());
        EXPECT_EQ(k.Child->Caption, u"");
        EXPECT_EQ(k.Items->Count(), 0);
        EXPECT_EQ(k.Blob->Size(), 0);
        EXPECT_EQ(k.Lines->Count(), 0);
    }
}

}  // namespace
}  // namespace qz
