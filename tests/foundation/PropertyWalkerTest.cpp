// The property walker through the JSON form: the kitchen-sink class with every option set the
// system uses, resets of absent properties, skipped defaults and empty values, member order,
// streams and string lists, converters, name mapping, and loading and saving of persistent
// objects.
#include <gtest/gtest.h>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Serialization/JSONSerializationContext.h"
#include "Common/Foundation/Serialization/ObjectText.h"
#include "Common/Foundation/Core/Stream.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/foundation/SerializerFixtures.h"

namespace qz {
namespace {

using test::TChildList;
using test::TColour;
using test::TKitchenSink;
using test::TQueryLike;
using test::TSinkChild;
using test::TSinkItem;

enum class TShape : std::uint8_t { shCircle, shSquare };
QZ_DECLARE_ENUM_TYPE(TShape);
QZ_DEFINE_ENUM_TYPE(TShape, "shCircle", "shSquare")

class TShapeHolder : public TPersistent {
    QZ_CLASSINFO(TShapeHolder)
  public:
    static void Describe(ClassBuilder<TShapeHolder>& b) { b.Prop("Shape", &TShapeHolder::Shape); }
    TShape Shape = TShape::shCircle;
};
QZ_DEFINE_CLASSINFO(TShapeHolder, TPersistent);

// The steps of TWriter and TReader on a JSON context made directly, so that the option sets of
// the other forms can be given to the JSON form.
std::string JsonWrite(TObject* obj, std::uint16_t options) {
    TJSONSerializationContext ctx(TSerializationOptions::FromValue(options));
    TMemoryStream s;
    ctx.Prepare(s, obj);
    ctx.SetSignature({"4.0", "x"});
    ctx.WriteObject(nullptr, obj);
    ctx.Write(s, obj);
    return s.Bytes();
}

void JsonRead(const std::string& text, TObject* obj, std::uint16_t options) {
    TJSONSerializationContext ctx(TSerializationOptions::FromValue(options));
    TMemoryStream s(text);
    ctx.Prepare(s, obj);
    ctx.Read(s, obj);
    ctx.ReadObject(nullptr, obj);
}

TDateTime At(int y, int mo, int d, int h = 0) {
    return EncodeDateTime({y, mo, d, h, 0, 0, 0});
}

void Fill(TKitchenSink& k) {
    k.I8 = -5;
    k.U8 = 200;
    k.I16 = -300;
    k.U16 = 60000;
    k.I32 = 123456;
    k.I32Def = 7;
    k.Card = 4000000000u;
    k.Ch = 'A';
    k.WCh = u'\u00E9';
    k.Flag = true;
    k.FlagDefTrue = true;
    k.Colour = TColour::clBlue;
    k.Colours = {TColour::clRed, TColour::clBlue};
    k.I64 = -9000000000LL;
    k.U64 = 18000000000000000000ull;
    k.Sgl = 0.5f;
    k.Dbl = 1.5;
    k.When = At(2024, 1, 15, 12);
    k.Day = At(2024, 7, 1);
    k.NoDate = 0;
    k.Ansi = "abc";
    k.WideText = u"wide";
    k.Text = u"Hello";
    k.Note = u"shown";
    k.NeverStored = u"x";
    k.Any = Variant(42);
    k.Tags = {u"a", u"b"};
    k.Child->Caption = u"c";
    k.Child->Weight = 0;
    TSinkItem* i1 = k.Items->Add();
    i1->Name = u"n1";
    i1->Value = 1;
    TSinkItem* i2 = k.Items->Add();
    i2->Name = u"n2";
    k.Blob->WriteBytes(std::string("\x01\xAB", 2));
    k.Lines->Add(u"x");
    k.Lines->Add(u"y");
}

// A target holding other values everywhere, so that every property read or reset shows.
void PreFill(TKitchenSink& k) {
    k.I8 = 1;
    k.U8 = 1;
    k.I16 = 1;
    k.U16 = 1;
    k.I32 = 1;
    k.I32Def = 99;
    k.Card = 1;
    k.Ch = 'z';
    k.WCh = u'z';
    k.Flag = false;
    k.FlagDefTrue = false;
    k.Colour = TColour::clGreen;
    k.Colours = {TColour::clGreen};
    k.I64 = 1;
    k.U64 = 1;
    k.Sgl = 9;
    k.Dbl = 9;
    k.When = 100;
    k.Day = 100;
    k.NoDate = 100;
    k.Ansi = "old";
    k.WideText = u"old";
    k.Text = u"old";
    k.Note = u"old";
    k.NeverStored = u"kept";
    k.Any = Variant(u"old");
    k.Tags = {u"old", u"old", u"old"};
    k.Child->Caption = u"old";
    k.Child->Weight = 5;
    k.Items->Add()->Name = u"old";
    k.Blob->WriteBytes("0123456789");
    k.Lines->Add(u"old");
}

// The golden of the filled kitchen sink with defaults and empty values left out, written by
// hand: properties in declaration order; I32Def and FlagDefTrue equal their defaults, NoDate
// holds no date, NeverStored is not stored; the date-time is 12:00 CET shifted twice (to
// 10:00Z), the date is midnight CEST shifted twice (to 20:00Z the day before); the collection
// without own properties is a bare list; the stream is hexadecimal; the string list a block.
const char* const kSinkGolden =
    R"({"I8":-5,"U8":200,"I16":-300,"U16":60000,"I32":123456,"Card":4000000000,"Ch":"A",)"
    R"("WCh":"\u00E9","Flag":true,"Colour":"clBlue","Colours":"[clRed,clBlue]",)"
    R"("I64":-9000000000,"U64":18000000000000000000,"Sgl":"0.5","Dbl":"1.5",)"
    R"("When":"2024-01-15T10:00:00.000Z","Day":"2024-06-30T20:00:00.000Z","Ansi":"abc",)"
    R"("WideText":"wide","Text":"Hello","Note":"shown","Any":42,)"
    R"("Tags":{"kind":"array","type":"string","value":["a","b"]},"Child":{"Caption":"c"},)"
    R"("Items":[{"Name":"n1","Value":1},{"Name":"n2"}],"Blob":"01AB",)"
    R"("Lines":{"item0":"x","item1":"y"}})";

void ExpectSameAsFilled(const TKitchenSink& k) {
    TKitchenSink f;
    Fill(f);
    EXPECT_EQ(k.I8, f.I8);
    EXPECT_EQ(k.U8, f.U8);
    EXPECT_EQ(k.I16, f.I16);
    EXPECT_EQ(k.U16, f.U16);
    EXPECT_EQ(k.I32, f.I32);
    EXPECT_EQ(k.Card, f.Card);
    EXPECT_EQ(k.Ch, f.Ch);
    EXPECT_EQ(k.WCh, f.WCh);
    EXPECT_EQ(k.Flag, f.Flag);
    EXPECT_EQ(k.Colour, f.Colour);
    EXPECT_EQ(k.Colours, f.Colours);
    EXPECT_EQ(k.I64, f.I64);
    EXPECT_EQ(k.U64, f.U64);
    EXPECT_EQ(k.Sgl, f.Sgl);
    EXPECT_EQ(k.Dbl, f.Dbl);
    EXPECT_DOUBLE_EQ(k.When, f.When);
    EXPECT_DOUBLE_EQ(k.Day, f.Day);
    EXPECT_EQ(k.Ansi, f.Ansi);
    EXPECT_EQ(k.WideText, f.WideText);
    EXPECT_EQ(k.Text, f.Text);
    EXPECT_EQ(k.Note, f.Note);
    EXPECT_EQ(k.Any.AsInt64(), 42);
    EXPECT_EQ(k.Tags, f.Tags);
    EXPECT_EQ(k.Child->Caption, u"c");
    ASSERT_EQ(k.Items->Count(), 2);
    EXPECT_EQ(k.Items->Get(0)->Name, u"n1");
    EXPECT_EQ(k.Items->Get(0)->Value, 1);
    EXPECT_EQ(k.Items->Get(1)->Name, u"n2");
    EXPECT_EQ(k.Items->Get(1)->Value, 0);
    EXPECT_EQ(k.Blob->Bytes(), std::string("\x01\xAB", 2));
    EXPECT_EQ(k.Lines->ToStringArray(), (std::vector<String>{u"x", u"y"}));
}

// What every absent property reads as (and what is kept).
void ExpectResetsOfAbsent(const TKitchenSink& k) {
    EXPECT_EQ(k.I32Def, 7);             // declared default
    EXPECT_TRUE(k.FlagDefTrue);         // declared default true
    EXPECT_EQ(k.NoDate, NullDate);      // no date
    EXPECT_EQ(k.Child->Weight, 0);      // nested object's absent property
    EXPECT_EQ(k.NeverStored, u"kept");  // not stored: never reset
}

TEST(PropertyWalker, KitchenSinkWrittenAndReadWithEveryOptionPair) {
    test::TzScope tz(test::kCET);
    TKitchenSink source;
    Fill(source);
    // (write, read): the wire pair, the class-definition pair and the result-set set, each on
    // the JSON form; soPreferText changes nothing (38).
    const std::pair<std::uint16_t, std::uint16_t> pairs[] = {{39, 33}, {22, 16}, {7, 7}, {38, 33}};
    for (auto [w, r] : pairs) {
        SCOPED_TRACE(::testing::Message() << w << "/" << r);
        const std::string text = JsonWrite(&source, w);
        EXPECT_EQ(text, kSinkGolden);
        TKitchenSink target;
        PreFill(target);
        JsonRead(text, &target, r);
        ExpectSameAsFilled(target);
        ExpectResetsOfAbsent(target);
    }
    EXPECT_EQ(StringToUtf8(ObjectToString(&source, soWriteText)), kSinkGolden);
    std::vector<std::string> got = test::PythonRedump({kSinkGolden});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], test::PythonSpelling(kSinkGolden));
}

