// The JSON block of a request frame, byte for byte, for a table of frame members and parameter
// kinds. The expected texts are written by hand from FrameFormat.md, JSONFormat.md and
// ParametersFormat.md (compact text, empty values left out), never taken from our writer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Model/Parameters.h"
#include "Communication/LargeDataList.h"
#include "Communication/MemoryChannel.h"
#include "Communication/SocketRequest.h"
#include "Communication/SocketRequestIds.h"
#include "tests/support/TzScope.h"
#include "tests/transport/FrameBytes.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

// The UTF-8 twin of the next overload, used to build the expected text. A count of zero or less
// gives an empty string.
std::string Repeated(const std::string& piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

// Builds the UTF-16 input of a row. The two overloads are told apart by the type of the literal:
// u"q" comes here, "q" goes to the one above.
String Repeated(const String& piece, int times) {
    String s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

// A request for "/record/read" in transaction 7 (the frame around every parameter row).
void Usual(TSocketRequest& r) {
    // The identifier is set before the transaction, yet the block has "tid" before "request": the
    // order of the calls does not decide the order of the members.
    r.SetRequestID(rqRecordRead);
    r.SetTransactionID(7);
}

// The text of a usual request with these entries.
std::string UsualWith(const std::string& entries) {
    // The entries are pasted in as they are, so they must already be escaped and separated by
    // commas. An empty string would give "params":[].
    return R"({"tid":7,"request":"\/record\/read","params":[)" + entries + "]}";
}

// One row of the table: how to fill a request and what it must send. The name ends up in the
// failure trace.
struct GoldenCase {
    const char* name;
    // A plain function pointer, so the row lambdas cannot capture anything. Each row can therefore
    // be replayed on a fresh request as often as a test likes.
    void (*fill)(TSocketRequest& r);
    // The JSON block, or "raised: " and the message when Send raises before writing anything.
    std::string json;
};

// Builds the whole table anew on each call. The date rows hold only in the Europe/Berlin zone,
// which the calling test sets before it sends.
std::vector<GoldenCase> Cases() {
    return {
        {"a bare request", [](TSocketRequest& r) { r.SetRequestID(rqKeepalive); },
         R"({"request":"\/keepalive"})"},
        {"every member of the frame",
         [](TSocketRequest& r) {
             // The setters run in another order than the block shows: the request is set first
             // here but written last, after time, tid, cid, sid and app.
             r.SetRequestID(rqRecordRead);
             // The frame's time goes out as the bare day number, not as a date text, so the time
             // zone has no part in it.
             r.SetServerTime(45000.25);
             r.SetTransactionID(-3);
             r.SetClientConnectionID(512);
             r.SetServerConnectionID(91);
             r.SetApp(u"App \u00e9/\"");
         },
         R"({"time":45000.25,"tid":-3,"cid":512,"sid":91,"app":"App \u00E9\/\"",)"
         R"("request":"\/record\/read"})"},
        {"a whole time and identifiers past 32 bits",
         [](TSocketRequest& r) {
             r.SetRequestID(rqKeepalive);
             // A whole number still gets a fraction, 45000.0, so the member reads as a float and
             // not as an integer.
             r.SetServerTime(45000);
             // The lowest 64-bit value has no positive counterpart of the same width, so a writer
             // that negates first and then prints digits would go wrong here.
             r.SetTransactionID(std::numeric_limits<std::int64_t>::min());
             // This is 2 to the power of 32, the first value that would come out as 0 if it were
             // cut to 32 bits.
             r.SetClientConnectionID(4294967296);
         },
         R"({"time":45000.0,"tid":-9223372036854775808,"cid":4294967296,)"
         R"("request":"\/keepalive"})"},
        {"texts",
         [](TSocketRequest& r) {
             Usual(r);
             r.AddParam(u"PLAIN", Variant(u"DOCS"));
             // An empty text is still a value and is written as "". Only a variant that holds
             // nothing loses its "value" member, as the NONE entry in a later row does.
             r.AddParam(u"EMPTY", Variant(u""));
             r.AddParam(u"QUOTES", Variant(u"a\"b\\c/d"));
             r.AddParam(u"SHORT", Variant(u"\b\t\n\f\r"));
             r.AddParam(u"CONTROL", Variant(String(u"\x01\x1F\x7F ~")));
             // The length is given because the constructor would otherwise stop at the NUL and
             // keep just "a".
             r.AddParam(u"NUL", Variant(String(u"a\0b", 3)));
             r.AddParam(u"WIDE", Variant(u"\u00e9\u20ac\uffff"));
             // One character outside the 16-bit range is escaped as its two surrogates: 0x1F600
             // less 0x10000 is 0xF600, whose upper ten bits give D83D and lower ten bits DE00.
             r.AddParam(u"PAIR", Variant(u"\U0001F600"));
             // A low surrogate, an x and a high one: neither has a partner, and each must be
             // escaped as it stands instead of being replaced or dropped.
             r.AddParam(u"LONE", Variant(String(u"\xDC00x\xD800")));
             // Another way to make a text variant. It must be written just like an ordinary text.
             r.AddParam(u"OLE", Variant::FromOleStr(u"ole/\u00e9"));
         },
         UsualWith(R"({"name":"PLAIN","value":"DOCS"},{"name":"EMPTY","value":""},)"
                   R"({"name":"QUOTES","value":"a\"b\\c\/d"},)"
                   R"({"name":"SHORT","value":"\b\t\n\f\r"},)"
                   "{\"name\":\"CONTROL\",\"value\":\"\\u0001\\u001F\x7F ~\"},"
                   R"({"name":"NUL","value":"a\u0000b"},)"
                   R"({"name":"WIDE","value":"\u00E9\u20AC\uFFFF"},)"
                   R"({"name":"PAIR","value":"\uD83D\uDE00"},)"
                   R"({"name":"LONE","value":"\uDC00x\uD800"},)"
                   R"({"name":"OLE","value":"ole\/\u00E9"})")},
        {"long texts, plain and escaped",
         [](TSocketRequest& r) {
             Usual(r);
             r.AddParam(u"TEXT", Variant(Repeated(u"q", 5000)));
             r.AddParam(u"MIXED", Variant(Repeated(u"ab\u00e9/", 3000)));
         },
         UsualWith(R"({"name":"TEXT","value":")" + Repeated("q", 5000) + R"("},)" +
                   R"({"name":"MIXED","value":")" + Repeated(R"(ab\u00E9\/)", 3000) + R"("})")},
        {"names",
         [](TSocketRequest& r) {
             Usual(r);
             // Names pass through the same escaping as texts.
             r.AddParam(u"N\u00e9/\"", Variant(1));
             // This entry keeps its first spelling and its place. Adding CASE later only changes
             // its value from 2 to 4, so it is still written as "Case" ahead of NEXT.
             r.AddParam(u"Case", Variant(2));
             r.AddParam(u"NEXT", Variant(3));
             r.AddParam(u"CASE", Variant(4));  // the entry of that name, whatever its case
         },
         UsualWith(R"({"name":"N\u00E9\/\"","value":1},{"name":"Case","value":4},)"
                   R"({"name":"NEXT","value":3})")},
        {"empty names and values are left out",
         [](TSocketRequest& r) {
             Usual(r);
             // An empty name is left out, but the entry itself stays with its value alone.
             r.AddParam(u"", Variant(2));
             // A variant that was never given a value drops the "value" member, while Null in the
             // next line is a value of its own and is written as null.
             r.AddParam(u"NONE", Variant());
             r.AddParam(u"NULL", Variant::Null());
         },
         UsualWith(R"({"value":2},{"name":"NONE"},{"name":"NULL","value":null})")},
        {"an entry with nothing in it",
         [](TSocketRequest& r) {
             Usual(r);
             // With neither name nor value the entry still takes its place in the list, as an
             // empty object.
             r.AddParam(u"", Variant());
         },
         UsualWith("{}")},
        {"kinds",
         [](TSocketRequest& r) {
             Usual(r);
             // The third argument is the kind, which is written after the value.
             r.Params()->Add(u"CLS", Variant(u"Invoice"), u"class");
             // The kind does not depend on a value: the entry keeps it although "value" is left
             // out. In the next line an empty kind is dropped in turn.
             r.Params()->Add(u"K", Variant(), u"\u00e9/");
             r.Params()->Add(u"NOKIND", Variant(true), u"");
         },
         UsualWith(R"({"name":"CLS","value":"Invoice","kind":"class"},)"
                   R"({"name":"K","kind":"\u00E9\/"},{"name":"NOKIND","value":true})")},
        {"integers",
         [](TSocketRequest& r) {
             Usual(r);
             // Zero is a value, not an empty one, so it must be written.
             r.AddParam(u"ZERO", Variant(0));
             r.AddParam(u"INT", Variant(std::numeric_limits<std::int32_t>::min()));
             r.AddParam(u"INT64", Variant(std::numeric_limits<long long>::min()));
             // All 64 bits are set. Read as a signed number this would come out as -1 instead of
             // 18446744073709551615.
             r.AddParam(u"UINT64", Variant(std::numeric_limits<unsigned long long>::max()));
             // The character-sized types must be written as numbers, here 255, and not as a
             // character.
             r.AddParam(u"BYTE", Variant(static_cast<unsigned char>(255)));
             r.AddParam(u"SHORTINT", Variant(static_cast<signed char>(-128)));
             r.AddParam(u"SMALL", Variant(static_cast<short>(-7)));
             r.AddParam(u"WORD", Variant(static_cast<unsigned short>(65535)));
             // Above the signed 32-bit limit of 2147483647, so it must stay unsigned or be widened
             // before it is printed.
             r.AddParam(u"LONGWORD", Variant(4000000000u));
         },
         UsualWith(R"({"name":"ZERO","value":0},{"name":"INT","value":-2147483648},)"
                   R"({"name":"INT64","value":-9223372036854775808},)"
                   R"({"name":"UINT64","value":18446744073709551615},)"
                   R"({"name":"BYTE","value":255},{"name":"SHORTINT","value":-128},)"
                   R"({"name":"SMALL","value":-7},{"name":"WORD","value":65535},)"
                   R"({"name":"LONGWORD","value":4000000000})")},
        {"booleans",
         [](TSocketRequest& r) {
             Usual(r);
             r.AddParam(u"T", Variant(true));
             r.AddParam(u"F", Variant(false));
         },
         UsualWith(R"({"name":"T","value":true},{"name":"F","value":false})")},
        {"floats",
         [](TSocketRequest& r) {
             Usual(r);
             r.AddParam(u"HALF", Variant(12.5));
             // Whole floats keep a ".0", which tells them apart from integers on the wire.
             r.AddParam(u"WHOLE", Variant(2.0));
             r.AddParam(u"NEGATIVE", Variant(-1.25));
             // Large values turn to an exponent with a capital E, without a plus sign and without
             // ".0": 1E20.
             r.AddParam(u"BIG", Variant(1e20));
             r.AddParam(u"SMALL", Variant(1.5e-7));
             // Floats are cut to 15 significant digits, so a third is written with fifteen threes.
             // The LONG entry below shows the rounding: 1.23456789012345678 ends in 346.
             r.AddParam(u"THIRD", Variant(1.0 / 3.0));
             r.AddParam(u"LONG", Variant(123456789012345678.0));
             // A single is widened to a double first and then printed with 15 digits, so the error
             // of the narrower type shows: 0.100000001490116 and not 0.1.
             r.AddParam(u"SINGLE", Variant(0.1f));
             r.AddParam(u"SINGLEWHOLE", Variant(3.0f));
             // The raw value counts ten-thousandths, so 12345 stands for 1.2345.
             r.AddParam(u"CURRENCY", Variant(TCurrency::FromRaw(12345)));
         },
         UsualWith(R"({"name":"HALF","value":12.5},{"name":"WHOLE","value":2.0},)"
                   R"({"name":"NEGATIVE","value":-1.25},{"name":"BIG","value":1E20},)"
                   R"({"name":"SMALL","value":1.5E-7},)"
                   R"({"name":"THIRD","value":0.333333333333333},)"
                   R"({"name":"LONG","value":1.23456789012346E17},)"
                   R"({"name":"SINGLE","value":0.100000001490116},)"
                   R"({"name":"SINGLEWHOLE","value":3.0},)"
                   R"({"name":"CURRENCY","value":1.2345})")},
        {"numbers JSON has no form for",
         [](TSocketRequest& r) {
             Usual(r);
             // JSON has no literal for these, so they go out as an object with a type and a text.
             // The type follows the width of the variant: "single" for the float below, "double"
             // for the others.
             r.AddParam(u"NAN", Variant(std::nan("")));
             r.AddParam(u"INF", Variant(std::numeric_limits<float>::infinity()));
             r.AddParam(u"MINF", Variant(-std::numeric_limits<double>::infinity()));
         },
         UsualWith(R"({"name":"NAN","value":{"type":"double","value":"NAN"}},)"
                   R"({"name":"INF","value":{"type":"single","value":"INF"}},)"
                   R"({"name":"MINF","value":{"type":"double","value":"-INF"}})")},
        {"dates, in local time shifted to UTC",
         [](TSocketRequest& r) {
             Usual(r);
             // Berlin is one hour ahead of UTC in winter, so 13:45:30 becomes 12:45:30. The
             // milliseconds are written even when they are zero.
             r.AddParam(u"WINTER", Variant::FromDate(EncodeDateTime({2024, 1, 15, 13, 45, 30, 0})));
             // Two hours ahead in summer: a quarter past midnight on 1 July falls back to 22:15 on
             // 30 June, so the day and the month change too.
             r.AddParam(u"SUMMER", Variant::FromDate(EncodeDateTime({2024, 7, 1, 0, 15, 0, 999})));
             // The repeated hour: the earlier instant (summer time).
             r.AddParam(u"REPEATED",
                        Variant::FromDate(EncodeDateTime({2024, 10, 27, 2, 30, 0, 250})));
             // The null date and day number zero both count as no date and are written as null,
             // without the "date" object.
             r.AddParam(u"NULLDATE", Variant::FromDate(NullDate));
             r.AddParam(u"ZERO", Variant::FromDate(0.0));
         },
         UsualWith(
             R"({"name":"WINTER","value":{"type":"date","value":"2024-01-15T12:45:30.000Z"}},)"
             R"({"name":"SUMMER","value":{"type":"date","value":"2024-06-30T22:15:00.999Z"}},)"
             R"({"name":"REPEATED","value":{"type":"date","value":"2024-10-27T00:30:00.250Z"}},)"
             R"({"name":"NULLDATE","value":null},{"name":"ZERO","value":null})")},
        {"arrays",
         [](TSocketRequest& r) {
             Usual(r);
             // Both bounds are inclusive: 0 to 1 makes two elements, and 0 to -1, as in the NONE
             // entry, makes none.
             Variant texts = VarArrayCreate(0, 1, varUString);
             texts.SetElement(0, Variant(u"a/"));
             texts.SetElement(1, Variant(u"\u00e9"));
             r.AddParam(u"TEXTS", texts);
             // An integer array is written as the hex of its memory, four bytes an element with
             // the lowest first: 1 gives 01000000 and -2 gives FEFFFFFF.
             Variant ints = VarArrayCreate(0, 1, varInteger);
             ints.SetElement(0, Variant(1));
             ints.SetElement(1, Variant(-2));
             r.AddParam(u"INTS", ints);
             // Elements of a variant array are written by their own type, so the inner array
             // repeats the "kind" and "type" wrapper inside the outer list.
             r.AddParam(u"MIXED", VarArrayOf({Variant(1), Variant(u"two"), Variant::Null(),
                                              VarArrayOf({Variant(2.5), Variant(true)})}));
             r.AddParam(u"NONE", VarArrayCreate(0, -1, varVariant));
         },
         UsualWith(
             R"({"name":"TEXTS","value":{"kind":"array","type":"string","value":["a\/","\u00E9"]}},)"
             R"({"name":"INTS","value":{"kind":"array","type":"int","value":"01000000FEFFFFFF"}},)"
             R"({"name":"MIXED","value":{"kind":"array","type":"variant","value":[1,"two",null,)"
             R"({"kind":"array","type":"variant","value":[2.5,true]}]}},)"
             R"({"name":"NONE","value":{"kind":"array","type":"variant","value":[]}})")},
        {"bytes",
         [](TSocketRequest& r) {
             Usual(r);
             // With the flag the text is sent as the bytes of its UTF-16 units, low byte first:
             // "b" is 6200, and five letters make ten bytes.
             r.AddParam(u"TEXT", Variant(u"bytes"), true);
             // The length of 5 keeps the NUL and the byte after it. The stream ends with this
             // lambda, before Send runs, so the entry has to hold the bytes itself.
             TMemoryStream stream(Bytes("abc\x00\xff", 5));
             r.AddParam(u"STREAM", &stream);
             // An empty text sent as bytes loses its "value" altogether, unlike the plain empty
             // text, which is written as "".
             r.AddParam(u"NOTHING", Variant(u""), true);
         },
         UsualWith(R"({"name":"TEXT","value":{"kind":"array","type":"byte",)"
                   R"("value":"62007900740065007300"}},)"
                   R"({"name":"STREAM","value":{"kind":"array","type":"byte",)"
                   R"("value":"61626300FF"}},{"name":"NOTHING"})")},
        {"a bag inside, and an empty one",
         [](TSocketRequest& r) {
             Usual(r);
             Ref<TParameters> inner = Make<TParameters>();
             inner->Add(u"A", Variant(1));
             inner->Add(u"B", Variant(u"x"));
             // A bag inside is written as a bare list of entries, without a wrapper. An empty bag
             // counts as no value, so EMPTYSUB has only its name.
             r.AddParam(u"SUB", Variant(Ref<IParameters>(inner.get())));
             r.AddParam(u"EMPTYSUB", Variant(Ref<IParameters>(Make<TParameters>())));
         },
         UsualWith(R"({"name":"SUB","value":[{"name":"A","value":1},{"name":"B","value":"x"}]},)"
                   R"({"name":"EMPTYSUB"})")},
        {"a value without a JSON form raises",
         [](TSocketRequest& r) {
             Usual(r);
             // A good entry comes before the bad one, so the error strikes when part of the block
             // is already built. None of it may reach the channel.
             r.AddParam(u"OK", Variant(1));
             r.AddParam(u"ERROR", Variant::FromError(5));
         },
         "raised: Serialization: Unsupported variant type"},
        {"a local time that does not exist raises",
         [](TSocketRequest& r) {
             Usual(r);
             // On this night the clocks in Berlin jump from 2:00 to 3:00, so 2:30 has no UTC
             // counterpart and the conversion raises instead of guessing.
             r.AddParam(u"SKIPPED", Variant::FromDate(EncodeDateTime({2024, 3, 31, 2, 30, 0, 0})));
         },
         "raised: The given \"3/31/2024 2:30:00 AM\" local time is invalid (situated within the "
         "missing period prior to DST)."},
        {"an attachment",
         [](TSocketRequest& r) {
             Usual(r);
             r.AddParam(u"A", Variant(1));
             // The block only lists the attachment, in "data" after "params".
             r.GetData()->Add(true, u"file");
         },
         R"({"tid":7,"request":"\/record\/read","params":[{"name":"A","value":1}],)"
         R"("data":[{"type":"file","encoded":true}]})"},
    };
}

