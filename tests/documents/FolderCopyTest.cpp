// A folder added to a document as one file has a directory as its copy, sent as one archive. It
// is judged by its content, every file at any depth: an edit in place at the top or in a
// sub-folder, one by rename in a sub-folder, a file added or removed in a sub-folder leave the
// folder's own time as it was, yet the list says changed, the save sends the whole folder, and a
// fetch of a later version stored by another run keeps the user's folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "Client/Documents/LocalCopyTree.h"
#include "tests/documents/LocalCopyFixtures.h"

namespace qz {
namespace {

using namespace test;

using TTree = std::set<std::pair<std::string, std::string>>;

enum class TFolderEdit { None, TopInPlace, InnerInPlace, InnerByRename, InnerAdded, InnerRemoved };

const struct TFolderRow {
    const char* what;
    TFolderEdit edit;
} kFolderRows[] = {
    {"unedited", TFolderEdit::None},
    {"a file at the top edited in place", TFolderEdit::TopInPlace},
    {"a file in a sub-folder edited in place", TFolderEdit::InnerInPlace},
    {"a file in a sub-folder replaced by rename", TFolderEdit::InnerByRename},
    {"a file added in a sub-folder", TFolderEdit::InnerAdded},
    {"a file removed from a sub-folder", TFolderEdit::InnerRemoved},
};

// Changes the folder copy the way the row says, every file keeping its size and every folder its
// times where the edit allows, so that no time tells the change; answers the tree afterwards.
TTree EditFolder(const std::string& AFolder, TFolderEdit AEdit, const std::string& ABytes) {
    struct stat top {};
    struct stat inner {};
    ::lstat(AFolder.c_str(), &top);
    ::lstat((AFolder + "/sub").c_str(), &inner);
    switch (AEdit) {
        case TFolderEdit::None:
            break;
        case TFolderEdit::TopInPlace:
            EditCopy(AFolder + "/a.txt", TEditKind::KeepsItsTime, ABytes);
            break;
        case TFolderEdit::InnerInPlace:
            EditCopy(AFolder + "/sub/b.txt", TEditKind::KeepsItsTime, ABytes);
            break;
        case TFolderEdit::InnerByRename:
            EditCopy(AFolder + "/sub/b.txt", TEditKind::ByRename, ABytes);
            break;
        case TFolderEdit::InnerAdded:
            testing::WriteBytes(AFolder + "/sub/c.txt", ABytes);
            break;
        case TFolderEdit::InnerRemoved:
            std::filesystem::remove(AFolder + "/sub/b.txt");
            break;
    }
    // The folders' own times put back: only the content tells.
    SetMtime(AFolder + "/sub", inner.st_mtim);
    SetMtime(AFolder, top.st_mtim);
    return Tree(AFolder);
}

struct TFolderDocument {
    explicit TFolderDocument(TDocumentHost& AHost) : host(AHost) {
        AddLifeCycleClasses(AHost);
        cls = AHost.AddDocumentClass(u"Bundle", 0);
        const std::string source = AHost.scratch / "bundle-source";
        std::filesystem::create_directories(source + "/sub");
        testing::WriteBytes(source + "/a.txt", "top text one");
        testing::WriteBytes(source + "/sub/b.txt", "inner text 1");
        Ref<TDataRecord> doc = AHost.NewDocument(cls.get(), u"Bundle");
        static_cast<TDocumentFiles*>(doc->Files())->Add(u"bundle", Utf8ToString(source));
        doc->Save();
        id = doc->GetID();
        stored = Tree(source);
    }

    // The document read anew in the cache it is asked in, its folder copy fetched.
    Ref<TDataRecord> Read(std::string& APath) {
        Ref<TDataRecord> read = host.ReadDocument(cls.get(), id);
        TDocumentFile* file = static_cast<TDocumentFiles*>(read->Files())->Get(0);
        file->Retrieve();
        APath = StringToUtf8(file->Path());
        return read;
    }

    // Another run of the user, in a cache of its own, stores a later version of the folder.
    TTree StoreLater(const std::string& ABytes) {
        const String mine = host.cacheRoot;
        host.UseCache("other-" + std::to_string(++others));
        std::string path;
        Ref<TDataRecord> other = Read(path);
        const TTree later = EditFolder(path, TFolderEdit::TopInPlace, ABytes);
        static_cast<TDocumentFiles*>(other->Files())->Get(0)->SetChanged(true);
        other->Save();
        host.cacheRoot = mine;
        Environment().SetCacheRootDir(mine);
        return later;
    }