TEST(PropertyWalker, KeepingDefaultsAndEmptyValuesWritesEveryStoredProperty) {
    test::TzScope tz(test::kCET);
    TKitchenSink empty;
    const std::string text = JsonWrite(&empty, 33);
    // Every stored property in order; NoDate (no date) is never written, NeverStored is not
    // stored, Note's stored predicate is false for an empty note; the empty collection is an
    // empty list, the empty stream an empty text, the empty string list an empty block.
    const char* golden =
        R"({"I8":0,"U8":0,"I16":0,"U16":0,"I32":0,"I32Def":7,"Card":0,"Ch":"\u0000",)"
        R"("WCh":"\u0000","Flag":false,"FlagDefTrue":true,"Colour":"clRed","Colours":"[]",)"
        R"("I64":0,"U64":0,"Sgl":"0","Dbl":"0","Ansi":"","WideText":"","Text":"",)"
        R"("Any":null,"Tags":{"kind":"array","type":"string","value":[]},)"
        R"("Child":{"Caption":"","Weight":0},"Items":[],"Blob":"","Lines":{}})";
    EXPECT_EQ(text, golden);
    std::vector<std::string> got = test::PythonRedump({golden});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], test::PythonSpelling(golden));
    TKitchenSink back;
    PreFill(back);
    JsonRead(text, &back, 33);
    EXPECT_EQ(back.I32, 0);
    EXPECT_EQ(back.Colours, test::TColours{});
    EXPECT_EQ(back.Items->Count(), 0);
    EXPECT_EQ(back.Blob->Size(), 0);
    EXPECT_EQ(back.Lines->Count(), 0);
    EXPECT_TRUE(back.Any.IsNull());
}

