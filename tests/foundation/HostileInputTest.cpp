// Readers of the foundation fed hostile or broken bytes: each fails with the project's own error,
// in bounded memory and time, and a text survives the round trip it is promised.
#include <gtest/gtest.h>

#include <string>

#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Serialization/Reader.h"
#include "Common/Foundation/Serialization/Writer.h"
#include "tests/foundation/SerializerFixtures.h"
#include "tests/support/BoundedRun.h"
#include "tests/support/KitchenSink.h"

namespace qz::test {
namespace {

// Builds an option set holding just the given form, so a reader or writer here runs with no other
// option switched on.
TSerializationOptions Form(TSerializationOption form) {
    return TSerializationOptions{form};
}

// Reads into a sink that is thrown away: callers care only whether an exception leaves here, and
// which one. Sink and stream belong to this call, so nothing carries over from one row to the
// next.
void ReadSink(const std::string& bytes, TSerializationOption form) {
    TKitchenSink sink;
    TMemoryStream stream(bytes);
    TReader(Form(form)).ReadObject(&sink, stream);
}

// The count covers the elements below the root, so the document is one element deeper than the
// argument: Nested(2) gives object, a, a.
std::string Nested(int levels) {
    std::string xml = "<object className=\"TKitchenSink\">";
    // Each level adds 7 characters, 3 to open and 4 to close; the 64 leave room for the root's two
    // tags, 33 and 9 characters long.
    xml.reserve(levels * 7 + 64);
    for (int i = 0; i < levels; ++i) xml += "<a>";
    for (int i = 0; i < levels; ++i) xml += "</a>";
    return xml + "</object>";
}

TEST(HostileInput, ReadersFailWithTheirOwnErrorInBoundedMemory) {
    struct {
        const char* name;
        std::string bytes;
        TSerializationOption form;
        const char* error;
        // Compared in full, so the byte position in the JSON row is checked too: the reader has to
        // give up at byte 513, long before the 100,000 opening brackets end.
        const char* message;
    } const rows[] = {
        // 200,000 nested elements, 1.4 MB: the tree would be freed recursively.
        {"deep XML", Nested(200000), TSerializationOption::soXML, "ESerializationError",
         "XML nesting exceeds 512 levels"},
        {"XML one level too deep", Nested(513), TSerializationOption::soXML, "ESerializationError",
         "XML nesting exceeds 512 levels"},
        {"XML at the limit", Nested(512), TSerializationOption::soXML, "", ""},
        {"single out of range", "{\"Sgl\":\"1e39\"}", TSerializationOption::soJSON, "EConvertError",
         "'1e39' is not a valid floating point value"},
        {"single out of range in XML",
         "<object className=\"TKitchenSink\"><Sgl>-1e39</Sgl></object>",
         TSerializationOption::soXML, "EConvertError",
         "'-1e39' is not a valid floating point value"},
        {"deep JSON", std::string(100000, '[') + std::string(100000, ']'),
         TSerializationOption::soJSON, "EJSONError",
         "Invalid JSON text at byte 513: nesting too deep"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string bytes = row.bytes;
        const TSerializationOption form = row.form;
        // The lambda captures by reference, so both locals have to outlive the run.
        const TBoundedOutcome outcome = RunBounded([&] { ReadSink(bytes, form); });
        // Fatal on purpose of order: the error and message are compared only for a run that
        // finished, and a failure here leaves the whole test, so later rows are not tried.
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.error, row.error);
        EXPECT_EQ(outcome.message, row.message);
    }
}

TEST(HostileInput, SingleAtItsLimitsIsRead) {
    TKitchenSink sink;
    TMemoryStream stream(std::string("{\"Sgl\":\"3.4e38\"}"));
    TReader(Form(TSerializationOption::soJSON)).ReadObject(&sink, stream);
    // 3.4e38 lies just under the largest float, about 3.4028e38, while the 1e39 refused above lies
    // beyond it. The comparison tolerates a few units in the last place.
    EXPECT_FLOAT_EQ(sink.Sgl, 3.4e38f);
}

// An XML parser turns a raw CR, alone or before a LF, into a single LF, so a CR LF pair would come
// back one character short. Written as a character reference, the CR escapes that step. Each text
// needs at least one CR, or the search for the reference fails.
TEST(HostileInput, CarriageReturnsSurviveTheXmlForm) {
    for (const String& text : {String(u"a\r\nb"), String(u"\r"), String(u"x\ry\r\n\r\nz\n")}) {
        SCOPED_TRACE(StringToUtf8(text));
        TKitchenSink in;
        in.Text = text;
        // The same text goes in as a list entry too; it must come back as one entry, not split at
        // its line breaks.
        in.Lines->Add(text);
        TMemoryStream out;
        TWriter(Form(TSerializationOption::soXML)).WriteObject(&in, out);
        const std::string xml = out.Bytes();
        EXPECT_EQ(xml.find('\r'), std::string::npos);
        EXPECT_NE(xml.find("&#13;"), std::string::npos);
        TKitchenSink back;
        TMemoryStream again(xml);
        TReader(Form(TSerializationOption::soXML)).ReadObject(&back, again);
        EXPECT_EQ(back.Text, text);
        ASSERT_EQ(back.Lines->Count(), 1);
        EXPECT_EQ(back.Lines->Get(0), text);
    }
}

TEST(HostileInput, UnpairedSurrogatesAreRefusedByTheXmlFormNotReplaced) {
    // A lone surrogate has no UTF-8 form: written, it would read back as U+FFFD.
    for (const String& text : {String(u"I\xDA44"), String(u"\xDC00x"), String(u"a\xD800")}) {
        TKitchenSink in;
        in.Text = text;
        TMemoryStream out;
        try {
            TWriter(Form(TSerializationOption::soXML)).WriteObject(&in, out);
            // Reached only when the writer raised nothing. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "written";
        } catch (const ESerializationError& e) {
            EXPECT_EQ(e.Message(), u"A text holds an unpaired surrogate, which XML cannot hold");
        }
    }
    // A pair stays a character and comes back whole.
    TKitchenSink in;
    in.Text = u"\xD83D\xDE00 ok";
    TMemoryStream out;
    TWriter(Form(TSerializationOption::soXML)).WriteObject(&in, out);
    TKitchenSink back;
    TMemoryStream again(out.Bytes());
    TReader(Form(TSerializationOption::soXML)).ReadObject(&back, again);
    EXPECT_EQ(back.Text, in.Text);
}

// Each place a text can stand in the XML form, for the table below.
struct TextPlace {
    const char* what;
    // Plain function pointers, so the lambdas in the table can capture nothing and work only on
    // the sink they are handed.
    void (*put)(TKitchenSink&, const String&);
    String (*take)(const TKitchenSink&);
};
const TextPlace kTextPlaces[] = {
    {"string", [](TKitchenSink& s, const String& t) { s.Text = t; },
     [](const TKitchenSink& s) { return s.Text; }},
    {"wide string", [](TKitchenSink& s, const String& t) { s.WideText = t; },
     [](const TKitchenSink& s) { return s.WideText; }},
    {"variant", [](TKitchenSink& s, const String& t) { s.Any = Variant(t); },
     [](const TKitchenSink& s) { return s.Any.IsEmpty() ? String(u"<none>") : s.Any.AsString(); }},
    {"array",
     [](TKitchenSink& s, const String& t) {
         // The text stands second, behind a fixed element, so the reader must keep both the number
         // of elements and their order for take to find it at index 1.
         s.Tags = {u"x", t};
     },
     [](const TKitchenSink& s) { return s.Tags.size() == 2 ? s.Tags[1] : String(u"<none>"); }},
    {"string list", [](TKitchenSink& s, const String& t) { s.Lines->Add(t); },
     [](const TKitchenSink& s) {
         // A wrong count yields a marker that equals none of the kept texts, so the comparison
         // fails instead of Get reaching for an absent entry.
         return s.Lines->Count() == 1 ? s.Lines->Get(0) : String(u"<none>");
     }},
};

// XML 1.0 carries no control below U+0020 but TAB, LF and CR, and neither U+FFFE nor U+FFFF,
// not even as a character reference: a text holding one is refused wherever it stands, as an
// unpaired surrogate is, rather than written into a document other parsers reject. Their
// neighbours are written, taken by xmllint and read back unchanged.
TEST(HostileInput, CharactersXmlCannotCarryAreRefusedByTheXmlForm) {
    struct Refused {
        String text;
        const char16_t* says;  // the end of the message
    } refused[] = {
        {u"a\u0001b", u"holds U+0001, which XML cannot hold"},
        {u"\u001F", u"holds U+001F, which XML cannot hold"},
        {u"x\u000B", u"holds U+000B, which XML cannot hold"},
        {u"\uFFFEz", u"holds U+FFFE, which XML cannot hold"},
        {u"z\uFFFF", u"holds U+FFFF, which XML cannot hold"},
        {String(u"I\xDA44"), u"A text holds an unpaired surrogate, which XML cannot hold"},
    };
    // Every place is tried with every refused text, 5 by 6, with a fresh sink each time so that
    // only one place holds the bad character.
    for (const TextPlace& place : kTextPlaces) {
        for (const Refused& r : refused) {
            SCOPED_TRACE(std::string(place.what) + " " + StringToUtf8(r.says));
            TKitchenSink in;
            place.put(in, r.text);
            TMemoryStream out;
            try {
                TWriter(Form(TSerializationOption::soXML)).WriteObject(&in, out);
                ADD_FAILURE() << "written: " << out.Bytes();
            } catch (const ESerializationError& e) {
                const String says = r.says;
                // Only the end of the message is compared, as its beginning is not fixed by the
                // table. The length check must come first: for a shorter message the start
                // position would fall below zero.
                EXPECT_TRUE(
                    e.Message().size() >= says.size() &&
                    e.Message().compare(e.Message().size() - says.size(), says.size(), says) == 0)
                    << StringToUtf8(e.Message());
            }
        }
    }
    // Neighbours of the refused ranges: U+D7FF and U+E000 enclose the surrogates, and the last
    // pair is U+10FFFF, the highest code point. U+FFBE and U+FFBF are EF BE BE and EF BE BF in
    // UTF-8, one middle byte away from U+FFFE and U+FFFF, EF BF BE and EF BF BF, so a check on
    // bytes must look at all three.
    const String kept[] = {
        u"a\tb\nc",      u"\u0020\u007F\u0085",   u"\uD7FF",
        u"\uE000",       u"\uFFBE\uFFBF",         u"\uFFFD",
        u"\uFFFC\uFFEF", String(u"\xD83D\xDE00"), String(u"\xDBFF\xDFFF"),
    };
    for (const TextPlace& place : kTextPlaces) {
        for (const String& text : kept) {
            SCOPED_TRACE(std::string(place.what) + " " + StringToUtf8(text));
            TKitchenSink in;
            place.put(in, text);
            TMemoryStream out;
            TWriter(Form(TSerializationOption::soXML)).WriteObject(&in, out);
            EXPECT_EQ(XmllintComplaint(out.Bytes()), "");
            TKitchenSink back;
            TMemoryStream again(out.Bytes());
            TReader(Form(TSerializationOption::soXML)).ReadObject(&back, again);
            // Compared as UTF-8 so that a failure prints readable text.
            EXPECT_EQ(StringToUtf8(place.take(back)), StringToUtf8(text));
        }
    }
}

}  // namespace
}  // namespace qz::test
