// The in-memory table of TData: fields, records, range checks, Find, Append, EnsureValueType.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Model/Data.h"

namespace qz {
namespace {

// These tests build small in-memory tables and check every result through TData's public calls. A
// table behaves as one flat array of Variants in which the cell (record, field) sits at record *
// field count + field, and many of the expected numbers follow from that formula. Field names have
// to be set before the first record can be added, which is why most table tests start from
// TwoFields. Reads and searches outside the table give an unassigned value or -1, while writes
// outside it raise. The last two tests need no table: they call the static EnsureValueType, which
// converts a Variant in place to suit a field type.
Ref<TData> TwoFields() {
    Ref<TData> d = Make<TData>();
    d->SetFields({u"ID", u"NAME"});
    return d;
}

// Runs fn and returns the message of the E it raises, so that a test can compare the exact text.
// An exception not derived from E passes through and fails the calling test.
template <class E = Exception>
String MessageOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const E& e) {
        return e.Message();
    }
    // Reached only when nothing was raised; the marker makes the comparison fail with a readable
    // text.
    return u"<no exception>";
}

TEST(DataTable, StartsEmpty) {
    Ref<TData> d = Make<TData>();
    EXPECT_EQ(d->GetFieldsCount(), 0);
    EXPECT_EQ(d->GetRecordsCount(), 0);
    EXPECT_TRUE(d->GetValues().IsEmpty());
    EXPECT_EQ(d->ClassName(), u"TData");
}

TEST(DataTable, RecordCountNeedsFields) {
    Ref<TData> d = Make<TData>();
    EXPECT_EQ(MessageOf([&] { d->SetRecordsCount(1); }),
              u"Cannot set Data.RecordsCount while Data.Fields are not initialized.");
    // Writing record 0 of an empty table has to add that record first, so it fails with the same
    // message as setting the count directly.
    EXPECT_EQ(MessageOf([&] { d->SetValue(0, 0, Variant(1)); }),
              u"Cannot set Data.RecordsCount while Data.Fields are not initialized.");
    // Unchanged count is no change, even without fields.
    EXPECT_NO_THROW(d->SetRecordsCount(0));
}

TEST(DataTable, SetValuePastTheEndGrows) {
    Ref<TData> d = TwoFields();
    // The write adds records 0 to 5 in one step. The value lands at flat place 5 * 2 + 1 = 11, and
    // the other eleven cells stay unassigned.
    d->SetValue(5, 1, Variant(u"six"));
    EXPECT_EQ(d->GetRecordsCount(), 6);
    EXPECT_EQ(d->GetValue(5, 1), Variant(u"six"));
    EXPECT_TRUE(d->GetValue(5, 0).IsEmpty());
    EXPECT_TRUE(d->GetValue(0, 0).IsEmpty());
}

TEST(DataTable, ShrinkingKeepsFlatPlaces) {
    Ref<TData> d = TwoFields();
    // Records 0, 1 and 2 hold 0, 10 and 20; the cut to two records drops the 20.
    for (int r = 0; r < 3; ++r) d->SetValue(r, 0, Variant(r * 10));
    d->SetRecordsCount(2);
    EXPECT_EQ(d->GetValue(1, 0), Variant(10));
    EXPECT_TRUE(d->GetValue(2, 0).IsEmpty());
    d->SetRecordsCount(3);
    EXPECT_TRUE(d->GetValue(2, 0).IsEmpty());  // dropped values do not come back
}

TEST(DataTable, GetValueOutsideTheTableIsUnassigned) {
    Ref<TData> d = TwoFields();
    d->SetValue(1, 1, Variant(7));
    struct Case {
        int record, field;
    };
    // The table has two records and two fields. Each index needs its own check: {0, 2} would give
    // flat place 2, which exists but belongs to record 1, field 0. INT32_MIN tests that a huge
    // negative record is refused before it is multiplied, since INT32_MIN * 2 does not fit in 32
    // bits.
    const Case cases[] = {{-1, 0}, {2, 0}, {100, 1}, {0, -1}, {0, 2}, {1, 99}, {INT32_MIN, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.record) + "," + std::to_string(c.field));
        EXPECT_TRUE(d->GetValue(c.record, c.field).IsEmpty());
    }
    EXPECT_EQ(d->GetValue(1, 1), Variant(7));
}