TEST(PropertyWalker, BooleanWithTrueDefaultHoldingFalseIsWritten) {
    test::PythonCheck ExpectPythonAgrees;
    TKitchenSink k;
    k.FlagDefTrue = false;
    EXPECT_EQ(JsonWrite(&k, 39), R"({"FlagDefTrue":false})");
    ExpectPythonAgrees(JsonWrite(&k, 39));
    TKitchenSink back;
    JsonRead(R"({"FlagDefTrue":false})", &back, 33);
    EXPECT_FALSE(back.FlagDefTrue);
    // A non-Boolean value leaves the Boolean as it was.
    JsonRead(R"({"FlagDefTrue":"yes"})", &back, 33);
    EXPECT_FALSE(back.FlagDefTrue);
}

TEST(PropertyWalker, StreamTruncatedAndStringListNotDuplicated) {
    TKitchenSink k;
    k.Blob->WriteBytes("0123456789");
    k.Lines->Add(u"old1");
    k.Lines->Add(u"old2");
    JsonRead(R"({"Blob":"0A1B","Lines":{"item0":"x","whatever":"y"}})", &k, 33);
    EXPECT_EQ(k.Blob->Bytes(), std::string("\x0A\x1B", 2));
    EXPECT_EQ(k.Blob->Position(), 0);
    EXPECT_EQ(k.Lines->ToStringArray(), (std::vector<String>{u"x", u"y"}));
    // An empty text empties the stream.
    JsonRead(R"({"Blob":"","Lines":{}})", &k, 33);
    EXPECT_EQ(k.Blob->Size(), 0);
    EXPECT_EQ(k.Lines->Count(), 0);
    EXPECT_THROW(JsonRead(R"({"Blob":"0G"})", &k, 33), EConvertError);
}

