// Folders made from captions, labels and names stay under the cache root whatever the text, and
// records with equal captions do not share a folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Client/Records/DataRecordRelations.h"
#include "Client/Records/RecordFolders.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "tests/records/DataRecordFixtures.h"

namespace qz {
namespace {

using namespace test;

TEST(RecordFolders, DisplayTextsBecomeSafeRelativePaths) {
    struct Case {
        const char16_t* text;
        const char16_t* folder;
    };
    const Case cases[] = {
        {u"Invoices", u"Invoices"},
        {u"../x", u"_/x"},
        {u"A/B: C?", u"A/B_ C_"},
        {u"/etc", u"etc"},
        {u"  ", u"FALLBACK"},
        {u"..", u"_"},
        {u"a\\..\\..\\b", u"a/_/_/b"},
        {u"./.", u"_/_"},
        {u"", u"FALLBACK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.text));
        const String folder = FolderOfDisplayText(c.text, u"FALLBACK");
        EXPECT_EQ(folder, c.folder);
        for (const String& segment : SplitString(folder, u'/'))
            EXPECT_TRUE(IsSafePathSegment(segment));
    }
    EXPECT_EQ(RecordFolderName(u"Invoice 7", u"ID1"), u"Invoice 7_ID1");
    EXPECT_EQ(RecordFolderName(u"  ", u"ID1"), u"ID1");
}

// A caption whose folders would pass the room a record's folder has below its parent gives way
// from the end of its text, on a character's boundary, "_" and the identifier kept; a room too
// small for anything but the identifier leaves the identifier alone.
TEST(RecordFolders, ACaptionPastThePathsRoomIsCutFromItsEnd) {
    const struct {
        const char16_t* caption;
        std::size_t room;
        const char16_t* folder;
    } rows[] = {
        {u"a/b/c", 100, u"a/b/c_ID1"},
        {u"aaaa/bbbb/cccc", 12, u"aaaa/bbb_ID1"},
        {u"aaaa/bbbb/cccc", 14, u"aaaa/bbbb_ID1"},
        {u"aaaa/bbbb/cccc", 15, u"aaaa/bbbb/c_ID1"},
        {u"aaaa /bbbb", 10, u"aaaa_ID1"},
        {u"\u00e9\u00e9\u00e9", 9, u"\u00e9\u00e9_ID1"},
        {u"\u00e9\u00e9\u00e9", 7, u"\u00e9_ID1"},
        {u"abc", 4, u"ID1"},
        {u"abc", 3, u"ID1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(StringToUtf8(row.caption) + ", room " + std::to_string(row.room));
        const String folder = RecordFolderName(row.caption, u"ID1", kDefaultNameLimit, row.room);
        EXPECT_EQ(folder, row.folder);
        EXPECT_LE(StringToUtf8(folder).size(), std::max<std::size_t>(row.room, 3));
    }
    // The room of a folder: the system's path limit less the parent, the folder's "/", the
    // NUL and the room kept inside it.
    EXPECT_EQ(RecordFolderPathRoom("/p/"), 4096u - 3 - 2 - kRoomInsideRecordFolder);
    EXPECT_EQ(RecordFolderPathRoom("/" + std::string(4000, 'p') + "/"), 0u);
}

TEST(RecordFolders, ANameThatIsAFolderByItselfIsRefusedNotMapped) {
    EXPECT_EQ(FolderOfName(u"A.B", u"TApplication", u"CacheDir"), u"A.B");
    for (const char16_t* name : {u"..", u".", u"", u"A/B", u"A\\B"})
        EXPECT_EQ(Raised([&] { FolderOfName(name, u"TApplication", u"CacheDir"); }),
                  u"Name '" + String(name) + u"' cannot be used as a folder name");
}

TEST(RecordFolders, RecordAndListFoldersStayUnderTheCacheRoot) {
    TRecordHost host(true);
    const String root = CacheRootFolder();
    const char16_t* texts[] = {u"../x", u"A/B: C?", u"/etc", u"  ", u"..\\..\\..\\tmp"};
    for (const char16_t* label : texts) {
        SCOPED_TRACE(StringToUtf8(label));
        auto cls = host.AddClass(Format(u"Doc%d", {int(host.classes.size())}), u"doc", label, 0, 1,
                                 {{u"NAME", dtVarString, kValue, TFieldKind::Data, true}});
        auto list = Make<TDataRecords>(host.Handle(), cls.get());
        EXPECT_TRUE(IsPathUnderRoot(root, list->CacheDir()));
        std::vector<String> folders;
        for (const char16_t* caption : texts) {
            for (const char16_t* id :
                 {u"R0000000000000000000000000000001", u"R0000000000000000000000000000002"}) {
                Ref<TDataRecord> r = host.Stored(
                    cls.get(), list.get(),
                    {{u"ID", Variant(String(id))}, {u"NAME", Variant(String(caption))}});
                const String dir = r->CacheDir();
                EXPECT_TRUE(IsPathUnderRoot(root, dir)) << StringToUtf8(dir);
                EXPECT_EQ(dir.compare(0, list->CacheDir().size(), list->CacheDir()), 0);
                folders.push_back(dir);
            }
        }
        // Equal captions, different records: different folders.
        for (std::size_t i = 0; i + 1 < folders.size(); i += 2)
            EXPECT_NE(folders[i], folders[i + 1]);
        // A record in no list lies in its class's folder.
        Ref<TDataRecord> alone = host.Stored(
            cls.get(), nullptr,
            {{u"ID", Variant(u"R0000000000000000000000000000003")}, {u"NAME", Variant(u"x")}});
        EXPECT_EQ(alone->CacheDir(), list->CacheDir() + u"x_R0000000000000000000000000000003/");
    }
}

TEST(RecordFolders, ADetailListLiesInItsMastersFolderUnderItsRelationLabel) {
    TRecordHost host(true);
    auto line = host.AddClass(u"Line", u"line", u"Lines", 0, 1, {{u"INV", dtFixString}});
    auto order = host.AddClass(u"Order", u"order", u"Orders", dcfDetails, 1,
                               {{u"NAME", dtVarString, kValue, TFieldKind::Data, true}});
    auto deps = Make<TTestDependencies>();
    deps->items.push_back(Ref<IDataClassDependency>(Make<TTestDependency>(
        u"Lines", u"../../..", u"Order", u"ID", Ref<IDataClass>(line.get()), u"INV")));
    order->dependOnMe = Ref<IDataClassDependencies>(deps.get());
    auto orders = Make<TDataRecords>(host.Handle(), order.get());
    Ref<TDataRecord> master = host.Stored(
        order.get(), orders.get(),
        {{u"ID", Variant(u"M0000000000000000000000000000001")}, {u"NAME", Variant(u"..")}});
    Ref<TDataRecords> lines = master->GetDetailRelations()->Get(0)->Records();
    EXPECT_EQ(lines->CacheDir(), master->CacheDir() + u"_/_/_/");
    EXPECT_EQ(master->CacheDir(),
              CacheRootFolder() + u"Orders/__M0000000000000000000000000000001/");
}

TEST(RecordFolders, AFolderReachedThroughALinkIsRefusedBeforeAnythingIsTouched) {
    TRecordHost host(true);
    const std::string root = StringToUtf8(CacheRootFolder());
    std::filesystem::create_directories(root);
    const std::string outside = host.scratch / "outside";
    std::filesystem::create_directories(outside + "/Linked/x_R0000000000000000000000000000001");
    std::filesystem::create_directory_symlink(outside, root + "Linked");
    auto cls = host.AddClass(u"Evil", u"evil", u"Linked", 0, 1,
                             {{u"NAME", dtVarString, kValue, TFieldKind::Data, true}});
    auto list = Make<TDataRecords>(host.Handle(), cls.get());
    const String message = Raised([&] { list->ClearCache(true); });
    EXPECT_NE(message.find(u"lies outside of the cache folder"), String::npos)
        << StringToUtf8(message);
    Ref<TDataRecord> r = host.Stored(
        cls.get(), list.get(),
        {{u"ID", Variant(u"R0000000000000000000000000000001")}, {u"NAME", Variant(u"x")}});
    EXPECT_NE(Raised([&] { r->CacheDir(); }).find(u"lies outside"), String::npos);
    EXPECT_TRUE(std::filesystem::exists(outside + "/Linked/x_R0000000000000000000000000000001"));
}

// A list's records look up their earlier folders in one walk of the parent: each finds the
// folders of its identifier at any depth a caption made, and none of another record's; a folder
// moved since the walk is found where it went, one gone is no more named.
TEST(RecordFolders, TheFolderIndexAnswersAsTheWalkDoes) {
    testing::ScratchFolder scratch;
    const std::string parent = scratch / "Memos";
    const std::string a = "0123456789ABCDEF0123456789ABCDEF",
                      b = "FEDCBA9876543210FEDCBA9876543210";
    for (const std::string& folder : std::vector<std::string>{
             "Old caption_" + a, "deep/er/Older_" + a, "Other_" + b, "plain/notes"})
        std::filesystem::create_directories(parent + "/" + folder);
    const String root = Utf8ToString(parent) + u"/";
    TRecordFolderIndex index(root);
    const String now = root + u"New caption_" + Utf8ToString(a) + u"/";
    const struct {
        const char* what;
        std::string id;
        std::vector<std::string> folders;
    } rows[] = {
        {"a record of two earlier folders", a, {"Old caption_" + a, "deep/er/Older_" + a}},
        {"another record", b, {"Other_" + b}},
        {"a record without a folder", "00000000000000000000000000000000", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<String> expected;
        for (const std::string& folder : row.folders)
            expected.push_back(root + Utf8ToString(folder) + u"/");
        std::vector<String> found = index.EarlierFolders(Utf8ToString(row.id), now);
        std::vector<String> walked = EarlierRecordFolders(root, Utf8ToString(row.id), now);
        std::sort(found.begin(), found.end());
        std::sort(walked.begin(), walked.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected);
        EXPECT_EQ(walked, expected);
    }
    // B's folder moved after the walk: found where it went. A's folders gone: none named.
    std::filesystem::rename(parent + "/Other_" + b, parent + "/Moved_" + b);
    EXPECT_EQ(index.EarlierFolders(Utf8ToString(b), now),
              std::vector<String>{root + u"Moved_" + Utf8ToString(b) + u"/"});
    std::filesystem::remove_all(parent + "/Old caption_" + a);
    std::filesystem::remove_all(parent + "/deep");
    EXPECT_TRUE(index.EarlierFolders(Utf8ToString(a), now).empty());
}

}  // namespace
}  // namespace qz
