// The JSON form: hand-written goldens of the documented bytes, the typed variant words, the
// parser's strictness, and a cross-check of every compact output against Python's json module.
#include <gtest/gtest.h>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Serialization/JSONSerializationContext.h"
#include "Common/Foundation/Serialization/JSONValue.h"
#include "Common/Foundation/Serialization/ObjectText.h"
#include "Common/Foundation/Serialization/Reader.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Serialization/Writer.h"
#include "tests/foundation/SerializerFixtures.h"

namespace qz {
namespace {

using test::TChildList;
using test::TKitchenSink;
using test::TSinkChild;

// Wraps a raw option value. Bit numbers are the ordinals of the options: 1 is soPreferText, 2
// soIgnoreDefaults, 4 soIgnoreEmptyValues, 8 soBinary, 16 soXML, 32 soJSON, 64 soPrettyJSON, 128
// soSignature and 256 soSimpleVariant. So 39 is 32+4+2+1, and 33 is 32+1, which writes defaults
// too.
constexpr TSerializationOptions O(std::uint16_t v) {
    return TSerializationOptions::FromValue(v);
}

// Returns the stream's bytes untouched. ObjectToString would add its 8-bit text step, which
// changes non-ASCII characters of indented output, so byte goldens go through here.
std::string Json(TObject* obj, std::uint16_t options) {
    TMemoryStream s;
    ObjectToStream(obj, s, O(options));
    return s.Bytes();
}

// Every compact text a test produces is also read by Python's json module, which must see the
// same values.
using test::PythonCheck;

// The parsed document is a temporary that is gone once this returns, so the variant has to hold
// its own data.
Variant ReadVariantText(const std::string& json) {
    return TJSONSerializationContext::ReadVariant(*ParseJSON(json));
}

TEST(JSONForm, GetClassChoosesByFormBits) {
    // JSON is also the form when no form bit is set: 0, 5, 7, 263 (256+7) and 325 (256+64+5)
    // contain none of 8, 16 and 32.
    for (std::uint16_t v : {0, 32, 263, 325, 39, 33, 295, 7, 5})
        EXPECT_STREQ(TSerializationContext::GetClass(O(v)).Name, "TJSONSerializationContext") << v;
    // XML wins over binary: both bits choose what the XML bit alone chooses.
    auto nameOf = [](std::uint16_t v) -> std::string {
        // A raised error becomes part of the compared text, so the comparisons below work whether
        // GetClass returns a class for the value or refuses it.
        try {
            return TSerializationContext::GetClass(O(v)).Name;
        } catch (const ESerializationError& e) {
            return "error: " + std::string(e.what());
        }
    };
    // 24 is 16+8, the XML and binary bits together.
    EXPECT_EQ(nameOf(24), nameOf(16));
    // Without this line the equality above would prove nothing if binary and XML gave the same
    // answer.
    EXPECT_NE(nameOf(8), nameOf(16));
}

TEST(JSONForm, OptionSetValues) {
    using S = TSerializationOption;
    // Every option set the system uses, by its 16-bit value and by its members.
    struct Case {
        // Each row states one set three ways: the named constant, its number and its members. The
        // number pins the bits that other programs may see, and the member list pins which option
        // owns which bit.
        TSerializationOptions named;
        std::uint16_t value;
        TSerializationOptions members;
    } cases[] = {
        {soWriteText,
         39,
         {S::soPreferText, S::soIgnoreDefaults, S::soIgnoreEmptyValues, S::soJSON}},
        {soReadText, 33, {S::soPreferText, S::soJSON}},
        {soDiagnosticText,
         295,
         {S::soPreferText, S::soIgnoreDefaults, S::soIgnoreEmptyValues, S::soJSON,
          S::soSimpleVariant}},
        {soWriteXML, 22, {S::soIgnoreDefaults, S::soIgnoreEmptyValues, S::soXML}},
        {soReadXML, 16, {S::soXML}},
        {soWriteXMLText,
         23,
         {S::soPreferText, S::soIgnoreDefaults, S::soIgnoreEmptyValues, S::soXML}},
        {soReadXMLText, 17, {S::soPreferText, S::soXML}},
        {soResultSetJSON,
         263,
         {S::soPreferText, S::soIgnoreDefaults, S::soIgnoreEmptyValues, S::soSimpleVariant}},
        {soResultSet, 7, {S::soPreferText, S::soIgnoreDefaults, S::soIgnoreEmptyValues}},
        {soRecordsJSON,
         325,
         {S::soPreferText, S::soIgnoreEmptyValues, S::soPrettyJSON, S::soSimpleVariant}},
        {soRecords, 5, {S::soPreferText, S::soIgnoreEmptyValues}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.named.Value(), c.value);
        EXPECT_EQ(c.named, c.members) << c.value;
    }
    // Bit number = ordinal.
    EXPECT_EQ(TSerializationOptions{S::soSignature}.Value(), 128);
    // Neither soBinary nor soSignature occurs in the table above, so these two checks are what
    // fixes their bits, 1 shifted by 3 and by 7.
    EXPECT_EQ(TSerializationOptions{S::soBinary}.Value(), 8);
}

TEST(JSONForm, BareArrayAndSignatureFirst) {
    PythonCheck ExpectPythonAgrees;
    TChildList list;
    // A simple list writes its elements and drops its own properties: Title is missing from the
    // bare array and from the signed object alike.
    list.Title = u"ignored for a simple list";
    list.AddChild(u"a", 1);
    // Weight 0 is the value that option 39 leaves out, so this element is written with its Caption
    // alone.
    list.AddChild(u"b", 0);
    const std::string bare = R"([{"Caption":"a","Weight":1},{"Caption":"b"}])";
    EXPECT_EQ(Json(&list, 39), bare);
    ExpectPythonAgrees(bare);

    // With the signature the prefix no longer matches: the list stays an object.
    const std::string signed_ = R"({"signature":{"version":"4.0","className":"TChildList"},)"
                                R"("items":[{"Caption":"a","Weight":1},{"Caption":"b"}]})";
    EXPECT_EQ(Json(&list, 39 + 128), signed_);
    ExpectPythonAgrees(signed_);

    // Indented: the array and the line break before the final brace.
    const std::string indented =
        "[\r\n        {\r\n            \"Caption\": \"a\",\r\n            \"Weight\": 1\r\n"
        "        },\r\n        {\r\n            \"Caption\": \"b\"\r\n        }\r\n    ]\r\n";
    // The elements are indented by eight spaces and the closing bracket by four, because the array
    // is laid out as a member of an outer object whose opening is then taken away. The final line
    // break stays behind from that object.
    EXPECT_EQ(Json(&list, 39 + 64), indented);

    // Both read back into a list, replacing what it held.
    for (const std::string& text : {bare, signed_, indented}) {
        TChildList back;
        // The old element tells replacing from appending: if the reader kept it, the size below
        // would be 3.
        back.AddChild(u"old", 9);
        StringToObject(Utf8ToString(text), &back, soReadText);
        ASSERT_EQ(back.items.size(), 2u) << text;
        EXPECT_EQ(back.items[0]->Caption, u"a");
        EXPECT_EQ(back.items[0]->Weight, 1);
        EXPECT_EQ(back.items[1]->Caption, u"b");
        EXPECT_EQ(back.items[1]->Weight, 0);
    }
}

TEST(JSONForm, ListNameMappedAndNotSimple) {
    PythonCheck ExpectPythonAgrees;
    TChildList list;
    // A list that is not simple stays an object even without a signature, so Title is written, and
    // the array stands under itemsName instead of the default name.
    list.simple = false;
    list.itemsName = u"fields";
    list.Title = u"T";
    list.AddChild(u"x", 2);
    const std::string golden = R"({"fields":[{"Caption":"x","Weight":2}],"Title":"T"})";
    EXPECT_EQ(Json(&list, 39), golden);
    ExpectPythonAgrees(golden);
    TChildList back;
    back.simple = false;
    // The reading list needs the same itemsName, since the array is now the member called fields.
    back.itemsName = u"fields";
    StringToObject(Utf8ToString(golden), &back, soReadText);
    ASSERT_EQ(back.items.size(), 1u);
    EXPECT_EQ(back.items[0]->Caption, u"x");
    EXPECT_EQ(back.Title, u"T");
}

TEST(JSONForm, VariantGoldens) {
    PythonCheck ExpectPythonAgrees;
    // The same value can have two spellings. With 33 the bytes 0A 1B carry their kind and type
    // words; adding 256, soSimpleVariant, leaves just the bare string. Whole doubles keep a
    // fraction, 2.0, while the integer 5 has none, and the dates 0.0 and NullDate are both written
    // as null.
    struct Case {
        Variant value;
        std::uint16_t options;
        const char* golden;
    } cases[] = {
        {VarArrayFromBytes(std::string("\x0A\x1B", 2)), 33,
         R"({"kind":"array","type":"byte","value":"0A1B"})"},
        {VarArrayFromBytes(std::string("\x0A\x1B", 2)), 33 + 256, R"("0A1B")"},
        {Variant(2.0), 0, "2.0"},
        {Variant(1.5), 0, "1.5"},
        {Variant(-0.25), 0, "-0.25"},
        {Variant(5), 0, "5"},
        {Variant(true), 0, "true"},
        {Variant(), 0, "null"},
        {Variant::Null(), 0, "null"},
        {Variant(static_cast<unsigned long long>(18000000000000000000ull)), 0,
         "18000000000000000000"},
        {Variant(u"a\"b"), 0, R"("a\"b")"},
        {Variant::FromDate(0.0), 0, "null"},
        {Variant::FromDate(NullDate), 256, "null"},
        {VarArrayOf({Variant(1), Variant(u"x")}), 33,
         R"({"kind":"array","type":"variant","value":[1,"x"]})"},
    };
    for (const auto& c : cases) {
        std::string text = StringToUtf8(VariantToString(c.value, O(c.options)));
        EXPECT_EQ(text, c.golden);
        ExpectPythonAgrees(text);
    }
    // Two 32-bit integers: 16 hexadecimal digits of little-endian storage.
    Variant ints = VarArrayCreate(0, 1, varInteger);
    ints.SetElement(0, Variant(1));
    // As a 32-bit two's complement number -2 is FFFFFFFE; stored low byte first it gives the
    // digits FEFFFFFF.
    ints.SetElement(1, Variant(-2));
    EXPECT_EQ(VariantToString(ints, O(33)),
              uR"({"kind":"array","type":"int","value":"01000000FEFFFFFF"})");
    ExpectPythonAgrees(StringToUtf8(VariantToString(ints, O(33))));
    Variant back = ReadVariantText(StringToUtf8(VariantToString(ints, O(33))));
    ASSERT_TRUE(back.IsArray());
    EXPECT_EQ(back.ArrayCount(), 2);
    // The sign has to survive the way back through the hexadecimal digits, which shows that the
    // element type int is applied to them.
    EXPECT_EQ(back.GetElement(1).AsInt32(), -2);
}

TEST(JSONForm, VariantDateShiftedOnce) {
    // Date text is in UTC while the variant holds local time, so the result depends on the zone
    // and the test has to fix it.
    test::TzScope tz(test::kCET);
    // In January this zone is one hour ahead of UTC, so noon becomes 11:00. A second shift on the
    // way out would show as 10:00.
    const TDateTime noonLocal = EncodeDateTime({2024, 1, 15, 12, 0, 0, 0});
    EXPECT_EQ(VariantToString(Variant::FromDate(noonLocal), O(33)),
              uR"({"type":"date","value":"2024-01-15T11:00:00.000Z"})");
    EXPECT_EQ(VariantToString(Variant::FromDate(noonLocal), O(33 + 256)),
              u"\"2024-01-15T11:00:00.000Z\"");
    Variant back = ReadVariantText(R"({"type":"date","value":"2024-01-15T11:00:00.000Z"})");
    EXPECT_EQ(back.VarType(), varDate);
    // Reading adds the hour again. The comparison leaves room for the last bits of the day
    // fraction, which is computed anew from the text.
    EXPECT_DOUBLE_EQ(back.AsDouble(), noonLocal);
}

TEST(JSONForm, ReadVariantTypeWords) {
    // A number with a zero fraction reads as int64, even under the type word int. 9007199254740993
    // is 2^53+1, which a double cannot hold, so that row fails if integers pass through one. An
    // object with neither type nor value, and an array holding such an object, come back as their
    // JSON text.
    struct Case {
        const char* json;
        TVarType type;
        const char16_t* text;
    } cases[] = {
        {"2.0", varInt64, u"2"},
        {"1.5", varDouble, u"1.5"},
        {"9007199254740993", varInt64, u"9007199254740993"},
        {R"({"type":"oleString","value":"x"})", varOleStr, u"x"},
        {R"({"value":"x"})", varUString, u"x"},
        {R"({"type":"string","value":"x"})", varUString, u"x"},
        {R"({"type":"ansiString","value":"x"})", varString, u"x"},
        {R"({"type":"small","value":"-7"})", varSmallint, u"-7"},
        {R"({"type":"byte","value":"255"})", varByte, u"255"},
        {R"({"type":"uint64","value":"18000000000000000000"})", varUInt64, u"18000000000000000000"},
        {R"({"type":"currency","value":"2.5"})", varDouble, u"2.5"},
        {R"({"type":"int","value":3.0})", varInt64, u"3"},
        {R"({"a":1})", varUString, u"{\"a\":1}"},
        {R"([{"a":1}])", varUString, u"[{\"a\":1}]"},
        {"null", varNull, u""},
    };
    for (const auto& c : cases) {
        Variant v = ReadVariantText(c.json);
        EXPECT_EQ(v.VarType(), c.type) << c.json;
        EXPECT_EQ(VarToStr(v), c.text) << c.json;
    }
    // An array of plain values becomes a real variant array, in contrast to the array of objects
    // above, and each element keeps its own type.
    Variant plain = ReadVariantText(R"([1,"a",true])");
    ASSERT_TRUE(plain.IsArray());
    EXPECT_EQ(plain.ArrayElemType(), varVariant);
    EXPECT_EQ(plain.GetElement(2).VarType(), varBoolean);

    // Type words are matched with their case: date is read in the test before, but Date is refused
    // with the same message as the unsupported word decimal.
    for (const char* bad :
         {R"({"type":"decimal","value":"1"})", R"({"type":"Date","value":"x"})"}) {
        try {
            ReadVariantText(bad);
            ADD_FAILURE() << bad;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"Serialization: Unsupported variant type") << bad;
        }
    }
}

TEST(JSONForm, UnsupportedVariantsRaise) {
    // One context serves both attempts, so the second also shows that it can still be called after
    // WriteVariant has raised.
    TJSONSerializationContext ctx(O(33));
    try {
        ctx.WriteVariant(Variant(TDecimal::FromInt64(1)));
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Serialization: Unsupported variant type");
    }
    TChildList list;
    try {
        // An interface inside an array is refused with a message of its own, different from the
        // one for an unsupported type at the top level.
        ctx.WriteVariant(VarArrayOf({list.AsVariant()}));
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Serialization: Unsupported nested variant IUnknown type");
    }
}

TEST(JSONForm, EscapingCompactAndIndented) {
    PythonCheck ExpectPythonAgrees;
    TSinkChild child;
    // The text holds each short escape, a control character without one, characters of two and
    // three UTF-8 bytes, and one beyond 16 bits, which compact output must spell as the surrogate
    // pair D83D DE00.
    child.Caption = String(u"\u00E9\"\\/\b\t\n\f\r\u0001\u20AC") + String(u"\U0001F600");
    const std::string compact =
        R"({"Caption":"\u00E9\"\\\/\b\t\n\f\r\u0001\u20AC\uD83D\uDE00","Weight":0})";
    EXPECT_EQ(Json(&child, 33), compact);
    ExpectPythonAgrees(compact);
    const std::string indented =
        "{\r\n    \"Caption\": \"\xC3\xA9\\\"\\\\\\/\\b\\t\\n\\f\\r\\u0001"
        "\xE2\x82\xAC\xF0\x9F\x98\x80\",\r\n    \"Weight\": 0\r\n}";
    EXPECT_EQ(Json(&child, 33 + 64), indented);
    for (const std::string& text : {compact, indented}) {
        TSinkChild back;
        TMemoryStream s(text);
        StreamToObject(s, &back, soReadText);
        EXPECT_EQ(back.Caption, child.Caption);
    }
    // The 8-bit text of compact JSON is the JSON itself; indented JSON shows its UTF-8 bytes.
    EXPECT_EQ(ObjectToString(&child, O(33)), Utf8ToString(compact));
    EXPECT_EQ(ObjectToString(&child, O(33 + 64)), AnsiToString(indented));
    TSinkChild viaText;
    StringToObject(ObjectToString(&child, O(33 + 64)), &viaText, soReadText);
    EXPECT_EQ(viaText.Caption, child.Caption);
}

