// The record hash against an independent computation: record_hash.py packs every value from the
// documented byte layout itself and hashes with Python's hashlib.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/records/DataRecordFixtures.h"
#include "tests/support/ChildProcess.h"

namespace qz {
namespace {

using namespace test;
using namespace std::chrono_literals;

// What the script computes for the arguments.
String ScriptHash(const std::vector<std::string>& AValues) {
    // Each value travels to the script as one argument of the form kind:text, after the script's
    // own path, in the order the caller gives.
    std::vector<std::string> argv{"python3", std::string(QZ_RECORDS_TEST_DIR) + "/record_hash.py"};
    argv.insert(argv.end(), AValues.begin(), AValues.end());
    TChildProcess python(argv);
    const std::optional<int> rc = python.Wait(30000ms);
    // A script that ends with another code than 0, or has not ended after 30 seconds, fails here
    // with its output as the message. EXPECT does not stop the test, so whatever was printed is
    // still returned and compared by the caller.
    EXPECT_EQ(rc, std::optional<int>(0)) << python.Output();
    return Utf8ToString(python.Output());
}

// One value told twice, once as the Variant put into the record and once as text for the script.
// The two must stay equal by hand, as nothing converts one into the other.
struct HashCase {
    const char16_t* field;
    Variant value;
    std::string script;  // the same value for the script
};

// A byte array with the bounds 0 to 2. It holds a zero byte and one above 0x7F, so neither a stop
// at NUL nor a signed reading goes unnoticed; the script gets the same bytes as 007FFE.
Variant Bytes3() {
    Variant v = VarArrayCreate(0, 2, varByte);
    v.SetElement(0, Variant(static_cast<unsigned char>(0x00)));
    v.SetElement(1, Variant(static_cast<unsigned char>(0x7F)));
    v.SetElement(2, Variant(static_cast<unsigned char>(0xFE)));
    return v;
}

TEST(RecordHash, EqualsTheIndependentComputationOfEveryKindOfValue) {
    TRecordHost host(true);
    // The script gets this moment as 45366.4375: the day number, and 10.5 of 24 hours as the
    // fraction.
    const TDateTime date = EncodeDateTime({2024, 3, 15, 10, 30, 0, 0});
    // The numbers are chosen to show a wrong path: -9007199254740993 is one past 2^53 in size, so
    // a detour through double would change it, and the raw currency 123456 stands for 12.3456,
    // four decimals.
    const std::vector<HashCase> cases = {
        {u"I16", Variant(static_cast<short>(-1234)), "int16:-1234"},
        {u"I32", Variant(305419896), "int32:305419896"},
        {u"I64", Variant(static_cast<long long>(-9007199254740993LL)), "int64:-9007199254740993"},
        {u"DBL", Variant(2.718281828459045), "double:2.718281828459045"},
        {u"CUR", Variant(TCurrency::FromRaw(123456)), "currency:12.3456"},
        {u"DAT", Variant::FromDate(date), "date:45366.4375"},
        {u"NODAT", Variant::FromDate(NullDate), "date:-700000"},
        {u"TXT", Variant(String(u"\u010Ca\u0161a \u017Euta \u20AC")),
         "text:\xC4\x8C"
         "a\xC5\xA1"
         "a \xC5\xBEuta \xE2\x82\xAC"},
        {u"YES", Variant(true), "bool:true"},
        {u"NO", Variant(false), "bool:false"},
        {u"BIN", Bytes3(), "bytes:007FFE"},
        {u"NUL", Variant::Null(), "null:"},
        {u"EMPTY", Variant(String()), "empty:"},
    };
    // The class gets one field for each row in the order of the rows, the same order in which the
    // script receives the values.
    std::vector<TFieldSpec> fields;
    for (const HashCase& c : cases) fields.emplace_back(c.field);
    auto cls = host.AddClass(u"Sample", u"sample", u"Samples", dcfRecordIntegrity, 1, fields);
    // Only value fields count: the system fields stay empty.
    Ref<TDataRecord> record = cls->NewRecord(nullptr);
    std::vector<std::string> script;
    for (const HashCase& c : cases) {
        record->InternalSetValueByIndex(record->IndexOfField(c.field), c.value, false);
        script.push_back(c.script);
    }
    const String expected = ScriptHash(script);
    // Without this stop, an empty text from the script would match a record that wrongly had no
    // hash.
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(record->CalcRecordHash(), expected);

    // RHASH itself never counts: a stored hash changes nothing.
    record->SetHash(u"0123");
    EXPECT_EQ(record->CalcRecordHash(), expected);

    // A record of only empty values has no hash.
    Ref<TDataRecord> empty = cls->NewRecord(nullptr);
    empty->InternalSetValueByIndex(empty->IndexOfField(u"NUL"), Variant::Null(), false);
    empty->InternalSetValueByIndex(empty->IndexOfField(u"EMPTY"), Variant(String()), false);
    EXPECT_EQ(empty->CalcRecordHash(), u"");
    EXPECT_EQ(ScriptHash({"null:", "empty:"}), u"");
}

TEST(RecordHash, IntegrityHoldsForChangedRecordsAndClassesWithoutTheHash) {
    TRecordHost host(true);
    auto with = host.AddClass(u"Sealed", u"sealed", u"Sealed", dcfRecordIntegrity, 1, {{u"NAME"}});
    auto without = host.AddClass(u"Open", u"open", u"Open", 0, 1, {{u"NAME"}});
    Ref<TDataRecord> sealed = host.Stored(with.get(), nullptr, {{u"NAME", Variant(u"a")}});
    sealed->InternalSetValueByIndex(sealed->IndexOfField(u"RHASH"),
                                    Variant(sealed->CalcRecordHash()), false);
    EXPECT_TRUE(sealed->CheckIntegrity());
    // The name changes behind the stored hash, which was computed for "a", and the record is not
    // marked as modified, so the check must notice.
    sealed->InternalSetValueByIndex(sealed->IndexOfField(u"NAME"), Variant(u"b"), false);
    EXPECT_FALSE(sealed->CheckIntegrity());
    sealed->SetModified(true);
    // The hash still belongs to "a", yet a record marked as modified passes.
    EXPECT_TRUE(sealed->CheckIntegrity());
    // Without record integrity the class has no hash position, even with an RHASH field.
    Ref<TDataRecord> open =
        host.Stored(without.get(), nullptr, {{u"NAME", Variant(u"a")}, {u"RHASH", Variant(u"X")}});
    EXPECT_EQ(without->Positions().Hash, -1);
    EXPECT_TRUE(open->CheckIntegrity());
}

}  // namespace
}  // namespace qz
