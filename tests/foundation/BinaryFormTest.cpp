/*
 * Pins the binary form of serialized data byte by byte, in both directions. Writing tests send
 * calls through a context into a memory stream and compare the result with a golden; reading tests
 * start from a golden and check values, handles and the stream position. A context works forward
 * through its stream, so reads have to follow the order of the bytes. Damaged input is cut or
 * altered to show when a read raises and when it merely answers a null handle. The last part
 * repeats writes and reads over two stream classes and demands equal results.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Serialization/BINSerializationContext.h"
#include "Common/Foundation/Serialization/BinaryFormReader.h"
#include "tests/foundation/FormGolden.h"
#include "tests/support/TzScope.h"

namespace qz {
namespace {

using test::Golden;
using test::HexOf;

using test::TzScope;

// Handed to the single-value writes here, while lists and blocks are opened with an empty set.
const TSerializationAtributes kValue{TSerializationAtribute::saValue};

// A context bound to a memory stream, for writing or for reading the given bytes.
struct BinFixture {
    explicit BinFixture(std::string bytes = std::string()) : stream(std::move(bytes)) {
        ctx.Prepare(stream, nullptr);
    }
    // Declared before the context, so it is built first and destroyed last and the context never
    // outlives the stream it is bound to.
    TMemoryStream stream;
    TBINSerializationContext ctx{TSerializationOptions::FromValue(7)};
};

// ---- goldens written ------------------------------------------------------------------

struct WriteCase {
    // In a golden, quoted parts are plain characters and the rest is hex: '4.0' and 342E30 give
    // the same three bytes.
    const char* what;
    std::function<void(TBINSerializationContext&)> write;
    const char* golden;
};

TEST(BinaryForm, WritesTheDocumentedBytes) {
    // How to read the goldens: 00 opens a list, list element or block, 02 starts a value, 01
    // closes what is open. A name follows as a 32-bit little-endian length and its bytes. Lists
    // and blocks then carry a 32-bit count, but a list element does not: after 'r0' the next item
    // starts at once.
    const WriteCase cases[] = {
        {"list records, element r0, null variant V0",
         [](TBINSerializationContext& c) {
             auto list = c.WriteListBegin(nullptr, "records", 1, {});
             auto el = c.WriteListElementBegin(list, "r", 0, {});
             // A null is its type code 0100 and nothing more; the two closing 01 bytes come from
             // the end calls below.
             c.WriteElementVariant(el, "V0", Variant::Null(), kValue);
             c.WriteListElementEnd(el);
             c.WriteListEnd(list);
         },
         "00 07000000 'records' 01000000 00 02000000 'r0' 02 02000000 'V0' 0100 01 01"},
        {"source holding an empty string",
         [](TBINSerializationContext& c) {
             // Even an empty string writes its count of 0, so the reader can tell an empty value
             // from an absent one.
             c.WriteElementString(nullptr, "source", String(), kValue);
         },
         "02 06000000 'source' 00000000"},
        {"signature of TData",
         [](TBINSerializationContext& c) {
             // The signature has no type byte and no names, just two length-prefixed texts, which
             // is why it can only be read by a call that expects it.
             c.SetSignature({"4.0", "TData"});
         },
         "03000000 342E30 05000000 5444617461"},
        {"boolean variant true",
         [](TBINSerializationContext& c) {
             // In a variant, a boolean takes four bytes after its type code, and true sets all the
             // bits.
             c.WriteElementVariant(nullptr, "B", Variant(true), kValue);
         },
         "02 01000000 'B' 0B00 FFFFFFFF"},
        {"boolean variant false",
         [](TBINSerializationContext& c) {
             c.WriteElementVariant(nullptr, "B", Variant(false), kValue);
         },
         "02 01000000 'B' 0B00 00000000"},
        {"empty list",
         [](TBINSerializationContext& c) {
             // The list is closed with 01 although its count is 0; a reader has to consume that
             // marker too.
             c.WriteListEnd(c.WriteListBegin(nullptr, "items", 0, {}));
         },
         "00 05000000 'items' 00000000 01"},
        {"string array fields with bounds 1 to 2",
         [](TBINSerializationContext& c) {
             // The lower bound is not stored: the bytes hold the array type 0221, the element type
             // 0201 and the count 2. It shows only in the element names, which run field1, field2
             // rather than field0, field1.
             Variant a = VarArrayCreate(1, 2, varUString);
             a.SetElement(1, Variant(u"A"));
             a.SetElement(2, Variant(u"B"));
             c.WriteElementVariant(nullptr, "fields", a, kValue);
         },
         "02 06000000 'fields' 0221 0201 02000000"
         " 02 06000000 'field1' 01000000 4100"
         " 02 06000000 'field2' 01000000 4200"},
        {"uint32 variant above 2147483647: all 32 bits",
         [](TBINSerializationContext& c) {
             c.WriteElementVariant(nullptr, "U", Variant(4294967295u), kValue);
         },
         "02 01000000 'U' 1300 FFFFFFFF"},
        {"no-date variant 0 unshifted",
         [](TBINSerializationContext& c) {
             c.WriteElementVariant(nullptr, "D", Variant::FromDate(0), kValue);
         },
         "02 01000000 'D' 0700 0000000000000000"},
        {"no-date variant -700000 unshifted",
         [](TBINSerializationContext& c) {
             // No time zone is set for this case, because an unshifted date gives the same bytes
             // in any zone.
             c.WriteElementVariant(nullptr, "D", Variant::FromDate(NullDate), kValue);
         },
         // -700000 = -(1 + 175712 / 2^19) * 2^19: sign 1, exponent 1023 + 19 = 0x412,
         // fraction 175712 << 33 = 0x55CC0 << 32
         "02 01000000 'D' 0700 00000000C05C25C1"},
        {"int64 and Unicode text",
         [](TBINSerializationContext& c) {
             // Typed writes carry no type code, unlike variants. -2 is stored in two's complement,
             // lowest byte first, and the text count is in UTF-16 units: two here, four bytes.
             c.WriteElementInt64(nullptr, "N", -2, kValue);
             c.WriteElementString(nullptr, "T", u"\u00e9\u20ac", kValue);
         },
         "02 01000000 'N' FEFFFFFFFFFFFFFF 02 01000000 'T' 02000000 E900 AC20"},
        {"list element name with its index, block with count",
         [](TBINSerializationContext& c) {
             // The handles are all null here, yet the nesting comes out right: it rests on the
             // order of the calls. The index is appended to the name, giving 'item12'.
             c.WriteListElementBegin(nullptr, "item", 12, {});
             c.WriteBlockBegin(nullptr, "Child", 1, {});
             // A boolean element is one byte, where a boolean variant takes four. Of the three
             // final 01 bytes the first is this value, the others close the block and the list
             // element.
             c.WriteElementBoolean(nullptr, "F", true, kValue);
             c.WriteBlockEnd(nullptr, "Child");
             c.WriteListElementEnd(nullptr);
         },
         "00 06000000 'item12' 00 05000000 'Child' 01000000 02 01000000 'F' 01 01 01"},
    };
    for (const WriteCase& c : cases) {
        BinFixture f;
        c.write(f.ctx);
        // Both sides are turned into hex so that a mismatch prints readably.
        EXPECT_EQ(HexOf(f.stream.Bytes()), HexOf(Golden(c.golden))) << c.what;
    }
}

// ---- goldens read ----------------------------------------------------------------------

TEST(BinaryForm, ReadsTheRecordsGolden) {
    BinFixture f(
        Golden("00 07000000 'records' 01000000 00 02000000 'r0' 02 02000000 'V0' 0100 01 01"));
    // Starts at a value the golden does not hold, so the 1 below can only come from the read.
    std::int32_t count = -1;
    auto list = f.ctx.ReadListBegin(nullptr, "records", count);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(count, 1);
    auto el = f.ctx.ReadListElementBegin(list, 0);
    ASSERT_NE(el, nullptr);
    // Starts as 5 so that the null has to be stored by the read and is not just a default.
    Variant v(5);
    ASSERT_NE(f.ctx.ReadElementVariant(el, 0, v), nullptr);
    EXPECT_TRUE(v.IsNull());
    EXPECT_NE(f.ctx.ReadListElementEnd(el), nullptr);
    // The end calls answer a non-null handle on success, and this one accepts a null handle for
    // the list it closes.
    EXPECT_NE(f.ctx.ReadListEnd(nullptr), nullptr);
    EXPECT_EQ(f.stream.Position(), f.stream.Size());
}

TEST(BinaryForm, ReadsScalarGoldens) {
    {
        BinFixture f(Golden("02 06000000 'source' 00000000"));
        String s = u"old";
        ASSERT_NE(f.ctx.ReadElementString(nullptr, 0, s), nullptr);
        EXPECT_EQ(s, u"");
        // One type byte, four for the name length, six for the name and four for the count make
        // 15.
        EXPECT_EQ(f.stream.Position(), 15);
    }
    {
        BinFixture f(Golden("03000000 342E30 05000000 5444617461"));
        TSerializationSignature sig;
        f.ctx.GetSignature(sig);
        EXPECT_EQ(sig.Version, "4.0");
        EXPECT_EQ(sig.ClassName, "TData");
    }
    {
        // Any lowest byte other than 0 is true.
        BinFixture f(Golden("02 01000000 'B' 0B00 FFFFFFFF 02 01000000 'B' 0B00 00010000"));
        Variant a, b;
        f.ctx.ReadElementVariant(nullptr, 0, a);
        f.ctx.ReadElementVariant(nullptr, 1, b);
        EXPECT_EQ(a.VarType(), varBoolean);
        EXPECT_TRUE(a.AsBool());
        // The second payload, 00010000, is 256 as a whole number but has a lowest byte of 0, so it
        // is false.
        EXPECT_FALSE(b.AsBool());
    }
    {
        BinFixture f(Golden("00 05000000 'items' 00000000 01"));
        std::int32_t count = -1;
        ASSERT_NE(f.ctx.ReadListBegin(nullptr, "items", count), nullptr);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(f.ctx.ReadListElementBegin(nullptr, 0), nullptr);  // end marker stays
        // Consumes the end marker that the failed element read left in place; had that read taken
        // it, nothing would remain to close the list.
        EXPECT_NE(f.ctx.ReadListEnd(nullptr), nullptr);
        EXPECT_EQ(f.stream.Position(), f.stream.Size());
    }
}

TEST(BinaryForm, StringArrayReadsBackWithBoundsFromZero) {
    BinFixture f(
        Golden("02 06000000 'fields' 0221 0201 02000000"
               " 02 06000000 'field1' 01000000 4100"
               " 02 06000000 'field2' 01000000 4200"));
    Variant v;
    ASSERT_NE(f.ctx.ReadElementVariant(nullptr, 0, v), nullptr);
    // The bytes say 0201 for the elements, yet the array comes back with the type varOleStr.
    EXPECT_EQ(v.VarType(), varArray | varOleStr);
    // Neither the bounds nor the names decide this: field1 and field2 land at 0 and 1.
    EXPECT_EQ(v.ArrayLowBound(), 0);
    EXPECT_EQ(v.ArrayHighBound(), 1);
    EXPECT_EQ(v.GetElement(0).AsString(), u"A");
    EXPECT_EQ(v.GetElement(1).AsString(), u"B");
}

struct VariantReadCase {
    const char* golden;  // payload after the element header "02 01000000 'X'"
    // The type after reading, which may differ from the code in the bytes: code 0400 comes back as
    // varDouble.
    TVarType type;
    Variant expected;
};

TEST(BinaryForm, VariantPayloadsReadBackByCode) {
    // Integers of up to 32 bits take four bytes, and only the part that fits the type counts: 1100
    // FF010000 is 511 as a whole but reads as the byte 255. ANSI text counts bytes, Unicode text
    // counts UTF-16 units.
    const VariantReadCase cases[] = {
        {"0000", varEmpty, Variant()},
        {"0200 FFFF0000", varSmallint, Variant(static_cast<short>(-1))},  // low 16 bits
        {"0300 FEFFFFFF", varInteger, Variant(-2)},
        {"0400 000000000000F83F", varDouble, Variant(1.5)},  // single reads back as double
        {"0600 000000000000F83F", varDouble, Variant(1.5)},  // currency too
        {"1000 FF000000", varShortInt, Variant(static_cast<signed char>(-1))},
        {"1100 FF010000", varByte, Variant(static_cast<unsigned char>(255))},
        {"1200 FFFF0100", varWord, Variant(static_cast<unsigned short>(65535))},
        {"1300 FFFFFFFF", varInt64, Variant(4294967295LL)},  // uint32 comes back as int64
        {"1400 0100000000000080", varInt64, Variant(static_cast<long long>(0x8000000000000001ULL))},
        {"1500 FFFFFFFFFFFFFFFF", varUInt64, Variant(~0ULL)},
        {"0001 02000000 E961", varString,
         Variant::FromAnsi("\xe9"
                           "a")},
        {"0201 01000000 4100", varUString, Variant(u"A")},
        {"0800 01000000 4100", varOleStr, Variant::FromOleStr(u"A")},
        {"0241 01000000 4100", varUString, Variant(u"A")},  // by-reference flag ignored
    };
    for (const VariantReadCase& c : cases) {
        BinFixture f(Golden(std::string("02 01000000 'X' ") + c.golden));
        Variant v;
        ASSERT_NE(f.ctx.ReadElementVariant(nullptr, 0, v), nullptr) << c.golden;
        EXPECT_EQ(v.VarType(), c.type) << c.golden;
        EXPECT_EQ(v, c.expected) << c.golden;
        // Ending exactly at the end proves the payload length taken for each code; one byte too
        // few or too many would misplace the next item.
        EXPECT_EQ(f.stream.Position(), f.stream.Size()) << c.golden;
    }
}

TEST(BinaryForm, NoDateVariantsReadBackUnshifted) {
    // Berlin is ahead of UTC, so a conversion applied by mistake would move both values and fail
    // the exact comparisons.
    TzScope tz("Europe/Berlin");
    BinFixture f(
        Golden("02 01000000 'D' 0700 0000000000000000 02 01000000 'D' 0700 00000000C05C25C1"));
    Variant a, b;
    f.ctx.ReadElementVariant(nullptr, 0, a);
    f.ctx.ReadElementVariant(nullptr, 1, b);
    EXPECT_EQ(a.VarType(), varDate);
    EXPECT_EQ(a.AsDateTime(), 0.0);
    EXPECT_EQ(b.AsDateTime(), NullDate);
}

TEST(BinaryForm, ScalarDateVariantTravelsAsUtcWhileArrayDatesDoNot) {
    TzScope tz("Europe/Berlin");
    const TDateTime noon = EncodeDate(2024, 1, 15) + 0.5;  // 12:00 local, 11:00 UTC
    BinFixture w;
    w.ctx.WriteElementVariant(nullptr, "D", Variant::FromDate(noon), kValue);
    Variant arr = VarArrayCreate(0, 0, varDate);
    arr.SetElement(0, Variant::FromDate(noon));
    w.ctx.WriteElementVariant(nullptr, "A", arr, kValue);

    // Reads the same bytes beneath the context, so the stored UTC value is seen before any
    // conversion back to local time.
    TBinaryFormReader raw(w.stream);
    // Writing left the position at the end, so it has to be set back before the first header is
    // read.
    w.stream.Position(0);
    ASSERT_TRUE(raw.TryReadElementHeader());
    EXPECT_EQ(raw.ReadUInt16(), varDate);
    // Noon in Berlin in January is 11:00 UTC, or 11/24 of a day; the tolerance allows for rounding
    // when the hour is subtracted.
    EXPECT_NEAR(raw.ReadDouble(), EncodeDate(2024, 1, 15) + 11.0 / 24, 1e-9);
    ASSERT_TRUE(raw.TryReadElementHeader());
    // An array of dates has its array type, element type and count, then the bare doubles without
    // a header for each. The exact comparison below holds because no zone arithmetic touches them.
    EXPECT_EQ(raw.ReadUInt16(), varArray | varDate);
    EXPECT_EQ(raw.ReadUInt16(), varDate);
    EXPECT_EQ(raw.ReadInt32(), 1);
    EXPECT_EQ(raw.ReadDouble(), noon);

    BinFixture r(w.stream.Bytes());
    Variant d, a;
    r.ctx.ReadElementVariant(nullptr, 0, d);
    r.ctx.ReadElementVariant(nullptr, 1, a);
    EXPECT_NEAR(d.AsDateTime(), noon, 1e-9);
    EXPECT_EQ(a.GetElement(0).AsDateTime(), noon);
}

TEST(BinaryForm, VariantsRoundTrip) {
    Variant vars = VarArrayOf({Variant(1), Variant(u"x"), Variant::Null(), Variant(2.5)});
    // Kept out of the list below, because bounds of -1 to 2 do not survive the trip and the arrays
    // could not be compared as a whole.
    Variant ints = VarArrayCreate(-1, 2, varInteger);
    for (int i = -1; i <= 2; ++i) ints.SetElement(i, Variant(i * 1000));
    // Types that read back under another one, such as single or uint32, are not in this list. The
    // byte array gets an explicit length of 3, since its first byte is zero and would end a C
    // string.
    const Variant values[] = {Variant(),
                              Variant::Null(),
                              Variant(static_cast<short>(-7)),
                              Variant(123456),
                              Variant(2.25),
                              Variant(true),
                              Variant(static_cast<signed char>(-5)),
                              Variant(static_cast<unsigned char>(200)),
                              Variant(static_cast<unsigned short>(60000)),
                              Variant(-(1LL << 40)),
                              Variant(1ULL << 63),
                              Variant::FromAnsi("abc"),
                              Variant(u"\u4e2d"),
                              vars,
                              VarArrayFromBytes(std::string("\x00\xff\x10", 3))};
    for (const Variant& v : values) {
        BinFixture w;
        w.ctx.WriteElementVariant(nullptr, "v", v, kValue);
        BinFixture r(w.stream.Bytes());
        Variant back;
        ASSERT_NE(r.ctx.ReadElementVariant(nullptr, 0, back), nullptr);
        EXPECT_EQ(back, v) << HexOf(w.stream.Bytes());
    }
    BinFixture w;
    w.ctx.WriteElementVariant(nullptr, "v", ints, kValue);
    BinFixture r(w.stream.Bytes());
    Variant back;
    r.ctx.ReadElementVariant(nullptr, 0, back);
    EXPECT_EQ(back.ArrayLowBound(), 0);
    EXPECT_EQ(back.ArrayHighBound(), 3);
    // Index 0 now holds what was written at -1, and index 3 what was at 2.
    EXPECT_EQ(back.GetElement(0).AsInt32(), -1000);
    EXPECT_EQ(back.GetElement(3).AsInt32(), 2000);
}

TEST(BinaryForm, UnsupportedVariantsWriteNothingAndReadNothing) {
    BinFixture w;
    EXPECT_THROW(w.ctx.WriteElementVariant(nullptr, "v", Variant(TDecimal::FromInt64(1)), kValue),
                 Exception);
    EXPECT_THROW(w.ctx.WriteElementVariant(nullptr, "v",
                                           VarArrayOf({Variant(TDecimal::FromInt64(1))}), kValue),
                 Exception);
    // Nothing went out, not even the header, also when the unsupported value sat inside an array.
    // A refused write therefore leaves no half item behind.
    EXPECT_EQ(w.stream.Size(), 0);

    // The last payload is an array with a count of 0: its element type alone is enough for a
    // refusal.
    for (const char* payload : {"0D00", "0E00", "0900", "0020 0D00 00000000"}) {
        BinFixture r(Golden(std::string("02 01000000 'v' ") + payload));
        Variant v;
        try {
            r.ctx.ReadElementVariant(nullptr, 0, v);
            ADD_FAILURE() << payload << " was read";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"Serialization: Unsupported variant type") << payload;
        }
    }
}

// ---- damaged input ---------------------------------------------------------------------

// The TData skeleton: signature, meta (source, fields), records with one record of one null.
const char* const kResultSet =
    "03000000 '4.0' 05000000 'TData'"
    " 00 04000000 'meta' 00000000"
    " 02 06000000 'source' 00000000"
    " 02 06000000 'fields' 0C20 0C00 01000000"
    " 02 06000000 'field0' 0201 02000000 4900 4400"
    " 01"
    " 00 07000000 'records' 01000000"
    " 00 02000000 'r0' 02 02000000 'V0' 0100 01"
    " 01";

// Lets the truncation test tell a read that found nothing from one that raised an error.
struct Missing {};

// Reads the skeleton the way the result set does; a read that finds nothing throws Missing.
void ReadResultSet(TBINSerializationContext& c) {
    // Passes the handle through, so each read can be checked where it is made.
    auto need = [](TSerializationHandle h) {
        if (!h) throw Missing();
        return h;
    };
    TSerializationSignature sig;
    c.GetSignature(sig);
    TSerializationChildElementInfo info;
    // This only looks ahead: the block is still unread and is opened by the next call.
    need(c.GetChildElementInfo(nullptr, 0, info));
    // The golden gives this block a count of 0 although two elements follow, so the count does not
    // limit what can be read inside.
    auto meta = need(c.ReadBlockBegin(nullptr));
    String source;
    Variant fields;
    need(c.ReadElementString(meta, 0, source));
    need(c.ReadElementVariant(meta, 1, fields));
    need(c.ReadBlockEnd(meta));
    std::int32_t count = 0;
    auto list = need(c.ReadListBegin(nullptr, "records", count));
    // The count from the list header drives the loop, and each element has to be closed before the
    // next is opened.
    for (std::int32_t r = 0; r < count; ++r) {
        auto el = need(c.ReadListElementBegin(list, r));
        Variant v;
        need(c.ReadElementVariant(el, 0, v));
        need(c.ReadListElementEnd(el));
    }
    need(c.ReadListEnd(nullptr));
}

TEST(BinaryForm, ResultSetGoldenReadsWhole) {
    BinFixture f(Golden(kResultSet));
    ReadResultSet(f.ctx);
    EXPECT_EQ(f.stream.Position(), f.stream.Size());
}

// Cut anywhere, the stream raises EBinaryFormError; only where the cut falls between two items
// of the root object, which ends with the stream, does the next read find nothing instead.
TEST(BinaryForm, EveryTruncationOfTheResultSetRaises) {
    const std::string whole = Golden(kResultSet);
    // 4 + 3 bytes for the version and 4 + 5 for the class name: the first item of the root starts
    // at 16.
    const std::size_t afterSignature = Golden("03000000 '4.0' 05000000 'TData'").size();
    // The length 12 is passed because the pattern holds zero bytes: one type byte, four of name
    // length and the seven letters of the name.
    const std::size_t beforeRecords = whole.find("\x00\x07\x00\x00\x00records", 0, 12);
    ASSERT_NE(beforeRecords, std::string::npos);
    // Starts at 0, where even the signature is absent, and stops one byte short of the whole,
    // where just the last end marker is lost.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        BinFixture f(whole.substr(0, cut));
        const bool rootBoundary = cut == afterSignature || cut == beforeRecords;
        try {
            ReadResultSet(f.ctx);
            ADD_FAILURE() << "cut at " << cut << " read as a whole stream";
        } catch (const EBinaryFormError&) {
            // At a root boundary the stream looks properly finished, so an error there would be as
            // wrong as silence elsewhere.
            EXPECT_FALSE(rootBoundary) << "cut at " << cut;
        } catch (const Missing&) {
            EXPECT_TRUE(rootBoundary) << "cut at " << cut << " read as an empty item";
        }
    }
}

TEST(BinaryForm, EveryTruncationOfAVariantElementRaises) {
    const char* goldens[] = {
        "02 06000000 'fields' 0221 0201 02000000 02 06000000 'field1' 01000000 4100"
        " 02 06000000 'field2' 01000000 4200",
        "02 01000000 'B' 0B00 FFFFFFFF",
        "02 01000000 'D' 0700 00000000C05C25C1",
        "02 01000000 'A' 0320 0300 02000000 0100000002000000",
        "02 01000000 'S' 0001 03000000 'abc'",
    };
    for (const char* g : goldens) {
        const std::string whole = Golden(g);
        // Starts at 1, since an empty stream is simply a root without items and does not count as
        // a cut element.
        for (std::size_t cut = 1; cut < whole.size(); ++cut) {
            BinFixture f(whole.substr(0, cut));
            Variant v(7);
            EXPECT_THROW(f.ctx.ReadElementVariant(nullptr, 0, v), EBinaryFormError)
                << g << " cut at " << cut;
            // The target is assigned only once the payload is complete, so after a failed read the
            // caller still has the old value.
            EXPECT_EQ(v, Variant(7)) << "value built from missing bytes";
        }
    }
}

struct DamageCase {
    const char* what;
    const char* bytes;
    std::function<void(TBINSerializationContext&)> read;
    // Only this part has to occur in the message, so its surrounding wording may change.
    const char16_t* messagePart;
};

TEST(BinaryForm, ImpossibleCountsRaiseNamingTheItem) {
    const DamageCase cases[] = {
        {"negative string count", "02 01000000 'T' FFFFFFFF",
         [](TBINSerializationContext& c) {
             // Counts are signed, so FFFFFFFF is -1 and is refused instead of being taken as a
             // huge size.
             String s;
             c.ReadElementString(nullptr, 0, s);
         },
         u"impossible count -1 in \"T\""},
        {"string count beyond the end", "02 01000000 'T' 10000000 4100",
         [](TBINSerializationContext& c) {
             // Sixteen units would need 32 bytes and two are left. The count is held against the
             // rest of the stream.
             String s;
             c.ReadElementString(nullptr, 0, s);
         },
         u"impossible count 16 in \"T\""},
        {"huge name", "02 FFFFFF7F 'T'",
         [](TBINSerializationContext& c) {
             // Here the length of the name itself is broken, so the expected message has no item
             // name to give.
             std::int32_t i;
             c.ReadElementInt32(nullptr, 0, i);
         },
         u"impossible count 2147483647"},
        {"list count beyond the end", "00 05000000 'items' 00CA9A3B 01",
         [](TBINSerializationContext& c) {
             // 00CA9A3B is 1000000000 while a single byte remains; the list has to be refused on
             // opening, before a caller loops or allocates by that count.
             std::int32_t n;
             c.ReadListBegin(nullptr, "items", n);
         },
         u"impossible count 1000000000 in \"items\""},
        {"negative block count", "00 05000000 'Child' FFFFFFFF 01",
         [](TBINSerializationContext& c) { c.ReadBlockBegin(nullptr); },
         u"impossible count -1 in \"Child\""},
        {"variant array count beyond the end", "02 01000000 'A' 0320 0300 40000000 01000000",
         [](TBINSerializationContext& c) {
             // Sixty-four integers need 256 bytes, but four remain.
             Variant v;
             c.ReadElementVariant(nullptr, 0, v);
         },
         u"impossible count 64 in \"A\""},
        {"string array missing an element",
         "02 01000000 'A' 0821 0800 02000000"
         " 02 01000000 'a' 00000000 01 01",
         [](TBINSerializationContext& c) {
             // The first element is present and empty; an end marker stands where the second,
             // counted as 1, should begin.
             Variant v;
             c.ReadElementVariant(nullptr, 0, v);
         },
         u"array \"A\" lacks element 1 of 2"},
        {"stream ends inside a block", "00 05000000 'Child' 00000000",
         [](TBINSerializationContext& c) {
             // At the root the end of the stream means no more children, but inside an open block
             // the end marker is owed, so the same lookup raises.
             c.ReadBlockBegin(nullptr);
             TSerializationChildElementInfo info;
             c.GetChildElementInfo(nullptr, 0, info);
         },
         u"ends inside \"Child\""},
        {"element where a block should end", "00 05000000 'Child' 01000000 02 01000000 'X' 01",
         [](TBINSerializationContext& c) {
             // Closing a block does not skip unread content: the message names both the element
             // found and the block that was to end.
             c.ReadBlockBegin(nullptr);
             c.ReadBlockEnd(nullptr);
         },
         u"holds \"X\" where \"Child\" should end"},
        {"unknown item type inside a block", "00 05000000 'Child' 01000000 07",
         [](TBINSerializationContext& c) {
             c.ReadBlockBegin(nullptr);
             c.ReadBlockEnd(nullptr);
         },
         u"where \"Child\" should end"},
        {"unknown item type among the children", "00 05000000 'Child' 01000000 07",
         [](TBINSerializationContext& c) {
             // Same bytes as the case before, reached through the child lookup, which reports the
             // type number as well.
             c.ReadBlockBegin(nullptr);
             TSerializationChildElementInfo info;
             c.GetChildElementInfo(nullptr, 0, info);
         },
         u"unknown item type 7 inside \"Child\""},
    };
    for (const DamageCase& c : cases) {
        BinFixture f(Golden(c.bytes));
        try {
            c.read(f.ctx);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EBinaryFormError& e) {
            EXPECT_NE(e.Message().find(c.messagePart), String::npos)
                << c.what << ": " << StringToUtf8(e.Message());
        }
    }
}

TEST(BinaryForm, AnElementNobodyReadsRaisesInsteadOfLooping) {
    BinFixture f(Golden("02 07000000 'Unknown' 01000000 02 01000000 'B' 01"));
    TSerializationChildElementInfo info;
    ASSERT_NE(f.ctx.GetChildElementInfo(nullptr, 0, info), nullptr);
    EXPECT_EQ(info.Name, "Unknown");
    // Only lists and blocks carry a count: the 01000000 after this name belongs to the value and
    // must not be taken for one.
    EXPECT_EQ(info.Count, 0);
    // Looking at the same child again is fine; moving on without reading it is not.
    ASSERT_NE(f.ctx.GetChildElementInfo(nullptr, 0, info), nullptr);
    try {
        // The position still stands at child 0, so asking for child 1 would show the same element
        // again, and a loop over the children would never end.
        f.ctx.GetChildElementInfo(nullptr, 1, info);
        ADD_FAILURE() << "passed over an element";
    } catch (const EBinaryFormError& e) {
        EXPECT_NE(e.Message().find(u"\"Unknown\" matches no property"), String::npos)
            << StringToUtf8(e.Message());
    }
}

TEST(BinaryForm, LookAheadLeavesThePosition) {
    BinFixture f(Golden("00 05000000 'items' 02000000 01 01 01"));
    TSerializationChildElementInfo info;
    ASSERT_NE(f.ctx.GetElementInfo(nullptr, info), nullptr);
    EXPECT_EQ(info.Name, "items");
    EXPECT_EQ(info.Count, 2);
    EXPECT_TRUE(info.Attr.Empty());
    // Name and count were read and the position was put back, so the list can still be opened from
    // its first byte.
    EXPECT_EQ(f.stream.Position(), 0);
    EXPECT_FALSE(f.ctx.IsElementEmpty(nullptr));
    std::int32_t n = 0;
    // The list claims two elements, but the three bytes left cannot hold them.
    EXPECT_THROW(f.ctx.ReadListBegin(nullptr, "items", n), EBinaryFormError);
}

TEST(BinaryForm, EndMarkerAnswersNoChild) {
    BinFixture f(Golden("00 01000000 'C' 01000000 01"));
    ASSERT_NE(f.ctx.ReadBlockBegin(nullptr), nullptr);
    TSerializationChildElementInfo info;
    EXPECT_EQ(f.ctx.GetChildElementInfo(nullptr, 0, info), nullptr);
    String s = u"kept";
    // At an end marker a value read answers null and leaves its target alone, so a caller's
    // default survives a missing element.
    EXPECT_EQ(f.ctx.ReadElementString(nullptr, 0, s), nullptr);
    EXPECT_EQ(s, u"kept");
    EXPECT_TRUE(f.ctx.IsElementEmpty(nullptr));
    // The three calls before left the marker where it was; this one takes it, and the stream is
    // then used up.
    EXPECT_NE(f.ctx.ReadBlockEnd(nullptr), nullptr);
    EXPECT_EQ(f.ctx.GetChildElementInfo(nullptr, 0, info), nullptr);  // end of the root
}

TEST(BinaryForm, GetClassChoosesTheBinaryContextForSoBinary) {
    const TSerializationContextClass& cls =
        TSerializationContext::GetClass(TSerializationOptions{TSerializationOption::soBinary});
    EXPECT_STREQ(cls.Name, "TBINSerializationContext");
    auto ctx = cls.Create(TSerializationOptions{TSerializationOption::soBinary});
    // The name alone would not prove which object the factory makes, so its real type is checked
    // as well.
    EXPECT_NE(dynamic_cast<TBINSerializationContext*>(ctx.get()), nullptr);
    EXPECT_TRUE(ctx->SupportedOptions().Empty());
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A memory stream the forms do not recognise as plain, so that they go through the virtual
// stream calls: the bytes and errors must be the same as through a plain memory stream.
class TOpaqueStream : public TMemoryStream {
  public:
    using TMemoryStream::TMemoryStream;
};

struct SamePathCase {
    const char* what;
    std::string name;
    Variant value;
};

TEST(BinaryForm, PlainAndOtherStreamsWriteAndReadTheSameBytes) {
    // The dates are stored as UTC and so depend on the zone: Berlin is two hours ahead in July and
    // one in January, and 02:30 on 27 October 2024 occurs twice. Both streams must resolve it
    // alike.
    TzScope tz("Europe/Berlin");
    // The values cover each kind of payload in turn, and neighbouring lengths of text and name, 88
    // and 89 units or 64 and 65 bytes, must not part the two ways.
    const SamePathCase cases[] = {
        {"empty", "v0", Variant()},
        {"null", "v9", Variant::Null()},
        {"smallint", "s", Variant(static_cast<short>(-300))},
        {"integer", "i", Variant(-123456)},
        {"single", "f", Variant(1.25f)},
        {"double", "d", Variant(-0.1)},
        {"currency", "c", Variant(TCurrency{12345})},
        {"summer date", "d", Variant::FromDate(EncodeDate(2024, 7, 1) + 0.75)},
        {"winter date", "d", Variant::FromDate(EncodeDate(2024, 1, 1) + 0.25)},
        {"repeated hour", "d", Variant::FromDate(EncodeDate(2024, 10, 27) + 2.5 / 24)},
        {"no date", "d", Variant::FromDate(NullDate)},
        {"true", "b", Variant(true)},
        {"false", "b", Variant(false)},
        {"shortint", "x", Variant(static_cast<signed char>(-2))},
        {"byte", "x", Variant(static_cast<unsigned char>(254))},
        {"word", "x", Variant(static_cast<unsigned short>(65534))},
        {"longword", "x", Variant(4000000000u)},
        {"int64", "x", Variant(-(1LL << 50))},
        {"uint64", "x", Variant(~0ULL - 1)},
        {"text", "t", Variant(String(u"A somewhat longer title \u00e9\u4e2d"))},
        {"empty text", "t", Variant(String())},
        {"88-unit text", "t", Variant(String(88, u'\u00fc'))},
        {"89-unit text", "t", Variant(String(89, u'z'))},
        {"long text", std::string(64, 'n'), Variant(String(5000, u'y'))},
        {"ole text", "t", Variant::FromOleStr(u"ole")},
        {"ansi", "a", Variant::FromAnsi("\xe9t\xe9")},
        {"empty name", "", Variant(5)},
        {"64-byte name", std::string(64, 'n'), Variant(u"x")},
        {"65-byte name", std::string(65, 'n'), Variant(u"x")},
        {"array", "arr", VarArrayOf({Variant(1), Variant(u"two")})},
    };
    for (const SamePathCase& c : cases) {
        // Both contexts get the same options and the same value; the class of the stream is the
        // sole difference.
        TMemoryStream plain;
        TBINSerializationContext plainCtx{TSerializationOptions::FromValue(7)};
        plainCtx.Prepare(plain, nullptr);
        plainCtx.WriteElementVariant(nullptr, c.name, c.value, kValue);
        TOpaqueStream other;
        TBINSerializationContext otherCtx{TSerializationOptions::FromValue(7)};
        otherCtx.Prepare(other, nullptr);
        otherCtx.WriteElementVariant(nullptr, c.name, c.value, kValue);
        // Stops the test on a mismatch, because the reads below feed one set of bytes to both
        // streams.
        ASSERT_EQ(HexOf(plain.Bytes()), HexOf(other.Bytes())) << c.what;

        // Whole, then cut short at every length: the same value or the same error both ways.
        const std::string bytes = plain.Bytes() + std::string("\x01", 1);
        // Goes up to and including the full length. The long text makes 10075 bytes, 10076 with
        // the marker, and so 10077 pairs of reads.
        for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
            TMemoryStream inPlain(bytes.substr(0, cut));
            TOpaqueStream inOther(bytes.substr(0, cut));
            TBinaryFormReader plainReader(inPlain);
            TBinaryFormReader otherReader(inOther);
            // Equal starting values mean that two untouched targets compare equal, while a value
            // stored on one side only is noticed.
            Variant a(7), b(7);
            String errorA, errorB;
            bool foundA = false, foundB = false;
            try {
                // A read can find a value, find nothing or raise; after an error the flag stays
                // false and the message tells it from finding nothing.
                foundA = plainReader.TryReadVariant(a);
            } catch (const Exception& e) {
                errorA = e.Message();
            }
            try {
                foundB = otherReader.TryReadVariant(b);
            } catch (const Exception& e) {
                errorB = e.Message();
            }
            EXPECT_EQ(foundA, foundB) << c.what << " cut at " << cut;
            EXPECT_EQ(errorA, errorB) << c.what << " cut at " << cut;
            // The type is compared separately, so equality of the values does not have to vouch
            // for it.
            EXPECT_EQ(a.VarType(), b.VarType()) << c.what << " cut at " << cut;
            EXPECT_TRUE(a == b) << c.what << " cut at " << cut;
            // Compared after failures too: both ways must stop at the same byte, not just raise
            // the same error.
            EXPECT_EQ(inPlain.Position(), inOther.Position()) << c.what << " cut at " << cut;
            EXPECT_EQ(plainReader.CurrentName(), otherReader.CurrentName())
                << c.what << " cut at " << cut;
            // With nothing cut, the value must be found and the marker left unread. The empty
            // variant "v0" takes 1 + 4 + 2 + 2 = 9 bytes, so of 10 the position is 9.
            if (cut == bytes.size()) {
                EXPECT_TRUE(foundA) << c.what;
                EXPECT_EQ(inPlain.Position(), static_cast<std::int64_t>(bytes.size()) - 1)
                    << c.what;
            }
        }
    }
}

}  // namespace
}  // namespace qz
