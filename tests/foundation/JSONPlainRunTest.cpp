#include <gtest/gtest.h>

#include <string>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Serialization/JSONPlainRun.h"
#include "Common/Foundation/Serialization/JSONValue.h"

namespace qz {
namespace {

// Every byte that ends a plain run, placed at every offset across the first blocks, so that
// the block-wise scan is checked at each lane and in the tail.
TEST(JSONPlainRun, StopsAtTheFirstByteThatNeedsAttention) {
    const char stops[] = {'"', '\\', '\0', '\x01', '\x1F', '\x80', '\xC3', '\xFF'};
    for (const char stop : stops) {
        for (std::size_t at = 0; at < 40; ++at) {
            std::string text(at, 'a');
            text += stop;
            text += "bbbbbbbbbbbbbbbbbbbbbbbb";
            EXPECT_EQ(JSONPlainRunLength(text.data(), text.data() + text.size()), at)
                << "stop " << int(static_cast<unsigned char>(stop)) << " at " << at;
        }
    }
}

TEST(JSONPlainRun, PrintableAsciiRunsToTheEnd) {
    std::string all;
    for (int c = 0x20; c < 0x80; ++c)
        if (c != '"' && c != '\\') all += static_cast<char>(c);
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16},
                               std::size_t{17}, all.size()}) {
        EXPECT_EQ(JSONPlainRunLength(all.data(), all.data() + length), length);
    }
    // The end bounds the scan even where the bytes after it would continue the run.
    EXPECT_EQ(JSONPlainRunLength(all.data() + 3, all.data() + 3 + 20), 20u);
}

TEST(JSONPlainRun, WidensOntoWhatIsThere) {
    struct Case {
        std::size_t length;
    } cases[] = {{0}, {1}, {15}, {16}, {17}, {255}, {256}, {257}, {1000}};
    for (const Case& c : cases) {
        std::string bytes;
        for (std::size_t i = 0; i < c.length; ++i) bytes += static_cast<char>(0x20 + i % 0x5F);
        String out = u"\u00E9x";
        AppendWidenedAscii(out, bytes.data(), bytes.size());
        ASSERT_EQ(out.size(), c.length + 2) << c.length;
        EXPECT_EQ(out.substr(0, 2), u"\u00E9x");
        for (std::size_t i = 0; i < c.length; ++i)
            ASSERT_EQ(out[i + 2], static_cast<char16_t>(bytes[i])) << c.length << " at " << i;
    }
}

// Long strings read whole: runs broken by escapes and UTF-8 at block edges, and failures
// reported at the same byte as before.
TEST(JSONPlainRun, StringsReadThroughTheParser) {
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
    for (const Case& c : cases) {
        auto value = ParseJSON(c.json);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->Text(), c.value) << c.json.size();
    }
    struct Bad {
        std::string json;
        std::string message;
    } bad[] = {
        {"\"" + std::string(20, 'a') + "\x01\"", "at byte 21: control character in a string"},
        {"\"" + std::string(33, 'a'), "at byte 34: unterminated string"},
        {"\"" + std::string(17, 'a') + "\xC3(\"", "at byte 18: malformed UTF-8"},
    };
    for (const Bad& b : bad) {
        try {
            ParseJSON(b.json);
            ADD_FAILURE() << "accepted " << b.json;
        } catch (const EJSONError& e) {
            EXPECT_NE(StringToUtf8(e.Message()).find(b.message), std::string::npos)
                << StringToUtf8(e.Message());
        }
    }
}

}  // namespace
}  // namespace qz
