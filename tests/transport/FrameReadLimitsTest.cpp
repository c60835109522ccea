// What one received frame may cost: the number of attachments its JSON block announces (each
// costs memory before any of its bytes arrive) and the bytes its attachments hold in memory and
// put into temporary files. Frames written by hand over a memory pipe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Communication/MemoryChannel.h"
#include "Communication/SocketError.h"
#include "Communication/SocketResponse.h"
#include "tests/transport/FrameBytes.h"

namespace qz {
namespace {

using test::Block;

// A response announcing one attachment per entry of `types` and carrying `sizes` bytes in each.
std::string Frame(const std::vector<std::string>& types, const std::vector<std::size_t>& sizes) {
    std::string json = R"({"results":[{"name":"N","value":"ok"}],"data":[)";
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (i > 0) json += ",";
        json += types[i].empty() ? "{}" : R"({"type":")" + types[i] + R"("})";
    }
    json += "]}";
    std::string frame = Block(json);
    for (std::size_t size : sizes) frame += Block(std::string(size, 'x'));
    return frame;
}

bool Exists(const String& path) {
    return ::access(StringToUtf8(path).c_str(), F_OK) == 0;
}

// Reads the frame of those attachments within `limits` and answers the message of the frame
// error that refused it ("" when it was read). `inspect` sees the attachments while the response
// holds them; once the response is gone, no temporary file of theirs is left.
std::string ReadWithin(const std::vector<std::string>& types, const std::vector<std::size_t>& sizes,
                       const TFrameReadLimits& limits,
                       const std::function<void(TLargeDataList&)>& inspect) {
    auto [near, far] = TMemoryChannel::MakePair();
    far->WriteAll(Frame(types, sizes));
    std::string error;
    std::vector<String> files;
    {
        TSocketResponse response(near.get(), nullptr);
        response.SetReadLimits(limits);
        try {
            response.Receive(1000);
        } catch (const EFrameError& e) {
            error = StringToUtf8(e.Message());
        }
        TLargeDataList* list = response.GetData();
        for (std::int32_t i = 0; i < list->Count(); ++i) {
            const String path = list->Item(i)->GetFilePath();
            if (!path.empty() && Exists(path)) files.push_back(path);
        }
        inspect(*list);
    }
    for (const String& path : files) EXPECT_FALSE(Exists(path)) << StringToUtf8(path);
    return error;
}

TEST(FrameReadLimits, TheNumberOfAnnouncedAttachmentsIsBounded) {
    const struct {
        std::size_t announced;
        std::int32_t limit;
        const char* error;  // "" when the frame is read
    } rows[] = {
        {3, 3, ""},         {4, 3, "A frame announces more than 3 attachments"},
        {0, 0, ""},         {1, 0, "A frame announces more than 0 attachments"},
        {65536, 65536, ""}, {65537, 65536, "A frame announces more than 65536 attachments"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.announced);
        auto [near, far] = TMemoryChannel::MakePair();
        far->WriteAll(Frame(std::vector<std::string>(row.announced),
                            std::vector<std::size_t>(row.announced, 1)));
        TSocketResponse response(near.get(), nullptr);
        TFrameReadLimits limits;
        EXPECT_EQ(limits.maxAttachments, 65536);  // the default the last rows hold to
        limits.maxAttachments = row.limit;
        response.SetReadLimits(limits);
        try {
            response.Receive(1000);
            EXPECT_STREQ(row.error, "");
            EXPECT_EQ(response.GetData()->Count(), static_cast<std::int32_t>(row.announced));
            EXPECT_EQ(response.Result(u"N").AsString(), u"ok");
        } catch (const EFrameError& e) {
            EXPECT_EQ(StringToUtf8(e.Message()), row.error);
        }
    }
}

TEST(FrameReadLimits, TheBytesInTemporaryFilesAreBounded) {
    constexpr std::size_t kFile = 262145;  // one byte above the switch to a file
    const struct {
        const char* name;
        std::vector<std::string> types;
        std::vector<std::size_t> sizes;
        std::int64_t limit;
        int failing;  // the attachment refused, -1 for none
    } rows[] = {
        {"TwoFilesAtTheLimit", {"", ""}, {kFile, kFile}, 2 * kFile, -1},
        {"TwoFilesOneByteOver", {"", ""}, {kFile, kFile}, 2 * kFile - 1, 1},
        {"MemoryDoesNotCount", {"", "", "", ""}, {200000, 200000, 200000, kFile}, kFile, -1},
        {"FileTypeCountsHowEverSmall", {"file", "file"}, {10, 10}, 15, 1},
        {"FirstAloneOver", {""}, {kFile}, kFile - 1, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TFrameReadLimits limits;
        limits.maxBytesOnDisk = row.limit;
        const std::string error =
            ReadWithin(row.types, row.sizes, limits, [&](TLargeDataList& list) {
                // Refused before a byte of it went to its file.
                if (row.failing >= 0 && row.failing < list.Count()) {
                    EXPECT_EQ(list.Item(row.failing)->GetStream()->Size(), 0);
                }
            });
        EXPECT_EQ(error, row.failing == -1
                             ? std::string()
                             : "The attachments of a frame exceed the limit of " +
                                   std::to_string(row.limit) + " bytes in temporary files");
    }
}

TEST(FrameReadLimits, TheBytesInMemoryAreBoundedAndTheRestSpillsToFiles) {
    const struct {
        const char* name;
        std::vector<std::string> types;
        std::vector<std::size_t> sizes;
        std::int64_t inMemory;
        std::int64_t onDisk;
        std::string where;  // per attachment: m in memory, f in a temporary file
        const char* error;  // "" when the frame is read
    } rows[] = {
        {"AllFitInMemory", {"", "", ""}, {1000, 1000, 1000}, 3000, 1000, "mmm", ""},
        {"TheThirdSpills", {"", "", "", ""}, {1000, 1000, 1000, 1000}, 2500, 5000, "mmff", ""},
        {"ASmallerOneStillFits", {"", "", ""}, {1000, 2000, 500}, 1500, 5000, "mfm", ""},
        {"MemoryTypeSpillsToo", {"memory", "memory"}, {1000, 1000}, 1000, 5000, "mf", ""},
        {"FilesDoNotCountInMemory", {"file", ""}, {1000, 1000}, 1000, 5000, "fm", ""},
        {"PastBoth",
         {"", "", "", ""},
         {1000, 1000, 1000, 1000},
         2500,
         1500,
         "mmf",
         "The attachments of a frame exceed the limits of 2500 bytes in memory and 1500 bytes in "
         "temporary files"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TFrameReadLimits limits;
        EXPECT_EQ(limits.maxBytesInMemory, 64 * 1024 * 1024);
        limits.maxBytesInMemory = row.inMemory;
        limits.maxBytesOnDisk = row.onDisk;
        const std::string error =
            ReadWithin(row.types, row.sizes, limits, [&](TLargeDataList& list) {
                std::string where;
                for (std::size_t i = 0; i < row.where.size(); ++i) {
                    TLargeData* item = list.Item(static_cast<std::int32_t>(i));
                    where += item->GetFilePath().empty() ? 'm' : 'f';
                    // Every block read is whole wherever it went.
                    TStream* stream = item->GetStream();
                    stream->Position(0);
                    EXPECT_EQ(stream->ReadBytes(stream->Size()), std::string(row.sizes[i], 'x'));
                }
                EXPECT_EQ(where, row.where);
            });
        EXPECT_EQ(error, row.error);
    }
}

}  // namespace
}  // namespace qz
