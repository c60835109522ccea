#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Common/Foundation/Core/Stream.h"

namespace qz {
namespace {

// A scratch folder removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/qz-stream-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    String File(const char* name) const { return Utf8ToString(path_ + "/" + name); }

  private:
    std::string path_;
};

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

TEST(Stream, MemoryStreamReportsShortReads) {
    TMemoryStream m;
    m.WriteBytes("hello");
    EXPECT_EQ(m.Size(), 5);
    EXPECT_EQ(m.Position(), 5);
    m.Position(1);
    char buf[10] = {};
    EXPECT_EQ(m.Read(buf, 10), 4);  // fewer than asked, and says so
    EXPECT_EQ(std::string(buf, 4), "ello");
    EXPECT_EQ(m.Read(buf, 10), 0);
    m.Position(3);
    try {
        m.ReadBuffer(buf, 3);
        ADD_FAILURE() << "short ReadBuffer passed";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), u"Stream read error");
    }
    m.Position(7);  // past the end: a write fills the gap with zeros
    m.WriteBytes("!");
    EXPECT_EQ(m.Bytes(), std::string("hello\0\0!", 8));
    m.SetSize(2);
    EXPECT_EQ(m.Position(), 2);
    EXPECT_EQ(m.Bytes(), "he");
    EXPECT_THROW(m.Seek(-3, TSeekOrigin::soCurrent), EStreamError);
    EXPECT_EQ(m.Seek(-1, TSeekOrigin::soEnd), 1);
}

// Room/Filled against the same bytes written with Write: a writer filling the room in place
// leaves the stream exactly as writing those bytes would.
TEST(Stream, MemoryStreamRoomFilledAsAWriteWould) {
    struct Case {
        const char* what;
        std::string start;
        std::int64_t position;
        std::size_t room;
        std::string fill;  // the bytes the filler puts in (at most room)
    } cases[] = {
        {"appended at the end, room used up", "abc", 3, 4, "defg"},
        {"appended, room partly used", "abc", 3, 100, "de"},
        {"over existing bytes only", "abcdef", 1, 3, "XY"},
        {"over the end", "abcdef", 4, 8, "XYZ"},
        {"past the end: the gap reads as zeros", "ab", 5, 4, "XY"},
        {"nothing filled at the end", "abc", 3, 16, ""},
        {"nothing filled past the end: no gap either", "abc", 6, 16, ""},
        {"an empty stream", "", 0, 5, "12345"},
        {"beyond the capacity of a short string", "", 0, 1 << 20, Pattern(1 << 20)},
    };
    for (const auto& c : cases) {
        TMemoryStream filled(c.start);
        filled.Position(c.position);
        char* room = filled.Room(c.room);
        std::copy(c.fill.begin(), c.fill.end(), room);
        filled.Filled(c.fill.size());

        TMemoryStream written(c.start);
        written.Position(c.position);
        written.WriteBytes(c.fill);
        EXPECT_EQ(filled.Bytes(), written.Bytes()) << c.what;
        EXPECT_EQ(filled.Position(), written.Position()) << c.what;
        EXPECT_EQ(filled.Size(), written.Size()) << c.what;
    }

    // Rooms in a row grow the stream without moving what is already there.
    TMemoryStream grown;
    const std::string all = Pattern(300000);
    for (std::size_t at = 0; at < all.size(); at += 70000) {
        const std::size_t n = std::min<std::size_t>(70000, all.size() - at);
        char* room = grown.Room(80000);
        std::copy_n(all.data() + at, n, room);
        grown.Filled(n);
    }
    EXPECT_EQ(grown.Bytes(), all);
    EXPECT_EQ(grown.Position(), static_cast<std::int64_t>(all.size()));
}

TEST(Stream, CopyFromWholeAndPart) {
    TMemoryStream src(std::string("abcdef"));
    src.Position(4);
    TMemoryStream dst;
    EXPECT_EQ(dst.CopyFrom(src, 0), 6);  // 0 copies the whole source from its start
    EXPECT_EQ(dst.Bytes(), "abcdef");
    src.Position(2);
    TMemoryStream part;
    EXPECT_EQ(part.CopyFrom(src, 3), 3);
    EXPECT_EQ(part.Bytes(), "cde");
    EXPECT_THROW(part.CopyFrom(src, 5), EReadError);
}

// With and without handing written bytes to the disk as they come (a step of 0 leaves it to the
// system): the bytes are the same.
TEST(Stream, FileStreamAcrossBufferBoundaries) {
    for (const std::int64_t step : {0, 1, 4096, 50000}) {
        SCOPED_TRACE(step);
        TempDir dir;
        const String name = dir.File("data.bin");
        const std::string data = Pattern(100000);
        std::string model;
        {
            TFileStream f(name, TFileMode::fmCreate);
            f.SetWriteBehind(step);
            // Chunk sizes that straddle the 32 KB buffer, including one larger than it.
            std::size_t at = 0;
            for (std::size_t chunk : {1u, 1000u, 40000u, 32768u, 7u, 26224u}) {
                f.WriteBuffer(data.data() + at, static_cast<std::int64_t>(chunk));
                at += chunk;
            }
            ASSERT_EQ(at, data.size());
            model = data;
            // Overwrite in the middle and read after it, through the same buffer.
            f.Position(32760);
            f.WriteBytes("XXXXXXXXXXXXXXXX");
            model.replace(32760, 16, "XXXXXXXXXXXXXXXX");
            EXPECT_EQ(f.ReadBytes(4), model.substr(32776, 4));
            EXPECT_EQ(f.Size(), 100000);
            f.Flush();
        }
        TFileStream r(name, TFileMode::fmOpenRead);
        EXPECT_EQ(r.Size(), 100000);
        std::string back;
        for (std::int64_t chunk : {3, 32768, 5, 40000, 1}) back += r.ReadBytes(chunk);
        back += r.ReadToEnd();
        EXPECT_EQ(back, model);
        char c;
        EXPECT_EQ(r.Read(&c, 1), 0);
        r.Position(99998);
        EXPECT_THROW(r.ReadBytes(3), EReadError);
        r.Position(5);
        EXPECT_EQ(r.ReadBytes(2), model.substr(5, 2));
    }
}

