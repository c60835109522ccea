// The one-pass readers of the JSON form (result sets, parameter bags) against the serializer's
// road, which still reads every stream that is not a memory stream: each text of the tables is
// read both ways into the same starting state, and the outcomes (error class and message, or the
// whole state afterwards) must be the same. A column says which texts the one-pass reader must
// take itself, so that a reader that gave everything back to the other road fails here too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Serialization/Reader.h"
#include "Common/Model/Data.h"
#include "Common/Model/Parameters.h"
#include "tests/support/JSONRoadStates.h"
#include "tests/support/TzScope.h"

namespace qz {
namespace {

using testing_roads::BagState;
using testing_roads::Describe;
using testing_roads::Outcome;
using testing_roads::TableState;
using testing_roads::TPlainStream;

// OnePass means the direct reader has to take the text itself. Serializer means it has to decline
// and leave the text to the general road. Declining does not make a text invalid: a result set
// whose records stand before its meta is well-formed JSON and is still marked Serializer.
enum class Road { OnePass, Serializer };

// The tables run in UTC and in two zones with summer time, one of them shifting by half an
// hour, so that a road that shifts dates differently from the other shows.
const char* const kZones[] = {"UTC", "Europe/Berlin", "Australia/Lord_Howe"};

// One row of either table, result sets or bags. The text is a std::string, so rows can be put
// together from repeated pieces and can carry raw bytes such as a byte-order mark or malformed
// UTF-8.
struct TableCase {
    // Goes into the failure trace only. No check depends on it.
    const char* name;
    std::string json;
    Road road;  // who must read it from a memory stream
};

// A result set that already holds a field list, a source and a record, so that what a text
// keeps, replaces and leaves shows.
Ref<TData> Held() {
    // Builds a new object on each call, so the reads that are compared with each other never share
    // one.
    Ref<TData> d = Make<TData>();
    // The field list has to be there before the value, which is addressed by column: column 1 is
    // NAME. The same two names let a held set read texts that bring records but no meta, such as
    // {"name":"x","id":3}.
    d->SetFields({u"ID", u"NAME"});
    d->SetSource(u"held");
    d->SetValue(0, 1, Variant(String(u"kept")));
    return d;
}

// Returns an empty string when n is 0 or less. A piece that ends in a comma needs its last element
// added by hand: 3000 times "F", followed by one bare "F" gives a valid list of 3001 names.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Rows are checked by comparing the two roads, so a row states no expected values, only who must
// read it. A new row needs the Road that LoadJSONInOnePass shows on a held result set; a wrong one
// fails there even when both roads agree on the contents.
std::vector<TableCase> TableCases() {
    // The second record has no NAME, so a missing member is covered too. Rows below put bytes
    // before or after this text. With a comma added at the end, the mistake comes only after both
    // records have been read, which shows whether a reader that gives up late has already touched
    // the table.
    const std::string canonical =
        R"({"meta":{"source":"S","fields":["ID","NAME"]},"records":[{"ID":1,"NAME":"A"},{"ID":2}]})";
    // 300 bytes set against a field name of 255 in the row that uses it: the member can match the
    // field only after it has been cut to 255 bytes.
    const std::string longName(300, 'n');
    // Some rows sit on a boundary. The numbers run across both ends of the signed 64-bit range and
    // across the top of the unsigned one. The row with too many cells asks for 3001 fields times
    // 1000 records, about three million cells, from a text of some 15,000 bytes. The nesting rows
    // add three levels of their own (object, records array, record) to the repeated brackets, so
    // 503 levels must be taken and 523 must be declined.
    return {
        {"canonical", canonical, Road::OnePass},
        {"byte-order mark", "\xEF\xBB\xBF" + canonical, Road::OnePass},
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + canonical, Road::OnePass},
        {"blanks around", " \r\n\t" + canonical + " \n", Road::OnePass},
        {"signature and other members first",
         R"({"signature":{"version":"4.0","className":"TData"},"x":[{"meta":1}],)"
         R"("meta":{"fields":["A"]},"records":[{"A":true}]})",
         Road::OnePass},
        {"records before meta", R"({"records":[{"ID":1,"A":2}],"meta":{"fields":["A"]}})",
         Road::Serializer},
        {"records only, the held fields read them", R"({"records":[{"name":"x","id":3}]})",
         Road::OnePass},
        {"meta only keeps the records", R"({"meta":{"source":"T","fields":"ID,NAME"}})",
         Road::OnePass},
        {"second meta and second records ignored",
         R"({"meta":{"fields":["A"]},"meta":{"fields":["B"]},"records":[{"A":1,"B":2}],)"
         R"("records":[{"A":9},{"A":8}]})",
         Road::OnePass},
        {"last member of a name wins in a record",
         R"({"meta":{"fields":["A"]},"records":[{"A":1,"a":2,"A":3}]})", Road::OnePass},
        {"names ignore the case of A-Z only",
         "{\"meta\":{\"fields\":[\"ID\",\"\xC3\x87\"]},\"records\":[{\"iD\":1,\"\xC3\xA7\":2,"
         "\"\xC3\x87\":3}]}",
         Road::OnePass},
        {"escaped names", R"({"m\u0065ta":{"\u0066ields":["A"]},"records":[{"\u0041":"x"}]})",
         Road::OnePass},
        {"meta member names ignore case", R"({"meta":{"SOURCE":1.5,"Fields":["A","B"]}})",
         Road::OnePass},
        {"source of every kind",
         R"({"meta":{"source":true,"source":null,"source":[1],"source":-0.5e3}})", Road::OnePass},
        {"source as an object reads empty", R"({"meta":{"source":"x","source":{"a":"b"}}})",
         Road::OnePass},
        {"source as an array reads empty", R"({"meta":{"source":"x","source":["b"]}})",
         Road::OnePass},
        {"fields as numbers", R"({"meta":{"fields":[1,2.5,true,null]},"records":[{"1":"x"}]})",
         Road::OnePass},
        {"fields as nested arrays", R"({"meta":{"fields":[[1],[2]]}})", Road::OnePass},
        {"fields as a typed object",
         R"({"meta":{"fields":{"kind":"array","type":"string","value":["P","Q"]}},)"
         R"("records":[{"q":1}]})",
         Road::OnePass},
        {"fields empty", R"({"meta":{"fields":[]},"records":[]})", Road::Serializer},
        {"meta as an array or a number", R"({"meta":[{"fields":["A"]}],"records":[{"ID":5}]})",
         Road::OnePass},
        {"meta a number", R"({"meta":7})", Road::OnePass},
        {"records not an array empties the table", R"({"records":{"ID":1}})", Road::OnePass},
        {"records a number", R"({"records":12})", Road::OnePass},
        {"records empty", R"({"records":[]})", Road::OnePass},
        {"records that are not objects", R"({"records":[1,"x",null,true,[{"ID":1}],{},{"ID":2}]})",
         Road::OnePass},
        {"unknown members are not read", R"({"records":[{"X":{"type":"nope","value":1},"ID":1}]})",
         Road::OnePass},
        {"numbers",
         R"({"meta":{"fields":["A"]},"records":[{"A":0},{"A":-0},{"A":9223372036854775807},)"
         R"({"A":-9223372036854775808},{"A":9223372036854775808},{"A":-9223372036854775809},)"
         R"({"A":18446744073709551615},{"A":18446744073709551616},{"A":1.5},{"A":2.0},)"
         R"({"A":1e2},{"A":1E-2},{"A":0.1},{"A":123456789012345678901234567890}]})",
         Road::OnePass},
        {"a number beyond double", R"({"meta":{"fields":["A"]},"records":[{"A":1e999}]})",
         Road::Serializer},
        {"strings",
         "{\"meta\":{\"fields\":[\"A\"]},\"records\":[{\"A\":\"\"},{\"A\":\"\\\"\\\\\\/"
         "\\b\\f\\n\\r\\t\"},"
         "{\"A\":\"\\u00e9\\uD83D\\uDE00\\uD800\"},{\"A\":\"\xC3\xA9\xF0\x9F\x98\x80\"}]}",
         Road::OnePass},
        {"typed values",
         R"({"meta":{"fields":["A"]},"records":[{"A":{"type":"date","value":"2024-03-31T01:30:00.000Z"}},)"
         R"({"A":{"type":"int","value":"5"}},{"A":{"value":"7","type":"word"}},)"
         R"({"A":{"type":"double","value":"2.5"}},{"A":{"type":"bool","value":"true"}},)"
         R"({"A":{"type":"date","value":"no date"}},{"A":{"type":"int64","value":3}},)"
         R"({"A":{"type":"string","value":null}},{"A":{"value":false}},{"A":{"value":"v"}},)"
         R"({"A":{"value":1,"value":2,"type":"int","type":"x"}},{"A":{"type":"null","value":"1"}}]})",
         Road::OnePass},
        {"dates at the changes of offset and before 1900",
         R"({"meta":{"fields":["A"]},"records":[{"A":{"type":"date","value":"2024-03-31T00:59:59.999Z"}},)"
         R"({"A":{"type":"date","value":"2024-10-27T00:30:00.000Z"}},)"
         R"({"A":{"type":"date","value":"2024-10-27T01:30:00.000Z"}},)"
         R"({"A":{"type":"date","value":"2024-04-06T14:45:00.000Z"}},)"
         R"({"A":{"type":"date","value":"2024-04-06T15:15:00.000Z"}},)"
         R"({"A":{"type":"date","value":"2024-10-05T15:45:00.000Z"}},)"
         R"({"A":{"type":"date","value":"1893-03-31T23:06:31.500Z"}},)"
         R"({"A":{"type":"date","value":"1893-03-31T23:06:32.000Z"}},)"
         R"({"A":{"type":"date","value":"1899-12-29T12:00:00.000Z"}},)"
         R"({"A":{"type":"date","value":"1899-12-30T00:00:00.000Z"}},)"
         R"({"A":{"type":"date","value":"1800-06-15T06:30:00.000Z"}}]})",
         Road::OnePass},
        {"numbers JSON has no form for, typed",
         R"({"meta":{"fields":["A"]},"records":[{"A":{"type":"double","value":"NAN"}},)"
         R"({"A":{"type":"double","value":"INF"}},{"A":{"type":"single","value":"-INF"}},)"
         R"({"A":{"type":"currency","value":"-INF"}}]})",
         Road::OnePass},
        {"a number as type word", R"({"records":[{"ID":{"type":1,"value":"1"}}]})",
         Road::Serializer},
        {"arrays and objects as values",
         R"({"meta":{"fields":["A"]},"records":[{"A":[1,"a",null]},{"A":[{"x":1}]},{"A":{"x":1}},)"
         R"({"A":{"kind":"array","type":"byte","value":"0A0b"}},)"
         R"({"A":{"kind":"array","type":"variant","value":[1,{"type":"date","value":"2024-01-01"}]}},)"
         R"({"A":{"kind":"array","type":"int","value":"01000000FEFFFFFF"}},)"
         R"({"A":{"value":{"x":1}}},{"A":{"value":[1]}},{"A":[]},{"A":{}}]})",
         Road::OnePass},
        {"unknown type word",
         R"({"meta":{"fields":["A"]},"records":[{"A":{"type":"nope","value":1}}]})",
         Road::Serializer},
        {"bad hexadecimal bytes",
         R"({"meta":{"fields":["A"]},"records":[{"A":{"kind":"array","type":"byte","value":"0G"}}]})",
         Road::Serializer},
        {"a name longer than 255 bytes is cut",
         "{\"meta\":{\"fields\":[\"" + std::string(255, 'n') + "\"]},\"records\":[{\"" + longName +
             "\":1}]}",
         Road::OnePass},
        {"too many cells for the bytes",
         "{\"meta\":{\"fields\":[" + Repeat("\"F\",", 3000) + "\"F\"]},\"records\":[" +
             Repeat("{},", 999) + "{}]}",
         Road::Serializer},
        {"list-shaped text", R"([{"ID":1}])", Road::Serializer},
        {"empty text", "", Road::Serializer},
        {"blank text", " \r\n", Road::Serializer},
        {"not an object", "5", Road::Serializer},
        {"an array after blanks", " [1]", Road::Serializer},
        {"unterminated", R"({"meta":{"fields":["A"]},"records":[{"A":1})", Road::Serializer},
        {"error after the records", canonical + ",", Road::Serializer},
        {"error late in a record", R"({"records":[{"ID":1},{"ID":tru}]})", Road::Serializer},
        {"malformed UTF-8", "{\"records\":[{\"ID\":\"\xC3\x28\"}]}", Road::Serializer},
        {"control character", "{\"records\":[{\"ID\":\"a\x01\"}]}", Road::Serializer},
        {"nesting too deep", "{\"records\":[{\"ID\":" + Repeat("[", 520) + Repeat("]", 520) + "}]}",
         Road::Serializer},
        {"deep but within the limit",
         "{\"records\":[{\"ID\":" + Repeat("[", 500) + Repeat("]", 500) + "}]}", Road::OnePass},
    };
}

// Reads a text three times, with a new object and a new stream each time: through a stream that is
// not a memory stream, through a memory stream, and by calling the one-pass reader directly. The
// first two show that the result does not depend on the road; only the third shows which road was
// able to take the text.
TEST(JSONOnePass, ResultSetsReadAsTheSerializerReadsThem) {
    for (const char* zone : kZones) {
        SCOPED_TRACE(zone);
        // Has to be in force before the reads below and stay so through all of them, because typed
        // dates are shifted by the zone's offset while they are read and described.
        test::TzScope tz(zone);
        for (const TableCase& c : TableCases()) {
            SCOPED_TRACE(c.name);
            // Both starting states are needed. A new set shows what a text brings by itself, a
            // held one shows what the text replaces and what it leaves alone.
            for (bool held : {false, true}) {
                SCOPED_TRACE(held ? "into a held result set" : "into a new result set");
                Ref<TData> viaSerializer = held ? Held() : Make<TData>();
                // The stream's type alone selects the road: LoadFromStream is called in the same
                // way for both streams, and this one is not a memory stream.
                TPlainStream plain(c.json);
                // Outcome turns an exception into text, so a load that fails does not end the test
                // and its class and message can be compared.
                std::string expected =
                    Outcome([&] { viaSerializer->LoadFromStream(plain, dsfJson); });
                // Added after a failed load as well, so the two roads must also agree on what a
                // failure leaves behind in the table.
                expected += TableState(*viaSerializer);

                Ref<TData> viaMemory = held ? Held() : Make<TData>();
                TMemoryStream memory(c.json);
                std::string got = Outcome([&] { viaMemory->LoadFromStream(memory, dsfJson); });
                got += TableState(*viaMemory);
                EXPECT_EQ(got, expected);
                if (c.road == Road::OnePass) {
                    // A text read in one pass leaves the memory stream where it stood, here at its
                    // start. Rows meant for the serializer are not held to this.
                    EXPECT_EQ(memory.Position(), 0);
                }

                Ref<TData> direct = held ? Held() : Make<TData>();
                // Taken from this very object before the read, because a refusal must leave it as
                // it was for the serializer to start from.
                const std::string before = TableState(*direct);
                TMemoryStream again(c.json);
                // Called past LoadFromStream on purpose. There a refusal is hidden, since the
                // serializer then reads the text and the outcome is still right.
                const bool taken = direct->LoadJSONInOnePass(again);
                if (!taken) {
                    // Matters most for texts that go wrong late, such as one with a bad second
                    // record after a good first one: nothing of the good part may stay in the
                    // table.
                    EXPECT_EQ(TableState(*direct), before) << "left changed";
                }
                // Without a field list of its own the new result set cannot read records-only
                // texts.
                if (held || c.road == Road::Serializer) {
                    // Serializer rows must be refused from both starting states. A OnePass row
                    // read into a new set is not held to its column here; it still has to match
                    // the serializer's outcome above and, if refused, to leave the set unchanged.
                    EXPECT_EQ(taken, c.road == Road::OnePass);
                }
            }
        }
    }
}

// The comparison of the two roads would still pass if both changed a message in the same way, so
// these messages are fixed word for word. All five texts are also rows of the table marked
// Serializer: the one-pass reader declines them, and the error the caller sees comes from the
// other road.
TEST(JSONOnePass, ResultSetErrorsKeepTheirTexts) {
    struct Case {
        std::string json;
        // The form Outcome gives an error: class name, colon, message and a line break.
        const char* outcome;
    };
    // The first text is 43 bytes long. Byte 43, counted from zero, is therefore the place just
    // after its last byte, where the array should have gone on or been closed.
    const Case cases[] = {
        {R"({"meta":{"fields":["A"]},"records":[{"A":1})",
         "EJSONError: Invalid JSON text at byte 43: ',' or ']' expected\n"},
        {R"({"meta":{"fields":[]},"records":[]})",
         "Exception: Data.Fields can not be empty. Initialize Fields or send Metadata.\n"},
        {R"({"meta":{"fields":["A"]},"records":[{"A":{"type":"nope","value":1}}]})",
         "Exception: Serialization: Unsupported variant type\n"},
        {"5", "EJSONError: Invalid JSON text: not an object\n"},
        {R"({"meta":{"fields":["A"]},"records":[{"A":1e999}]})",
         "EConvertError: '1e999' is not a valid integer value\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        TMemoryStream in(c.json);
        // The set is new and has no fields of its own, so the message about empty fields cannot be
        // avoided by a list held from before.
        EXPECT_EQ(Outcome([&] { Make<TData>()->LoadFromStream(in, dsfJson); }), c.outcome);
    }
}

// Comparing the roads shows only that they agree. This test pins the values and variant types
// themselves, on a text that the one-pass reader is known to have taken.
TEST(JSONOnePass, ResultSetValuesAsWritten) {
    // The second record names its members in another order and another case and leaves out AT, so
    // its values can reach the right columns only by name.
    TMemoryStream in(std::string(
        R"({"meta":{"source":"S","fields":["ID","NAME","AT"]},"records":[)"
        R"({"ID":1,"NAME":"A\u00e9","AT":"2024-01-01T00:00:00.000Z"},{"name":"B","ID":2.5}]})"));
    Ref<TData> d = Make<TData>();
    // Stops the test on a refusal, as the checks below would otherwise look at a set that was
    // never filled.
    ASSERT_TRUE(d->LoadJSONInOnePass(in));
    EXPECT_EQ(d->GetSource(), u"S");
    // Also an assertion, because the calls below address rows 0 and 1.
    ASSERT_EQ(d->GetRecordsCount(), 2);
    // A whole number becomes a 64-bit integer even when it is as small as 1, while 2.5 in the same
    // column of the next record becomes a double. The type belongs to the value, not to the
    // column.
    EXPECT_EQ(d->GetValue(0, 0).VarType(), varInt64);
    EXPECT_EQ(d->GetValue(0, 0).AsInt64(), 1);
    EXPECT_EQ(d->GetValue(0, 1).AsString(), u"A\u00e9");
    // Text that looks like a date stays a string. In these texts a date is written as an object
    // with a type and a value.
    EXPECT_EQ(d->GetValue(0, 2).AsString(), u"2024-01-01T00:00:00.000Z");
    EXPECT_EQ(d->GetValue(1, 0).VarType(), varDouble);
    EXPECT_EQ(d->GetValue(1, 0).AsDouble(), 2.5);
    EXPECT_EQ(d->GetValue(1, 1).AsString(), u"B");
    // A member that the record leaves out reads as an empty variant in its column.
    EXPECT_TRUE(d->GetValue(1, 2).IsEmpty());
}

// ---- parameter bags ---------------------------------------------------------------------

Ref<TParameters> HeldBag() {
    // Starts with one parameter, so that a read which keeps, replaces or removes what was there
    // shows in the state. The test also builds a second one to compare with after a refusal.
    Ref<TParameters> bag = Make<TParameters>();
    bag->Add(u"OLD", Variant(1));
    return bag;
}

// The rows have the same form as those for result sets, but the one-pass reader of bags takes only
// a text whose first byte is the opening bracket. Blanks before the array or an object with items
// are therefore Serializer rows, although blanks after the array are accepted.
std::vector<TableCase> BagCases() {
    // The array and the entry add two levels to the repeated brackets in the nesting rows. 300
    // brackets make 302 levels and are taken; 509 make 511 and are already declined, as are the
    // 514 levels made from 512.
    return {
        {"canonical", R"([{"name":"A","value":1,"kind":"k"},{"name":"B","value":"x","kind":""}])",
         Road::OnePass},
        {"empty", "[]", Road::OnePass},
        {"blanks inside and after", "[ {\"name\" : \"A\" } ,\t{} ]\r\n ", Road::OnePass},
        {"member names ignore case", R"([{"NAME":"A","Value":2,"kInD":"k"}])", Road::OnePass},
        {"last member of a name wins", R"([{"name":"A","name":"B","value":1,"value":null}])",
         Road::OnePass},
        {"unknown members", R"([{"x":{"type":"nope","value":1},"name":"A","names":"B"}])",
         Road::OnePass},
        {"entries that are not objects", R"([1,"x",null,[{"name":"A"}],{}])", Road::OnePass},
        {"a later object or array empties a name or kind",
         R"([{"name":"A","kind":"K","name":{"x":"y"},"kind":["z"]}])", Road::OnePass},
        {"names and kinds of every kind",
         R"([{"name":1.50,"kind":true},{"name":null,"kind":false},{"name":[1],"kind":{"a":1}}])",
         Road::OnePass},
        {"values",
         R"([{"value":9223372036854775808},{"value":-12},{"value":2.0},{"value":"s\u00e9"},)"
         R"({"value":true},{"value":{"type":"date","value":"2024-10-27T01:30:00.000Z"}},)"
         R"({"value":{"kind":"array","type":"byte","value":"6162"}},{"value":[1,[2]]},)"
         R"({"value":[{"a":1}]},{"value":{"a":{"b":[1]}}},{"value":{"value":"v","type":"string"}}])",
         Road::OnePass},
        {"dates at the changes of offset, before 1900, and numbers JSON has no form for",
         R"([{"value":{"type":"date","value":"2024-03-31T01:00:00.000Z"}},)"
         R"({"value":{"type":"date","value":"2024-10-27T00:59:59.999Z"}},)"
         R"({"value":{"type":"date","value":"2024-04-06T15:00:00.000Z"}},)"
         R"({"value":{"type":"date","value":"1893-03-31T23:00:00.000Z"}},)"
         R"({"value":{"type":"date","value":"1899-12-28T18:00:00.000Z"}},)"
         R"({"value":{"type":"double","value":"NAN"}},{"value":{"type":"double","value":"-INF"}}])",
         Road::OnePass},
        {"a name that is not ASCII", "[{\"n\xC3\xA4me\":\"A\"}]", Road::Serializer},
        {"more after the array", R"([{"name":"A"}],"x":1)", Road::Serializer},
        {"a bracket too many", R"([{"name":"A"}]})", Road::Serializer},
        {"an unknown type word", R"([{"name":"A","value":{"type":"nope","value":1}}])",
         Road::Serializer},
        {"an error late in the text", R"([{"name":"A"},{"name":"B","value":01}])",
         Road::Serializer},
        {"unterminated", R"([{"name":"A"})", Road::Serializer},
        {"nesting one level short of the limit",
         "[{\"value\":" + Repeat("[", 509) + Repeat("]", 509) + "}]", Road::Serializer},
        {"nesting well within the limit",
         "[{\"value\":" + Repeat("[", 300) + Repeat("]", 300) + "}]", Road::OnePass},
        {"nesting beyond the limit", "[{\"value\":" + Repeat("[", 512) + Repeat("]", 512) + "}]",
         Road::Serializer},
        {"an object with items", R"({"items":[{"name":"A"}]})", Road::Serializer},
        {"blanks before the array", R"( [{"name":"A"}])", Road::Serializer},
    };
}

// Follows the plan of the result set test, with one difference: a bag read may start in the middle
// of a stream, so where the stream stands afterwards counts as part of the outcome.
TEST(JSONOnePass, BagsReadAsTheSerializerReadsThem) {
    for (const char* zone : kZones) {
        SCOPED_TRACE(zone);
        test::TzScope tz(zone);
        for (const TableCase& c : BagCases()) {
            SCOPED_TRACE(c.name);
            // With the prefix the array starts at position 3. A reader that began at the first
            // byte would meet xyz instead of the bracket.
            for (const std::string& prefix : {std::string(), std::string("xyz")}) {
                // Only a bare array is read from the position; other texts of a memory stream are
                // read from its first byte.
                if (!prefix.empty() && c.json[0] != '[') continue;
                SCOPED_TRACE(prefix.empty() ? "at the start" : "after other bytes");
                const std::string bytes = prefix + c.json;
                // One reader serves both reads below, so a first read that ends in an error must
                // not disturb the second.
                TReader reader(soReadText);

                Ref<TParameters> viaSerializer = HeldBag();
                TPlainStream plain(bytes);
                // Both streams are set to the same place, just behind the prefix, or the positions
                // compared later would mean nothing.
                plain.Position(static_cast<std::int64_t>(prefix.size()));
                std::string expected =
                    Outcome([&] { reader.ReadObject(viaSerializer.get(), plain); });
                // A memory stream's whole text is read without moving it, unless it is a bare
                // array.
                const bool bare = c.json[0] == '[';
                expected += BagState(*viaSerializer);
                // Joined to the text being compared, so a difference in position shows in the same
                // failure message as the state. It is added after an error too, so the two roads
                // must also stop at the same byte when they fail.
                if (bare) expected += " at " + std::to_string(plain.Position());

                Ref<TParameters> viaMemory = HeldBag();
                TMemoryStream memory(bytes);
                memory.Position(static_cast<std::int64_t>(prefix.size()));
                std::string got = Outcome([&] { reader.ReadObject(viaMemory.get(), memory); });
                got += BagState(*viaMemory);
                if (bare) got += " at " + std::to_string(memory.Position());
                // Covers error, contents and, for a bare array, the final position in one
                // comparison.
                EXPECT_EQ(got, expected);

                Ref<TParameters> direct = HeldBag();
                TMemoryStream again(bytes);
                again.Position(static_cast<std::int64_t>(prefix.size()));
                const bool taken = direct->_ReadJSONText(again);
                // Checked for all rows without exception, unlike the result sets: a bag needs no
                // field list, so its starting state cannot keep the reader from taking a text.
                EXPECT_EQ(taken, c.road == Road::OnePass);
                if (!taken) {
                    // A new held bag stands for the state before the read. The parameter OLD must
                    // still be there and no entry of the declined text may have been added.
                    EXPECT_EQ(BagState(*direct), BagState(*HeldBag()));
                    // After a refusal the general road reads from the stream's position, so the
                    // attempt has to put it back: to 3 with the prefix, to 0 without.
                    EXPECT_EQ(again.Position(), static_cast<std::int64_t>(prefix.size()));
                }
            }
        }
    }
}

// Writes a bag, reads the text into an empty bag and writes it again. Comparing both the states
// and the two texts catches a value that changes on the way in as well as one that is only written
// differently the second time.
TEST(JSONOnePass, BagTextsRoundTrip) {
    Ref<TParameters> bag = Make<TParameters>();
    bag->Add(u"N", Variant(7LL));
    // The value holds a letter outside ASCII, a slash and a quotation mark, of which the last must
    // be escaped inside a JSON string. This is also the one parameter added with a kind.
    bag->Add(u"S", Variant(String(u"\u00e9/\"")), String(u"kind"));
    // The fraction .25 is a quarter of a day, six hours, and has an exact binary form, so rounding
    // in the number itself cannot blur the comparison. No zone is set here, so the date is
    // converted in whatever zone the process runs.
    bag->Add(u"D", Variant::FromDate(45000.25));
    // 0.1 has no exact binary form, so it comes back as the same double only if enough digits are
    // written.
    bag->Add(u"F", Variant(0.1));
    const String text = bag->ToString();
    Ref<TParameters> back = Make<TParameters>();
    back->FromString(text);
    EXPECT_EQ(BagState(*back), BagState(*bag));
    // Equal texts mean that writing is stable: a bag that has been through its text once gives
    // that same text again.
    EXPECT_EQ(back->ToString(), text);
}

}  // namespace
}  // namespace qz
