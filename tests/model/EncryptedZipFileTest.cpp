#include "Common/Model/EncryptedZipFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/foundation/ScratchFolder.h"
#include "tests/support/ZipOracle.h"

namespace qz {
namespace {

using testing::Hex;
using testing::PythonZipListing;
using testing::PythonZipListings;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::Unhex;
using testing::WriteBytes;

const std::string kNotes =
    "Quorvane keeps records.\nQuorvane keeps records.\nQuorvane keeps records.\n"
    "Quorvane keeps records.\n";

// Made by Info-ZIP's zip 3.0: "zip -X mixed.zip plain.txt" then "zip -X -P secret mixed.zip
// notes.txt" (stamped 2024-05-06 07:08:10). plain.txt is stored and plain ("plain entry");
// notes.txt is deflated and encrypted, with flag bits 0 and 3 (a data descriptor follows its
// data, and its check byte is the high byte of the MS-DOS time, 0x39).
const std::string kInfoZipMixed = Unhex(
    "504b03040a00000000000539a6587571e4eb0b0000000b00000009000000706c61696e2e747874706c61696e"
    "20656e747279504b03041400090008000539a658dd307c8b2900000060000000090000006e6f7465732e747874"
    "a7aa786c05f38e9f5579da426cff3a19a114cc26c8e9e50d122722096190dc73293bef5f2ad220f713504b0708"
    "dd307c8b2900000060000000504b01021e030a00000000000539a6587571e4eb0b0000000b0000000900000000"
    "00000001000000a48100000000706c61696e2e747874504b01021e031400090008000539a658dd307c8b290000"
    "0060000000090000000000000001000000a481320000006e6f7465732e747874504b0506000000000200020"
    "06e000000920000000000");

// "zip -X -0 -P secret storedenc.zip plain.txt": a stored entry that Info-ZIP encrypted.
const std::string kInfoZipStoredEncrypted = Unhex(
    "504b03040a00090000000539a6587571e4eb170000000b00000009000000706c61696e2e747874b9d83167aacb"
    "7a72063d0cb9370b78327f8c8025eb556b504b07087571e4eb170000000b000000504b01021e030a0009000000"
    "0539a6587571e4eb170000000b000000090000000000000000000000a48100000000706c61696e2e747874504b"
    "05060000000001000100370000004e0000000000");

// Password "secret", header bytes 01..0b and check byte a5, then "Quorvane keeps records.".
// Derived with CPython's zipfile decrypter (each cipher byte chosen so that it decrypts to the
// wanted plain byte), not with our encryptor.
const std::string kCipherGolden =
    Unhex("c9a9e13de52e97e73f10df69251a0f727d03b95e3aad94c38cbf12016d2cbf954b5000");
const std::string kCipherPlain = "Quorvane keeps records.";

// Fixes the header bytes for one test and restores the process's generator after it.
class FixedHeaderBytes {
  public:
    FixedHeaderBytes() {
        previous_ = SetZipRandomSource([](std::uint8_t* bytes, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
        });
    }
    ~FixedHeaderBytes() { SetZipRandomSource(previous_); }