// The 8-bit step of the text shortcuts is the fixed Windows-1252 table: the euro sign's UTF-8
// bytes E2 82 AC show as a-circumflex, the low double comma quote (0x82) and the not sign.
TEST(JSONForm, ObjectTextTakesBytesThroughWindows1252) {
    PythonCheck ExpectPythonAgrees;
    TSinkChild child;
    child.Caption = u"\u20AC";
    // Compact JSON escapes the euro sign to plain ASCII, so the 8-bit step has nothing to change
    // here, unlike in the two texts below.
    EXPECT_EQ(ObjectToString(&child, O(33)), uR"({"Caption":"\u20AC","Weight":0})");
    ExpectPythonAgrees(R"({"Caption":"\u20AC","Weight":0})");
    const String indented =
        u"{\r\n    \"Caption\": \"\u00E2\u201A\u00AC\",\r\n    \"Weight\": 0\r\n}";
    EXPECT_EQ(ObjectToString(&child, O(33 + 64)), indented);
    const String xml =
        u"<object version=\"4.0\" className=\"TSinkChild\">\n"
        u"  <Caption>\u00E2\u201A\u00AC</Caption>\n  <Weight>0</Weight>\n</object>\n";
    EXPECT_EQ(ObjectToString(&child, O(16)), xml);
    for (auto [text, options] : {std::pair<String, std::uint16_t>{indented, 33},
                                 std::pair<String, std::uint16_t>{xml, 16}}) {
        TSinkChild back;
        // Reading runs the step backwards: the three characters turn into the bytes E2 82 AC
        // again, and these decode as UTF-8 to one euro sign.
        StringToObject(text, &back, O(options));
        EXPECT_EQ(back.Caption, u"\u20AC") << options;
    }
}

