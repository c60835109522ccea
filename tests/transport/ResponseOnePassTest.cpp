// The response's one-pass reader against the serializer's road, which still reads every stream
// that is not a memory stream: each text is read both ways into a fresh response, and the
// outcomes (error class and message, or the whole state afterwards) must be the same. A column
// says which texts the one-pass reader must take itself, so that a reader that gave everything
// back to the other road fails here too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Serialization/ObjectText.h"
#include "Common/Model/Parameter.h"
#include "Common/Model/Parameters.h"
#include "Communication/LargeDataList.h"
#include "Communication/SocketResponse.h"
#include "tests/support/JSONRoadStates.h"

namespace qz {
namespace {

using testing_roads::Describe;
using testing_roads::TPlainStream;

// The outcome of one read: the error it ended with, then the whole state it left.
template <class Read>
std::string ReadState(TSocketResponse& response, Read read) {
    // Stays empty when the read succeeds, so a success and a failure can't compare equal even if
    // they leave the same state behind.
    std::string s;
    try {
        // An Exception does not end the dump: the state below is still taken, so two readers that
        // fail with the same message but leave different fields filled compare as different.
        read();
    } catch (const Exception& e) {
        s = StringToUtf8(e.ClassName()) + ": " + e.what() + "\n";
    }
    char time[40];
    // Seventeen significant digits tell any two distinct doubles apart, so a time parsed one bit
    // off shows in the comparison. The longest such text, with sign, point and a three-digit
    // exponent, is 24 characters, well within the buffer.
    std::snprintf(time, sizeof time, "%.17g", response.GetServerTime());
    // GetData() is asked after the read on purpose. The tests call it to make the attachment list
    // beforehand, so asking for it before read() would give each response a list and erase the
    // difference between the two passes of the first test.
    s += "tid=" + std::to_string(response.TTransferBase::GetTransactionID()) +
         " cid=" + std::to_string(response.GetClientConnectionID()) +
         " sid=" + std::to_string(response.GetServerConnectionID()) +
         " app=" + StringToUtf8(response.GetApp()) + " time=" + time +
         " data=" + std::to_string(response.GetData()->Count()) + "\n";
    // Descriptors are written in list order, so two readers that find the same attachments in a
    // different order do not compare equal.
    for (std::int32_t i = 0; i < response.GetData()->Count(); ++i) {
        const TLargeData* item = response.GetData()->Item(i);
        s += "attachment type=" + StringToUtf8(item->GetStreamType()) +
             " size=" + std::to_string(item->GetStreamSize()) +
             " encoded=" + (item->GetEncoded() ? "true" : "false") + "\n";
    }
    TParameters* results = response.Results();
    // Walks by index rather than by name, so repeated names, their order and the kind all count in
    // the comparison.
    for (std::int32_t i = 0; i < results->Count(); ++i) {
        TParameter* p = results->Parameter(i);
        s += StringToUtf8(p->Name()) + "=" + Describe(p->Value()) +
             " kind=" + StringToUtf8(p->GetKind()) + "\n";
    }
    return s;
}

// The expected answer of _ReadJSONText: OnePass stands for true, Serializer for false. It does not
// say whether the text is valid, since a valid text may be left to the serializer and a broken one
// has to be.
enum class Road { OnePass, Serializer };

// One text and who must take it. The name is a bare pointer used for the failure trace, so give it
// a string literal or something else that outlives the vector.
struct ResponseCase {
    const char* name;
    std::string json;
    Road road;  // who must read it from a memory stream
};

std::vector<ResponseCase> Cases() {
    const std::string results =
        R"("results":[{"name":"success","value":true},{"name":"TEXT","value":"r\u00e9\/"},)"
        R"({"name":"n","value":12.5,"kind":"k"},{"name":"d","value":{"type":"date","value":"2024-03-31T01:30:00.000Z"}}])";
    // Several entries come in pairs that fix where the one-pass reader stops. An identifier of 18
    // digits is taken, while 9223372036854775807, with 19, is given back although it fits in a
    // signed 64-bit integer. A size of 2147483647 is taken and 2147483648 is not. Blanks after the
    // object are taken, blanks before it are not. Moving such a limit in the reader means changing
    // the Road here, while the outcome must still match the serializer's.
    return {
        {"usual", R"({"tid":7,"time":45000.5,)" + results + "}", Road::OnePass},
        {"every identifier", R"({"tid":-7,"cid":512,"sid":91,"time":1e2,)" + results + "}",
         Road::OnePass},
        {"members in another order", "{" + results + R"(,"sid":3,"tid":1})", Road::OnePass},
        {"empty object", "{}", Road::OnePass},
        {"empty results", R"({"results":[]})", Road::OnePass},
        {"blanks inside and after", "{\"tid\" : 1 , \"results\" : [ ] } \r\n", Road::OnePass},
        {"blanks before", " {\"tid\":1}", Road::Serializer},
        {"integer time", R"({"time":45000})", Road::OnePass},
        {"huge time", R"({"time":123456789012345678901234567890})", Road::OnePass},
        {"18-digit identifier", R"({"tid":999999999999999999})", Road::OnePass},
        {"19-digit identifier", R"({"tid":9223372036854775807})", Road::Serializer},
        {"identifier beyond 64 bits", R"({"tid":92233720368547758070})", Road::Serializer},
        {"fractional identifier", R"({"tid":1.5})", Road::Serializer},
        {"identifier as text", R"({"tid":"7"})", Road::Serializer},
        {"identifier null", R"({"cid":null})", Road::Serializer},
        {"time as text", R"({"time":"45000"})", Road::Serializer},
        {"time null", R"({"time":null})", Road::Serializer},
        {"upper-case key", R"({"TID":7})", Road::Serializer},
        {"escaped key", R"({"t\u0069d":7})", Road::Serializer},
        {"repeated key", R"({"tid":7,"tid":8})", Road::Serializer},
        {"unknown key", R"({"tid":7,"x":1})", Road::Serializer},
        {"app", R"({"app":"A","tid":7})", Road::Serializer},
        {"data", R"({"tid":7,"data":[]})", Road::OnePass},
        {"data with entries", R"({"tid":7,)" + results + R"(,"data":[{"size":663},{}]})",
         Road::OnePass},
        {"data before the results", R"({"data":[{"size":1}],)" + results + "}", Road::OnePass},
        {"every descriptor member",
         R"({"data":[{"type":"file","size":0,"encoded":true},)"
         R"({"encoded":false,"type":"memory","size":2147483647}]})",
         Road::OnePass},
        {"any plain type", R"({"data":[{"type":""},{"type":"other kind"}]})", Road::OnePass},
        {"blanks in the descriptors", "{\"data\" : [ { \"size\" : 3 } , { } ] }", Road::OnePass},
        {"data as object", R"({"tid":7,"data":{"size":1}})", Road::Serializer},
        {"data as number", R"({"data":1})", Road::Serializer},
        {"data null", R"({"data":null})", Road::Serializer},
        {"data repeated", R"({"data":[],"data":[]})", Road::Serializer},
        {"data unclosed", R"({"tid":7,"data":[{"size":1})", Road::Serializer},
        {"descriptor not an object", R"({"data":[1]})", Road::Serializer},
        {"descriptor null", R"({"data":[null]})", Road::Serializer},
        {"descriptor an array", R"({"data":[[]]})", Road::Serializer},
        {"descriptor member repeated", R"({"data":[{"size":1,"size":2}]})", Road::Serializer},
        {"descriptor member unknown", R"({"data":[{"size":1,"name":"x"}]})", Road::Serializer},
        {"descriptor member upper case", R"({"data":[{"SIZE":1}]})", Road::Serializer},
        {"descriptor member escaped", R"({"data":[{"s\u0069ze":1}]})", Road::Serializer},
        {"descriptor member an object", R"({"data":[{"type":{}}]})", Road::Serializer},
        {"size beyond 32 bits", R"({"data":[{"size":2147483648}]})", Road::Serializer},
        {"size negative", R"({"data":[{"size":-1}]})", Road::Serializer},
        {"size fractional", R"({"data":[{"size":1.5}]})", Road::Serializer},
        {"size with an exponent", R"({"data":[{"size":1e3}]})", Road::Serializer},
        {"size as text", R"({"data":[{"size":"12"}]})", Road::Serializer},
        {"size null", R"({"data":[{"size":null}]})", Road::Serializer},
        {"type escaped", R"({"data":[{"type":"fil\u0065"}]})", Road::Serializer},
        {"type not ASCII", "{\"data\":[{\"type\":\"f\xC3\xA9\"}]}", Road::Serializer},
        {"type as number", R"({"data":[{"type":1}]})", Road::Serializer},
        {"encoded as number", R"({"data":[{"encoded":1}]})", Road::Serializer},
        {"encoded as text", R"({"data":[{"encoded":"true"}]})", Road::Serializer},
        {"broken after the data", R"({"data":[{"size":1}],"tid":})", Road::Serializer},
        {"signature", R"({"signature":{"version":"4.0","className":"TSocketResponse"},"tid":1})",
         Road::Serializer},
        {"results as object", R"({"results":{"items":[]}})", Road::Serializer},
        {"results null", R"({"results":null})", Road::Serializer},
        {"result not an object", R"({"results":[1]})", Road::OnePass},
        {"broken result", R"({"results":[{"name":"a","value":}]})", Road::Serializer},
        {"bare array", R"([{"name":"a","value":1}])", Road::Serializer},
        {"byte-order mark", "\xEF\xBB\xBF{\"tid\":1}", Road::Serializer},
        {"text after the object", R"({"tid":1} x)", Road::Serializer},
        {"unclosed", R"({"tid":1,"results":[)", Road::Serializer},
        {"empty", "", Road::Serializer},
    };
}

// Result texts around the edges of the sixteen-byte steps and of the blocks long plain texts are
// widened in: plain runs of every such length, and an escape, a character above ASCII, invalid
// UTF-8, a control character or the end of the text right after them.
std::vector<ResponseCase> StringEdgeCases() {
    std::vector<ResponseCase> cases;
    // Puts the same text in three places: as a result's value, as a kind, and under the key x of
    // an entry that has no value. The text is inserted as it is, so the caller must already have
    // escaped it for JSON.
    auto value = [](const std::string& text) {
        return R"({"tid":7,"results":[{"name":"s","value":")" + text +
               R"("},{"name":"t","kind":")" + text + R"(","x":")" + text + R"("}]})";
    };
    // The lengths sit on and beside multiples of 16 and 2048. For example, 2032 is 2048 - 16 and
    // 4113 is 4096 + 17. With six texts for each of the 15 lengths, this adds 90 cases.
    for (std::size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 2031, 2032, 2047, 2048, 2049, 4096, 4113}) {
        const std::string run(n, 'r');
        cases.push_back({"plain", value(run), Road::OnePass});
        // In JSON this is a newline, an accented letter and a quote, then a plain z, so the reader
        // has to go back to plain text after the escapes.
        cases.push_back({"escape after", value(run + "\\n\\u00e9\\\"z"), Road::OnePass});
        // A two-byte and a four-byte UTF-8 sequence; the second lies beyond U+FFFF and so takes
        // two units in UTF-16.
        cases.push_back(
            {"non-ASCII after", value(run + "\xC3\xA9\xF0\x9F\x98\x80z"), Road::OnePass});
        // 0xC3 opens a two-byte sequence, but the bracket after it is not a continuation byte.
        cases.push_back({"invalid UTF-8 after", value(run + "\xC3("), Road::Serializer});
        // JSON does not allow a raw character below U+0020 inside a string; it would have to be
        // escaped.
        cases.push_back({"control character after", value(run + "\x01"), Road::Serializer});
        // No closing quote or brackets follow. With n = 0 the text stops right after the opening
        // quote.
        cases.push_back({"text ends in it", R"({"tid":7,"results":[{"name":"s","value":")" + run,
                         Road::Serializer});
    }
    return cases;
}

