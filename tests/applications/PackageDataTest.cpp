// Records carried in a package: a save writes each of the class's records to its own folder
// under the class's "data" folder, and a load adds every record folder to the server, each in
// its own transaction, so one the server refuses does not keep the others out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Client/Applications/Package.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "tests/records/DataRecordFixtures.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using namespace test;

std::string ReadAll(const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const String kFirst = u"P0000000000000000000000000000001";
const String kSecond = u"P0000000000000000000000000000002";

struct PackageDataTest : ::testing::Test {
    TRecordHost host{true};
    Ref<TTestDataClass> parts =
        host.AddClass(u"Part", u"part", u"Parts", 0, 1, {{u"NAME", dtVarString, kValue}});
    Ref<TDataRecords> stored = Make<TDataRecords>(host.Handle(), parts.get());

    void SetUp() override {
        host.Stored(parts.get(), stored.get(),
                    {{u"ID", Variant(kFirst)}, {u"NAME", Variant(String(u"Bolt"))}});
        host.Stored(parts.get(), stored.get(),
                    {{u"ID", Variant(kSecond)}, {u"NAME", Variant(String(u"Nut \u00e9"))}});
    }

    // Saves a package of the class carrying the stored records into AFolder.
    void SaveWithRecords(const String& AFolder) {
        Ref<TPackage> out = Make<TPackage>(host.Handle(), u"SYS", u"System");
        out->SetName(u"Parts");
        out->SetDescription(u"parts");
        Ref<IPackageClass> entry = out->AddClass();
        entry->SetDataClass(parts);
        entry->SetData(stored);
        out->SetMode(pmInstall);
        out->Save(AFolder);
    }

    // A new class entry of the package holding the class of parts.
    Ref<TPackageClass> ClassEntry(TPackage& APackage) {
        Ref<IPackageClass> entry = APackage.AddClass();
        entry->SetDataClass(parts);
        return Ref<TPackageClass>(dynamic_cast<TPackageClass*>(entry->_obj()));
    }

    std::size_t Adds() const {
        const auto paths = host.SentPaths();
        return static_cast<std::size_t>(std::count(paths.begin(), paths.end(), u"/record/add"));
    }
};

TEST_F(PackageDataTest, EachRecordIsWrittenToItsOwnFolder) {
    const String folder = Utf8ToString(host.scratch / "pkg");
    SaveWithRecords(folder);
    const fs::path data = fs::path(host.scratch / "pkg") / "classes" / "Part" / "data";
    for (const String& id : {kFirst, kSecond})
        EXPECT_TRUE(fs::is_regular_file(data / StringToUtf8(id) / "attributes.json"))
            << StringToUtf8(id);
    // A save without records removes the records of an earlier save.
    Ref<TPackage> bare = Make<TPackage>(host.Handle(), u"SYS", u"System");
    bare->SetName(u"Parts");
    bare->SetDescription(u"parts");
    bare->AddClass()->SetDataClass(parts);
    bare->SetMode(pmInstall);
    bare->Save(folder);
    EXPECT_FALSE(fs::exists(data));
    EXPECT_TRUE(
        fs::is_regular_file(fs::path(host.scratch / "pkg") / "classes" / "Part" / "class.xml"));
}

struct ImportCase {
    const char* name;
    String failAt;  // the "/record/add" the server refuses ("" none)
    std::size_t adds;
    std::size_t stored;  // rows the server holds afterwards
};

class PackageDataImport : public PackageDataTest,
                          public ::testing::WithParamInterface<ImportCase> {};

TEST_P(PackageDataImport, EveryRecordFolderIsAddedInItsOwnTransaction) {
    const ImportCase& c = GetParam();
    const String folder = Utf8ToString(host.scratch / "pkg");
    SaveWithRecords(folder);
    if (!c.failAt.empty()) {
        ASSERT_TRUE(host.handlers.Faults().Add(u"fail", u"/record/add:" + c.failAt));
    }
    host.ForgetSent();

    Ref<TPackage> in = Make<TPackage>(host.Handle(), u"SYS", u"System");
    Ref<TPackageClass> entry = ClassEntry(*in);
    entry->LoadData(folder + u"/classes/Part");
    EXPECT_EQ(Adds(), c.adds);
    EXPECT_EQ(host.handlers.Rows(u"Part").size(), c.stored);
    // A refused record is still carried, so saving the package again writes it too.
    ASSERT_TRUE(entry->GetData());
    EXPECT_EQ(entry->GetData()->Count(), 2);
    const auto paths = host.SentPaths();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), u"/transaction/start"),
              std::count(paths.begin(), paths.end(), u"/transaction/commit") +
                  std::count(paths.begin(), paths.end(), u"/transaction/rollback"));
}

INSTANTIATE_TEST_SUITE_P(Cases, PackageDataImport,
                         ::testing::Values(ImportCase{"AllAdded", u"", 2, 2},
                                           ImportCase{"FirstRefused", u"1", 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server stamps the dates of what it stores, so the record's own values are compared.
TEST_F(PackageDataTest, RecordsReadFromAPackageAreWrittenAgainWithTheirValues) {
    const String first = Utf8ToString(host.scratch / "first");
    const String second = Utf8ToString(host.scratch / "second");
    SaveWithRecords(first);
    Ref<TPackage> in = Make<TPackage>(host.Handle(), u"SYS", u"System");
    in->SetName(u"Parts");
    in->SetDescription(u"parts");
    ClassEntry(*in)->LoadData(first + u"/classes/Part");
    in->SetMode(pmInstall);
    in->Save(second);
    for (const String& id : {kFirst, kSecond}) {
        const std::string file = "classes/Part/data/" + StringToUtf8(id) + "/attributes.json";
        const std::string a = ReadAll(StringToUtf8(first) + "/" + file);
        const std::string b = ReadAll(StringToUtf8(second) + "/" + file);
        for (const std::string& field :
             {std::string("{\"name\":\"ID\","), std::string("{\"name\":\"NAME\",")}) {
            const std::size_t at = a.find(field);
            ASSERT_NE(at, std::string::npos) << file;
            const std::string entry = a.substr(at, a.find('}', at) + 1 - at);
            EXPECT_NE(b.find(entry), std::string::npos) << entry;
        }
    }
}

TEST_F(PackageDataTest, AClassFolderWithoutDataCarriesNoRecords) {
    Ref<TPackage> in = Make<TPackage>(host.Handle(), u"SYS", u"System");
    Ref<TPackageClass> entry = ClassEntry(*in);
    entry->SetData(stored);
    entry->LoadData(Utf8ToString(host.scratch / "nothing"));
    EXPECT_FALSE(entry->GetData());
    EXPECT_EQ(Adds(), 0u);
}

}  // namespace
}  // namespace qz
