// Archives made to harm: entries that would write through a link already in the target folder,
// entries far larger than their archive, and data that inflates past its declared size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "Common/Foundation/Archive/ZipFile.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/support/BoundedRun.h"

namespace qz {
namespace {

using testing::ReadBytes;
using testing::ScratchFolder;
namespace fs = std::filesystem;

// Builds archives in memory with the project's own writer, opens them with a second TZipFile and
// checks both the exception raised and what is left on disk or returned. Archive makes the input
// for the tests whose entries are short enough to hold; TZeroStream feeds the writer the one entry
// that is not. Entries are later addressed by index, in the order they were added. Expected
// messages are compared whole, so rewording one in the reader fails these tests.
std::string Archive(const std::vector<std::pair<std::string, std::string>>& entries) {
    TMemoryStream bytes;
    TZipFile w;
    w.SetEncoding(TTextEncoding::Ansi);  // names stay byte for byte, "\" included
    w.Open(bytes, TZipMode::zmWrite);
    for (const auto& [name, data] : entries) w.Add(std::string_view(data), Utf8ToString(name));
    // In a ZIP the central directory follows the entries, so the bytes are taken only after Close.
    w.Close();
    return bytes.Bytes();
}

// Zeros, as many as asked, without holding them.
class TZeroStream : public TStream {
  public:
    explicit TZeroStream(std::int64_t size) : size_(size) {}
    std::int64_t Read(void* buffer, std::int64_t count) override {
        // The last read is cut to what remains: with size 10 and position 8, a request for 4 gives
        // 2, and the next gives 0, which marks the end.
        const std::int64_t n = std::min(count, size_ - pos_);
        std::memset(buffer, 0, static_cast<std::size_t>(n));
        pos_ += n;
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        pos_ = origin == TSeekOrigin::soBeginning ? offset
               : origin == TSeekOrigin::soCurrent ? pos_ + offset
                                                  : size_ + offset;
        return pos_;
    }
    void SetSize(std::int64_t) override {}
    std::int64_t Size() override { return size_; }

