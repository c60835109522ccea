// Records carried in a package: a save writes each of the class's records to its own folder
// under the class's "data" folder, and a load adds every record folder to the server, each in
// its own transaction, so one the server refuses does not keep the others out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Client/Applications/Package.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/DataClassPersistence.h"
#include "tests/records/DataRecordFixtures.h"
#include "tests/support/FakeCatalogues.h"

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

// Install mode keeps the system's class of a listed name and reads no "class.xml" for it, but
// adds the package's records to the server; Create mode reads the class from the folder.
TEST_F(PackageDataTest, InstallModeKeepsTheSystemsClassAndAddsThePackagesRecords) {
    // The session knows the class of parts.
    auto classes = Make<TFakeDataClasses>("classes", nullptr);
    classes->classes.push_back(Ref<IDataClass>(parts.get()));
    TSessionLayers layers;
    layers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::DataClasses)] = [&](TSession&) {
        return Ref<ICatalogueList>(classes);
    };
    InstallSessionLayers(layers);
    struct Reset {
        ~Reset() { InstallSessionLayers({}); }
    } reset;
    const String folder = Utf8ToString(host.scratch / "pkg");
    SaveWithRecords(folder);
    // A definition of another name: only a load that reads the file finds it.
    const std::string file = host.scratch / "pkg/classes/Part/class.xml";
    std::string definition = ReadAll(file);
    for (std::size_t at; (at = definition.find(">Part<")) != std::string::npos;)
        definition.replace(at, 6, ">Other<");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << definition;
    host.ForgetSent();
    Ref<TPackage> in = Make<TPackage>(host.Handle(), u"SYS", u"System");
    in->Load(folder, pmInstall);
    ASSERT_EQ(in->ClassCount(), 1);
    ASSERT_TRUE(in->Class(0)->GetDataClass());
    EXPECT_EQ(in->Class(0)->GetDataClass()->_obj(), parts.get());
    EXPECT_EQ(in->Class(u"Part"), in->Class(0));
    ASSERT_TRUE(in->Class(0)->GetData());
    EXPECT_EQ(in->Class(0)->GetData()->Count(), 2);
    EXPECT_EQ(Adds(), 2u);

    Ref<TPackage> created = Make<TPackage>(host.Handle(), u"SYS", u"System");
    created->Load(folder, pmCreate);
    ASSERT_EQ(created->ClassCount(), 1);
    ASSERT_TRUE(created->Class(0)->GetDataClass());
    EXPECT_EQ(created->Class(0)->GetDataClass()->GetName(), u"Other")
        << "Create mode reads the definition";
}

// A class the session's list does not show is still taken from the system's classes, read with
// record security disabled; the folder's definition is not read.
TEST_F(PackageDataTest, InstallModeFindsAClassTheSessionDoesNotList) {
    const String folder = Utf8ToString(host.scratch / "pkg");
    SaveWithRecords(folder);
    const std::string file = host.scratch / "pkg/classes/Part/class.xml";
    const std::string definition = ReadAll(file);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "not read";
    host.handlers.PutRow(u"SYS$CLASS", {{u"ID", Variant(parts->GetID())},
                                        {u"CLS", Variant(String(u"SYS$CLASS"))},
                                        {u"NAME", Variant(String(u"Part"))},
                                        {u"JSNAME", Variant(String(u"part"))},
                                        {u"LABEL", Variant(String(u"Parts on the system"))},
                                        {u"CLSTYP", Variant(std::int32_t(1))},
                                        {u"FLAGS", Variant(std::int32_t(0))}});
    TDataClassPersistence persistence;
    persistence.FromString(Utf8ToString(definition.substr(3)));
    host.handlers.PutClassMeta(
        {parts->GetID(), persistence.Definition()->ToString(), String(), String(), 0.0});
    host.ForgetSent();
    Ref<TPackage> in = Make<TPackage>(host.Handle(), u"SYS", u"System");
    in->Load(folder, pmInstall);
    ASSERT_EQ(in->ClassCount(), 1);
    Ref<IDataClass> found = in->Class(0)->GetDataClass();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetLabel(), u"Parts on the system");
    EXPECT_EQ(Adds(), 2u);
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