// Records the JSON block the session's observer is shown.
class TSeenBlock : public TInterfacedObject, public ISessionDiagnostics {
  public:
    // Reads the stream to its end and adds the block to the list, so a second call for the same
    // send would show up as a second item.
    void OnSend(TStream* stream, const String&, const String&) override {
        seen.push_back(stream->ReadToEnd());
    }
    void OnReceive(TStream*, const String&, const String&) override {}
    std::vector<Bytes> seen;
};

// The first block of the frame the request sends, or "raised: " and the message.
std::string SentBlock(const GoldenCase& c, Ref<ISessionDiagnostics> diagnostics) {
    // Both ends stay in scope until the function returns, and the request, declared after them, is
    // destroyed first.
    auto [client, server] = TMemoryChannel::MakePair();
    TSocketRequest request(client.get(), std::move(diagnostics));
    c.fill(request);
    try {
        request.Send();
    } catch (const Exception& e) {
        // Only reports the leftover bytes and goes on, so the caller can still compare the
        // message.
        EXPECT_EQ(server->ReadAvailable(0ms), "") << "a failed send wrote bytes";
        return "raised: " + StringToUtf8(e.Message());
    }
    // Send has returned and the channel is in memory, so the frame can be read without waiting.
    const Bytes frame = server->ReadAvailable(0ms);
    // A frame that is too short comes back as a telling text. It then fails the comparison instead
    // of being read past its end.
    if (frame.size() < 4) return "short frame: " + frame;
    // Read as unsigned, since a plain char of 0x80 or above may be negative and would spoil the
    // length when widened.
    const auto* p = reinterpret_cast<const unsigned char*>(frame.data());
    // The first four bytes hold the length of the block, highest byte first: 00 00 01 2C is 256 +
    // 44 = 300.
    const std::size_t length = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                               (std::size_t{p[2]} << 8) | std::size_t{p[3]};
    // Only a shorter frame is an error. More bytes may follow the block, for instance those of an
    // attachment.
    if (frame.size() < 4 + length) return "short block: " + frame;
    return frame.substr(4, length);
}