TEST(PropertyWalker, EnumerationConverterWinsAndFirstRegistrationStays) {
    const TTypeInfo* type = TypeInfoFor(static_cast<TShape*>(nullptr));
    TSerializationContext::RegisterCustomEnumerationConverter(
        type, [](std::int64_t v) { return v == 0 ? String(u"circle") : String(u"square"); },
        [](const String& t) -> std::int64_t { return t == u"square" ? 1 : 0; });
    TSerializationContext::RegisterCustomEnumerationConverter(
        type, [](std::int64_t) { return String(u"IGNORED"); },
        [](const String&) -> std::int64_t { return 0; });
    TShapeHolder h;
    h.Shape = TShape::shSquare;
    EXPECT_EQ(JsonWrite(&h, 39), R"({"Shape":"square"})");
    test::PythonCheck ExpectPythonAgrees;
    ExpectPythonAgrees(JsonWrite(&h, 39));
    TShapeHolder back;
    JsonRead(R"({"Shape":"square"})", &back, 33);
    EXPECT_EQ(back.Shape, TShape::shSquare);
    // Without a converter an unknown identifier is a conversion error.
    TKitchenSink k;
    EXPECT_THROW(JsonRead(R"({"Colour":"clPink"})", &k, 33), EConvertError);
    JsonRead(R"({"colour":"CLGREEN"})", &k, 33);
    EXPECT_EQ(k.Colour, TColour::clGreen);
}

TEST(PropertyWalker, QueryPartsDropAndRestoreUnderscores) {
    EXPECT_EQ(MapUnderscoredPropertyName(u"__joinType", true), u"joinType");
    EXPECT_EQ(MapUnderscoredPropertyName(u"items", true), u"items");
    EXPECT_EQ(MapUnderscoredPropertyName(u"joinType", false), u"__joinType");
    TQueryLike q;
    q.JoinType = u"inner";
    q.Level = 2;
    const std::string text = JsonWrite(&q, 39);
    EXPECT_EQ(text, R"({"joinType":"inner","level":2})");
    test::PythonCheck ExpectPythonAgrees;
    ExpectPythonAgrees(text);
    TQueryLike back;
    back.Level = 9;
    JsonRead(R"({"JOINTYPE":"outer","unknown":1})", &back, 33);
    EXPECT_EQ(back.JoinType, u"outer");
    EXPECT_EQ(back.Level, 0);  // absent: reset
}

