/*
 * Exercises a list of counted record references: slots reserved up front, appending, replacing,
 * removing and reading past either end. The fixture supplies two records over one field list,
 * every test builds its own list, and the records' reference counts show whether the list still
 * holds them. A last test, independent of the fixture, checks that message arguments land in their
 * placeholders.
 */
#include <gtest/gtest.h>

#include "Client/Records/DataRecordsArray.h"
#include "Client/Records/RecordResources.h"
#include "Common/Foundation/Core/Format.h"
#include "tests/records/RecordFakes.h"

using namespace qz;
using namespace qz::test;

namespace {
class DataRecordsArrayTest : public ::testing::Test {
  protected:
    // Declared before the records: members are destroyed in reverse order, so the field list
    // outlives the records that were given its raw pointer.
    std::unique_ptr<TClassFields> fields = MakeFields();
    Ref<TRecord> a = Make<TTestRecord>(fields.get(), nullptr);
    Ref<TRecord> b = Make<TTestRecord>(fields.get(), nullptr);
};
}  // namespace

TEST_F(DataRecordsArrayTest, ReserveGivesEmptySlotsAndAppendFollows) {
    auto arr = Make<TDataRecordsArray>(3);
    EXPECT_EQ(arr->Count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(arr->Get(i), nullptr);
    arr->Append(a);
    EXPECT_EQ(arr->Get(3), a);
    // A negative size counts as zero.
    EXPECT_EQ(Make<TDataRecordsArray>(-2)->Count(), 0);
}

TEST_F(DataRecordsArrayTest, RemoveTakesOutEverySlotHoldingTheRecord) {
    auto arr = Make<TDataRecordsArray>();
    arr->Append(a);
    arr->Append(b);
    arr->Append(a);
    // One reference belongs to the fixture and two to the slots holding a.
    EXPECT_EQ(a->RefCount(), 3);
    arr->Remove(a.get());
    EXPECT_EQ(arr->Count(), 1);
    EXPECT_EQ(arr->Get(0), b);
    EXPECT_EQ(a->RefCount(), 1);
    arr->Remove(a.get());  // not held: nothing
    EXPECT_EQ(arr->Count(), 1);
}

TEST_F(DataRecordsArrayTest, GetSetDeleteBounds) {
    auto arr = Make<TDataRecordsArray>();
    arr->Append(a);
    EXPECT_EQ(arr->Get(-1), nullptr);
    EXPECT_EQ(arr->Get(1), nullptr);
    arr->Set(1, b);  // at Count: appends
    EXPECT_EQ(arr->Count(), 2);
    EXPECT_EQ(arr->Get(1), b);
    arr->Set(-1, b);
    arr->Set(5, b);
    EXPECT_EQ(arr->Count(), 2);
    arr->Set(0, b);  // replaces and releases a
    EXPECT_EQ(a->RefCount(), 1);
    arr->Delete(0);
    EXPECT_EQ(arr->Count(), 1);
    arr->Delete(7);
    EXPECT_EQ(arr->Count(), 1);
    arr->Clear();
    EXPECT_EQ(arr->Count(), 0);
    // b filled slots 0 and 1; Delete dropped one reference and Clear the other, leaving the
    // fixture's.
    EXPECT_EQ(b->RefCount(), 1);
}

TEST(RecordResources, MessagesFormatInOrder) {
    EXPECT_EQ(Format(resRecordLockedAndModified, {u"Invoice 7", u"INV", u"anna"}),
              u"Record 'Invoice 7' (INV) is changed by anna.\nPlease, refresh the record query.");
    EXPECT_EQ(Format(resConverterNotFound, {u"doc", u"pdf"}),
              u"No matching converter found to convert doc to pdf.");
    // Only the fixed beginning is compared, 28 characters up to and including the space after
    // "by".
    EXPECT_EQ(Format(resRecordLockedByAnotherUser, {u"r", u"C", u"u", u"pc"}).substr(0, 28),
              u"Record 'r' (C) is locked by ");
}
