// What one received frame may cost: the number of attachments its JSON block announces (each
// costs memory before any of its bytes arrive) and the bytes its attachments hold in memory and
// put into temporary files. Frames written by hand over a memory pipe.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Communication/MemoryChannel.h"
#include "Communication/SocketError.h"
#include "Communication/SocketResponse.h"
#include "tests/support/BoundedRun.h"
#include "tests/transport/FrameBytes.h"

namespace qz {
namespace {

using test::Block;
using test::RunBounded;
using test::TBoundedOutcome;

// A response with the attachment descriptors given as JSON texts, carrying `sizes` bytes in the
// attachments.
std::string FrameWith(const std::vector<std::string>& descriptors,
                      const std::vector<std::size_t>& sizes) {
    std::string json = R"({"results":[{"name":"N","value":"ok"}],"data":[)";
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        if (i > 0) json += ",";
        json += descriptors[i];
    }
    json += "]}";
    std::string frame = Block(json);
    for (std::size_t size : sizes) frame += Block(std::string(size, 'x'));
    return frame;
}

// A response announcing one attachment per entry of `types` and carrying `sizes` bytes in each.
std::string Frame(const std::vector<std::string>& types, const std::vector<std::size_t>& sizes) {
    std::vector<std::string> descriptors;
    for (const std::string& type : types)
        descriptors.push_back(type.empty() ? "{}" : R"({"type":")" + type + R"("})");
    return FrameWith(descriptors, sizes);
}

bool Exists(const String& path) {
    return ::access(StringToUtf8(path).c_str(), F_OK) == 0;
}

// Reads the frame of those attachments within `limits` and answers the message of the frame
// error that refused it ("" when it was read). `inspect` sees the attachments while the response
// holds them; once the response is gone, no temporary file of theirs is left.
std::string ReadFrameWithin(const std::string& frame, const TFrameReadLimits& limits,
                            const std::function<void(TLargeDataList&)>& inspect) {
    auto [near, far] = TMemoryChannel::MakePair();
    far->WriteAll(frame);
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

std::string ReadWithin(const std::vector<std::string>& types, const std::vector<std::size_t>& sizes,
                       const TFrameReadLimits& limits,
                       const std::function<void(TLargeDataList&)>& inspect) {
    return ReadFrameWithin(Frame(types, sizes), limits, inspect);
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

// A JSON block whose attachment list has `count` items, each `item`, after `before` (the
// members ahead of the list, with their commas).
std::string ListOf(std::size_t count, const std::string& before, const std::string& name,
                   const std::string& item) {
    std::string json = "{" + before + "\"" + name + "\":[";
    json.reserve(json.size() + count * (item.size() + 1) + 2);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) json += ',';
        json += item;
    }
    return json + "]}";
}

// A list far past the bound is refused at its first item too many on both roads (the frame's own
// one-pass reading, and the serializer's for any other text), before the rest of the block costs
// memory: 3,000,000 empty descriptors (9 MB of text) took 141 MB on the way to the same error.
TEST(FrameReadLimits, AListPastTheBoundIsRefusedAtItsFirstItemTooManyInBoundedMemory) {
    constexpr std::size_t kMany = 3000000;
    const std::string kRefused = "A frame announces more than 65536 attachments";
    const struct {
        const char* name;
        std::string json;
        const char* error;  // "" when the frame is read
    } rows[] = {
        {"OnePassRoad", ListOf(kMany, "", "data", "{}"), "EFrameError"},
        {"OnePassRoadWithSizes", ListOf(kMany / 3, R"("tid":1,)", "data", R"({"size":0})"),
         "EFrameError"},
        {"SerializerRoad", ListOf(kMany, R"("app":"a",)", "data", "{}"), "EFrameError"},
        {"SerializerRoadOtherItems", ListOf(kMany, "", "data", "0"), "EFrameError"},
        {"SerializerRoadOtherCase", ListOf(kMany, "", "DATA", "{}"), "EFrameError"},
        {"SerializerRoadEscapedName", ListOf(kMany, "", "d\\u0061ta", "{}"), "EFrameError"},
        {"OnePassRoadCutShort", ListOf(kMany, "", "data", "{}").substr(0, 3 * kMany / 2),
         "EFrameError"},
        // A list within the bound, read whole on each road.
        {"OnePassRoadAtTheBound", ListOf(65536, "", "data", "{}"), ""},
        {"SerializerRoadAtTheBound", ListOf(65536, R"("app":"a",)", "data", "{}"), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const bool read = row.error[0] == '\0';
        // The frame waits in the pipe before the bounded reading begins: only what the reading
        // adds counts.
        auto [near, far] = TMemoryChannel::MakePair();
        far->WriteAll(Block(row.json));
        // The blocks of a list that is read: all empty.
        if (read) far->WriteAll(std::string(4 * 65536, '\0'));
        const TBoundedOutcome outcome = RunBounded([&] {
            TSocketResponse response(near.get(), nullptr);
            response.Receive(20000);
            if (response.GetData()->Count() != 65536)
                throw Exception(u"the list was not read whole");
        });
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.error, row.error) << outcome.message;
        if (!read) {
            EXPECT_EQ(outcome.message, kRefused);
        }
    }
}

std::size_t OpenDescriptors() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++count;
        ::closedir(dir);
    }
    return count;
}