// A dispatch interface that leads to no object.
class TBareDispatch : public IInterface {
  public:
    // The object lives on the test's stack, so its references are not counted and releasing one
    // does not delete it.
    std::int32_t _AddRef() noexcept override { return -1; }
    std::int32_t _Release() noexcept override { return -1; }
};

TEST(JSONForm, VariantToStringByKind) {
    PythonCheck ExpectPythonAgrees;
    TChildList list;
    list.AddChild(u"a", 1);
    // Both objects are declared before the table, so the variants that refer to them are destroyed
    // first.
    TBareDispatch bare;
    const String listText = uR"([{"Caption":"a","Weight":1}])";
    struct Case {
        const char* what;
        Variant value;
        std::uint16_t options;
        String expected;
    } cases[] = {
        {"dispatch offering the object", Variant::FromDispatch(Ref<IInterface>(&list)), 39,
         listText},
        {"dispatch without an object", Variant::FromDispatch(Ref<IInterface>(&bare)), 39, u""},
        {"plain interface", list.AsVariant(), 39, listText},
        {"object reference", Variant::FromObject(&list), 39, listText},
        {"integer, no options", Variant(5), 0, u"5"},
        {"array, indented", VarArrayOf({Variant(1), Variant(u"x")}), 64,
         u"{\r\n    \"kind\": \"array\",\r\n    \"type\": \"variant\",\r\n    \"value\": [\r\n"
         u"        1,\r\n        \"x\"\r\n    ]\r\n}"},
    };
    // Dispatch, plain interface and object reference lead to the same text when an object is
    // behind them. A dispatch without one gives an empty string and no error.
    for (const Case& c : cases) {
        EXPECT_EQ(VariantToString(c.value, O(c.options)), c.expected) << c.what;
        // The empty result is not a JSON document, and bit 64 marks the indented row, so neither
        // goes to the Python check.
        if (!c.expected.empty() && !(c.options & 64)) ExpectPythonAgrees(StringToUtf8(c.expected));
    }
}