    // Checks the document out with the cache of machine A and fetches it there: the copy's path.
    std::string CheckedOutOnMachineA() {
        host.UseCache("machine-a");
        host.ReadDocument(cls.get(), id)->CheckOut();
        std::string path;
        Read(path);
        return path;
    }

    // The folder as the server holds it, fetched by a fresh cache.
    TTree Stored() {
        const String mine = host.cacheRoot;
        host.UseCache("stored-" + std::to_string(++others));
        std::string path;
        Read(path);
        const TTree tree = Tree(path);
        host.cacheRoot = mine;
        Environment().SetCacheRootDir(mine);
        return tree;
    }

    TDocumentHost& host;
    Ref<TDataClass> cls;
    String id;
    TTree stored;
    int others = 0;
};

// The user's tree is still there: at the copy's place, or set aside beside it under a name that
// begins with the copy's.
bool KeptSomewhere(const std::string& APath, const TTree& ATree) {
    if (Tree(APath) == ATree) return true;
    const std::filesystem::path folder = std::filesystem::path(APath).parent_path();
    const std::string name = std::filesystem::path(APath).filename().string();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_directory() && entry.path().filename().string().rfind(name, 0) == 0 &&
            Tree(entry.path().string()) == ATree)
            return true;
    return false;
}

bool SentContent(TDocumentHost& AHost, std::size_t AFrom) {
    const std::vector<TTestRequest> sent = AHost.Sent(u"/document/edit");
    for (std::size_t i = AFrom; i < sent.size(); ++i)
        if (!sent[i].attachments.empty()) return true;
    return false;
}

TEST(FolderCopies, AnEditAtAnyDepthIsChangedAndSent) {
    for (const TFolderRow& row : kFolderRows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        TFolderDocument bundle(host);
        std::string path = bundle.CheckedOutOnMachineA();
        ASSERT_EQ(Tree(path), bundle.stored);
        const bool edited = row.edit != TFolderEdit::None;
        const TTree mine = EditFolder(path, row.edit, "edited text!");

        Ref<TDataRecord> listed = host.ReadDocument(bundle.cls.get(), bundle.id);
        EXPECT_EQ(listed->Files()->IsChanged(), edited) << "the list";
        EXPECT_EQ(host.ReadDocument(bundle.cls.get(), bundle.id)->IsModified(), edited)
            << "the question without a list";
        const std::size_t edits = host.Sent(u"/document/edit").size();
        listed->Save();
        EXPECT_EQ(SentContent(host, edits), edited) << "the save";
        EXPECT_EQ(bundle.Stored(), mine);
        EXPECT_EQ(Tree(path), mine);
        // Sent, the folder is the program's content again: nothing more to send.
        EXPECT_FALSE(host.ReadDocument(bundle.cls.get(), bundle.id)->Files()->IsChanged());
    }
}

TEST(FolderCopies, AnEditAtAnyDepthIsCheckedIn) {
    for (const TFolderRow& row : kFolderRows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        TFolderDocument bundle(host);
        std::string path = bundle.CheckedOutOnMachineA();
        const TTree mine = EditFolder(path, row.edit, "edited text!");
        const std::size_t edits = host.Sent(u"/document/edit").size();
        host.ReadDocument(bundle.cls.get(), bundle.id)->CheckIn(-1, -1, u"");
        EXPECT_EQ(SentContent(host, edits), row.edit != TFolderEdit::None);
        EXPECT_EQ(bundle.Stored(), mine);
    }
}

// A later version stored by another run reaches an unedited folder copy; an edited one is kept
// with every byte of the user's.
TEST(FolderCopies, AFetchOfALaterVersionKeepsAnEditedFolder) {
    for (const TFolderRow& row : kFolderRows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        TFolderDocument bundle(host);
        std::string path = bundle.CheckedOutOnMachineA();
        const TTree mine = EditFolder(path, row.edit, "edited text!");
        const TTree later = bundle.StoreLater("later text!!");
        bundle.Read(path);
        if (row.edit == TFolderEdit::None) {
            EXPECT_EQ(Tree(path), later);
        } else {
            EXPECT_TRUE(KeptSomewhere(path, mine)) << "the user's folder was lost";
        }
    }
}

}  // namespace
}  // namespace qz