  private:
    TZipRandomSource previous_;
};

TZipHeader HeaderWithCrc(std::uint32_t crc, std::uint32_t compressedSize = 0) {
    TZipHeader h;
    h.CRC32 = crc;
    h.CompressedSize = compressedSize;
    h.Flag = TZipHeader::kFlagEncrypted;
    return h;
}

TEST(EncryptedZip, EncryptStreamWritesTheGolden) {
    FixedHeaderBytes fixed;
    TMemoryStream target;
    std::string plain = kCipherPlain;
    {
        TEncryptStream encrypt(target, u"secret", HeaderWithCrc(0xA5123456));
        EXPECT_EQ(target.Bytes(), kCipherGolden.substr(0, 12));  // the header, written at once
        encrypt.WriteBytes(plain);
    }
    EXPECT_EQ(Hex(target.Bytes()), Hex(kCipherGolden));
    EXPECT_EQ(plain, kCipherPlain);  // the caller's bytes are not encrypted in place
}

TEST(EncryptedZip, DecryptStreamChecksAndReadsTheGolden) {
    const auto size = static_cast<std::uint32_t>(kCipherGolden.size());
    TMemoryStream source("front" + kCipherGolden + "after");
    source.Position(5);
    TDecryptStream decrypt(source, u"secret", HeaderWithCrc(0xA5000000, size));
    EXPECT_EQ(decrypt.Seek(0, TSeekOrigin::soCurrent), 5 + 12);  // the archive's position
    EXPECT_EQ(decrypt.ReadToEnd(), kCipherPlain);  // ends with the entry, not with the stream

    // Moving about: targets are positions in the archive; behind means starting again.
    EXPECT_EQ(decrypt.Seek(5 + 12 + 9, TSeekOrigin::soBeginning), 5 + 12 + 9);
    EXPECT_EQ(decrypt.ReadBytes(5), "keeps");
    EXPECT_EQ(decrypt.Seek(-14, TSeekOrigin::soCurrent), 5 + 12);
    EXPECT_EQ(decrypt.ReadBytes(8), "Quorvane");
    EXPECT_EQ(decrypt.Seek(-8, TSeekOrigin::soEnd), 5 + 12 + 15);
    EXPECT_EQ(decrypt.ReadToEnd(), "records.");
    EXPECT_EQ(decrypt.Skip(0), 5 + static_cast<std::int64_t>(size));
    decrypt.ResetStream();
    EXPECT_EQ(decrypt.Skip(9), 5 + 12 + 9);
    EXPECT_EQ(decrypt.ReadBytes(5), "keeps");
    EXPECT_THROW(decrypt.Seek(4, TSeekOrigin::soBeginning), EZipInvalidOperation);
    EXPECT_THROW(decrypt.Seek(1, TSeekOrigin::soEnd), EZipInvalidOperation);
    EXPECT_THROW(decrypt.Write("x", 1), EZipInvalidOperation);
    EXPECT_THROW(decrypt.SetSize(0), EZipInvalidOperation);
}

TEST(EncryptedZip, DecryptStreamFailures) {
    const auto size = static_cast<std::uint32_t>(kCipherGolden.size());
    struct Case {
        const char* what;
        std::string bytes;
        String password;
        std::uint32_t crc;
        const char* message;
    } cases[] = {
        {"wrong password", kCipherGolden, u"Secret", 0xA5000000, "Invalid archive password!"},
        {"wrong check byte", kCipherGolden, u"secret", 0xA4000000, "Invalid archive password!"},
        {"no password", kCipherGolden, u"", 0xA5000000, "Archive requires password!"},
        {"header cut short", kCipherGolden.substr(0, 11), u"secret", 0xA5000000,
         "Stream read error"},
    };
    for (const Case& c : cases) {
        TMemoryStream source(c.bytes);
        try {
            TDecryptStream decrypt(source, c.password, HeaderWithCrc(c.crc, size));
            ADD_FAILURE() << c.what;
        } catch (const Exception& e) {
            EXPECT_EQ(StringToUtf8(e.Message()), c.message) << c.what;
        }
    }
    TMemoryStream source(kCipherGolden);
    EXPECT_THROW(TDecryptStream(source, u"", HeaderWithCrc(0xA5000000, size)), EZipNoPassword);
    EXPECT_THROW(TDecryptStream(source, u"x", HeaderWithCrc(0xA5000000, size)),
                 EZipPasswordException);

    TMemoryStream target;
    TEncryptStream encrypt(target, u"secret", HeaderWithCrc(0));
    char buf[4];
    EXPECT_THROW(encrypt.Read(buf, 4), EZipInvalidOperation);
    EXPECT_THROW(encrypt.Seek(1, TSeekOrigin::soCurrent), EZipInvalidOperation);
    EXPECT_EQ(encrypt.Seek(0, TSeekOrigin::soCurrent), 12);
}

// Takes a fixed number of bytes, then refuses more.
class TShortStream : public TMemoryStream {
  public:
    explicit TShortStream(std::int64_t room) : room_(room) {}
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        const std::int64_t n = std::min(count, room_ - Size());
        return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
    }