// A response made by Receive has its attachment list before the text is read, and the
// serializer reads the descriptors into it; without a list, it passes over them.
TEST(ResponseOnePass, ReadsExactlyAsTheSerializer) {
    std::vector<ResponseCase> cases = Cases();
    for (ResponseCase& c : StringEdgeCases()) cases.push_back(std::move(c));
    for (const bool listFirst : {false, true}) {
        SCOPED_TRACE(listFirst ? "attachment list made first" : "no attachment list");
        // Has to be applied to each response of a pass before its read; otherwise a difference in
        // the list, not in the readers, could decide the comparison.
        auto fresh = [&](TSocketResponse& response) {
            if (listFirst) response.GetData();
        };
        for (const ResponseCase& c : cases) {
            SCOPED_TRACE(c.name);
            // The edge cases reuse one name for many lengths, so the size is what tells a failing
            // one from the others.
            SCOPED_TRACE(c.json.size());
            TSocketResponse serializer(nullptr, nullptr);
            fresh(serializer);
            TPlainStream plain(c.json);
            const std::string expected =
                ReadState(serializer, [&] { StreamToObject(plain, &serializer, soReadText); });

            // Goes through the same public call as the reference; only the kind of stream differs.
            // This shows that the outcomes agree, but not which reader produced them, hence the
            // direct call below.
            TSocketResponse onePass(nullptr, nullptr);
            fresh(onePass);
            TMemoryStream memory(c.json);
            EXPECT_EQ(ReadState(onePass, [&] { StreamToObject(memory, &onePass, soReadText); }),
                      expected);

            TSocketResponse direct(nullptr, nullptr);
            fresh(direct);
            TMemoryStream again(c.json);
            // Remains false if the call throws, because ReadState catches the Exception. The
            // returned dump is of no interest here.
            bool took = false;
            ReadState(direct, [&] { took = direct._ReadJSONText(again); });
            EXPECT_EQ(took, c.road == Road::OnePass);
            if (!took) {
                // Given back untouched, stream included.
                EXPECT_EQ(again.Position(), 0);
                TSocketResponse untouched(nullptr, nullptr);
                fresh(untouched);
                // The empty read turns ReadState into a plain dump, so a field set before the
                // reader gave up would show against a response that read nothing.
                EXPECT_EQ(ReadState(direct, [] {}), ReadState(untouched, [] {}));
            }
        }
    }
}