  private:
    std::int64_t size_;
    std::int64_t pos_ = 0;
};

TEST(ZipHostile, NothingIsWrittenOutsideTheFolder) {
    struct {
        const char* name;
        std::string entry;
        const char* link;    // a link made in the target first: name -> where ("" none)
        const char* points;  // relative to the scratch folder
    } const rows[] = {
        {"climbing name", "../x", "", ""},
        {"rooted name", "/abs", "", ""},
        {"backslashes", "a\\..\\..\\x", "", ""},
        {"link folder on the way", "link/x", "link", "outside"},
        {"link deeper on the way", "real/link/x", "real/link", "outside"},
        {"link as the file", "file", "file", "outside/x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchFolder dir;
        // root/real has to exist before the links are made, since one row puts its link inside it.
        fs::create_directories(dir / "root/real");
        fs::create_directories(dir / "outside");
        // The last row's link points to outside/x, which does not exist yet, so a write through it
        // would create that file and show up in the emptiness check below.
        if (*row.link)
            fs::create_symlink(dir / row.points, dir / ("root/" + std::string(row.link)));
        TMemoryStream bytes(Archive({{row.entry, "payload"}}));
        TZipFile zip;
        zip.SetEncoding(TTextEncoding::Ansi);
        zip.Open(bytes, TZipMode::zmRead);
        try {
            zip.Extract(0, Utf8ToString(dir / "root"));
            // ADD_FAILURE records the failure without leaving the test, so the checks on the disk
            // still run.
            ADD_FAILURE() << "extracted";
        } catch (const EZipException& e) {
            EXPECT_EQ(e.Message(),
                      u"Zip: the entry \"" + zip.FileName(0) + u"\" would leave the folder");
        }
        EXPECT_TRUE(fs::is_empty(dir / "outside"));
        // Where "../x" leads from root; "a\..\..\x" ends here too if backslashes count as
        // separators: into a, back to root, up to the scratch folder, then x.
        EXPECT_FALSE(fs::exists(dir / "x"));
        EXPECT_FALSE(fs::exists("/abs"));
    }
}

TEST(ZipHostile, ManyZerosInASmallArchiveAreRefusedBeforeTheyAreHeld) {
    // 257 MiB of zeros, deflated to about 256 KB: just over the default limit of 256 MiB
    // (deflating the zeros is most of the test's time, so no more of them than that).
    TMemoryStream bytes;
    {
        TZipFile w;
        w.Open(bytes, TZipMode::zmWrite);
        TZeroStream zeros((256ll << 20) + (1ll << 20));
        w.Add(zeros, u"zeros");
        w.Close();
    }
    // Shows that the input itself is small, so the refusal has to come from the size of the entry.
    ASSERT_LT(bytes.Size(), 2 * 1024 * 1024);
    const std::string archive = bytes.Bytes();
    const test::TBoundedOutcome outcome = test::RunBounded([&] {
        TMemoryStream in(archive);
        TZipFile zip;
        zip.Open(in, TZipMode::zmRead);
        zip.ReadBytes(0);
    });
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.error, "EZipException");
    EXPECT_EQ(outcome.message,
              "Zip: the entry \"zeros\" is larger than the limit of 268435456 bytes");
}

TEST(ZipHostile, LimitsAreSettable) {
    ScratchFolder dir;
    TMemoryStream bytes(Archive({{"big", std::string(1000, 'b')}, {"small", "s"}}));
    TZipFile zip;
    zip.Open(bytes, TZipMode::zmRead);
    // The limits 999 and 1000 stand on either side of the 1000-byte entry: a size equal to the
    // limit is still read.
    zip.SetReadLimit(999);
    EXPECT_THROW(zip.ReadBytes(0), EZipException);
    // A refused entry leaves the archive usable, and the limit applies to each entry by itself.
    EXPECT_EQ(zip.ReadBytes(1), "s");
    zip.SetReadLimit(1000);
    EXPECT_EQ(zip.ReadBytes(0), std::string(1000, 'b'));
    // Extraction has its own limit: the read limit is still 1000 here, yet the message names 999.
    zip.SetExtractLimit(999);
    try {
        zip.Extract(0, Utf8ToString(dir.Path()));
        ADD_FAILURE() << "extracted";
    } catch (const EZipException& e) {
        EXPECT_EQ(e.Message(), u"Zip: the entry \"big\" is larger than the limit of 999 bytes");
    }
    EXPECT_FALSE(fs::exists(dir / "big"));
    zip.Extract(1, Utf8ToString(dir.Path()));
    EXPECT_EQ(ReadBytes(dir / "small"), "s");
}

TEST(ZipHostile, InflationNeverYieldsMoreThanDeclared) {
    std::string archive = Archive({{"e", std::string(100000, 'e')}});
    // Declare 10 bytes in the local and the central header.
    const std::size_t local = archive.find("PK\x03\x04");
    const std::size_t central = archive.find("PK\x01\x02");
    // The uncompressed size is a four-byte little-endian field, 22 bytes into the local header and
    // 24 into the central one; 10, 0, 0, 0 reads as 10. Both are changed so that the headers agree
    // and only the data contradicts them.
    for (std::size_t at : {local + 22, central + 24}) {
        archive[at] = 10;
        archive[at + 1] = archive[at + 2] = archive[at + 3] = 0;
    }
    TMemoryStream in(archive);
    TZipFile zip;
    zip.Open(in, TZipMode::zmRead);
    try {
        zip.ReadBytes(0);
        ADD_FAILURE() << "read";
    } catch (const EZipException& e) {
        EXPECT_EQ(e.Message(), u"Zip: the data of \"e\" does not match its size and CRC-32");
    }
}

}  // namespace
}  // namespace qz
