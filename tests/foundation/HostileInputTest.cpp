// Readers of the foundation fed hostile or broken bytes: each fails with the project's own error,
// in bounded memory and time, and a text survives the round trip it is promised.
#include <gtest/gtest.h>

#include <string>

#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Serialization/Reader.h"
#include "Common/Foundation/Serialization/Writer.h"
#include "tests/support/BoundedRun.h"
#include "tests/support/KitchenSink.h"

namespace qz::test {
namespace {

TSerializationOptions Form(TSerializationOption form) {
    return TSerializationOptions{form};
}

void ReadSink(const std::string& bytes, TSerializationOption form) {
    TKitchenSink sink;
    TMemoryStream stream(bytes);
    TReader(Form(form)).ReadObject(&sink, stream);
}

std::string Nested(int levels) {
    std::string xml = "<object className=\"TKitchenSink\">";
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
        const TBoundedOutcome outcome = RunBounded([&] { ReadSink(bytes, form); });
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.error, row.error);
        EXPECT_EQ(outcome.message, row.message);
    }
}

TEST(HostileInput, SingleAtItsLimitsIsRead) {
    TKitchenSink sink;
    TMemoryStream stream(std::string("{\"Sgl\":\"3.4e38\"}"));
    TReader(Form(TSerializationOption::soJSON)).ReadObject(&sink, stream);
    EXPECT_FLOAT_EQ(sink.Sgl, 3.4e38f);
}

TEST(HostileInput, CarriageReturnsSurviveTheXmlForm) {
    for (const String& text : {String(u"a\r\nb"), String(u"\r"), String(u"x\ry\r\n\r\nz\n")}) {
        SCOPED_TRACE(StringToUtf8(text));
        TKitchenSink in;
        in.Text = text;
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

}  // namespace
}  // namespace qz::test