// Sets the soft limit of open descriptors for as long as it lives.
class TDescriptorLimit {
  public:
    explicit TDescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~TDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    TDescriptorLimit(const TDescriptorLimit&) = delete;
    TDescriptorLimit& operator=(const TDescriptorLimit&) = delete;

  private:
    rlimit saved_{};
};

// A block written to its temporary file is closed until it is read: a frame of many such blocks
// needs neither a descriptor nor a stream buffer (32 KiB) for each while the response holds them.
// Under a limit of 64 descriptors more than are open, frames of 300 blocks are read whole, and
// each block is read back, one open at a time; 15,000 one-byte blocks cost a few hundred bytes
// each, not their buffers' 480 MiB.
TEST(FrameReadLimits, BlocksInTemporaryFilesHoldNoDescriptorNorBufferEach) {
    constexpr std::size_t kFile = 262145;  // one byte above the switch to a file
    const struct {
        const char* name;
        std::size_t count;
        std::string type;
        std::size_t size;
        std::size_t growth;  // the address space the reading may add
    } rows[] = {
        {"FileType", 300, "file", 3, 4u << 20},
        {"LongBlocks", 300, "", kFile, 16u << 20},
        {"SpilledPastTheMemoryBound", 300, "memory", 1000, 4u << 20},
        // 8 MiB for 15,000 attachments with their descriptors' text: under 600 bytes each.
        {"ManySmallFiles", 15000, "file", 1, 8u << 20},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The frame waits in the pipe before the bounded reading begins: only what the reading
        // adds counts.
        auto [near, far] = TMemoryChannel::MakePair();
        far->WriteAll(Frame(std::vector<std::string>(row.count, row.type),
                            std::vector<std::size_t>(row.count, row.size)));
        const TBoundedOutcome outcome = RunBounded(
            [&] {
                TSocketResponse response(near.get(), nullptr);
                TFrameReadLimits limits;
                limits.maxBytesInMemory = 1000;
                response.SetReadLimits(limits);
                const TDescriptorLimit fewer(OpenDescriptors() + 64);
                response.Receive(20000);
                TLargeDataList* list = response.GetData();
                if (list->Count() != static_cast<std::int32_t>(row.count))
                    throw Exception(u"not every attachment was read");
                for (std::int32_t i = 0; i < list->Count(); ++i) {
                    TLargeData* item = list->Item(i);
                    if (i > 0 && item->GetFilePath().empty())
                        throw Exception(u"a block stayed in memory");
                    if (item->GetStreamSize() != static_cast<std::int32_t>(row.size))
                        throw Exception(u"a block has the wrong size");
                    TStream* stream = item->GetStream();
                    stream->Position(0);
                    if (stream->ReadToEnd() != std::string(row.size, 'x'))
                        throw Exception(u"a block came back changed");
                    item->CloseStream();
                }
            },
            row.growth, 60000);
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.error, "") << outcome.message;
    }
}

// The refusal of the bytes in temporary files names only the limits that were passed: a block
// that goes to a file by its descriptor or its length passed the files' limit alone, however
// little memory the frame may use; only a block that memory would have taken but for its bound
// passed both.
TEST(FrameReadLimits, TheRefusalNamesOnlyTheLimitsPassed) {
    constexpr std::size_t kFile = 262145;  // one byte above the switch to a file
    const std::string kFiles =
        "The attachments of a frame exceed the limit of 1500 bytes in "
        "temporary files";
    const std::string kBoth =
        "The attachments of a frame exceed the limits of 500 bytes in "
        "memory and 1500 bytes in temporary files";
    const std::string kEmpty = "{}";
    const std::string kFileType = R"({"type":"file"})";
    const std::string kMemoryType = R"({"type":"memory"})";
    const std::string kAnnouncedLong = R"({"size":300000})";
    const struct {
        const char* name;
        std::vector<std::string> descriptors;
        std::vector<std::size_t> sizes;
        std::string error;
    } rows[] = {
        {"FileTypeLargerThanMemory", {kFileType, kFileType}, {1000, 1000}, kFiles},
        {"LongBlocksLargerThanMemory", {kEmpty, kEmpty}, {kFile, kFile}, kFiles},
        {"AnnouncedLongLargerThanMemory", {kAnnouncedLong, kAnnouncedLong}, {1000, 1000}, kFiles},
        {"FileTypeAfterMemoryFull", {kEmpty, kFileType, kFileType}, {500, 1000, 1000}, kFiles},
        {"SpilledByTheMemoryBound", {kEmpty, kEmpty, kEmpty}, {400, 1000, 1000}, kBoth},
        {"MemoryTypeSpilled", {kMemoryType, kMemoryType}, {1000, 1000}, kBoth},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TFrameReadLimits limits;
        limits.maxBytesInMemory = 500;
        limits.maxBytesOnDisk = 1500;
        EXPECT_EQ(
            ReadFrameWithin(FrameWith(row.descriptors, row.sizes), limits, [](TLargeDataList&) {}),
            row.error);
    }
}

}  // namespace
}  // namespace qz
