/*
 * Checks where an attachment keeps its bytes, in memory or in a temporary file, and who removes
 * that file. Each test builds a TLargeDataList on the stack and works through the raw TLargeData
 * pointers it hands out, which are used only while the list lives. Several tests put the list in
 * an inner block, so that its end runs the cleanup and the file system can be examined afterwards.
 * The rest cover streams lent, owned or opened from an upload path, and how the list treats
 * indexes outside its range.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "Common/Foundation/Runtime/Environment.h"
#include "Communication/LargeDataList.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

fs::path PathOf(const String& s) {
    return fs::path(StringToUtf8(s));
}

enum class Where { Memory, TempFile };

// Asks for a block of length 0, so that only the type and the announced size can decide. A stream
// of neither class fails the expectation but is still reported as Memory.
Where WhereIs(TLargeData* item) {
    TStream* s = item->StreamForBlock(0);
    if (dynamic_cast<TFileStream*>(s)) return Where::TempFile;
    EXPECT_NE(dynamic_cast<TMemoryStream*>(s), nullptr);
    return Where::Memory;
}

TEST(LargeData, AnnouncedTypeAndSizeChooseMemoryOrATemporaryFile) {
    struct Case {
        const char16_t* type;
        std::int32_t announced;
        Where where;
    };
    // The limit is inclusive: 262144 (256 * 1024) stays in memory and one byte more goes to a
    // file. The types "memory" and "file" override the announced size; an unknown type does not.
    const Case cases[] = {
        {u"", 0, Where::Memory},
        {u"", 262144, Where::Memory},
        {u"", 262145, Where::TempFile},
        {u"memory", 262145, Where::Memory},  // by the descriptor; the block decides below
        {u"file", 0, Where::TempFile},
        {u"blob", 10, Where::Memory},  // unknown type: by size
        {u"blob", 262145, Where::TempFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.type) + " " + std::to_string(c.announced));
        TLargeDataList list;
        TLargeData* item = list.Add(false, c.type);
        item->SetStreamSize(c.announced);
        EXPECT_EQ(WhereIs(item), c.where);
        EXPECT_EQ(item->GetFilePath().empty(), c.where == Where::Memory);
    }
}

TEST(LargeData, TheActualBlockLengthAlsoSwitchesToAFile) {
    struct Case {
        const char16_t* type;
        std::int64_t length;
        Where where;
    };
    // Here "memory" gives no exemption: with 262145 bytes actually arriving it moves to a file,
    // although the same number merely announced left it in memory.
    const Case cases[] = {
        {u"", 262144, Where::Memory},       {u"", 262145, Where::TempFile},
        {u"memory", 262144, Where::Memory}, {u"memory", 262145, Where::TempFile},
        {u"zip", 262145, Where::TempFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.type) + " " + std::to_string(c.length));
        TLargeDataList list;
        TLargeData* item = list.Add(false, c.type);  // announced size 0
        TStream* s = item->StreamForBlock(c.length);
        EXPECT_EQ(dynamic_cast<TFileStream*>(s) != nullptr, c.where == Where::TempFile);
        EXPECT_EQ(item->GetStream(), s);  // the same stream from then on
    }
}

TEST(LargeData, TemporaryFilesAreNamedByAGuidAndGoWithTheAttachment) {
    // Declared outside the block because the path must outlive the list whose end deletes the
    // file.
    fs::path file;
    {
        TLargeDataList list;
        TLargeData* item = list.Add(false, u"file");
        item->GetStream()->WriteBytes("payload");
        file = PathOf(item->GetFilePath());
        EXPECT_TRUE(item->DeletesFile());
        // parent_path of a directory written with a trailing separator only drops the separator:
        // "/tmp/x/" gives "/tmp/x", the form the file's own parent has.
        EXPECT_EQ(file.parent_path(), PathOf(Environment().TemporaryDir()).parent_path());
        EXPECT_TRUE(
            std::regex_match(file.filename().string(), std::regex("[0-9A-Fa-f]{32}\\.~tmp")))
            << file;
        EXPECT_TRUE(fs::exists(file));
    }
    EXPECT_FALSE(fs::exists(file));
}

TEST(LargeData, ReplacingAnOwnedTemporaryStreamDeletesItsFile) {
    TLargeDataList list;
    TLargeData* item = list.Add(false, u"file");
    // Called for its effect: the file must exist first, or its absence after SetStream would prove
    // nothing.
    item->GetStream();
    const fs::path file = PathOf(item->GetFilePath());
    ASSERT_TRUE(fs::exists(file));
    // Declared after the list, so destroyed before it; the DetachStream below makes the item let
    // go of this stream while it is still alive.
    TMemoryStream mine(std::string("mine"));
    item->SetStream(&mine);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(item->DeletesFile());
    EXPECT_EQ(item->GetStream(), &mine);
    EXPECT_EQ(item->GetStreamSize(), 4);
    EXPECT_EQ(item->DetachStream(), nullptr);  // not owned: the owner keeps it
    EXPECT_FALSE(item->IsStreamCreated());
}

TEST(LargeData, UploadFilesAreOpenedForReadingAndNeverDeleted) {
    const fs::path file = PathOf(Environment().TemporaryFile(u".upload"));
    fs::create_directories(file.parent_path());
    { std::ofstream(file, std::ios::binary) << "file bytes"; }
    {
        TLargeDataList list;
        TLargeData* item = list.AddFile(Utf8ToString(file.string()), true, false);
        EXPECT_EQ(item->GetStreamType(), u"file");
        EXPECT_FALSE(item->IsStreamCreated());
        EXPECT_EQ(item->GetStreamSize(), 0);  // nothing open yet: no size announced
        EXPECT_EQ(item->GetStream()->ReadToEnd(), "file bytes");
        // The size is known once GetStream has opened the file: "file bytes" is 10 bytes.
        EXPECT_EQ(item->GetStreamSize(), 10);
    }
    EXPECT_TRUE(fs::exists(file));
    fs::remove(file);

    TLargeDataList list;
    // Adding a missing file succeeds, since the path is first opened by GetStream, which is where
    // the error appears.
    TLargeData* missing = list.AddFile(u"/nonexistent/dir/file.bin", true, false);
    EXPECT_THROW(missing->GetStream(), EFOpenError);
}

TEST(LargeData, OwnedStreamsComeBackWhenDetached) {
    TLargeDataList list;
    TLargeData* item = list.Add(Make<TMemoryStream>(std::string("xyz")), true);
    EXPECT_TRUE(item->GetEncoded());
    EXPECT_EQ(list.Size(), 3);
    // Ownership passes to the caller here, whereas a stream lent through SetStream detaches as
    // null.
    std::unique_ptr<TStream> taken = item->DetachStream();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->Size(), 3);
    EXPECT_FALSE(item->IsStreamCreated());
}

TEST(LargeData, AReleasedTemporaryFileStaysWhereTheCallerMovedIt) {
    const fs::path moved = PathOf(Environment().TemporaryFile(u"moved-", u".bin"));
    fs::path file;
    {
        TLargeDataList list;
        TLargeData* item = list.Add(false, u"file");
        item->GetStream()->WriteBytes("payload");
        file = PathOf(item->GetFilePath());
        // Closed before the rename, so that the attachment no longer holds the file open while it
        // moves.
        item->CloseStream();
        fs::rename(file, moved);
        // A file of the old name made meanwhile by someone else is not the attachment's.
        std::ofstream(file) << "another file";
        // Makes the attachment forget the path. Otherwise the list's end would delete whatever
        // then bears the old name, here the other file.
        item->ReleaseFile();
        EXPECT_FALSE(item->IsStreamCreated());
        EXPECT_FALSE(item->DeletesFile());
        EXPECT_TRUE(item->GetFilePath().empty());
    }
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(moved));
    fs::remove(file);
    fs::remove(moved);
}

TEST(LargeDataList, AnIndexPastTheEndAppendsAnEmptyMemoryAttachment) {
    TLargeDataList list;
    TLargeData* item = list.Get(0);
    EXPECT_EQ(list.Count(), 1);
    TStream* s = item->GetStream();
    EXPECT_NE(dynamic_cast<TMemoryStream*>(s), nullptr);
    EXPECT_EQ(s->Size(), 0);
    EXPECT_EQ(list.Get(0), item);
    // With one attachment present, Get(7) lands at index 1 and the count becomes 2, so the index
    // asked for is not the index obtained. Only indexes past the end append; a negative one
    // throws.
    TLargeData* appended = list.Get(7);  // one new attachment, whatever the index
    EXPECT_EQ(appended, list.Item(1));
    EXPECT_EQ(list.Count(), 2);
    EXPECT_THROW(list.Get(-1), EArgumentOutOfRange);
}

}  // namespace
}  // namespace qz