  private:
    std::int64_t room_;
};

TEST(EncryptedZip, CollectedEntryFailsLoudlyAndLeavesNoCrc) {
    struct Case {
        std::int64_t room;
        bool fails;
    } cases[] = {{5, true}, {20, true}, {100000, false}};
    for (const Case& c : cases) {
        TShortStream target(c.room);
        TZipHeader header;
        TEncryptedZCompressionStream collect(target, u"pw", header);
        collect.WriteBytes(kNotes);
        EXPECT_EQ(target.Size(), 0);  // nothing reaches the archive before the entry is complete
        if (c.fails)
            EXPECT_THROW(collect.Finish(), EWriteError) << c.room;
        else
            collect.Finish();
        // The archive counts the final CRC-32 itself; the flag says the entry is encrypted.
        EXPECT_EQ(header.CRC32, 0u) << c.room;
        EXPECT_EQ(header.Flag & 1, 1) << c.room;
    }
    // Through the archive, the failure reaches the caller of Add.
    TShortStream archive(200);
    TEncryptedZipFile zip(u"pw");
    zip.Open(archive, TZipMode::zmWrite);
    std::string big;
    for (unsigned i = 0; i < 5000; ++i) big.push_back(static_cast<char>((i * 131u) % 256));
    EXPECT_THROW(zip.Add(big, u"big.bin"), EWriteError);
}

TEST(EncryptedZip, ReadsAnInfoZipPasswordArchive) {
    TMemoryStream stream(kInfoZipMixed);
    TEncryptedZipFile zip(u"secret");
    zip.Open(stream, TZipMode::zmRead);
    ASSERT_EQ(zip.FileNames(), (std::vector<String>{u"plain.txt", u"notes.txt"}));
    EXPECT_EQ(zip.ReadBytes(u"notes.txt"), kNotes);
    EXPECT_EQ(zip.ReadBytes(u"plain.txt"), "plain entry");  // a plain entry reads as plain

    // "wrong488" decrypts the check byte to the expected value by chance (one in 256): the
    // archive's CRC-32 check catches it instead of handing out garbage.
    struct Case {
        String password;
        const char* kind;
    } cases[] = {{u"wrong0", "EZipInvalidPassword"},
                 {u"Secret", "EZipInvalidPassword"},
                 {u"", "EZipNoPassword"},
                 {u"wrong488", "EZipException"}};
    for (const Case& c : cases) {
        TEncryptedZipFile other(c.password);
        other.Open(stream, TZipMode::zmRead);
        try {
            other.ReadBytes(u"notes.txt");
            ADD_FAILURE() << StringToUtf8(c.password);
        } catch (const EZipException& e) {
            EXPECT_EQ(StringToUtf8(e.ClassName()), c.kind) << StringToUtf8(c.password);
        }
        EXPECT_EQ(other.ReadBytes(u"plain.txt"), "plain entry");
    }
    // An archive object that is not a password archive reads the entry undecrypted, which the
    // archive's own checks refuse.
    TZipFile plain;
    plain.Open(stream, TZipMode::zmRead);
    EXPECT_THROW(plain.ReadBytes(u"notes.txt"), EZipException);
}

TEST(EncryptedZip, StoredEntriesAreNeverDecrypted) {
    TMemoryStream stream(kInfoZipStoredEncrypted);
    TEncryptedZipFile zip(u"secret");
    zip.Open(stream, TZipMode::zmRead);
    // Info-ZIP encrypted the stored entry; it is not decrypted, and the CRC-32 check reports it.
    EXPECT_THROW(zip.ReadBytes(u"plain.txt"), EZipException);
}

TEST(EncryptedZip, WritesWhatPythonDecrypts) {
    ScratchFolder dir;
    std::string big;
    for (unsigned i = 0; i < 200000; ++i) big.push_back(static_cast<char>((i * 31u) % 253));
    const String archive = Utf8ToString(dir / "enc.zip");
    // "p\u00e4ss" goes in as the Windows-1252 bytes 70 e4 73 73.
    {
        TEncryptedZipFile zip(u"p\u00e4ss");
        zip.Open(archive, TZipMode::zmWrite);
        zip.Add(kNotes, u"notes.txt");
        zip.Add(std::string_view("kept plain"), u"stored.txt", TZipCompression::zcStored);
        zip.Add(big, u"big.bin");
        zip.Close();
    }
    const std::vector<std::string> listings =
        PythonZipListings(dir / "enc.zip", {"p\xc3\xa4ss", "wrong", ""});
    const std::string& listing = listings[0];
    const std::string notesLine = "notes.txt 2049 8 ";
    const std::string notesTail =
        " " + std::to_string(Crc32(0, kNotes.data(), kNotes.size())) + " " + Hex(kNotes) + "\n";
    ASSERT_EQ(listing.rfind(notesLine, 0), 0u) << listing.substr(0, 300);
    EXPECT_NE(listing.find(notesTail), std::string::npos);
    EXPECT_NE(listing.find("stored.txt 2048 0 10 " + std::to_string(Crc32(0, "kept plain", 10)) +
                           " " + Hex("kept plain") + "\n"),
              std::string::npos);
    EXPECT_NE(listing.find("big.bin 2049 8 "), std::string::npos);
    EXPECT_NE(listing.find(Hex(big) + "\n"), std::string::npos);
    EXPECT_EQ(listings[1].rfind("ERROR", 0), 0u) << listings[1].substr(0, 300);
    EXPECT_EQ(listings[2].rfind("ERROR", 0), 0u) << listings[2].substr(0, 300);

    // The entry's compressed size is the deflated data and the 12 header bytes.
    TMemoryStream deflated;
    {
        TZCompressionStream z(deflated);
        z.WriteBytes(kNotes);
    }
    TEncryptedZipFile back(u"p\u00e4ss");
    back.Open(archive, TZipMode::zmRead);
    const TZipHeader& h = back.FileInfo(0);
    EXPECT_EQ(h.CompressedSize, deflated.Size() + 12);
    EXPECT_EQ(h.Flag & 1, 1);
    EXPECT_EQ(h.CRC32, 0x8b7c30ddu);
    EXPECT_EQ(back.ReadBytes(u"big.bin"), big);
    EXPECT_EQ(back.FileInfo(1).Flag & 1, 0);
    // The stored entry's bytes stand in the archive as they are.
    EXPECT_NE(ReadBytes(dir / "enc.zip").find("kept plain"), std::string::npos);
}

TEST(EncryptedZip, WithoutPasswordArchivesArePlain) {
    TMemoryStream stream;
    {
        TEncryptedZipFile zip(u"");
        zip.Open(stream, TZipMode::zmWrite);
        zip.Add(kNotes, u"notes.txt");
        zip.Close();
    }
    TZipFile plain;
    plain.Open(stream, TZipMode::zmRead);
    EXPECT_EQ(plain.FileInfo(0).Flag & 1, 0);
    EXPECT_EQ(plain.ReadBytes(0), kNotes);

    struct Case {
        const TZipFile* zip;
        bool expected;
    };
    TZipFile a;
    TEncryptedZipFile b(u"");
    TEncryptedZipFile c(u"x");
    for (const Case& k : {Case{nullptr, false}, Case{&a, false}, Case{&b, false}, Case{&c, true}})
        EXPECT_EQ(TEncryptedZipFile::HasPassword(k.zip), k.expected);
}

TEST(EncryptedZip, ZipDirectoryContents) {
    ScratchFolder dir;
    std::filesystem::create_directories(dir / "tree/sub/deeper");
    WriteBytes(dir / "tree/a.txt", "A");
    WriteBytes(dir / "tree/sub/file.txt", "file");
    WriteBytes(dir / "tree/sub/deeper/z.txt", "zz");
    WriteBytes(dir / "out.zip", "an older file of that name");
    std::vector<String> progress;
    TEncryptedZipFile::ZipDirectoryContents(Utf8ToString(dir / "out.zip"),
                                            Utf8ToString(dir / "tree"), u"pw", TTextEncoding::UTF8,
                                            TZipCompression::zcDeflate,
                                            [&](TZipFile&, const String& name, const TZipHeader&,
                                                std::int64_t) { progress.push_back(name); });
    EXPECT_EQ(progress, (std::vector<String>{u"a.txt", u"sub/deeper/z.txt", u"sub/file.txt"}));
    const std::string listing = PythonZipListing(dir / "out.zip", "pw");
    EXPECT_EQ(listing, "a.txt 2049 8 15 " + std::to_string(Crc32(0, "A", 1)) + " 41\n" +
                           "sub/deeper/z.txt 2049 8 16 " + std::to_string(Crc32(0, "zz", 2)) +
                           " 7a7a\n" + "sub/file.txt 2049 8 18 " +
                           std::to_string(Crc32(0, "file", 4)) + " 66696c65\n");
}

TEST(EncryptedZip, ArchivesOnTwoThreadsDoNotMix) {
    auto work = [](String password, std::string data, std::string* result) {
        TMemoryStream stream;
        for (int round = 0; round < 20; ++round) {
            stream.Clear();
            {
                TEncryptedZipFile zip(password);
                zip.Open(stream, TZipMode::zmWrite);
                zip.Add(data, u"entry");
                zip.Close();
            }
            TEncryptedZipFile zip(password);
            zip.Open(stream, TZipMode::zmRead);
            *result = zip.ReadBytes(u"entry");
        }
    };
    std::string r1, r2;
    std::thread t1(work, u"one", std::string(70000, 'a'), &r1);
    std::thread t2(work, u"two", kNotes, &r2);
    t1.join();
    t2.join();
    EXPECT_EQ(r1, std::string(70000, 'a'));
    EXPECT_EQ(r2, kNotes);
}

}  // namespace
}  // namespace qz