TEST(DataTable, SetValueOutsideTheTableRaisesAndChangesNothing) {
    Ref<TData> d = TwoFields();
    d->SetValue(0, 0, Variant(1));
    struct Case {
        int record, field;
    };
    // Record 9 alone would be a valid write that grows the table, so {9, 2} and {9, -5} show that
    // the field is checked before any record is added.
    const Case cases[] = {{-1, 0}, {0, -1}, {0, 2}, {9, 2}, {9, -5}, {INT32_MIN, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.record) + "," + std::to_string(c.field));
        EXPECT_THROW(d->SetValue(c.record, c.field, Variant(2)), EArgumentOutOfRange);
        EXPECT_EQ(d->GetRecordsCount(), 1);  // a bad field index grows nothing
    }
    EXPECT_EQ(d->GetValue(0, 0), Variant(1));
    EXPECT_THROW(d->SetRecordsCount(-1), EArgumentOutOfRange);
}

TEST(DataTable, ValuesByNameIgnoreCase) {
    Ref<TData> d = Make<TData>();
    // The last two names differ only in case, so a lookup by name matches both.
    d->SetFields({u"ID", u"Name", u"NAME"});
    d->SetValueByName(0, u"name", Variant(u"x"));
    EXPECT_EQ(d->GetValue(0, 1), Variant(u"x"));
    EXPECT_EQ(d->GetValue(0, 2), Variant(u"x"));  // every field of that name
    EXPECT_EQ(d->GetValueByName(0, u"nAmE"), Variant(u"x"));
    // Writing to an unknown name does nothing and raises nothing, unlike a field index out of
    // range.
    d->SetValueByName(0, u"missing", Variant(1));
    EXPECT_EQ(d->GetRecordsCount(), 1);
    EXPECT_TRUE(d->GetValueByName(0, u"missing").IsEmpty());
}

TEST(DataTable, ChangedFieldListKeepsFlatPositions) {
    Ref<TData> d = TwoFields();
    d->SetValue(0, 0, Variant(1));
    d->SetValue(0, 1, Variant(2));
    d->SetValue(1, 0, Variant(3));
    // Changing the list through Fields() does not rearrange the values. With two fields, the 3
    // went to flat place 1 * 2 + 0 = 2; with three fields, place 2 is record 0, field 2. Record 1,
    // field 2 is now place 5, past the four stored values, until the write below puts a 9 there.
    d->Fields().Add(u"EXTRA");  // three fields now: the flat places stay where they are
    EXPECT_EQ(d->GetValue(0, 2), Variant(3));
    EXPECT_TRUE(d->GetValue(1, 2).IsEmpty());  // beyond the stored values: unassigned
    d->SetValue(1, 2, Variant(9));
    EXPECT_EQ(d->GetValue(1, 2), Variant(9));
    d->Fields().Clear();
    EXPECT_TRUE(d->GetValue(0, 0).IsEmpty());
    EXPECT_THROW(d->SetValue(0, 0, Variant(1)), EArgumentOutOfRange);
}

TEST(DataTable, GetValuesIsTheFlatArray) {
    Ref<TData> d = TwoFields();
    d->SetValue(0, 0, Variant(1));
    d->SetValue(1, 1, Variant(u"b"));
    // Two records of two fields give places 0 to 3, record by record: place 1 is record 0, field
    // 1, and place 3 is record 1, field 1.
    const Variant all = d->GetValues();
    ASSERT_TRUE(all.IsArray());
    EXPECT_EQ(all.ArrayElemType(), varVariant);
    EXPECT_EQ(all.ArrayLowBound(), 0);
    EXPECT_EQ(all.ArrayHighBound(), 3);
    EXPECT_EQ(all.GetElement(0), Variant(1));
    EXPECT_TRUE(all.GetElement(1).IsEmpty());
    EXPECT_EQ(all.GetElement(3), Variant(u"b"));
}