TEST(JSONForm, DoublePropertyIsAString) {
    PythonCheck ExpectPythonAgrees;
    auto sink = Make<TKitchenSink>();
    sink->Dbl = 1.5;
    // A double property is written as a string, whereas a variant holding 1.5 is written as a bare
    // number. Option 39 leaves out the other properties, which still have their defaults.
    const std::string golden = R"({"Dbl":"1.5"})";
    EXPECT_EQ(Json(sink.get(), 39), golden);
    ExpectPythonAgrees(golden);
    // The reader takes the quoted spelling that the writer uses and the plain JSON number as well.
    for (const char* input : {R"({"Dbl":"1.5"})", R"({"Dbl":1.5})"}) {
        auto back = Make<TKitchenSink>();
        StringToObject(Ascii(input), back.get(), soReadText);
        EXPECT_EQ(back->Dbl, 1.5) << input;
    }
}

TEST(JSONForm, NullIntoStringAndInteger) {
    TSinkChild child;
    StringToObject(u"{\"Caption\":null}", &child, soReadText);
    // A string property receives the literal's own spelling, the four letters null, and does not
    // become empty.
    EXPECT_EQ(child.Caption, u"null");
    EXPECT_THROW(StringToObject(u"{\"Weight\":null}", &child, soReadText), EConvertError);
    // An integer property refuses 2.0 although ReadVariant turns the same text into the int64 2,
    // so the two paths must not be assumed to agree.
    EXPECT_THROW(StringToObject(u"{\"Weight\":2.0}", &child, soReadText), EConvertError);
}

