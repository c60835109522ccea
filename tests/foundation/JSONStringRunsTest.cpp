#include <gtest/gtest.h>

#include <string>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Serialization/JSONValue.h"

namespace qz {

namespace {

String Read(const std::string& json) {
    auto value = ParseJSON(json);
    return value ? value->Text() : String(u"<none>");
}

std::string FailureOf(const std::string& json) {
    try {
        ParseJSON(json);
    } catch (const EJSONError& e) {
        return StringToUtf8(e.Message());
    }
    return "accepted";
}

// Strings are read in runs of plain ASCII: an escape or a character above ASCII at every
// offset across the first blocks ends a run where it stands and the next run goes on after it.
TEST(JSONStringRuns, EscapeOrWideCharacterAtEveryOffset) {
    struct Breaker {
        std::string json;
        String text;
    } breakers[] = {
        {"\\n", u"\n"},
        {"\\u0041", u"A"},
        {"\\/", u"/"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
    };
    for (const Breaker& b : breakers) {
        for (std::size_t at = 0; at <= 40; ++at) {
            const std::string json =
                "\"" + std::string(at, 'a') + b.json + std::string(20, 'b') + "\"";
            EXPECT_EQ(Read(json), String(at, u'a') + b.text + String(20, u'b')) << json;
        }
    }
}

TEST(JSONStringRuns, ControlCharacterAtEveryOffsetIsRefusedWhereItStands) {
    for (std::size_t at = 0; at <= 40; ++at) {
        const std::string json = "\"" + std::string(at, 'a') + "\x01" + std::string(20, 'b') + "\"";
        EXPECT_NE(FailureOf(json).find("at byte " + std::to_string(at + 1) +
                                       ": control character in a string"),
                  std::string::npos)
            << FailureOf(json);
    }
}

// Long strings read whole: runs broken by escapes and UTF-8 at block edges, and failures
// reported at the same byte.
TEST(JSONStringRuns, LongStringsAndTheirFailures) {
    struct Case {
        std::string json;
        String value;
    } cases[] = {
        {"\"" + std::string(40, 'r') + "\"", String(40, u'r')},
        {"\"" + std::string(15, 'a') + "\\n" + std::string(16, 'b') + "\"",
         String(15, u'a') + u"\n" + String(16, u'b')},
        {"\"" + std::string(16, 'a') + "\xC3\xA9" + std::string(17, 'b') + "\"",
         String(16, u'a') + u"\u00E9" + String(17, u'b')},
        {"\"" + std::string(31, 'a') + "\\u0041\\/\\\"" + "\"", String(31, u'a') + u"A/\""},
        {"\"" + std::string(2000, 'r') + "\xF0\x9F\x98\x80\"", String(2000, u'r') + u"\U0001F600"},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.json), c.value) << c.json.size();
    struct Bad {
        std::string json;
        std::string message;
    } bad[] = {
        {"\"" + std::string(33, 'a'), "at byte 34: unterminated string"},
        {"\"" + std::string(17, 'a') + "\xC3(\"", "at byte 18: malformed UTF-8"},
    };
    for (const Bad& b : bad)
        EXPECT_NE(FailureOf(b.json).find(b.message), std::string::npos) << FailureOf(b.json);
}

}  // namespace
}  // namespace qz
