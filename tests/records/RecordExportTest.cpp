// The export of records to folders and their import: detail records go to subfolders named after
// their class, and an import keeps a relation whose subfolder is missing.
#include <gtest/gtest.h>

#include <filesystem>

#include "Client/Records/DataRecordRelations.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/records/DataRecordFixtures.h"

namespace qz {
namespace {

using namespace test;

// The identifier of the one order. Its detail rows carry the same value in INV, which is how the
// relation finds them.
const String kMaster = u"M0000000000000000000000000000001";

// Members are built in the order they are declared: the host first, then the classes added to it,
// then the list that needs both host and order class. Moving one above what it uses would break
// the set-up.
struct RecordExportTest : ::testing::Test {
    TRecordHost host{true};
    testing::ScratchFolder scratch;
    Ref<TTestDataClass> line = host.AddClass(u"Line", u"line", u"Lines", 0, 1,
                                             {{u"INV", dtFixString}, {u"QTY", dtInteger}});
    Ref<TTestDataClass> order =
        host.AddClass(u"Order", u"order", u"Orders", dcfDetails, 1,
                      {{u"NAME", dtVarString, kValue, TFieldKind::Data, true}});
    Ref<TDataRecords> orders = Make<TDataRecords>(host.Handle(), order.get());

    // Links the order's ID to the lines' INV and serves two lines, with quantities 1 and 2. This
    // has to stand before a test asks the master for its detail relations.
    void SetUp() override {
        auto deps = Make<TTestDependencies>();
        deps->items.push_back(Ref<IDataClassDependency>(Make<TTestDependency>(
            u"Lines", u"Order lines", u"Order", u"ID", Ref<IDataClass>(line.get()), u"INV")));
        order->dependOnMe = Ref<IDataClassDependencies>(deps.get());
        const char16_t* ids[] = {u"L0000000000000000000000000000001",
                                 u"L0000000000000000000000000000002"};
        for (int i = 1; i <= 2; ++i)
            host.handlers.PutRow(u"Line", {{u"ID", Variant(String(ids[i - 1]))},
                                           {u"CLS", Variant(String(u"Line"))},
                                           {u"INV", Variant(kMaster)},
                                           {u"QTY", Variant(std::int32_t(i))}});
    }

    // Creates the stored order as a member of the orders list, so exporting that list covers it
    // too.
    Ref<TDataRecord> Master() {
        return host.Stored(order.get(), orders.get(),
                           {{u"ID", Variant(kMaster)}, {u"NAME", Variant(u"Order 1")}});
    }
};

TEST_F(RecordExportTest, DetailsGoToTheSubfolderOfTheirClass) {
    Ref<TDataRecord> master = Master();
    ASSERT_EQ(master->GetDetailRelations()->Get(0)->Records()->Count(), 2);
    const std::string out = scratch / "order";
    master->ExportData(Utf8ToString(out), {TDataRecordExportOption::dreoExportDetails});
    // Directory iteration has no fixed order, so the paths are gathered in a sorted set before
    // comparing. Folders are entries as well: two files and a folder per line class would not add
    // up without them.
    std::set<std::string> entries;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out))
        entries.insert(std::filesystem::relative(e.path(), out).string());
    EXPECT_EQ(entries, (std::set<std::string>{
                           "attributes.json", "Line", "Line/L0000000000000000000000000000001",
                           "Line/L0000000000000000000000000000001/attributes.json",
                           "Line/L0000000000000000000000000000002",
                           "Line/L0000000000000000000000000000002/attributes.json"}));
}

// Exported without options, the folder has no "Line" subfolder. The import must read that as
// "nothing said about the lines" and not as "no lines left".
TEST_F(RecordExportTest, AnImportWithoutADetailSubfolderKeepsTheDetails) {
    Ref<TDataRecord> master = Master();
    TDataRecords* lines = master->GetDetailRelations()->Get(0)->Records().get();
    ASSERT_EQ(lines->Count(), 2);
    const std::string out = scratch / "bare";
    master->ExportData(Utf8ToString(out), {});
    // The record is put into edit mode first, because the import writes values into it.
    master->Edit();
    master->ImportData(Utf8ToString(out), false, false);
    EXPECT_EQ(lines->Count(), 2);
    // Checked besides the count, since lines marked as deleted are counted separately from the
    // remaining ones.
    EXPECT_EQ(lines->DeletedCount(), 0);
    EXPECT_EQ(V2Str(master->GetValueByName(u"NAME")), u"Order 1");
}

// A single record exports straight into the given folder, while a list adds one level named after
// each record's ID, which keeps the attributes.json files apart.
TEST_F(RecordExportTest, ListsExportEachRecordUnderItsIdentifier) {
    Ref<TDataRecord> master = Master();
    const std::string out = scratch / "orders";
    orders->ExportData(Utf8ToString(out), {});
    EXPECT_TRUE(std::filesystem::exists(out + "/" + StringToUtf8(kMaster) + "/attributes.json"));
}

}  // namespace
}  // namespace qz
