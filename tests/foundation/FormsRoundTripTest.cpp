/*
 * Checks the XML and binary serialization forms, mostly with one object that Fill loads with edge
 * values. The main test writes it with WriteSink, reads the result into a target that Spoil has
 * given stale values, and lets ExpectSame compare the two, so those helpers have to change
 * together. The other tests look at one side alone: the exact text or bytes written, xmllint's
 * verdict, elements the target does not know, and binary streams cut short. Option sets are plain
 * numbers, and AsBinary turns an XML set into its binary counterpart.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/StringList.h"
#include "Common/Foundation/Serialization/BinaryFormReader.h"
#include "Common/Foundation/Serialization/Reader.h"
#include "Common/Foundation/Serialization/Writer.h"
#include "tests/support/KitchenSink.h"

namespace qz {
namespace {

using test::TColour;
using test::TKitchenSink;
using test::TSinkChild;
using test::TSinkItem;

constexpr std::uint16_t kXML = 16;
constexpr std::uint16_t kBinary = 8;

// The same option set with the binary form in place of XML.
TSerializationOptions AsBinary(std::uint16_t options) {
    // Clears the XML bit before setting the binary one and keeps the other bits: 22 becomes 6 and
    // then 14, and 16 becomes 8. The arithmetic is done in int, hence the cast back.
    return TSerializationOptions::FromValue(
        static_cast<std::uint16_t>((options & ~kXML) | kBinary));
}

void Fill(TKitchenSink& s) {
    s.I8 = -100;
    s.U8 = 200;
    s.I16 = -30000;
    s.U16 = 60000;
    s.I32 = -5;
    s.I32Def = 7;  // its declared default: left out with soIgnoreDefaults
    s.Card = 4000000000u;
    s.Ch = '\x80';  // the euro sign in the 8-bit code page
    s.WCh = u'\u4e2d';
    s.Flag = true;
    s.FlagDefTrue = false;
    s.Colour = TColour::clBlue;
    s.Colours = test::TColours{TColour::clRed, TColour::clBlue};
    s.I64 = -(1LL << 40);
    // 9223372036854775813, which is above the signed 64-bit maximum; less 2^64 it is the
    // -9223372036854775803 that the XML test looks for.
    s.U64 = (1ULL << 63) + 5;  // written as a negative decimal in XML
    s.Sgl = 0.1f;
    s.Dbl = 1.0 / 3;
    s.When = EncodeDateTime({2024, 3, 5, 14, 30, 15, 250});
    s.Day = EncodeDate(2023, 12, 24);
    s.NoDate = 0;
    s.Ansi = "caf\xe9";
    s.WideText = u"wide \u00e9";
    // Outer blanks, a line break and the markup characters must all survive, so a form that trims
    // or fails to escape text shows up here.
    s.Text = u"  line one\nline <two> & \"three\"  ";
    s.Note = u"hidden";  // not stored
    s.NeverStored = u"never";
    s.Any = Variant(12345);
    s.Tags = {u"red", u"", u"blue"};
    s.Child->Caption = u"child";
    s.Child->Weight = 42;
    for (int i = 0; i < 2; ++i) {
        TSinkItem* item = s.Items->Add();
        item->Name = u"item" + Ascii(std::to_string(i));
        item->Value = i * 10 + 1;
    }
    // The explicit length keeps the leading NUL, at which a plain literal would end as an empty
    // string.
    s.Blob->WriteBytes(std::string("\x00\x01\xfe\xff", 4));
    s.Lines->Add(u"first");
    s.Lines->Add(u"second");
}

// A target holding other values everywhere, so that nothing passes by staying as it was.
void Spoil(TKitchenSink& s) {
    s.I8 = 1;
    s.I32 = 99;
    // Differs from the default of 7, so a reader that merely skips the left-out element leaves 8
    // behind and fails.
    s.I32Def = 8;
    s.Card = 1;
    s.Flag = false;
    s.FlagDefTrue = true;
    s.U64 = 1;
    s.Dbl = 9;
    s.NoDate = 5;
    s.Text = u"old";
    s.Note = u"old note";
    s.NeverStored = u"old";
    s.Any = Variant(u"old");
    s.Child->Caption = u"old";
    // One stale item beside the two that Fill adds: a reader that appended without clearing the
    // list would end with three.
    s.Items->Add()->Name = u"old";
}

// `dbl` is the double expected back: the text forms keep fifteen significant digits.
void ExpectSame(const TKitchenSink& in, const TKitchenSink& out, double dbl,
                const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(out.I8, in.I8);
    EXPECT_EQ(out.U8, in.U8);
    EXPECT_EQ(out.I16, in.I16);
    EXPECT_EQ(out.U16, in.U16);
    EXPECT_EQ(out.I32, in.I32);
    // Compared with the declared default itself, which Fill also assigns, so the check holds
    // whether the element was written or left out.
    EXPECT_EQ(out.I32Def, 7);
    EXPECT_EQ(out.Card, in.Card);
    EXPECT_EQ(out.Ch, in.Ch);
    EXPECT_EQ(out.WCh, in.WCh);
    EXPECT_EQ(out.Flag, in.Flag);
    EXPECT_EQ(out.FlagDefTrue, in.FlagDefTrue);
    EXPECT_EQ(out.Colour, in.Colour);
    EXPECT_EQ(out.Colours, in.Colours);
    EXPECT_EQ(out.I64, in.I64);
    EXPECT_EQ(out.U64, in.U64);
    EXPECT_EQ(out.Sgl, in.Sgl);
    EXPECT_EQ(out.Dbl, dbl);
    // Dates are doubles counting days, so 1e-9 is about 0.09 milliseconds: rounding in the text
    // passes, while the loss of a single millisecond does not.
    EXPECT_NEAR(out.When, in.When, 1e-9);
    EXPECT_NEAR(out.Day, in.Day, 1e-9);
    EXPECT_EQ(out.NoDate, NullDate);  // never written, reset to no date
    EXPECT_EQ(out.Ansi, in.Ansi);
    EXPECT_EQ(out.WideText, in.WideText);
    EXPECT_EQ(out.Text, in.Text);
    // The source holds \"hidden\" and the spoiled target \"old note\"; empty proves that neither
    // was kept. This and the NeverStored check hold only for a target that went through Spoil.
    EXPECT_EQ(out.Note, u"");
    EXPECT_EQ(out.NeverStored, u"old");  // not stored: neither written nor reset
    EXPECT_EQ(out.Any, in.Any);
    EXPECT_EQ(out.Tags, in.Tags);
    EXPECT_EQ(out.Child->Caption, in.Child->Caption);
    EXPECT_EQ(out.Child->Weight, in.Child->Weight);
    // Fatal, because the loop below indexes both lists by the source's count. It leaves only this
    // helper, so the calling test goes on with its next combination.
    ASSERT_EQ(out.Items->Count(), in.Items->Count());
    for (std::int32_t i = 0; i < in.Items->Count(); ++i) {
        EXPECT_EQ(out.Items->Get(i)->Name, in.Items->Get(i)->Name);
        EXPECT_EQ(out.Items->Get(i)->Value, in.Items->Get(i)->Value);
    }
    EXPECT_EQ(out.Blob->Bytes(), in.Blob->Bytes());
    EXPECT_EQ(out.Lines->Text(), in.Lines->Text());
}

std::string WriteSink(const TKitchenSink& sink, TSerializationOptions options) {
    TMemoryStream stream;
    TWriter(options).WriteObject(const_cast<TKitchenSink*>(&sink), stream);
    return stream.Bytes();
}

struct OptionPair {
    std::uint16_t write, read;
};

// Runs eight round trips, four option pairs in two forms. The write and read sets differ in two of
// the pairs, so a stream written with 22 must also load under 16 and the reverse. The source is
// filled once and shared, while each pass gets a new stream and a new target.
TEST(FormsRoundTrip, KitchenSinkThroughXmlAndBinary) {
    const OptionPair pairs[] = {{22, 16}, {16, 16}, {22, 22}, {16, 22}};
    TKitchenSink in;
    Fill(in);
    for (const OptionPair& p : pairs) {
        for (bool binary : {false, true}) {
            const TSerializationOptions w =
                binary ? AsBinary(p.write) : TSerializationOptions::FromValue(p.write);
            const TSerializationOptions r =
                binary ? AsBinary(p.read) : TSerializationOptions::FromValue(p.read);
            const std::string what = std::string(binary ? "binary " : "XML ") +
                                     std::to_string(p.write) + "/" + std::to_string(p.read);
            TMemoryStream stream(WriteSink(in, w));
            TKitchenSink out;
            // Has to come before the read; on a fresh target, a property the reader never touched
            // could match by chance.
            Spoil(out);
            TReader(r).ReadObject(&out, stream);
            // 1/3 has more than fifteen digits: the XML text holds 0.333333333333333.
            ExpectSame(in, out, binary ? in.Dbl : 0.333333333333333, what);
        }
    }
}

TEST(FormsRoundTrip, XmlSignatureAndLeftOutDefaults) {
    TKitchenSink in;
    Fill(in);
    const std::string xml = WriteSink(in, TSerializationOptions::FromValue(22));
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(xml.rfind("<object version=\"4.0\" className=\"TKitchenSink\">\n", 0), 0u) << xml;
    EXPECT_EQ(xml.find("<I32Def>"), std::string::npos);  // its default
    EXPECT_EQ(xml.find("<NoDate>"), std::string::npos);  // no date
    EXPECT_EQ(xml.find("<NeverStored>"), std::string::npos);
    EXPECT_NE(xml.find("<U64>-9223372036854775803</U64>"), std::string::npos);
    EXPECT_NE(xml.find("<Colour>clBlue</Colour>"), std::string::npos);
    EXPECT_NE(xml.find("<Tag0>red</Tag0>"), std::string::npos);
    // The same object with the two extra bits of 22 cleared: now the property equal to its default
    // is written too.
    const std::string all = WriteSink(in, TSerializationOptions::FromValue(16));
    EXPECT_NE(all.find("<I32Def>7</I32Def>"), std::string::npos);
}

// Pins the first 30 bytes. Each string is a four-byte length, low byte first, followed by its
// characters: 3 and 4.0, then 12 and TKitchenSink. The first property follows as a byte 02, the
// length 2 and I8. The lengths 11 and 7 are passed explicitly because the literals contain NULs,
// and the pieces are separate literals so that a hex escape cannot swallow the digit after it.
TEST(FormsRoundTrip, BinaryStartsWithTheSignature) {
    TKitchenSink in;
    Fill(in);
    const std::string bin = WriteSink(in, AsBinary(22));
    const std::string sig = std::string(
                                "\x03\x00\x00\x00"
                                "4.0"
                                "\x0c\x00\x00\x00",
                                11) +
                            "TKitchenSink" +
                            std::string(
                                "\x02\x02\x00\x00\x00"
                                "I8",
                                7);
    EXPECT_EQ(bin.substr(0, sig.size()), sig);
}

// Accepted by a parser no one here wrote.
TEST(FormsRoundTrip, XmlOutputIsWellFormedForXmllint) {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    TKitchenSink in;
    Fill(in);
    for (std::uint16_t options : {22, 16}) {
        // Declared inside the loop because mkstemp overwrites the X's in place, and the second
        // pass needs them back.
        char path[] = "/tmp/qz-xml-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        const std::string xml = WriteSink(in, TSerializationOptions::FromValue(options));
        ASSERT_EQ(write(fd, xml.data(), xml.size()), static_cast<ssize_t>(xml.size()));
        close(fd);
        const int rc = std::system((std::string("xmllint --noout ") + path).c_str());
        // Removed before the result is checked, so a rejected document leaves no file behind; the
        // failure message carries the XML instead.
        std::remove(path);
        // The exit status means something only if the process ended normally, so WIFEXITED is
        // tested first.
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << xml;
    }
}

// The sink's first element is I8, which the child lacks, so the binary reader must stop there and
// name it. The XML reader is held to the opposite rule in the next test.
TEST(FormsRoundTrip, BinaryElementMatchingNoPropertyRaisesNamingIt) {
    TKitchenSink in;
    Fill(in);
    TMemoryStream stream(WriteSink(in, AsBinary(16)));
    TSinkChild other;
    try {
        TReader(AsBinary(16)).ReadObject(&other, stream);
        ADD_FAILURE() << "a kitchen sink read as a child";
    } catch (const EBinaryFormError& e) {
        EXPECT_NE(e.Message().find(u"\"I8\" matches no property"), String::npos)
            << StringToUtf8(e.Message());
    }
}

// The unknown element has a child of its own, so the reader must skip the whole subtree to find
// Weight after it. The class name TOther does not match the target either, and the read must still
// succeed.
TEST(FormsRoundTrip, XmlPassesOverElementsMatchingNoProperty) {
    TMemoryStream stream(std::string(
        "<object className=\"TOther\"><Unknown><Deep>1</Deep></Unknown><Weight>3</Weight>"
        "<Caption>c</Caption></object>"));
    TSinkChild out;
    TReader(TSerializationOptions::FromValue(16)).ReadObject(&out, stream);
    EXPECT_EQ(out.Weight, 3);
    EXPECT_EQ(out.Caption, u"c");
}

// Cut anywhere, a binary kitchen sink either raises EBinaryFormError or, where the cut falls
// between two items of the root object, reads what came before it; it never reads past the
// bytes that are there (run under the sanitizer build).
TEST(FormsRoundTrip, EveryTruncatedBinaryKitchenSinkFailsCleanly) {
    TKitchenSink in;
    Fill(in);
    const std::string whole = WriteSink(in, AsBinary(16));
    int raised = 0;
    // Starts with the empty stream and stops one byte short of the whole. Any exception of another
    // type escapes the catch and fails the test.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        TMemoryStream stream(whole.substr(0, cut));
        TKitchenSink out;
        try {
            TReader(AsBinary(16)).ReadObject(&out, stream);
        } catch (const EBinaryFormError&) {
            ++raised;
        }
    }
    // Only the few root-level item boundaries read without an error.
    EXPECT_GT(raised, static_cast<int>(whole.size()) - 40);
}

}  // namespace
}  // namespace qz