TEST(JSONForm, MalformedInputRaises) {
    // An array, a string and a number are well-formed JSON but cannot be the root for this object.
    // The byte C3 announces a second UTF-8 byte and 28 is not one. The last row nests 600 arrays
    // under an unknown name, so depth is limited even in members that would otherwise be skipped.
    const std::string cases[] = {
        "{\"Caption\":",
        "{\"Caption\":\"a\"} trailing",
        "[1,2]",
        "\"text\"",
        "42",
        "{'Caption':'a'}",
        "{\"Weight\":01}",
        "{\"Caption\":\"a\",}",
        "{\"Caption\":\"\x01\"}",
        "{\"Caption\":\"\xC3\x28\"}",
        "{\"Caption\":\"\\x41\"}",
        std::string(100000, '[') + std::string(100000, ']'),
        "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}",
    };
    for (const std::string& text : cases) {
        TSinkChild child;
        TMemoryStream s(text);
        // The message shows the first 40 characters, because one row is 200000 characters long.
        EXPECT_THROW(StreamToObject(s, &child, soReadText), EJSONError) << text.substr(0, 40);
    }
    // Empty input reads as an empty object: every property is reset.
    for (const char* empty : {"", "  \r\n"}) {
        TSinkChild child;
        child.Caption = u"x";
        child.Weight = 3;
        // The braces matter: with parentheses this line would declare a function named s instead
        // of a stream.
        TMemoryStream s{std::string(empty)};
        StreamToObject(s, &child, soReadText);
        EXPECT_EQ(child.Caption, u"");
        EXPECT_EQ(child.Weight, 0);
    }
}