TEST(PropertyWalker, TrimShortRightRemovesEveryTrailingCharacter) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"items", "item"}, {"fields", "field"}, {"address", "addre"},
                 {"ss", ""},        {"item", "item"},    {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(TrimShortRight(c.in, 's'), c.out) << c.in;
}

// A holder of a variant: an object interface in it is written as that object's properties
// and reads back as the compact text of that object.
class TVariantHolder : public TPersistent {
    QZ_CLASSINFO(TVariantHolder)
  public:
    static void Describe(ClassBuilder<TVariantHolder>& b) { b.Prop("Any", &TVariantHolder::Any); }
    Variant Any;
};
QZ_DEFINE_CLASSINFO(TVariantHolder, TPersistent);

TEST(PropertyWalker, VariantHoldingAnObjectInterface) {
    TChildList list;
    list.simple = false;
    list.Title = u"T";
    list.AddChild(u"a", 0);
    TVariantHolder h;
    h.Any = list.AsVariant();
    const std::string text = JsonWrite(&h, 39);
    EXPECT_EQ(text, R"({"Any":{"items":[{"Caption":"a"}],"Title":"T"}})");
    test::PythonCheck ExpectPythonAgrees;
    ExpectPythonAgrees(text);
    TVariantHolder back;
    JsonRead(text, &back, 33);
    EXPECT_EQ(back.Any.VarType(), varUString);
    EXPECT_EQ(back.Any.AsString(), uR"({"items":[{"Caption":"a"}],"Title":"T"})");
    EXPECT_EQ(VariantToString(list.AsVariant(), soWriteText),
              uR"({"items":[{"Caption":"a"}],"Title":"T"})");
}

TEST(PropertyWalker, PersistentLoadAndSave) {
    test::TzScope tz(test::kCET);
    TKitchenSink k;
    Fill(k);
    EXPECT_EQ(StringToUtf8(k.ToString(soWriteText)), kSinkGolden);
    TKitchenSink back;
    PreFill(back);
    back.SetIsModified(false);
    // Items added while the owner loads do not mark it modified.
    back.FromString(k.ToString(soWriteText), soReadText);
    ExpectSameAsFilled(back);
    EXPECT_FALSE(back.GetIsModified());
    EXPECT_FALSE(back.IsLoading());

    testing::ScratchFolder dir;
    const String file = Utf8ToString(dir / "sink.json");
    k.SaveToFile(file, soWriteText);
    TKitchenSink fromFile;
    fromFile.LoadFromFile(file, soReadText);
    ExpectSameAsFilled(fromFile);
    EXPECT_THROW(fromFile.LoadFromFile(Utf8ToString(dir / "missing.json"), soReadText),
                 EFOpenError);
    // A raising load leaves the loading mark undone.
    TMemoryStream bad("{");
    EXPECT_THROW(fromFile.LoadFromStream(bad, soReadText), EJSONError);
    EXPECT_FALSE(fromFile.IsLoading());
}

TEST(PropertyWalker, CollectionLoadAndSave) {
    TQzCollection<TSinkItem> items;
    items.Add()->Name = u"a";
    items.Add()->Name = u"b";
    const String text = items.ToString(soWriteText);
    EXPECT_EQ(text, uR"([{"Name":"a"},{"Name":"b"}])");
    test::PythonCheck ExpectPythonAgrees;
    ExpectPythonAgrees(StringToUtf8(text));

    TQzCollection<TSinkItem> back;
    back.Add()->Name = u"old";
    back.SetIsModified(true);
    TMemoryStream s(StringToUtf8(text));
    back.LoadFromStream(s, soReadText);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Get(1)->Name, u"b");
    EXPECT_FALSE(back.GetIsModified());
    EXPECT_TRUE(back.TrackChanges());

    // An empty stream leaves the items in place.
    TMemoryStream empty;
    back.LoadFromStream(empty, soReadText);
    EXPECT_EQ(back.Count(), 2);
}

}  // namespace
}  // namespace qz
