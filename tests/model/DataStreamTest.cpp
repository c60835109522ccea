// The stream forms of TData. Binary goldens are typed by hand from the documented layout:
// byte strings are an int32 length and the bytes, UTF-16 strings an int32 count of code units
// and the units, every number little-endian; 00 opens a block, list or list element, 01 ends
// it, 02 starts a named value.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Model/Data.h"

namespace qz {
namespace {

// Bytes from hexadecimal pairs; blanks between them are ignored.
std::string Hex(const char* text) {
    // A digit waits in pending until its partner arrives, and -1 means no digit is waiting. White
    // space is skipped between digits too, so the grouping in the goldens is free. For "2C", 2
    // waits, then C gives 12 and 2 * 16 + 12 = 44 is pushed, the comma.
    std::string out;
    int pending = -1;
    for (const char* p = text; *p; ++p) {
        if (std::isspace(static_cast<unsigned char>(*p))) continue;
        const int digit = std::isdigit(static_cast<unsigned char>(*p))
                              ? *p - '0'
                              : std::toupper(static_cast<unsigned char>(*p)) - 'A' + 10;
        if (pending < 0) {
            pending = digit;
        } else {
            out.push_back(static_cast<char>(pending * 16 + digit));
            pending = -1;
        }
    }
    // This expectation is not fatal: with an odd number of digits the test is marked as failed,
    // but the whole bytes read so far are still returned without the last half.
    EXPECT_EQ(pending, -1) << "odd digit count in " << text;
    return out;
}

// Inverse of Hex, with one blank between bytes. The byte comparisons go through it so that a
// mismatch prints as readable pairs instead of control characters.
std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The loop variable must be unsigned: with a signed char, byte FF would be -1 and its shift
    // would index before the digit table. As unsigned, FF gives 15 and 15.
    for (unsigned char c : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// "4.0", "TData".
const char* const kSignature = "03 00 00 00 34 2E 30  05 00 00 00 54 44 61 74 61";
// Block "meta", count 0.
const char* const kMetaBegin = "00  04 00 00 00 6D 65 74 61  00 00 00 00";
// Element "source", empty UTF-16 string.
const char* const kEmptySource = "02  06 00 00 00 73 6F 75 72 63 65  00 00 00 00";
// Element "source" holding "Q".
const char* const kSourceQ = "02  06 00 00 00 73 6F 75 72 63 65  01 00 00 00 51 00";
// Element "fields": array of variants (0x200C), element code 12, one field "X" named field0.
const char* const kFieldsX =
    "02  06 00 00 00 66 69 65 6C 64 73  0C 20  0C 00  01 00 00 00"
    "  02  06 00 00 00 66 69 65 6C 64 30  02 01  01 00 00 00 58 00";
// Element "fields" with "ID" (field0) and "NAME" (field1).
const char* const kFieldsIdName =
    "02  06 00 00 00 66 69 65 6C 64 73  0C 20  0C 00  02 00 00 00"
    "  02  06 00 00 00 66 69 65 6C 64 30  02 01  02 00 00 00 49 00 44 00"
    "  02  06 00 00 00 66 69 65 6C 64 31  02 01  04 00 00 00 4E 00 41 00 4D 00 45 00";
// Closes the block that kMetaBegin opens. The kRecords pieces carry their own closing bytes, so a
// golden with a meta block needs this exactly once, between the field list and the records.
const char* const kEnd = "01";
// List "records" of one element r0 holding a null variant V0.
const char* const kRecordsNull =
    "00  07 00 00 00 72 65 63 6F 72 64 73  01 00 00 00"
    "  00  02 00 00 00 72 30"
    "    02  02 00 00 00 56 30  01 00"
    "  01"
    "01";
// List "records" of two elements: r0 = (int 1, "A"), r1 = (int 2, null).
const char* const kRecordsIdName =
    "00  07 00 00 00 72 65 63 6F 72 64 73  02 00 00 00"
    "  00  02 00 00 00 72 30"
    "    02  02 00 00 00 56 30  03 00  01 00 00 00"
    "    02  02 00 00 00 56 31  02 01  01 00 00 00 41 00"
    "  01"
    "  00  02 00 00 00 72 31"
    "    02  02 00 00 00 56 30  03 00  02 00 00 00"
    "    02  02 00 00 00 56 31  01 00"
    "  01"
    "01";

// Each piece is decoded on its own, so a piece must hold whole bytes; a pair of digits cannot be
// split across two pieces.
std::string Join(std::initializer_list<const char*> parts) {
    std::string out;
    for (const char* p : parts) out += Hex(p);
    return out;
}

// Writes into a fresh stream and returns all its bytes. An exception raised by the write passes
// through to the caller.
std::string Save(TData& d, TDataSerializationFormat format) {
    TMemoryStream m;
    d.SaveToStream(m, format);
    return m.Bytes();
}

// Reads into the given result set, or into a new one without fields if none is given. The tests
// pass their own set to see what a load keeps and what it replaces; the reference returned is then
// that same set. Exceptions are left to the caller, which MessageOf and EXPECT_THROW depend on.
Ref<TData> Load(const std::string& bytes, TDataSerializationFormat format,
                Ref<TData> into = Ref<TData>()) {
    if (!into) into = Make<TData>();
    TMemoryStream m(bytes);
    into->LoadFromStream(m, format);
    return into;
}

// The table that kFieldsIdName and kRecordsIdName spell out in bytes: (1, "A") and (2, null). A
// change here must be made in those pieces and in the expected JSON and XML too. No record count
// is set; the rows come from SetValue being given row 0 and then row 1.
Ref<TData> IdNameSet(const String& source) {
    Ref<TData> d = Make<TData>();
    d->SetFields({u"ID", u"NAME"});
    d->SetSource(source);
    d->SetValue(0, 0, Variant(1));
    d->SetValue(0, 1, Variant(u"A"));
    d->SetValue(1, 0, Variant(2));
    d->SetValue(1, 1, Variant::Null());
    return d;
}

// Returns a marker text if nothing is raised, so a comparison with an expected message fails
// instead of passing silently. Exceptions of other types are not caught and reach the test
// framework.
String MessageOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"<no exception>";
}

// ---- binary goldens ----

TEST(DataBinary, GoldenPiecesHaveTheDocumentedSizes) {
    // Two length-prefixed strings: 4 + 3 for "4.0" and 4 + 5 for "TData" make 16. This catches a
    // slip in the hand-typed bytes before the larger goldens are compared.
    EXPECT_EQ(Hex(kSignature).size(), 16u);
    // One marker byte, 4 + 6 for the name "source", and 4 for a count of zero code units make 15.
    EXPECT_EQ(Hex(kEmptySource).size(), 15u);
}

TEST(DataBinary, NullValueExample) {
    Ref<TData> d = Make<TData>();
    d->SetFields({u"X"});
    d->SetValue(0, 0, Variant::Null());
    const std::string golden =
        Join({kSignature, kMetaBegin, kEmptySource, kFieldsX, kEnd, kRecordsNull});
    EXPECT_EQ(ToHex(Save(*d, dsfBinary)), ToHex(golden));

    // The typed bytes are loaded, not the ones just saved, so a mistake made alike by the writer
    // and the reader cannot hide itself.
    Ref<TData> back = Load(golden, dsfBinary);
    EXPECT_EQ(back->GetFields(), TStringArray{u"X"});
    ASSERT_EQ(back->GetRecordsCount(), 1);
    EXPECT_TRUE(back->GetValue(0, 0).IsNull());  // null travels as null in this form
    EXPECT_EQ(back->GetSource(), u"");
}

TEST(DataBinary, TwoRecordsIdName) {
    const struct {
        const char* what;
        const char* source;
        String text;
    } cases[] = {{"empty source still written", kEmptySource, u""}, {"source Q", kSourceQ, u"Q"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string golden =
            Join({kSignature, kMetaBegin, c.source, kFieldsIdName, kEnd, kRecordsIdName});
        Ref<TData> d = IdNameSet(c.text);
        EXPECT_EQ(ToHex(Save(*d, dsfBinary)), ToHex(golden));

        Ref<TData> back = Load(golden, dsfBinary);
        EXPECT_EQ(back->GetSource(), c.text);
        EXPECT_EQ(back->GetFields(), (TStringArray{u"ID", u"NAME"}));
        ASSERT_EQ(back->GetRecordsCount(), 2);
        EXPECT_EQ(back->GetValue(0, 0), Variant(1));
        EXPECT_EQ(back->GetValue(0, 1), Variant(u"A"));
        EXPECT_EQ(back->GetValue(1, 0), Variant(2));
        EXPECT_TRUE(back->GetValue(1, 1).IsNull());
    }
}

TEST(DataBinary, MetaChildrenAreFoundByName) {
    // A record list's stream: "fields" alone in the meta block, no "source".
    const std::string noSource =
        Join({kSignature, kMetaBegin, kFieldsIdName, kEnd, kRecordsIdName});
    // The missing source must not shift the reading: the next item is told by its name, not by its
    // place in the block.
    Ref<TData> d = Load(noSource, dsfBinary);
    EXPECT_EQ(d->GetFields(), (TStringArray{u"ID", u"NAME"}));
    EXPECT_EQ(d->GetValue(0, 1), Variant(u"A"));
    EXPECT_TRUE(d->GetValue(1, 1).IsNull());

    // "fields" before "source".
    const std::string swapped =
        Join({kSignature, kMetaBegin, kFieldsIdName, kSourceQ, kEnd, kRecordsIdName});
    d = Load(swapped, dsfBinary);
    EXPECT_EQ(d->GetSource(), u"Q");
    EXPECT_EQ(d->GetFieldsCount(), 2);
    EXPECT_EQ(d->GetValue(1, 0), Variant(2));
}

TEST(DataBinary, UnknownMetaItemIsAnErrorNotAMisread) {
    // An int32 element "other" (02, name, 4 bytes) cannot be skipped in a positional form.
    const std::string other =
        Join({kSignature, kMetaBegin, kFieldsX, "02 05 00 00 00 6F 74 68 65 72 07 00 00 00", kEnd,
              kRecordsNull});
    // The value carries no type code, so a reader that took it for a variant would use 07 00 as
    // the type and lose its place in the bytes. The check asks just that the message names the
    // item, leaving the rest of the wording free.
    EXPECT_NE(MessageOf([&] { Load(other, dsfBinary); }).find(u"other"), String::npos);
}

TEST(DataBinary, FieldListAsCommaText) {
    // "fields" as a plain string variant (258): comma-separated names.
    const std::string golden =
        Join({kSignature, kMetaBegin, kEmptySource,
              "02  06 00 00 00 66 69 65 6C 64 73  02 01  04 00 00 00 41 00 2C 00 42 00 20 00", kEnd,
              "00 07 00 00 00 72 65 63 6F 72 64 73 00 00 00 00 01"});
    Ref<TData> d = Load(golden, dsfBinary);
    // The text is "A,B " with a count of 4 units, so the blank after B must not become part of the
    // second name.
    EXPECT_EQ(d->GetFields(), (TStringArray{u"A", u"B"}));
    EXPECT_EQ(d->GetRecordsCount(), 0);
}

// Values are placed by position: V0 and V1 land in the held fields A and B, although the same
// records are read as ID and NAME in other tests.
TEST(DataBinary, WithoutMetaKeepsTheFieldsHeld) {
    const std::string golden = Join({kSignature, kRecordsIdName});
    Ref<TData> held = Make<TData>();
    held->SetFields({u"A", u"B"});
    Load(golden, dsfBinary, held);
    EXPECT_EQ(held->GetFields(), (TStringArray{u"A", u"B"}));
    EXPECT_EQ(held->GetValue(0, 1), Variant(u"A"));

    // The same bytes with no fields held: there is nothing to place the values in, so the load
    // must raise instead of giving a table without columns.
    EXPECT_EQ(MessageOf([&] { Load(golden, dsfBinary); }),
              u"Data.Fields can not be empty. Initialize Fields or send Metadata.");
}

// Two records are held and the stream brings one. The count must drop to 1, which shows that old
// rows are removed and not merely overwritten from the top.
TEST(DataBinary, LoadingReplacesTheRecords) {
    Ref<TData> d = Make<TData>();
    d->SetFields({u"X"});
    d->SetValue(0, 0, Variant(5));
    d->SetValue(1, 0, Variant(6));
    Load(Join({kSignature, kMetaBegin, kEmptySource, kFieldsX, kEnd, kRecordsNull}), dsfBinary, d);
    ASSERT_EQ(d->GetRecordsCount(), 1);
    EXPECT_TRUE(d->GetValue(0, 0).IsNull());

    // Without a "records" list the records stay.
    d->SetValue(0, 0, Variant(8));
    // The stream ends right after the meta block. The value 8 must outlive the load even though
    // the field list is sent again.
    Load(Join({kSignature, kMetaBegin, kEmptySource, kFieldsX, kEnd}), dsfBinary, d);
    EXPECT_EQ(d->GetValue(0, 0), Variant(8));
}

TEST(DataBinary, RecordsWithMoreOrFewerValuesStayInStep) {
    const std::string golden = Join({kSignature, kMetaBegin, kEmptySource, kFieldsX, kEnd,
                                     "00  07 00 00 00 72 65 63 6F 72 64 73  02 00 00 00"
                                     // r0: V0 = 1, an extra V1 = 2
                                     "  00 02 00 00 00 72 30"
                                     "    02 02 00 00 00 56 30 03 00 01 00 00 00"
                                     "    02 02 00 00 00 56 31 03 00 02 00 00 00"
                                     "  01"
                                     // r1: no value at all
                                     "  00 02 00 00 00 72 31"
                                     "  01"
                                     "01"});
    // The extra V1 has no field to go to, yet its bytes must still be consumed, or r1 would be
    // looked for in the middle of r0. A value that is not sent leaves the cell unassigned, which
    // differs from the null that type code 1 gives.
    Ref<TData> d = Load(golden, dsfBinary);
    ASSERT_EQ(d->GetRecordsCount(), 2);
    EXPECT_EQ(d->GetValue(0, 0), Variant(1));
    EXPECT_TRUE(d->GetValue(1, 0).IsEmpty());
}

// The counts are 2147483647 and -1, both to be refused before they are used as a size. In the
// third case a closing 01 stands where the promised record should open, with bytes still
// following, so the data has not simply run out. In the last, an int value has one of its four
// bytes.
TEST(DataBinary, DamagedStreamsRaise) {
    const std::string head = Join({kSignature, kMetaBegin, kEmptySource, kFieldsX, kEnd});
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"count beyond the bytes that follow",
         head + Hex("00 07 00 00 00 72 65 63 6F 72 64 73 FF FF FF 7F 01")},
        {"negative count", head + Hex("00 07 00 00 00 72 65 63 6F 72 64 73 FF FF FF FF 01")},
        {"record missing", head + Hex("00 07 00 00 00 72 65 63 6F 72 64 73 01 00 00 00 01 "
                                      "00 00 00 00 00 00")},
        {"cut inside a value", Join({kSignature, kMetaBegin, kEmptySource, kFieldsX, kEnd,
                                     "00 07 00 00 00 72 65 63 6F 72 64 73 01 00 00 00"
                                     "00 02 00 00 00 72 30 02 02 00 00 00 56 30 03 00 01"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Any Exception will do here, since the damage may be noticed at different points with
        // different messages. Other exception types fail the test.
        EXPECT_THROW(Load(c.bytes, dsfBinary), Exception);
    }
}

// The refusal must come from the form asked for, not from the contents: loading the empty stream
// gives this message and not the one about missing fields.
TEST(DataStream, ScriptFormIsRefused) {
    Ref<TData> d = IdNameSet(u"");
    TMemoryStream m;
    EXPECT_EQ(MessageOf([&] { d->SaveToStream(m, dsfJS); }),
              u"TData.Save(dsfJS) is not supported.");
    EXPECT_EQ(MessageOf([&] { d->LoadFromStream(m, dsfJS); }),
              u"TData.Load(dsfJS) is not supported.");
    // The save has to raise before it writes anything, so that a refused call leaves the caller's
    // stream untouched.
    EXPECT_EQ(m.Size(), 0);
}

TEST(DataStream, AttachmentOfZeroBytesIsNoResultSet) {
    TMemoryStream empty;
    // The result is an empty reference, not a result set without records, so callers must test it
    // before use.
    EXPECT_FALSE(TData::FromAttachment(empty));

    TMemoryStream attachment(
        Join({kSignature, kMetaBegin, kEmptySource, kFieldsX, kEnd, kRecordsNull}));
    attachment.Position(attachment.Size());  // read from the start wherever it stands
    Ref<TData> d = TData::FromAttachment(attachment);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetRecordsCount(), 1);

    // Loaded into a result set that has fields, an empty stream changes nothing.
    Ref<TData> held = Make<TData>();
    held->SetFields({u"X"});
    held->SetValue(0, 0, Variant(3));
    // With no meta block and no records list to read, both the fields and the records held stay as
    // they were.
    Load(std::string(), dsfBinary, held);
    EXPECT_EQ(held->GetValue(0, 0), Variant(3));

    // Loaded directly, an empty stream has no fields to give.
    EXPECT_EQ(MessageOf([&] { Load(std::string(), dsfBinary); }),
              u"Data.Fields can not be empty. Initialize Fields or send Metadata.");
}

// ---- JSON ----

TEST(DataJson, WrittenForm) {
    // The comparison is exact, so it also pins the order of members and the absence of white
    // space. The null NAME of the second record leaves no member behind, which is why null and
    // unassigned cannot be told apart after reading this form.
    const struct {
        const char* what;
        String source;
        const char* json;
    } cases[] = {
        {"with source", u"S",
         R"({"meta":{"source":"S","fields":["ID","NAME"]},"records":[{"ID":1,"NAME":"A"},{"ID":2}]})"},
        {"empty source left out", u"",
         R"({"meta":{"fields":["ID","NAME"]},"records":[{"ID":1,"NAME":"A"},{"ID":2}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<TData> d = IdNameSet(c.source);
        EXPECT_EQ(Save(*d, dsfJson), c.json);
    }
}

TEST(DataJson, MembersMatchFieldsIgnoringCase) {
    const std::string json =
        R"({"meta":{"fields":["ID","NAME"]},"records":[{"name":"a","id":1,"other":true},{"Id":2}]})";
    // The first record has its members out of field order and one that matches no field; being
    // named, it can be passed over, unlike an unknown item in the binary meta block.
    Ref<TData> d = Load(json, dsfJson);
    EXPECT_EQ(d->GetSource(), u"");
    ASSERT_EQ(d->GetRecordsCount(), 2);
    // Read through AsInt64 so that the test fixes the number and not the variant type the reader
    // chose for it.
    EXPECT_EQ(d->GetValue(0, 0).AsInt64(), 1);
    EXPECT_EQ(d->GetValue(0, 1), Variant(u"a"));
    EXPECT_EQ(d->GetValue(1, 0).AsInt64(), 2);
    EXPECT_TRUE(d->GetValue(1, 1).IsEmpty());  // missing member: unassigned
}

TEST(DataJson, SignatureFirstAndUnknownMetaMembers) {
    const std::string json =
        R"({"signature":{"version":"4.0","className":"TData"},)"
        R"("meta":{"count":3,"fields":"ID,NAME","source":"s"},"records":[{"ID":5}]})";
    // The unknown "count" says 3 while one record follows; it must be ignored. The field list
    // comes here as comma text instead of an array.
    Ref<TData> d = Load(json, dsfJson);
    EXPECT_EQ(d->GetSource(), u"s");
    EXPECT_EQ(d->GetFields(), (TStringArray{u"ID", u"NAME"}));
    EXPECT_EQ(d->GetValue(0, 0).AsInt64(), 5);
}

TEST(DataJson, WithoutMeta) {
    const std::string json = R"({"records":[{"A":1}]})";
    Ref<TData> held = Make<TData>();
    // JSON members are matched by name, so the held field has to be called A, whereas the binary
    // form would fill a field of any name in first place.
    held->SetFields({u"A"});
    Load(json, dsfJson, held);
    EXPECT_EQ(held->GetValue(0, 0).AsInt64(), 1);
    EXPECT_EQ(MessageOf([&] { Load(json, dsfJson); }),
              u"Data.Fields can not be empty. Initialize Fields or send Metadata.");
}

// ---- XML ----

// The document with the white space between tags removed (the indentation is the XML
// library's own).
std::string WithoutIndentation(const std::string& xml) {
    // White space after a tag is dropped if another tag follows and kept if text does: a line
    // break between two tags goes, while the blanks in "<A>  x" stay. A value made of nothing but
    // blanks would be lost, so expected documents must not hold one.
    std::string out;
    std::size_t i = 0;
    while (i < xml.size()) {
        if (xml[i] == '>') {
            out.push_back('>');
            std::size_t j = i + 1;
            while (j < xml.size() && std::isspace(static_cast<unsigned char>(xml[j]))) ++j;
            if (j < xml.size() && xml[j] == '<') {
                // Continues at the next tag's opening bracket, which the following round copies
                // like any other character.
                i = j;
                continue;
            }
            // Text or the end of the document follows: just the bracket is consumed here, and the
            // blanks looked over are copied one by one in later rounds.
            ++i;
            continue;
        }
        out.push_back(xml[i++]);
    }
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
    return out;
}

TEST(DataXml, WrittenForm) {
    const struct {
        const char* what;
        String source;
        // Opening part of the meta element only; the shared text joined after it adds the fields
        // and closes the element.
        const char* meta;
    } cases[] = {
        {"with source", u"S", "<meta><source>S</source>"},
        {"empty source left out", u"", "<meta>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected =
            std::string(R"(<object version="4.0" className="TData">)") + c.meta +
            R"(<fields kind="array" type="variant"><field0>ID</field0><field1>NAME</field1>)"
            R"(</fields></meta><records><r0><ID type="int">1</ID><NAME>A</NAME></r0>)"
            R"(<r1><ID type="int">2</ID></r1></records></object>)";
        Ref<TData> d = IdNameSet(c.source);
        // Integers carry a type attribute and strings none, and the null NAME of the second record
        // has no element at all.
        EXPECT_EQ(WithoutIndentation(Save(*d, dsfXML)), expected);
    }
}

TEST(DataXml, ElementsMatchFieldsIgnoringCase) {
    const std::string xml = R"(<object version="4.0" className="TData">
  <meta>
    <fields kind="array" type="variant"><field0>ID</field0><field1>NAME</field1></fields>
    <source>from xml</source>
  </meta>
  <records>
    <r0><name>a</name><id type="int">1</id><other>x</other></r0>
    <r1><Id type="int">2</Id></r1>
  </records>
</object>)";
    Ref<TData> d = Load(xml, dsfXML);
    EXPECT_EQ(d->GetSource(), u"from xml");
    EXPECT_EQ(d->GetFields(), (TStringArray{u"ID", u"NAME"}));
    ASSERT_EQ(d->GetRecordsCount(), 2);
    // Compared as an int variant, since the type attribute tells the reader what to make of the
    // text. The other values here without one come back as strings.
    EXPECT_EQ(d->GetValue(0, 0), Variant(1));
    EXPECT_EQ(d->GetValue(0, 1), Variant(u"a"));
    EXPECT_EQ(d->GetValue(1, 0), Variant(2));
    EXPECT_TRUE(d->GetValue(1, 1).IsEmpty());
}

TEST(DataXml, FieldsAsCommaText) {
    const std::string xml =
        R"(<object><meta><fields>A,"B C"</fields></meta><records><r0><B_C>1</B_C><A>2</A></r0>)"
        R"(</records></object>)";
    Ref<TData> d = Load(xml, dsfXML);
    // The quotes keep "B C" as one name. An element name cannot hold a blank, so the field's value
    // is found under B_C.
    EXPECT_EQ(d->GetFields(), (TStringArray{u"A", u"B C"}));
    // The elements come in reverse order, so A must take 2 by name. With no type attribute the
    // value stays the string "2" and is not turned into a number.
    EXPECT_EQ(d->GetValue(0, 0), Variant(u"2"));
}

// ---- round trips in every form ----

struct Column {
    const char16_t* name;
    // The type a cell read back is converted to before it is compared with the original.
    TFieldDataType type;
};
// The position in this table is the field index: TypedSet sets cells by these numbers and the
// round trip takes the type by them, so a column inserted in the middle means renumbering both the
// values and their kinds.
const Column kColumns[] = {{u"ID", dtInteger},    {u"NAME", dtVarString}, {u"WHEN", dtDateTime},
                           {u"FLAG", dtBoolean},  {u"PRICE", dtDouble},   {u"BIG", dtLargeint},
                           {u"NOTE", dtVarString}};

Ref<TData> TypedSet(const String& source) {
    Ref<TData> d = Make<TData>();
    for (const Column& c : kColumns) d->Fields().Add(c.name);
    d->SetSource(source);
    // A quarter of a second is included so that a form that cut times to whole seconds would be
    // noticed.
    const TDateTime when = EncodeDate(2023, 11, 5) + EncodeTime(8, 30, 15, 250);
    for (int r = 0; r < 3; ++r) {
        d->SetValue(r, 0, Variant(r + 1));
        // The accented letter goes beyond ASCII, and the brackets, ampersand and quote have to be
        // escaped in XML or JSON; losing or doubling an escape changes the text read back.
        d->SetValue(r, 1, Variant(String(u"name ") + char16_t(u'a' + r) + u" \u00e9<&>\""));
        d->SetValue(r, 2, Variant::FromDate(when + r));
        d->SetValue(r, 3, Variant(r % 2 == 0));
        // 1.5, 3 and 4.5 are held exactly in a double, so strict equality after a round trip is
        // fair.
        d->SetValue(r, 4, Variant(1.5 * (r + 1)));
        // From 2 to the power 40 up to 42: too large for 32 bits, so narrowing on the way would
        // show.
        d->SetValue(r, 5, Variant(static_cast<long long>(1) << (40 + r)));
        // The null stands in the middle record, so a form that leaves it out must still keep the
        // next record's values in place.
        d->SetValue(r, 6, r == 1 ? Variant::Null() : Variant(u"n"));
    }
    return d;
}

TEST(DataRoundTrip, EveryFormWithAndWithoutSource) {
    const TDataSerializationFormat formats[] = {dsfBinary, dsfXML, dsfJson};
    const String sources[] = {u"", u"Storage W1"};
    for (TDataSerializationFormat format : formats) {
        for (const String& source : sources) {
            SCOPED_TRACE(std::to_string(format) + (source.empty() ? " no source" : " source"));
            Ref<TData> original = TypedSet(source);
            Ref<TData> back = Load(Save(*original, format), format);
            EXPECT_EQ(back->GetSource(), source);
            ASSERT_EQ(back->GetFields(), original->GetFields());
            ASSERT_EQ(back->GetRecordsCount(), 3);
            for (int r = 0; r < 3; ++r) {
                for (int f = 0; f < back->GetFieldsCount(); ++f) {
                    SCOPED_TRACE(std::to_string(r) + "," + std::to_string(f));
                    // Not const, because EnsureValueType below changes it in place.
                    Variant v = back->GetValue(r, f);
                    const Variant expected = original->GetValue(r, f);
                    if (expected.IsNull()) {
                        // Binary keeps null; the text forms leave it out.
                        EXPECT_TRUE(format == dsfBinary ? v.IsNull() : v.IsEmpty());
                        continue;
                    }
                    // A text form may give a cell back in another type than it had. Converting to
                    // the column's type first lets both the type and the value be held to the
                    // original's.
                    TData::EnsureValueType(v, kColumns[f].type, false);
                    EXPECT_EQ(v.VarType(), expected.VarType());
                    EXPECT_TRUE(v == expected);
                }
            }
        }
    }
}

// NaN and the infinities have no JSON number: the JSON form writes them typed with their texts,
// as XML spells them, and all three forms give back the same doubles.
TEST(DataRoundTrip, NumbersJSONHasNoFormForCrossEveryForm) {
    const double inf = std::numeric_limits<double>::infinity();
    // The finite 2.5 is there to show that an ordinary number keeps the plain JSON form beside the
    // typed ones.
    const double values[] = {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 2.5};
    Ref<TData> d = Make<TData>();
    d->SetFields({u"ID", u"X"});
    for (int r = 0; r < 4; ++r) {
        d->SetValue(r, 0, Variant(r));
        d->SetValue(r, 1, Variant(values[r]));
    }
    EXPECT_EQ(Save(*d, dsfJson),
              R"({"meta":{"fields":["ID","X"]},"records":[)"
              R"({"ID":0,"X":{"type":"double","value":"NAN"}},)"
              R"({"ID":1,"X":{"type":"double","value":"INF"}},)"
              R"({"ID":2,"X":{"type":"double","value":"-INF"}},{"ID":3,"X":2.5}]})");
    for (TDataSerializationFormat format : {dsfBinary, dsfXML, dsfJson}) {
        SCOPED_TRACE(std::to_string(format));
        Ref<TData> back = Load(Save(*d, format), format);
        ASSERT_EQ(back->GetRecordsCount(), 4);
        for (int r = 0; r < 4; ++r) {
            SCOPED_TRACE(r);
            const Variant v = back->GetValue(r, 1);
            // Checked with no conversion beforehand, unlike in the test above: the reader itself
            // must give a double, not the text "NAN" or "INF".
            EXPECT_EQ(v.VarType(), varDouble);
            const double got = v.AsDouble();
            // NaN is not equal even to itself, so it needs its own check; the infinities compare
            // normally, sign included.
            if (std::isnan(values[r]))
                EXPECT_TRUE(std::isnan(got));
            else
                EXPECT_EQ(got, values[r]);
        }
    }
}

// With no records to infer anything from, the field list has to survive on the meta part alone.
TEST(DataRoundTrip, EmptyResultSet) {
    for (TDataSerializationFormat format : {dsfBinary, dsfXML, dsfJson}) {
        SCOPED_TRACE(std::to_string(format));
        Ref<TData> d = Make<TData>();
        d->SetFields({u"ONLY"});
        Ref<TData> back = Load(Save(*d, format), format);
        EXPECT_EQ(back->GetFields(), TStringArray{u"ONLY"});
        EXPECT_EQ(back->GetRecordsCount(), 0);
    }
}

}  // namespace
}  // namespace qz