TEST(JSONForm, MemberNamesIgnoreCaseListsDoNot) {
    TSinkChild child;
    // A member that matches no property is skipped without an error, whatever its value.
    StringToObject(u"{\"caption\":\"c\",\"WEIGHT\":4,\"Unknown\":[1]}", &child, soReadText);
    EXPECT_EQ(child.Caption, u"c");
    EXPECT_EQ(child.Weight, 4);
    TChildList list;
    list.simple = false;
    list.AddChild(u"old", 1);
    StringToObject(u"{\"Items\":[{\"Caption\":\"a\"}]}", &list, soReadText);
    // Items does not match items, so the new element is not read, yet the old one is gone: the
    // list is emptied even when its array is not found.
    EXPECT_TRUE(list.items.empty());
}

TEST(JSONForm, WriterDocument) {
    auto root = TJSONValue::MakeObject();
    root->Add(u"e", TJSONValue::MakeObject());
    // Add returns the node as it stands in the tree, so what is appended to it below shows up in
    // the root's text.
    TJSONValue* a = root->Add(u"a", TJSONValue::MakeArray());
    a->Append(TJSONValue::MakeNumber("1"));
    a->Append(TJSONValue::MakeArray());
    EXPECT_EQ(WriteJSON(*root, false), R"({"e":{},"a":[1,[]]})");
    EXPECT_EQ(WriteJSON(*root, true),
              "{\r\n    \"e\": {},\r\n    \"a\": [\r\n        1,\r\n        []\r\n    ]\r\n}");
    // Keys in the order written, duplicates kept; Remove drops the last of a name.
    root->Add(u"e", TJSONValue::MakeNull());
    // The keys are now e, a, e. Removing the first e instead would leave the null one at the end
    // of the text.
    EXPECT_TRUE(root->Remove(u"e"));
    EXPECT_EQ(WriteJSON(*root, false), R"({"e":{},"a":[1,[]]})");
    // Number text is kept exactly as read.
    auto parsed = ParseJSON("{\"n\":2.0,\"m\":-1E+20}");
    EXPECT_EQ(parsed->MemberValue(0)->NumberText(), "2.0");
    // The exponent keeps its capital E and its plus sign, because the number is stored as text and
    // not converted.
    EXPECT_EQ(WriteJSON(*parsed, false), "{\"n\":2.0,\"m\":-1E+20}");
}