TEST(DataTable, Find) {
    Ref<TData> d = TwoFields();
    d->SetValue(0, 0, Variant(1));
    d->SetValue(1, 0, Variant(2));
    d->SetValue(2, 0, Variant(2));
    d->SetValue(0, 1, VarArrayFromBytes(std::string("\x01\x02", 2)));
    d->SetValue(1, 1, VarArrayFromBytes(std::string("\x01\x03", 2)));
    struct Case {
        const char* what;
        int field;
        Variant value;
        int expected;
    };
    // Find returns the lowest matching record, or -1, and a field index out of range also gives -1
    // instead of raising. A match needs the same Variant type as well as the same value, so a
    // 64-bit 2 does not find the integer 2. Searching field 1 for an unassigned value gives 2,
    // because records 0 and 1 hold byte arrays there.
    const Case cases[] = {
        {"first of two matches", 0, Variant(2), 1},
        {"the type counts", 0, Variant(static_cast<long long>(2)), -1},
        {"no record holds it", 0, Variant(42), -1},
        {"byte arrays by content", 1, VarArrayFromBytes(std::string("\x01\x03", 2)), 1},
        {"array of another length", 1, VarArrayFromBytes(std::string("\x01", 1)), -1},
        {"array against scalar", 0, VarArrayFromBytes(std::string("\x01", 1)), -1},
        {"unassigned cell", 1, Variant(), 2},
        {"negative field", -1, Variant(1), -1},
        {"field past the end", 2, Variant(1), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(d->Find(c.field, c.value), c.expected);
    }
    // The overload taking a name ignores case, and an unknown name gives -1.
    EXPECT_EQ(d->Find(u"id", Variant(2)), 1);
    EXPECT_EQ(d->Find(u"NOSUCH", Variant(2)), -1);
}

TEST(DataTable, AppendByPosition) {
    Ref<TData> a = TwoFields();
    a->SetValue(0, 0, Variant(1));
    Ref<TData> b = Make<TData>();
    b->SetFields({u"OTHER", u"NAMES", u"THIRD"});
    b->SetValue(0, 0, Variant(2));
    b->SetValue(0, 1, Variant(u"two"));
    // The only value in this record lies in the third column, which the two-field table has no
    // place for, so the record arrives there with both cells unassigned. It still counts: 1 + 2 =
    // 3 records.
    b->SetValue(1, 2, Variant(u"dropped"));
    // Values are matched by column position, so the differing field names play no part. The call
    // returns the receiving table itself.
    Ref<IData> answer = a->Append(b);
    EXPECT_EQ(answer.get(), static_cast<IData*>(a.get()));
    ASSERT_EQ(a->GetRecordsCount(), 3);
    EXPECT_EQ(a->GetValue(1, 0), Variant(2));
    EXPECT_EQ(a->GetValue(1, 1), Variant(u"two"));
    EXPECT_TRUE(a->GetValue(2, 0).IsEmpty());
    EXPECT_EQ(a->GetFieldsCount(), 2);

    // The number of records to copy must be fixed before the table grows, or the loop would chase
    // its own additions. Records 0 to 2 become 3 to 5.
    a->Append(a);  // to itself: the records that were there, once more
    ASSERT_EQ(a->GetRecordsCount(), 6);
    EXPECT_EQ(a->GetValue(3, 0), Variant(1));
    EXPECT_EQ(a->GetValue(4, 1), Variant(u"two"));

    // A null reference adds no records and raises nothing.
    a->Append(Ref<IData>());
    EXPECT_EQ(a->GetRecordsCount(), 6);

    Ref<TData> empty = Make<TData>();
    empty->Append(b);  // no fields yet: takes the other's
    EXPECT_EQ(empty->GetFields(), (TStringArray{u"OTHER", u"NAMES", u"THIRD"}));
    EXPECT_EQ(empty->GetValue(1, 2), Variant(u"dropped"));
}

// ---- EnsureValueType ----

struct EnsureCase {
    const char* what;
    TFieldDataType type;
    // When true, text meant for a boolean field is left as text: "maybe" stays "maybe" instead of
    // becoming false.
    bool preferString;
    Variant in;
    Variant expected;
};

TEST(DataEnsureValueType, Table) {
    const TDateTime noon = EncodeDate(2024, 5, 31) + EncodeTime(12, 0, 0, 0);
    // The same noon as UTC milliseconds. Deriving it from local time keeps the expected date right
    // in whatever time zone the test runs.
    const std::int64_t noonUtcMs = DateTimeToUnixMs(LocalToUTC(noon));
    // Null, unassigned, NullDate and a zero date pass through whatever the field type, so a zero
    // date in a text field does not turn into text. Unreadable date text becomes unassigned rather
    // than raising. Currency is given as a raw count of ten-thousandths: 1.25 is 12500.
    const EnsureCase cases[] = {
        {"int64 to integer", dtInteger, false, Variant(static_cast<long long>(42)), Variant(42)},
        {"int64 to largeint stays", dtLargeint, false, Variant(static_cast<long long>(5)),
         Variant(static_cast<long long>(5))},
        {"integer to double", dtDouble, false, Variant(3), Variant(3.0)},
        {"double to numeric", dtNumeric, false, Variant(1.5), Variant(1.5)},
        {"double to currency", dtCurrency, false, Variant(1.25),
         Variant(TCurrency::FromRaw(12500))},
        {"text to integer", dtInteger, false, Variant(u"17"), Variant(17)},
        {"number to text", dtVarString, false, Variant(7), Variant(u"7")},
        {"text to memo stays", dtMemo, false, Variant(u"x"), Variant(u"x")},
        {"text true to boolean", dtBoolean, false, Variant(u"True"), Variant(true)},
        {"text T to boolean", dtBoolean, false, Variant(u"T"), Variant(true)},
        {"text 0 to boolean", dtBoolean, false, Variant(u"0"), Variant(false)},
        {"other text to boolean is false", dtBoolean, false, Variant(u"maybe"), Variant(false)},
        {"boolean preferred as text stays text", dtBoolean, true, Variant(u"maybe"),
         Variant(u"maybe")},
        {"ISO text to date", dtDateTime, false, Variant(u"2024-05-31T12:00:00.000Z"),
         Variant::FromDate(UTCToLocal(EncodeDate(2024, 5, 31) + EncodeTime(12, 0, 0, 0)))},
        {"bad date text becomes unassigned", dtDate, false, Variant(u"yesterday"), Variant()},
        {"milliseconds to local date", dtTime, false, Variant(static_cast<long long>(noonUtcMs)),
         Variant::FromDate(noon)},
        {"date stays", dtDate, false, Variant::FromDate(noon), Variant::FromDate(noon)},
        {"hex text to bytes", dtBlob, false, Variant(u"0A1bFF"),
         VarArrayFromBytes(std::string("\x0A\x1B\xFF", 3))},
        {"empty hex text to no bytes", dtImage, false, Variant(u""), VarArrayFromBytes("")},
        {"bytes stay", dtBlob, false, VarArrayFromBytes("ab"), VarArrayFromBytes("ab")},
        {"null stays", dtInteger, false, Variant::Null(), Variant::Null()},
        {"unassigned stays", dtInteger, false, Variant(), Variant()},
        {"no-date stays", dtInteger, false, Variant::FromDate(NullDate),
         Variant::FromDate(NullDate)},
        {"zero date stays", dtVarString, false, Variant::FromDate(0.0), Variant::FromDate(0.0)},
        {"dtSpec: no change", dtSpec, false, Variant(u"1"), Variant(u"1")},
        {"FMTBcd: no change", dtFMTBcd, false, Variant(u"1"), Variant(u"1")},
        {"object keeps what was read", dtObject, false, Variant(u"{}"), Variant(u"{}")},
    };
    for (const EnsureCase& c : cases) {
        SCOPED_TRACE(c.what);
        // EnsureValueType rewrites its argument, so each case works on a copy.
        Variant v = c.in;
        TData::EnsureValueType(v, c.type, c.preferString);
        // The type code is compared separately, so that a result of the right value but the wrong
        // type is reported as such, for example a 64-bit 5 narrowed to an integer.
        EXPECT_EQ(v.VarType(), c.expected.VarType());
        EXPECT_TRUE(v == c.expected);
    }
}

TEST(DataEnsureValueType, UnconvertibleValuesRaise) {
    Variant notNumber(u"abc");
    EXPECT_THROW(TData::EnsureValueType(notNumber, dtInteger, false), EConvertError);
    Variant badHex(u"0G");
    EXPECT_THROW(TData::EnsureValueType(badHex, dtBlob, false), EConvertError);
    // Two hex digits make one byte, so three digits leave half a byte over and the text is
    // refused, even though each digit is valid.
    Variant oddHex(u"ABC");
    EXPECT_THROW(TData::EnsureValueType(oddHex, dtBlob, false), EConvertError);
}

}  // namespace
}  // namespace qz
