/*
 * Checks the XML a serialization context writes and reads, down to the byte. The writing tests
 * fill a context through its Write calls, turn it into text with WriteDoc and compare that with
 * golden text; the reading tests parse literal documents with ReadDoc and fetch elements by index
 * or name. A null parent stands for the root element in both directions. The last test joins the
 * two paths by writing a value, parsing the text and reading the value back. Table rows get a
 * context of their own, because elements pile up in one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Serialization/OmniXMLSerializationContext.h"
#include "tests/foundation/SerializerFixtures.h"

namespace qz {
namespace {

// Goes with the calls that write a value; the list and block beginnings take an empty set, since
// they hold child elements instead.
const TSerializationAtributes kValue{TSerializationAtribute::saValue};

// Writing does not use the context up: DeleteBlockAndClear calls this twice on one context, before
// and after Clear.
std::string WriteDoc(TOmniXMLSerializationContext& c) {
    TMemoryStream out;
    c.Write(out, nullptr);
    return out.Bytes();
}

// A context holding the parsed document.
std::unique_ptr<TOmniXMLSerializationContext> ReadDoc(const std::string& xml) {
    auto c = std::make_unique<TOmniXMLSerializationContext>(TSerializationOptions::FromValue(16));
    // This stream is gone when the function returns, so Read has to take in the whole document
    // here. Malformed XML therefore throws out of ReadDoc itself, not from a later element read.
    TMemoryStream in(xml);
    c->Read(in, nullptr);
    return c;
}

// One row of the writing table: write fills a context whose signature is already set, and golden
// is what must then stand between the root's tags.
struct XmlWriteCase {
    const char* what;
    std::function<void(TOmniXMLSerializationContext&)> write;
    const char* golden;  // the root's children, each on its own line, indented by two
};

TEST(XmlForm, WritesTheDocumentedElements) {
    const XmlWriteCase cases[] = {
        {"four int32 values in one array",
         [](TOmniXMLSerializationContext& c) {
             // Both bounds are inclusive, so 0 to 3 makes four elements.
             Variant a = VarArrayCreate(0, 3, varInteger);
             a.SetElement(0, Variant(1));
             a.SetElement(1, Variant(2));
             a.SetElement(2, Variant(-1));
             // Four different bytes make the byte order visible: the array text is the
             // little-endian memory image in hex, so this ends as 04030201, while 1 gives 01000000
             // and -1 gives FFFFFFFF, with no separators between them.
             a.SetElement(3, Variant(0x01020304));
             c.WriteElementVariant(nullptr, "A", a, kValue);
         },
         "<A kind=\"array\" type=\"int\">0100000002000000FFFFFFFF04030201</A>"},
        {"string variants carry no type",
         [](TOmniXMLSerializationContext& c) {
             c.WriteElementVariant(nullptr, "S", Variant(u"hello"), kValue);
             c.WriteElementVariant(nullptr, "O", Variant::FromOleStr(u"x"), kValue);
             // The lone byte E9 is not valid UTF-8, so it is taken as the Windows-1252 letter and
             // leaves as the two bytes C3 A9.
             c.WriteElementVariant(nullptr, "N", Variant::FromAnsi("caf\xe9"), kValue);
         },
         "<S>hello</S>\n  <O>x</O>\n  <N>caf\xc3\xa9</N>"},
        {"scalar variant types",
         [](TOmniXMLSerializationContext& c) {
             c.WriteElementVariant(nullptr, "E", Variant(), kValue);
             c.WriteElementVariant(nullptr, "B", Variant(true), kValue);
             c.WriteElementVariant(nullptr, "I", Variant(static_cast<short>(-3)), kValue);
             c.WriteElementVariant(nullptr, "U", Variant(4000000000u), kValue);
             // Unsigned 64-bit values are spelled as the signed number with the same bits: 2^63 +
             // 5 becomes -2^63 + 5, which is -9223372036854775803. VariantTypesReadBack covers the
             // way back.
             c.WriteElementVariant(nullptr, "Q", Variant((1ULL << 63) + 5), kValue);
             c.WriteElementVariant(nullptr, "D", Variant(2.5), kValue);
         },
         "<E type=\"empty\" />\n  <B type=\"bool\">True</B>\n  <I type=\"small\">-3</I>\n"
         "  <U type=\"uint32\">4000000000</U>\n  <Q type=\"uint64\">-9223372036854775803</Q>\n"
         "  <D type=\"double\">2.5</D>"},
        {"no-date variants leave no element",
         [](TOmniXMLSerializationContext& c) {
             // Day 0 and NullDate both count as no date: the call returns null and the document
             // gains nothing.
             EXPECT_EQ(c.WriteElementVariant(nullptr, "Z", Variant::FromDate(0), kValue), nullptr);
             EXPECT_EQ(c.WriteElementVariant(nullptr, "Z", Variant::FromDate(NullDate), kValue),
                       nullptr);
             // A neighbour that is written gives the golden text one child, and shows that a
             // skipped date leaves no trace beside it. A plain false, unlike an absent date, is
             // still written.
             c.WriteElementBoolean(nullptr, "F", false, kValue);
         },
         "<F>False</F>"},
        {"string array named after the variant, from its low bound",
         [](TOmniXMLSerializationContext& c) {
             // Element names come from the array's name without its final s, plus the index:
             // "fields" with bounds 1 to 2 gives field1 and field2, and "Ts" further down gives T0
             // and T1.
             Variant a = VarArrayCreate(1, 2, varUString);
             a.SetElement(1, Variant(u"ID"));
             a.SetElement(2, Variant(u"NAME"));
             c.WriteElementVariant(nullptr, "fields", a, kValue);
         },
         "<fields kind=\"array\" type=\"string\">\n    <field1>ID</field1>\n"
         "    <field2>NAME</field2>\n  </fields>"},
        {"bytes, list elements and escapes",
         [](TOmniXMLSerializationContext& c) {
             const char bytes[] = {'\x00', '\xAB', '\x10'};
             // The length is passed because the first byte is zero, where a C string would end.
             c.WriteElementBytes(nullptr, "Blob", bytes, 3, kValue);
             auto list = c.WriteListBegin(nullptr, "items", 1, {});
             // The index is joined to the name, so "item" and 0 make item0. The returned element
             // is the parent for the two writes that follow.
             auto el = c.WriteListElementBegin(list, "item", 0, {});
             c.WriteElementString(el, "Name", u"a<b&c", kValue);
             // The exponent is spelled with a capital E and without a plus sign: 1E20.
             c.WriteElementDouble(el, "X", 1e20, kValue);
         },
         "<Blob>00AB10</Blob>\n  <items>\n    <item0>\n      <Name>a&lt;b&amp;c</Name>\n"
         "      <X>1E20</X>\n    </item0>\n  </items>"},
        {"8-bit texts holding UTF-8 bytes are written as those characters",
         [](TOmniXMLSerializationContext& c) {
             c.WriteElementAnsiString(nullptr, "A", "caf\xc3\xa9", kValue);
             c.WriteElementVariant(nullptr, "V", Variant::FromAnsi("caf\xc3\xa9"), kValue);
             Variant a = VarArrayCreate(0, 1, varString);
             a.SetElement(0, Variant::FromAnsi("caf\xc3\xa9"));
             a.SetElement(1, Variant::FromAnsi("caf\xe9"));  // not UTF-8: Windows-1252
             c.WriteElementVariant(nullptr, "Ts", a, kValue);
             // One byte of E9 cannot be a UTF-8 sequence by itself, so a single character takes
             // the Windows-1252 path as well.
             c.WriteElementAnsiChar(nullptr, "C", '\xe9', kValue);
         },
         "<A>caf\xc3\xa9</A>\n  <V>caf\xc3\xa9</V>\n  <Ts kind=\"array\" type=\"string\">\n"
         "    <T0>caf\xc3\xa9</T0>\n    <T1>caf\xc3\xa9</T1>\n  </Ts>\n  <C>\xc3\xa9</C>"},
        {"doubles with fifteen significant digits",
         [](TOmniXMLSerializationContext& c) {
             c.WriteElementDouble(nullptr, "Third", 1.0 / 3, kValue);
             // The float is widened to double first, so its own error becomes visible within
             // fifteen digits: 0.100000001490116 and not 0.1.
             c.WriteElementDouble(nullptr, "Single", 0.1f, kValue);
             // The sixteenth digit is rounded, not cut off: 2/3 ends in 7.
             c.WriteElementVariant(nullptr, "V", Variant(2.0 / 3), kValue);
             c.WriteElementDouble(nullptr, "Exact", 123456789.125, kValue);
         },
         "<Third>0.333333333333333</Third>\n  <Single>0.100000001490116</Single>\n"
         "  <V type=\"double\">0.666666666666667</V>\n  <Exact>123456789.125</Exact>"},
    };
    for (const XmlWriteCase& c : cases) {
        TOmniXMLSerializationContext ctx(TSerializationOptions::FromValue(22));
        // The signature supplies the root's version and className attributes, which the expected
        // text below repeats.
        ctx.SetSignature({"4.0", "TX"});
        c.write(ctx);
        const std::string doc = WriteDoc(ctx);
        EXPECT_EQ(doc, std::string("<object version=\"4.0\" className=\"TX\">\n  ") + c.golden +
                           "\n</object>\n")
            << c.what;
        // A parser no one here wrote takes the output as well-formed.
        EXPECT_EQ(test::XmllintComplaint(doc), "") << c.what;
    }
}

// The attributes stand in the opposite order to the writer's, and a tab replaces its indentation;
// neither may matter. The text holds 32 hex digits, so 16 bytes or four int32 values. The XML
// names no low bound, and the array starts at 0.
TEST(XmlForm, ReadsAnIntArrayFromHexDigits) {
    auto c = ReadDoc(
        "<object>\n\t<A type=\"int\" kind=\"array\">0100000002000000FFFFFFFF04030201</A></object>");
    Variant v;
    ASSERT_NE(c->ReadElementVariant(nullptr, 0, v), nullptr);
    EXPECT_EQ(v.VarType(), varArray | varInteger);
    EXPECT_EQ(v.ArrayLowBound(), 0);
    EXPECT_EQ(v.ArrayHighBound(), 3);
    EXPECT_EQ(v.GetElement(2).AsInt32(), -1);
    EXPECT_EQ(v.GetElement(3).AsInt32(), 0x01020304);
}

// The writer drops the type for every kind of string, so a missing type has to mean varUString on
// reading. An explicit oleString is still honoured, though the writer does not produce it.
TEST(XmlForm, StringVariantWithoutTypeReadsAsUnicodeText) {
    auto c = ReadDoc("<object><S>hello</S><O type=\"oleString\">x</O><B> </B></object>");
    Variant s, o, b;
    c->ReadElementVariant(nullptr, 0, s);
    c->ReadElementVariant(nullptr, 1, o);
    c->ReadElementVariant(nullptr, 2, b);
    EXPECT_EQ(s.VarType(), varUString);
    EXPECT_EQ(s.AsString(), u"hello");
    EXPECT_EQ(o.VarType(), varOleStr);
    EXPECT_EQ(b.AsString(), u" ");  // a value made of a blank is kept
}

// Root and attribute names match in either case, and the XML declaration and the comment ahead of
// the root are passed over.
TEST(XmlForm, UpperCaseRootAndAttributesAreRead) {
    auto c = ReadDoc(
        "<?xml version=\"1.0\"?><!-- saved --><OBJECT VERSION=\"4.0\" "
        "CLASSNAME=\"TData\"><I>5</I></OBJECT>");
    TSerializationSignature sig;
    c->GetSignature(sig);
    EXPECT_EQ(sig.Version, "4.0");
    EXPECT_EQ(sig.ClassName, "TData");
    std::int32_t i = 0;
    ASSERT_NE(c->ReadElementInt32(nullptr, 0, i), nullptr);
    EXPECT_EQ(i, 5);
}

TEST(XmlForm, DocumentWithoutObjectRootReadsNothing) {
    auto c = ReadDoc("<other><I>5</I></other>");
    // Filled beforehand, so that a GetSignature that clears or overwrites its argument is noticed.
    TSerializationSignature sig{"old", "kept"};
    c->GetSignature(sig);
    EXPECT_EQ(sig.Version, "old");
    TSerializationChildElementInfo info;
    EXPECT_EQ(c->GetChildElementInfo(nullptr, 0, info), nullptr);
    // Unlike the document above, which is well-formed but has a foreign root and just reads as
    // empty, mismatched tags raise while parsing.
    EXPECT_THROW(ReadDoc("<object><I>5</object>"), ESerializationError);
}

TEST(XmlForm, IndentedChildrenCountOnlyElements) {
    auto c = ReadDoc(
        "<object>\n  <fields kind=\"array\" type=\"string\">\n    <field0>a</field0>\n"
        "    <!-- note -->\n    <field1>b</field1>\n  </fields>\n  <items>\n  </items>\n</object>");
    TSerializationChildElementInfo info;
    ASSERT_NE(c->GetChildElementInfo(nullptr, 0, info), nullptr);
    EXPECT_EQ(info.Name, "fields");
    // Line breaks, indentation and the comment between field0 and field1 are nodes as well, yet do
    // not count as children.
    EXPECT_EQ(info.Count, 2);
    Variant v;
    c->ReadElementVariant(nullptr, 0, v);
    // Elements of a string array come back as varOleStr, although a single string without a type
    // reads as varUString.
    EXPECT_EQ(v.VarType(), varArray | varOleStr);
    EXPECT_EQ(v.ArrayCount(), 2);
    EXPECT_EQ(v.GetElement(1).AsString(), u"b");
    // Starts at -1, so that the 0 checked below must have been stored by the call. The list holds
    // nothing but white space, and its name is found in another case.
    std::int32_t n = -1;
    EXPECT_NE(c->ReadListBegin(nullptr, "ITEMS", n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(c->ReadListBegin(nullptr, "none", n), nullptr);
}

struct XmlReadCase {
    const char* element;
    // The type the variant must have afterwards, which can differ from the attribute: single and
    // currency read as varDouble, and uint32 as varInt64, which holds 4294967295 without a sign
    // change.
    TVarType type;
    Variant expected;
};

TEST(XmlForm, VariantTypesReadBack) {
    // Numbers too large for their kind wrap instead of raising: -70000 as a small keeps its low 16
    // bits and becomes -4464, and 200 as a short keeps 8 bits and becomes -56.
    const XmlReadCase cases[] = {
        {"<V type=\"empty\"/>", varEmpty, Variant()},
        {"<V type=\"null\"/>", varNull, Variant::Null()},
        {"<V type=\"small\">-70000</V>", varSmallint, Variant(static_cast<short>(-70000))},
        {"<V type=\"short\">200</V>", varShortInt, Variant(static_cast<signed char>(-56))},
        {"<V type=\"byte\">255</V>", varByte, Variant(static_cast<unsigned char>(255))},
        {"<V type=\"word\">65535</V>", varWord, Variant(static_cast<unsigned short>(65535))},
        {"<V type=\"int\">-7</V>", varInteger, Variant(-7)},
        {"<V type=\"single\">0.5</V>", varDouble, Variant(0.5)},
        {"<V type=\"currency\">1.25</V>", varDouble, Variant(1.25)},
        {"<V type=\"bool\">False</V>", varBoolean, Variant(false)},
        {"<V type=\"uint32\">4294967295</V>", varInt64, Variant(4294967295LL)},
        {"<V type=\"int64\">-5</V>", varInt64, Variant(-5LL)},
        {"<V type=\"uint64\">18446744073709551615</V>", varUInt64, Variant(~0ULL)},
        {"<V type=\"uint64\">-1</V>", varUInt64, Variant(~0ULL)},  // as the writer spells it
        {"<V type=\"ansiString\">caf\xc3\xa9</V>", varString, Variant::FromAnsi("caf\xe9")},
        {"<V kind=\"array\" type=\"byte\">00FF</V>", varArray | varByte,
         VarArrayFromBytes(std::string("\x00\xff", 2))},
        {"<V kind=\"array\" type=\"variant\"><v0 type=\"int\">1</v0><v1>x</v1></V>",
         varArray | varVariant, VarArrayOf({Variant(1), Variant(u"x")})},
    };
    for (const XmlReadCase& c : cases) {
        auto ctx = ReadDoc(std::string("<object>") + c.element + "</object>");
        Variant v;
        ASSERT_NE(ctx->ReadElementVariant(nullptr, 0, v), nullptr) << c.element;
        EXPECT_EQ(v.VarType(), c.type) << c.element;
        EXPECT_EQ(v, c.expected) << c.element;
    }
}

TEST(XmlForm, UnreadableTextsRaise) {
    // Type names are matched in exact case, unlike element names. "variant" is valid as the
    // element type of an array but not for a single value, and "empty" is not valid for an array.
    const char* unsupported[] = {"<V type=\"Int\">1</V>", "<V type=\"variant\">1</V>",
                                 "<V kind=\"array\" type=\"empty\"></V>"};
    for (const char* e : unsupported) {
        auto ctx = ReadDoc(std::string("<object>") + e + "</object>");
        // Holds 3 beforehand, to prove that a refused read leaves the caller's variant as it was.
        Variant v(3);
        try {
            ctx->ReadElementVariant(nullptr, 0, v);
            ADD_FAILURE() << e;
        } catch (const Exception& ex) {
            EXPECT_EQ(ex.Message(), u"Serialization: Unsupported variant type") << e;
        }
        EXPECT_EQ(v, Variant(3));
    }
    auto ctx = ReadDoc(
        "<object><I>12a</I><B>maybe</B><H>0G</H><D>yesterday</D><W>3000000000</W>"
        "<A kind=\"array\" type=\"int\">010203</A></object>");
    std::int32_t i = 9;
    EXPECT_THROW(ctx->ReadElementInt32(nullptr, 0, i), EConvertError);
    EXPECT_EQ(i, 9);
    bool b = true;
    EXPECT_THROW(ctx->ReadElementBoolean(nullptr, 1, b), EConvertError);
    std::string bytes;
    EXPECT_THROW(ctx->ReadElementBytes(nullptr, 2, bytes), EConvertError);
    TDateTime d = 1;
    EXPECT_THROW(ctx->ReadElementDateTime(nullptr, 3, d), EConvertError);
    // 3000000000 is above the int32 maximum of 2147483647. A plain int32 read raises here, where
    // the small and short variants above wrap.
    EXPECT_THROW(ctx->ReadElementInt32(nullptr, 4, i), EConvertError);
    Variant v;
    // Three bytes do not fill a four-byte int.
    EXPECT_THROW(ctx->ReadElementVariant(nullptr, 5, v), EConvertError);
    // The uint32 kind keeps the low 32 bits of what it reads.
    std::uint32_t u = 0;
    ctx->ReadElementUInt32(nullptr, 4, u);
    EXPECT_EQ(u, 3000000000u);
}

TEST(XmlForm, UnsupportedVariantsAppendNothing) {
    TOmniXMLSerializationContext ctx(TSerializationOptions::FromValue(16));
    EXPECT_THROW(ctx.WriteElementVariant(nullptr, "V", Variant::FromError(1), kValue), Exception);
    EXPECT_THROW(ctx.WriteElementVariant(nullptr, "V", VarArrayCreate(0, 0, varError), kValue),
                 Exception);
    // The root is still empty, so neither refused call left a half-made element behind.
    EXPECT_TRUE(ctx.IsElementEmpty(nullptr));
}

TEST(XmlForm, DeleteBlockAndClear) {
    TOmniXMLSerializationContext ctx(TSerializationOptions::FromValue(22));
    ctx.SetSignature({"4.0", "TX"});
    auto child = ctx.WriteBlockBegin(nullptr, "Child", 1, {});
    EXPECT_TRUE(ctx.IsElementEmpty(child));
    ctx.WriteElementInt32(nullptr, "I", 1, kValue);
    // The block is found in another case, and the sibling I, written after it, stays.
    ctx.DeleteBlock(nullptr, "CHILD");
    EXPECT_EQ(WriteDoc(ctx), "<object version=\"4.0\" className=\"TX\">\n  <I>1</I>\n</object>\n");
    // Clear drops the elements but keeps the signature, so the root comes out self-closed with
    // both attributes.
    ctx.Clear();
    EXPECT_EQ(WriteDoc(ctx), "<object version=\"4.0\" className=\"TX\" />\n");
}

// Values of up to fifteen significant digits come back exactly; longer ones come back rounded
// to fifteen.
TEST(XmlForm, DoublesComeBackToFifteenDigits) {
    struct Case {
        double written;
        double read;
    };
    const Case cases[] = {
        {0.1, 0.1},     {123456789.125, 123456789.125}, {-2.5e-300, -2.5e-300},
        {1e300, 1e300}, {1.0 / 3, 0.333333333333333},   {0.1f + 0.0, 0.100000001490116},
    };
    for (const Case& c : cases) {
        TOmniXMLSerializationContext w(TSerializationOptions::FromValue(16));
        w.WriteElementDouble(nullptr, "D", c.written, kValue);
        auto r = ReadDoc(WriteDoc(w));
        double back = 0;
        r->ReadElementDouble(nullptr, 0, back);
        // Exact comparison works because the text and the literal in the table round to the same
        // double. For 1/3 that is the double nearest 0.333333333333333, not 1.0 / 3.
        EXPECT_EQ(back, c.read) << c.written;
    }
}

}  // namespace
}  // namespace qz