// A file the system cannot hand to a disk takes writes as before.
TEST(Stream, FileStreamWriteBehindOnAFileWithoutADisk) {
    TFileStream f(u"/dev/null", TFileMode::fmOpenWrite);
    f.SetWriteBehind(1);
    const std::string data = Pattern(100000);
    EXPECT_NO_THROW(f.WriteBytes(data));
    EXPECT_NO_THROW(f.Flush());
    EXPECT_TRUE(f.FinishWriteBehind());  // it cannot sync: nothing was lost
}

// The flushes of the write-behind run while the file is written; one that fails is told by
// FinishWriteBehind, since the final sync, through another descriptor, need not see it again.
TEST(Stream, FileStreamWriteBehindFlushesAndKeepsAFailure) {
    struct Case {
        const char* what;
        int (*flush)(int fd);
        bool flushed;
    };
    static std::atomic<int> calls{0};
    const Case cases[] = {
        {"flushed", [](int fd) { return ++calls, ::fdatasync(fd); }, true},
        {"the disk fails", [](int) { return ++calls, errno = EIO, -1; }, false},
        {"the file system cannot sync", [](int) { return ++calls, errno = EINVAL, -1; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const String name = dir.File("data.bin");
        const std::string data = Pattern(300000);
        calls = 0;
        {
            TFileStream f(name, TFileMode::fmCreate);
            f.SetWriteBehind(100000, c.flush);
            for (std::size_t at = 0; at < data.size(); at += 50000)
                f.WriteBuffer(data.data() + at, 50000);
            f.Flush();
            EXPECT_EQ(f.FinishWriteBehind(), c.flushed);
            // Ended: later writes hand nothing more to the disk.
            const int before = calls;
            f.WriteBuffer(data.data(), 300000);
            f.Flush();
            EXPECT_EQ(calls, before);
        }
        EXPECT_GE(calls, 1);
        TFileStream r(name, TFileMode::fmOpenRead);
        EXPECT_EQ(r.ReadToEnd(), data + data);
    }
}

TEST(Stream, FileStreamSetSizeAndReopen) {
    TempDir dir;
    const String name = dir.File("size.bin");
    {
        TFileStream f(name, TFileMode::fmCreate);
        f.WriteBytes("0123456789");
        f.SetSize(4);
        EXPECT_EQ(f.Size(), 4);
        EXPECT_EQ(f.Position(), 4);
        f.WriteBytes("ab");
    }
    TMemoryStream m;
    m.LoadFromFile(name);
    EXPECT_EQ(m.Bytes(), "0123ab");
    m.SaveToFile(dir.File("copy.bin"));
    TFileStream again(dir.File("copy.bin"), TFileMode::fmOpenReadWrite);
    again.Seek(0, TSeekOrigin::soEnd);
    again.WriteBytes("!");
    again.Position(0);
    EXPECT_EQ(again.ReadToEnd(), "0123ab!");
}

TEST(Stream, FileErrorsAreReported) {
    TempDir dir;
    const String missing = dir.File("missing.bin");
    try {
        TFileStream f(missing, TFileMode::fmOpenRead);
        ADD_FAILURE() << "opened a missing file";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), u"Cannot open file \"" + missing + u"\". No such file or directory");
    }
    EXPECT_THROW(TFileStream(dir.File("no/such/dir.bin"), TFileMode::fmCreate), EFCreateError);
    { TFileStream w(dir.File("ro.bin"), TFileMode::fmCreate); }
    TFileStream ro(dir.File("ro.bin"), TFileMode::fmOpenRead);
    ro.WriteBytes("buffered");  // accepted into the buffer
    EXPECT_THROW(ro.Flush(), EWriteError);
}

TEST(Stream, StringStreamEncodings) {
    struct Case {
        TTextEncoding encoding;
        std::string bytes;
    } cases[] = {
        {TTextEncoding::UTF8, "a\xC3\xA9\xE2\x82\xAC"},
        {TTextEncoding::Ansi, "a\xE9\x80"},
        {TTextEncoding::UTF16LE, std::string("a\0\xE9\0\xAC\x20", 6)},
    };
    const String text = u"a\u00e9\u20ac";
    for (const Case& c : cases) {
        TStringStream s(text, c.encoding);
        EXPECT_EQ(s.Bytes(), c.bytes);
        EXPECT_EQ(s.DataString(), text);
        TStringStream raw(c.encoding, c.bytes);
        EXPECT_EQ(raw.DataString(), text);
    }
    TStringStream s;
    s.WriteString(u"x");
    s.WriteString(u"y");
    EXPECT_EQ(s.DataString(), u"xy");
}

}  // namespace
}  // namespace qz