TEST(RequestJSONGolden, EachRowIsWrittenByteForByte) {
    // Must be in force before the rows are sent, since the dates are shifted to UTC by the local
    // zone.
    test::TzScope tz("Europe/Berlin");
    for (const GoldenCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SentBlock(c, nullptr), c.json);
    }
}

// With an observer the block goes out the same and the observer is shown exactly that block.
TEST(RequestJSONGolden, AnObservedRequestSendsAndShowsTheSameBlock) {
    test::TzScope tz("Europe/Berlin");
    for (const GoldenCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // The test keeps its own reference, so the recorder and its blocks outlive the request
        // inside SentBlock.
        auto seen = Make<TSeenBlock>();
        EXPECT_EQ(SentBlock(c, Ref<ISessionDiagnostics>(seen.get())), c.json);
        // Searching backwards from position 0 can only match at the start, so this asks whether
        // the text begins with the prefix.
        if (c.json.rfind("raised: ", 0) == 0) {
            // A send that raises must not show the observer a half-built block.
            EXPECT_TRUE(seen->seen.empty());
        } else {
            // Stops the test unless there is exactly one block, since the next line reads the
            // first item.
            ASSERT_EQ(seen->seen.size(), 1u);
            EXPECT_EQ(seen->seen[0], c.json);
        }
    }
}

// Requests written one after another on the thread, each of another shape (the one before
// raising, or falling back to the general writer, or large), carry only their own text.
TEST(RequestJSONGolden, RowsInARowEachCarryOnlyTheirOwnText) {
    test::TzScope tz("Europe/Berlin");
    const std::vector<GoldenCase> cases = Cases();
    // The second round runs the table backwards, so a row that followed its neighbour now comes
    // before it. Leftovers are caught in both directions, and the last row is also sent twice in a
    // row.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const GoldenCase& c = cases[round == 0 ? i : cases.size() - 1 - i];
            SCOPED_TRACE(c.name);
            EXPECT_EQ(SentBlock(c, nullptr), c.json);
        }
    }
}

}  // namespace
}  // namespace qz