// A text announcing more attachments than the list takes fails as the serializer fails it, with
// nothing of it read into the response.
TEST(ResponseOnePass, AttachmentsPastTheListsLimitFailAsTheSerializerFails) {
    const std::string text = R"({"tid":7,"data":[{"size":1},{"size":2},{"size":3}]})";
    for (const std::int32_t limit : {0, 2, 3}) {
        SCOPED_TRACE(limit);
        // Takes the base TStream, so both calls run the same code and the road depends on the
        // actual stream passed. The limit is set before the read, on the list that GetData()
        // returns.
        auto read = [&](TStream& stream) {
            TSocketResponse response(nullptr, nullptr);
            response.GetData()->SetMaxCount(limit);
            return ReadState(response, [&] { StreamToObject(stream, &response, soReadText); });
        };
        TPlainStream plain(text);
        TMemoryStream memory(text);
        const std::string expected = read(plain);
        EXPECT_EQ(read(memory), expected);
        // Checks the reference itself, since two equal outcomes could both lack the error. Three
        // descriptors exceed limits 0 and 2 but exactly fill a limit of 3, which must pass.
        EXPECT_EQ(expected.find("EFrameError") != std::string::npos, limit < 3) << expected;
    }
}

// A response that already holds something is left to the serializer, which resets what the
// text leaves out.
TEST(ResponseOnePass, LeavesAFilledResponseToTheSerializer) {
    const std::string text = R"({"tid":7,"results":[{"name":"a","value":1}]})";
    TSocketResponse filled(nullptr, nullptr);
    // The text names neither a sid nor a result called old, so these two show what happens to
    // members it leaves out.
    filled.SetServerConnectionID(5);
    filled.AddResult(u"old", Variant(1));
    TMemoryStream memory(text);
    EXPECT_FALSE(filled._ReadJSONText(memory));
    // Reads from the same stream as the refused call above, so it also depends on that call
    // leaving the position at the start.
    StreamToObject(memory, &filled, soReadText);

    TSocketResponse expected(nullptr, nullptr);
    // The prefill must match the one given to filled, or the final comparison would say nothing
    // about the readers.
    expected.SetServerConnectionID(5);
    expected.AddResult(u"old", Variant(1));
    TPlainStream plain(text);
    StreamToObject(plain, &expected, soReadText);
    EXPECT_EQ(ReadState(filled, [] {}), ReadState(expected, [] {}));
}

}  // namespace
}  // namespace qz