TEST(JSONForm, SameWriterTwiceSameBytes) {
    PythonCheck ExpectPythonAgrees;
    TSinkChild child;
    child.Caption = u"c";
    // State left over from the first document, such as an open member or a pending comma, would
    // make the second text differ.
    TWriter writer(soWriteText);
    TMemoryStream a, b;
    writer.WriteObject(&child, a);
    writer.WriteObject(&child, b);
    EXPECT_EQ(a.Bytes(), b.Bytes());
    EXPECT_EQ(a.Bytes(), R"({"Caption":"c"})");
    ExpectPythonAgrees(a.Bytes());
    // soPreferText changes nothing.
    EXPECT_EQ(Json(&child, 39), Json(&child, 38));
}

TEST(JSONForm, SignatureReadButNotChecked) {
    PythonCheck ExpectPythonAgrees;
    TSinkChild child;
    child.Caption = u"c";
    std::string text = Json(&child, 33 + 128);
    EXPECT_EQ(
        text,
        R"({"signature":{"version":"4.0","className":"TSinkChild"},"Caption":"c","Weight":0})");
    ExpectPythonAgrees(text);
    TSinkChild back;
    // The reader is used directly because it keeps the signature it met, which is asked for after
    // the object has been read.
    TReader reader(soReadText);
    // Both the version and the class name differ from what the target would write, and Caption
    // must still arrive.
    TMemoryStream s(R"({"signature":{"version":"9.9","className":"TOther"},"Caption":"d"})");
    reader.ReadObject(&back, s);
    EXPECT_EQ(back.Caption, u"d");
    EXPECT_EQ(reader.LastSignature().Version, "9.9");
    EXPECT_EQ(reader.LastSignature().ClassName, "TOther");
}

}  // namespace
}  // namespace qz
