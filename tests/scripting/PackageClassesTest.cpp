// Data classes in package folders: a class written with its definition and layout reads back in
// Create mode as a new class that writes the same files again; Install mode takes the session's
// class of that name instead of the folder's definition.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Client/Applications/Package.h"
#include "tests/records/DataClassFixtures.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using test::kDemoOrder;
using test::TClassHost;
using testing::ScratchFolder;

// Reads the file in binary mode, so the byte order mark and line endings reach the comparisons
// unchanged. A file that cannot be opened gives an empty string.
std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PackageClasses, AClassReadsBackFromItsFolderAndWritesTheSameFiles) {
    TClassHost host;
    TDataClass* order = host.Class(kDemoOrder);
    ASSERT_NE(order, nullptr);
    // The é is one UTF-16 unit but two bytes in UTF-8, so the later check of layout.js also covers
    // the encoding.
    const String layout = u"new Attribute( { name: 'CUSTOMER', label: `Customer \u00e9` } )";
    order->SetAttributesLayoutCode(layout);
    ScratchFolder first, second;
    const TSessionHandle session(host.session.get());

    Ref<TPackage> out = Make<TPackage>(session, u"DEMO", u"Demo");
    out->SetName(u"Orders");
    out->SetDescription(u"d");
    out->AddClass()->SetDataClass(Ref<IDataClass>(order));
    // Both saves in this test run in Install mode, so the mode cannot account for a difference
    // between the two folders.
    out->SetMode(pmInstall);
    out->Save(Utf8ToString(first.Path()));
    const fs::path folder = fs::path(first.Path()) / "classes" / "DemoOrder";
    // The class list is compared whole: the bare name in brackets, with no quotes and no byte
    // order mark, unlike the files in the class folder.
    EXPECT_EQ(Bytes(fs::path(first.Path()) / "classes.json"), "[DemoOrder]");
    EXPECT_EQ(Bytes(folder / "layout.js"), "\xEF\xBB\xBF" + StringToUtf8(layout));
    EXPECT_EQ(Bytes(folder / "class.xml").substr(0, 3), "\xEF\xBB\xBF");
    const String script = order->GetScript();
    // With an empty script the next check would compare nothing but the byte order mark, so the
    // test stops here.
    ASSERT_FALSE(script.empty()) << "the demo class has a script";
    EXPECT_EQ(Bytes(folder / "script.js"), "\xEF\xBB\xBF" + StringToUtf8(script));

    Ref<TPackage> created = Make<TPackage>(session, u"DEMO", u"Demo");
    created->Load(Utf8ToString(first.Path()), pmCreate);
    ASSERT_EQ(created->ClassCount(), 1);
    Ref<IDataClass> readClass = created->Class(0)->GetDataClass();
    // The cast from the interface's object to TDataClass allows comparing its address with the
    // session's class; a missing class becomes null and fails the assertion below.
    auto* read = readClass ? dynamic_cast<TDataClass*>(readClass->_obj()) : nullptr;
    ASSERT_NE(read, nullptr);
    EXPECT_NE(read, order) << "Create mode reads the folder's definition";
    EXPECT_EQ(read->GetName(), u"DemoOrder");
    EXPECT_EQ(read->GetAttributesLayoutCode(), layout);
    EXPECT_EQ(created->Class(u"DemoOrder"), created->Class(0));
    EXPECT_FALSE(created->Class(u"demoorder")) << "found by the exact name only";
    created->SetMode(pmInstall);
    created->Save(Utf8ToString(second.Path()));
    // Equal bytes here mean that reading the definition and layout lost nothing that writing puts
    // out.
    for (const char* file : {"package.json", "classes.json", "classes/DemoOrder/class.xml",
                             "classes/DemoOrder/layout.js"})
        EXPECT_EQ(Bytes(fs::path(second.Path()) / file), Bytes(fs::path(first.Path()) / file))
            << file;

    Ref<TPackage> installed = Make<TPackage>(session, u"DEMO", u"Demo");
    // The same folder is loaded as in Create mode, so only the mode decides that the session's own
    // object is expected here.
    installed->Load(Utf8ToString(first.Path()), pmInstall);
    ASSERT_EQ(installed->ClassCount(), 1);
    EXPECT_EQ(installed->Class(0)->GetDataClass()->_obj(), order) << "the session's class is taken";
}

}  // namespace
}  // namespace qz
