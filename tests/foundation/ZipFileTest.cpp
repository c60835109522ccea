/*
 * Checks the ZIP reader and writer and the deflate streams against outside sources. Reading starts
 * from an archive made by Info-ZIP, held as bytes, which other tests damage, extend or wrap at
 * known offsets. Writing is judged by Python, which lists the finished archives or deflates the
 * same data for comparison. An archive object is opened on a stream or path in one mode, used, and
 * closed before something else reads the result. The last test drives the compression streams
 * alone.
 */
#include "Common/Foundation/Archive/ZipFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "Common/Foundation/Archive/ZLibStreams.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/support/ZipOracle.h"

namespace qz {
namespace {

using testing::Hex;
using testing::PythonZipListing;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::Unhex;
using testing::WriteBytes;

// Four equal lines of 24 bytes, 96 in all; the repetition is what lets deflate bring them down to
// 29.
const std::string kNotes =
    "Quorvane keeps records.\nQuorvane keeps records.\nQuorvane keeps records.\n"
    "Quorvane keeps records.\n";

// Made by Info-ZIP's zip 3.0 ("zip -X plain.zip notes.txt sub sub/x.txt", all stamped
// 2024-05-06 07:08:10): notes.txt deflated, the folder entry "sub/", sub/x.txt stored ("hi").
const std::string kInfoZipArchive = Unhex(
    "504b03041400000008000539a658dd307c8b1d00000060000000090000006e6f7465732e7478740b2ccd2f2a"
    "4bcc4b55c84e4d2d2856284a4dce2f4a29d6e30aa4923800504b03040a00000000000539a658000000000000"
    "000000000000040000007375622f504b03040a00000000000539a658ac2a93d80200000002000000090000007375"
    "622f782e7478746869504b01021e031400000008000539a658dd307c8b1d00000060000000090000000000000001"
    "000000a481000000006e6f7465732e747874504b01021e030a00000000000539a658000000000000000000000000"
    "040000000000000000001000ed41440000007375622f504b01021e030a00000000000539a658ac2a93d802000000"
    "02000000090000000000000001000000a481660000007375622f782e747874504b05060000000003000300a00000"
    "008f0000000000");

// The caller must leave four bytes from at on, as the index is not checked. Going through unsigned
// char keeps bytes of 0x80 and above from spreading their sign into the higher bits, and the top
// byte is widened first because shifting it by 24 as an int could reach the sign bit. The bytes 50
// 4b 03 04 give 0x04034b50.
std::uint32_t Le32(const std::string& b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
           static_cast<unsigned char>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t Le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

TEST(ZipFile, ReadsAnArchiveOfInfoZip) {
    TMemoryStream stream(kInfoZipArchive);
    TZipFile zip;
    zip.Open(stream, TZipMode::zmRead);
    ASSERT_EQ(zip.FileCount(), 3);
    EXPECT_EQ(zip.FileNames(), (std::vector<String>{u"notes.txt", u"sub/", u"sub/x.txt"}));
    // Method 8 is deflate and 0 is stored. The folder entry, marked by its trailing slash, has no
    // data, so its CRC and both sizes are 0.
    struct Case {
        int index;
        std::uint16_t method;
        std::uint32_t crc, packed, size;
        std::string data;
    } cases[] = {
        {0, 8, 0x8b7c30dd, 29, 96, kNotes},
        {1, 0, 0, 0, 0, ""},
        {2, 0, 0xd8932aac, 2, 2, "hi"},
    };
    for (const Case& c : cases) {
        const TZipHeader& h = zip.FileInfo(c.index);
        EXPECT_EQ(h.CompressionMethod, c.method) << c.index;
        EXPECT_EQ(h.CRC32, c.crc) << c.index;
        EXPECT_EQ(h.CompressedSize, c.packed) << c.index;
        EXPECT_EQ(h.UncompressedSize, c.size) << c.index;
        // DOS date in the high half, time in the low one. 0x58a6 splits into year 44 after 1980,
        // month 5, day 6; 0x3905 into hour 7, minute 8 and 5 two-second steps, so 10 seconds.
        EXPECT_EQ(h.ModifiedDateTime, 0x58a63905u) << c.index;  // 2024-05-06 07:08:10
        EXPECT_EQ(zip.ReadBytes(c.index), c.data) << c.index;
    }
    EXPECT_EQ(zip.IndexOf(u"sub/x.txt"), 2);
    // Names are looked up in exact case.
    EXPECT_EQ(zip.IndexOf(u"SUB/X.TXT"), -1);
}

TEST(ZipFile, ExtractsIntoFolders) {
    ScratchFolder dir;
    TMemoryStream stream(kInfoZipArchive);
    TZipFile zip;
    zip.Open(stream, TZipMode::zmRead);
    // Neither "out" nor its "sub" is made by the test, so extraction has to create folders on the
    // way.
    zip.ExtractAll(Utf8ToString(dir / "out"));
    EXPECT_EQ(ReadBytes(dir / "out/notes.txt"), kNotes);
    EXPECT_EQ(ReadBytes(dir / "out/sub/x.txt"), "hi");
    // With false, the entry's own folder is dropped and x.txt lands directly in "flat".
    zip.Extract(u"sub/x.txt", Utf8ToString(dir / "flat"), false);
    EXPECT_EQ(ReadBytes(dir / "flat/x.txt"), "hi");
}

TEST(ZipFile, RefusesUnsafeNamesOfEveryShape) {
    ScratchFolder dir;
    // The shapes are a step up at the start, a rooted path, a step up hidden behind a folder, and
    // a step up spelled with a backslash.
    for (const char* name : {"../up.txt", "/rooted.txt", "a/../../up.txt", "..\\up.txt"}) {
        TMemoryStream bytes;
        TZipFile w;
        w.SetEncoding(TTextEncoding::Ansi);  // keeps the name's bytes apart from "\"
        w.Open(bytes, TZipMode::zmWrite);
        w.Add(std::string_view("x"), Utf8ToString(name), TZipCompression::zcStored);
        // The central directory can only follow the last entry, so the writer is closed before the
        // reader opens the same stream.
        w.Close();
        TZipFile r;
        r.Open(bytes, TZipMode::zmRead);
        // The target lies two levels down, so a name that climbs one level, such as
        // a/../../up.txt, would end as jail/up.txt, still inside the scratch folder where the
        // checks below can find it.
        EXPECT_THROW(r.Extract(0, Utf8ToString(dir / "jail/inner")), EZipException) << name;
        EXPECT_THROW(r.ExtractAll(Utf8ToString(dir / "jail/inner")), EZipException) << name;
    }
    // An exception alone would not show that no file had been written before it was raised.
    EXPECT_FALSE(std::filesystem::exists(dir / "up.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "jail/up.txt"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path("/rooted.txt")));
}

TEST(ZipFile, WritesWhatPythonReads) {
    ScratchFolder dir;
    WriteBytes(dir / "on-disk.txt", kNotes);
    std::string big;
    // The arithmetic is unsigned because the product reaches about 2.4 billion, beyond a signed
    // 32-bit int. The result repeats after 251 bytes, and at 300000 bytes the data spans several
    // 64 KiB blocks.
    for (unsigned i = 0; i < 300000; ++i) big.push_back(static_cast<char>((i * 7919u) % 251));
    const String archive = Utf8ToString(dir / "out.zip");
    {
        TZipFile zip;
        zip.Open(archive, TZipMode::zmWrite);
        // Added by path, the entry gets the bare file name, without the scratch folder.
        zip.Add(Utf8ToString(dir / "on-disk.txt"));
        // The backslash is stored as "/", the separator ZIP prescribes, as the listing below
        // shows.
        zip.Add(std::string_view("stored bytes"), u"folder\\stored.txt", TZipCompression::zcStored);
        zip.Add(big, u"big.bin");
        zip.Add(std::string_view(""), u"empty.txt");
        zip.Add(std::string_view("gr\xc3\xbc\xc3\x9f"), u"n\u00e4me.txt");
        zip.Close();
    }
    // A listing line holds name, flags, method, packed size, CRC-32 in decimal and the content in
    // hex. 2048 is 0x800, the flag for UTF-8 names, set here for plain ASCII names too; 2340171997
    // is 0x8b7c30dd.
    const std::string expected =
        "on-disk.txt 2048 8 29 2340171997 " + Hex(kNotes) + "\n" + "folder/stored.txt 2048 0 12 " +
        std::to_string(Crc32(0, "stored bytes", 12)) + " " + Hex("stored bytes") + "\n";
    const std::string listing = PythonZipListing(dir / "out.zip");
    EXPECT_EQ(listing.substr(0, expected.size()), expected);
    // The packed size of big.bin is left out of the comparison; its CRC and content are checked by
    // the next search.
    EXPECT_NE(listing.find("big.bin 2048 8 "), std::string::npos);
    EXPECT_NE(listing.find(" " + std::to_string(Crc32(0, big.data(), big.size())) + " " + Hex(big) +
                           "\n"),
              std::string::npos);
    // Deflating nothing still takes two bytes, so the packed size is 2 while the CRC is 0 and the
    // content column stays blank.
    EXPECT_NE(listing.find("empty.txt 2048 8 2 0 \n"), std::string::npos);
    EXPECT_NE(listing.find("n\xc3\xa4me.txt 2048 8 "), std::string::npos) << listing.substr(0, 200);

    // The local header of the first entry, field by field.
    const std::string bytes = ReadBytes(dir / "out.zip");
    EXPECT_EQ(Le32(bytes, 0), 0x04034b50u);
    // The flags must equal 0x0800 exactly, so bit 3, which would move the CRC and sizes behind the
    // data, is off. The local header itself therefore has to carry the real values checked below.
    EXPECT_EQ(Le16(bytes, 6), 0x0800);  // UTF-8 names
    EXPECT_EQ(Le16(bytes, 8), 8);
    EXPECT_EQ(Le32(bytes, 14), 0x8b7c30ddu);
    EXPECT_EQ(Le32(bytes, 18), 29u);
    EXPECT_EQ(Le32(bytes, 22), 96u);
    EXPECT_EQ(bytes.substr(30, 11), "on-disk.txt");

    TZipFile again;
    again.Open(archive, TZipMode::zmRead);
    EXPECT_EQ(again.ReadBytes(u"big.bin"), big);
    EXPECT_EQ(again.ReadBytes(u"n\u00e4me.txt"), "gr\xc3\xbc\xc3\x9f");
    EXPECT_TRUE(TZipFile::IsValid(archive));
    EXPECT_FALSE(TZipFile::IsValid(Utf8ToString(dir / "on-disk.txt")));
}

TEST(ZipFile, AddsToAnExistingArchive) {
    ScratchFolder dir;
    WriteBytes(dir / "a.zip", kInfoZipArchive);
    const String archive = Utf8ToString(dir / "a.zip");
    {
        TZipFile zip;
        // This mode keeps the entries already there and appends behind them, where zmWrite starts
        // a new archive.
        zip.Open(archive, TZipMode::zmReadWrite);
        zip.Add(std::string_view("added later"), u"later.txt");
        zip.Close();
    }
    const std::string listing = PythonZipListing(dir / "a.zip");
    // The old entries keep their flags of 0; the new one has 2048. Its 11 bytes grow to 13, as
    // deflate finds nothing to shorten in them.
    EXPECT_EQ(listing, "notes.txt 0 8 29 2340171997 " + Hex(kNotes) + "\nsub/ 0 0 0 0 \n" +
                           "sub/x.txt 0 0 2 3633523372 6869\nlater.txt 2048 8 13 " +
                           std::to_string(Crc32(0, "added later", 11)) + " " + Hex("added later") +
                           "\n");
}

TEST(ZipFile, DamageIsReportedAsArchiveErrors) {
    // The deflated data of notes.txt starts at 39; its CRC-32 field of the central directory at
    // 0x8f + 16.
    std::string badData = kInfoZipArchive;
    // Byte 45 is the seventh of the 29 deflated bytes, which run from 39 to 67.
    badData[45] ^= 0x40;
    std::string badCrc = kInfoZipArchive;
    badCrc[0x8f + 16] ^= 0x01;
    std::string badSize = kInfoZipArchive;
    // The uncompressed size sits 24 bytes into the directory entry; its low byte goes from 0x60 to
    // 0x61.
    badSize[0x8f + 24] = 0x61;  // 97 bytes announced, 96 there
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"damaged deflate data", badData}, {"wrong CRC-32", badCrc}, {"wrong size", badSize}};
    for (const Case& c : cases) {
        TMemoryStream stream(c.bytes);
        TZipFile zip;
        // Opening succeeds in all three cases: the damage shows when the entry's data is read, and
        // the other entries stay readable.
        zip.Open(stream, TZipMode::zmRead);
        EXPECT_THROW(zip.ReadBytes(0), EZipException) << c.what;
        EXPECT_EQ(zip.ReadBytes(2), "hi") << c.what;
    }
    // None of these has an end record: the first is too short, the second stops before the record
    // at 303, and the third has the record's minimum length of 22 bytes but no signature.
    for (const std::string& notZip :
         {std::string("hello"), kInfoZipArchive.substr(0, 200), std::string(22, '\0')}) {
        TMemoryStream stream(notZip);
        TZipFile zip;
        EXPECT_THROW(zip.Open(stream, TZipMode::zmRead), EZipException) << notZip.size();
        // A failed Open leaves the object closed, not half open on the stream.
        EXPECT_EQ(zip.Mode(), TZipMode::zmClosed);
    }
}

// ZIP64 end records, as Info-ZIP's zip writes them when it reads from a pipe: the ZIP64 end
// record and its locator stand between the central directory and the classic end record, whose
// own fields still hold the real values.
TEST(ZipFile, Zip64EndRecordsAreRefusedByName) {
    const std::size_t directory = 0x8f, directorySize = 0xa0;
    const std::string zip64End = Unhex(
        "504b0606"            // ZIP64 end record
        "2c00000000000000"    // size of the rest: 44
        "1e032d00"            // made by 3.0 (Unix), needs 4.5
        "0000000000000000"    // this disk, the directory's disk
        "0300000000000000"    // entries on this disk: 3
        "0300000000000000"    // entries: 3
        "a000000000000000"    // directory size
        "8f00000000000000");  // directory offset
    const std::string locator = Unhex(
        "504b0607"          // ZIP64 end record locator
        "00000000"          // the disk of the ZIP64 end record
        "2f01000000000000"  // its offset: 0x8f + 0xa0
        "01000000");        // number of disks
    const std::string classicEnd = kInfoZipArchive.substr(directory + directorySize);
    ASSERT_EQ(Le32(classicEnd, 0), 0x06054b50u);
    const std::string head = kInfoZipArchive.substr(0, directory + directorySize);
    // In the second case the 17-byte prefix moves the ZIP64 end record from 303 to 320 while the
    // locator still says 303, so its presence must be noticed without relying on that offset.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"ZIP64 record and locator", head + zip64End + locator + classicEnd},
        {"behind a self-extractor's prefix",
         "#!/bin/sh\nexit 0\n" + head + zip64End + locator + classicEnd},
        {"classic fields saturated", head + zip64End + locator + classicEnd.substr(0, 8) +
                                         Unhex("ffffffffffffffffffff") + classicEnd.substr(18)},
    };
    for (const Case& c : cases) {
        TMemoryStream stream(c.bytes);
        TZipFile zip;
        try {
            zip.Open(stream, TZipMode::zmRead);
            ADD_FAILURE() << c.what << ": opened";
        } catch (const EZipException& e) {
            // The exact message matters: a general complaint about a damaged archive has the same
            // exception type and would hide the real cause.
            EXPECT_EQ(e.Message(), u"Zip: ZIP64 archives are not supported") << c.what;
        }
        EXPECT_EQ(zip.Mode(), TZipMode::zmClosed) << c.what;
    }
    // A prefix without ZIP64 records still shifts the offsets.
    TMemoryStream prefixed("#!/bin/sh\nexit 0\n" + kInfoZipArchive);
    TZipFile zip;
    // The end record gives the directory at 143, but with 17 bytes in front it begins at 160. The
    // local header of entry 2 moves likewise, from 102 to 119, so both lookups need the shift.
    zip.Open(prefixed, TZipMode::zmRead);
    EXPECT_EQ(zip.ReadBytes(2), "hi");
}

TEST(ZipFile, UnknownMethodsAndClosedArchivesRaise) {
    TMemoryStream stream;
    TZipFile zip;
    EXPECT_THROW(zip.Add(std::string_view("x"), u"x"), EZipException);
    zip.Open(stream, TZipMode::zmWrite);
    EXPECT_THROW(zip.Add(std::string_view("x"), u"x", TZipCompression::zcBZIP2), EZipException);
    zip.Close();
    TZipFile reader;
    reader.Open(stream, TZipMode::zmRead);
    // The refused Add left no entry behind, and an archive without entries still opens.
    EXPECT_EQ(reader.FileCount(), 0);
    EXPECT_THROW(reader.Add(std::string_view("x"), u"x"), EZipException);
}

TEST(ZipFile, ProgressReportsEveryBlock) {
    TMemoryStream stream;
    TZipFile zip;
    std::vector<std::int64_t> seen;
    // The callback refers to the local vector, which therefore has to outlive the writing.
    zip.SetOnProgress([&](TZipFile&, const String& name, const TZipHeader&, std::int64_t pos) {
        EXPECT_EQ(name, u"p.bin");
        seen.push_back(pos);
    });
    zip.Open(stream, TZipMode::zmWrite);
    zip.Add(std::string(150000, 'p'), u"p.bin");
    // Positions count uncompressed bytes and are cumulative, one call after each 65536-byte block.
    // The last is the remaining 18928 bytes, reported as the full 150000; there is no call at 0.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{65536, 131072, 150000}));
}

// Python's zlib module, outside the archive's code, deflating raw (window bits -15) at each of
// the levels, in one interpreter (a start per level can take seconds on a busy machine);
// hexadecimal text, one per level.
std::vector<std::string> PythonRawDeflates(const std::string& data,
                                           const std::vector<int>& levels) {
    std::string list;
    for (int level : levels) list += (list.empty() ? "" : ",") + std::to_string(level);
    // The data travels as hex, so it needs no shell quoting, but it doubles in size. The shell
    // receives the whole command as one argument, which Linux limits to 128 KiB, so this suits
    // inputs of a few tens of kilobytes.
    const std::string cmd =
        "python3 -S -c \"import sys, zlib\n"
        "d = bytes.fromhex(sys.argv[1])\n"
        "for level in [" +
        list +
        "]:\n"
        "    c = zlib.compressobj(level, zlib.DEFLATED, -15)\n"
        "    print((c.compress(d) + c.flush()).hex())\" " +
        Hex(data);
    std::string out;
    // If Python cannot be run, the output stays empty and the caller gets fewer lines than levels,
    // which it has to check.
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    std::vector<std::string> lines;
    std::size_t at = 0;
    // Text after the last line break is dropped, so an output cut short does not pass for a
    // result.
    for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(out.substr(at, end - at));
    return lines;
}

TEST(ZipFile, DeflatesAtTheLevelTheArchiveIsGiven) {
    std::string text;
    for (int i = 0; i < 400; ++i) text += "record " + std::to_string(i % 37) + " of the archive\n";
    struct Case {
        // An archive whose level is not set must deflate as level 6 does.
        int level;  // -1: not set
        int pythonLevel;
    } cases[] = {{-1, 6}, {1, 1}, {9, 9}};
    std::vector<int> levels;
    for (const Case& c : cases) levels.push_back(c.pythonLevel);
    const std::vector<std::string> expected = PythonRawDeflates(text, levels);
    // Stops the test here, because the loop below indexes expected by case.
    ASSERT_EQ(expected.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        TMemoryStream bytes;
        TZipFile w;
        // The level is given before Open, so it holds for the entry added afterwards.
        if (c.level != -1) w.SetDeflateLevel(c.level);
        w.Open(bytes, TZipMode::zmWrite);
        w.Add(text, u"t.txt");
        w.Close();
        const std::string archive = bytes.Bytes();
        // The entry's data follows its local header (30 bytes, the name, no extra field).
        const std::uint32_t packed = Le32(archive, 18);
        const std::uint16_t nameSize = Le16(archive, 26);
        // For "t.txt" the data starts at 35. Equality byte for byte relies on both sides' zlib
        // making the same choices; another deflater could produce valid data and still fail here.
        EXPECT_EQ(Hex(archive.substr(30 + nameSize, packed)), expected[i]) << c.level;
    }
}

TEST(ZLibStreams, RawDeflateRoundTripsAndSeeks) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += std::to_string(i * i) + ",";
    TMemoryStream packed;
    {
        TZCompressionStream z(packed);
        z.WriteBytes(text);
        // The position counts the text taken in, not the packed bytes sent on.
        EXPECT_EQ(z.Position(), static_cast<std::int64_t>(text.size()));
        EXPECT_THROW(z.Seek(1, TSeekOrigin::soCurrent), EZCompressionError);
        // Finish writes out what the compressor still holds and ends the deflate data; without it
        // the reads below would lack an end.
        z.Finish();
    }
    // Raw deflate: no zlib header (which would begin with 0x78).
    EXPECT_NE(static_cast<unsigned char>(packed.Bytes()[0]), 0x78);
    packed.Position(0);
    TZDecompressionStream in(packed);
    char buf[10];
    in.ReadBuffer(buf, 10);
    EXPECT_EQ(std::string(buf, 10), text.substr(0, 10));
    EXPECT_EQ(in.Seek(1000, TSeekOrigin::soBeginning), 1000);
    in.ReadBuffer(buf, 10);
    EXPECT_EQ(std::string(buf, 10), text.substr(1000, 10));
    // The last read ended at 1010, so -1005 leads to 5. Deflate data unpacks forwards only, which
    // makes a step back the harder direction.
    EXPECT_EQ(in.Seek(-1005, TSeekOrigin::soCurrent), 5);
    in.ReadBuffer(buf, 10);
    EXPECT_EQ(std::string(buf, 10), text.substr(5, 10));
    // The unpacked length is not known before the data has been read through, so seeking from the
    // end is refused. The position is untouched: the next read goes on at 15, after the ten bytes
    // read from 5.
    EXPECT_THROW(in.Seek(0, TSeekOrigin::soEnd), EZDecompressionError);
    EXPECT_EQ(in.ReadToEnd(), text.substr(15));

    TMemoryStream cut(packed.Bytes().substr(0, packed.Bytes().size() / 2));
    TZDecompressionStream short_(cut);
    // Input that stops halfway must raise instead of passing the part unpacked so far off as the
    // whole.
    EXPECT_THROW(short_.ReadToEnd(), EZDecompressionError);
}

}  // namespace
}  // namespace qz
