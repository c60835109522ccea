#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include <openssl/err.h>
#include <unistd.h>

#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Crypto/Base64.h"
#include "Common/Foundation/Crypto/Cipher.h"

namespace qz {
namespace {

// The keys in hex, as the openssl tool takes them:
//   printf '%s' 'Tq7-wolvren+Ksm9?plu#Dax4!vre=Hon' | head -c 32 | xxd -p -c 64
//   printf '%s' 'Vh3_Ploskwen8+Drumx4Qa!Zirtel7#w' | xxd -p -c 64
//   printf '%s' 'Rz5&mupe+41Kwo8q' | xxd -p
constexpr const char* kPasswordKeyHex =
    "5471372d776f6c7672656e2b4b736d393f706c752344617834217672653d486f";
constexpr const char* kFileKeyHex =
    "5668335f506c6f736b77656e382b4472756d78345161215a697274656c372377";
constexpr const char* kIVHex = "527a35266d7570652b34314b776f3871";

Bytes FromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// Runs `openssl enc -aes-256-cbc` over `input` and gives its output: the independent oracle.
Bytes OpensslEnc(const Bytes& input, const char* keyHex, bool decrypt) {
    const std::string in =
        testing::TempDir() + "qz_openssl_in_" + std::to_string(getpid()) + ".bin";
    std::ofstream(in, std::ios::binary) << input;
    const std::string cmd = std::string("openssl enc -aes-256-cbc") + (decrypt ? " -d" : "") +
                            " -K " + keyHex + " -iv " + kIVHex + " -in " + in + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    Bytes out;
    char buf[4096];
    for (std::size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(p ? pclose(p) : -1, 0) << cmd;
    std::remove(in.c_str());
    return out;
}

Bytes Pattern(std::size_t n) {
    Bytes b(n, '\0');
    for (std::size_t i = 0; i < n; ++i) b[i] = char((i * 131 + 7) & 0xFF);
    return b;
}

TEST(Cipher, KnownTextsMatchTheOpensslTool) {
    struct Case {
        String text;
        std::string_view key;
        String base64;  // printf '<text>' | openssl enc -aes-256-cbc -K <key> -iv <iv> -a -A
    } cases[] = {
        {u"Quorvane", "Tq7-wolvren+Ksm9?plu#Dax4!vre=Hon", u"SvhJzsZR+Dptk3AomoIptw=="},
        {u"", "Tq7-wolvren+Ksm9?plu#Dax4!vre=Hon", u"0KwB/OPss39W9jfHux61rg=="},
        {u"Grüße", cFileEncryptKey, u"mYHF8mWlO5PX7ubdFcoRlA=="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encrypt(c.text, c.key, cFileEncryptIV), c.base64);
        EXPECT_EQ(Decrypt(c.base64, c.key, cFileEncryptIV), c.text);
    }
    EXPECT_EQ(CryptPassword(u"Quorvane"), u"SvhJzsZR+Dptk3AomoIptw==");
    EXPECT_EQ(DecryptPassword(u"SvhJzsZR+Dptk3AomoIptw=="), u"Quorvane");
}

TEST(Cipher, FileKeyBytesMatchTheOpensslTool) {
    // printf '%s' 'The quick brown fox jumps over the lazy dog' |
    //   openssl enc -aes-256-cbc -K <file key> -iv <iv> | xxd -p -c 64
    const Bytes expected = FromHex(
        "0055fda26baaed0d7d05c667dd01eebdad085c7051f66e46be6eae20aa5aa086c0533f9fad51ad44018cb96d"
        "f5091c5d");
    const Bytes plain = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(Encrypt(plain, cFileEncryptKey, cFileEncryptIV), expected);
    EXPECT_EQ(Decrypt(expected, cFileEncryptKey, cFileEncryptIV), plain);
}

TEST(Cipher, PaddingAlwaysAddsOneToSixteenBytes) {
    struct Case {
        Bytes plain;
        Bytes cipher;  // printf '<plain>' | openssl enc -aes-256-cbc -K <password key> -iv <iv>
    } cases[] = {
        {"0123456789abcde", FromHex("1465be09048706ec6d0734806723a046")},
        {"0123456789abcdef",
         FromHex("205df904d3d90332744da710d0aed2693fde7d5581ab5a2c1b4a6130bdb72962")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encrypt(c.plain, "Tq7-wolvren+Ksm9?plu#Dax4!vre=Hon", cFileEncryptIV), c.cipher);
    }
    for (std::size_t n : {0, 1, 15, 16, 17, 31, 32, 100}) {
        EXPECT_EQ(Encrypt(Pattern(n), cFileEncryptKey, cFileEncryptIV).size(), (n / 16 + 1) * 16)
            << n;
    }
}

TEST(Cipher, EmptyPasswordGivesOneBlockAndBack) {
    EXPECT_EQ(CryptPassword(u"").size(), 24u);
    EXPECT_EQ(DecryptPassword(u""), u"");
    EXPECT_EQ(DecryptPassword(CryptPassword(u"")), u"");
}

TEST(Cipher, LongCiphertextTextBreaksAfter76Characters) {
    // 48 bytes of plaintext give 64 bytes of ciphertext, 88 Base64 characters:
    // printf '%s' 'administrator.of.records#correct-horse-battery!!' |
    //   openssl enc -aes-256-cbc -K <password key> -iv <iv> -a -A   (then a CR LF after 76)
    const String expected =
        u"1thUPYYzzUj3rjye6oIp8V/BPQQpSyu0eYZNyvWaXGYjvl4uA3qOQZpYrPKDk18dArLUi5+SlDDk\r\n"
        u"NhDRWaSdvA==";
    const String plain = u"administrator.of.records#correct-horse-battery!!";
    EXPECT_EQ(CryptPassword(plain), expected);
    EXPECT_EQ(DecryptPassword(expected), plain);
}

TEST(Cipher, UndecipherableDataRaises) {
    const Bytes plain = Pattern(100);
    const Bytes cipher = Encrypt(plain, cFileEncryptKey, cFileEncryptIV);
    Bytes flippedLast = cipher;
    flippedLast.back() ^= 0x5A;
    struct Case {
        const char* what;
        Bytes data;
        std::string_view key;
    } cases[] = {
        {"wrong key", cipher, "Tq7-wolvren+Ksm9?plu#Dax4!vre=Hon"},
        {"truncated by one block", cipher.substr(0, cipher.size() - 16), cFileEncryptKey},
        {"truncated inside a block", cipher.substr(0, cipher.size() - 5), cFileEncryptKey},
        {"shorter than a block", cipher.substr(0, 7), cFileEncryptKey},
        {"damaged last block", flippedLast, cFileEncryptKey},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(Decrypt(c.data, c.key, cFileEncryptIV), ECipherError) << c.what;
        // Nothing is left on the library's error queue for its next user (the script engine's
        // start reads it as its own failure).
        EXPECT_EQ(ERR_peek_error(), 0u) << c.what;
        std::string_view rest = c.data;
        Bytes written;
        EXPECT_THROW(
            Decrypt(
                [&](char* buf, std::size_t size) {
                    const std::size_t n = std::min(size, rest.size());
                    std::copy_n(rest.data(), n, buf);
                    rest.remove_prefix(n);
                    return n;
                },
                c.key, cFileEncryptIV, [&](const char* p, std::size_t n) { written.append(p, n); }),
            ECipherError)
            << c.what;
    }
    // Text decryption: a damaged Base64 text and a ciphertext of another key.
    EXPECT_THROW(DecryptPassword(u"not*base64"), EConvertError);
    EXPECT_THROW(DecryptPassword(Encrypt(u"secret", cFileEncryptKey, cFileEncryptIV)),
                 ECipherError);
}

TEST(Cipher, ShortKeyOrIVIsRefused) {
    EXPECT_THROW(Encrypt(Bytes("x"), "too short", cFileEncryptIV), EArgumentOutOfRange);
    EXPECT_THROW(Decrypt(Bytes(), cFileEncryptKey, "short iv"), EArgumentOutOfRange);
}

// Streams in pieces of `piece` bytes so that short reads must not end the stream.
Bytes RunStream(const Bytes& input, bool encrypt, std::size_t piece) {
    std::size_t pos = 0;
    Bytes out;
    EncryptDecrypt(
        [&](char* buf, std::size_t size) {
            const std::size_t n = std::min({size, piece, input.size() - pos});
            std::copy_n(input.data() + pos, n, buf);
            pos += n;
            return n;
        },
        cFileEncryptKey, cFileEncryptIV, [&](const char* p, std::size_t n) { out.append(p, n); },
        encrypt);
    return out;
}

TEST(Cipher, StreamsAgreeWithTheOpensslToolAcrossChunkBoundaries) {
    for (std::size_t n : {1, 15, 16, 4095, 4096, 4097, 10000}) {
        const Bytes plain = Pattern(n);
        const Bytes oracle = OpensslEnc(plain, kFileKeyHex, false);
        for (std::size_t piece : {std::size_t(7), std::size_t(4096), std::size_t(1) << 20}) {
            EXPECT_EQ(RunStream(plain, true, piece), oracle) << n << "/" << piece;
            EXPECT_EQ(RunStream(oracle, false, piece), plain) << n << "/" << piece;
        }
        EXPECT_EQ(Encrypt(plain, cFileEncryptKey, cFileEncryptIV), oracle) << n;
        EXPECT_EQ(OpensslEnc(Encrypt(plain, cFileEncryptKey, cFileEncryptIV), kFileKeyHex, true),
                  plain)
            << n;
    }
    EXPECT_EQ(OpensslEnc("x", kPasswordKeyHex, false),
              Encrypt(Bytes("x"), "Tq7-wolvren+Ksm9?plu#Dax4!vre=Hon", cFileEncryptIV));
}

TEST(Cipher, EmptyStreamWritesNothingWhileEmptyBytesGiveOneBlock) {
    EXPECT_EQ(RunStream(Bytes(), true, 4096), Bytes());
    EXPECT_EQ(RunStream(Bytes(), false, 4096), Bytes());
    EXPECT_EQ(Encrypt(Bytes(), cFileEncryptKey, cFileEncryptIV).size(), 16u);
}

TEST(Cipher, StreamObjectsStartAtTheSourcePositionAndWriteAtTheTargets) {
    // printf 'klmnopqrstuvwxyz0123456789' |
    //   openssl enc -aes-256-cbc -K <file key> -iv <iv> | xxd -p -c 64
    const Bytes fromK = FromHex("937a1ae8ad9a1158d10dbe1e68c0d6199786fc69b687f0824822e8ee5610f958");
    // printf '' | openssl enc -aes-256-cbc -K <file key> -iv <iv> | xxd -p
    const Bytes padding = FromHex("7db4f67b008c43a9229a29d988a1b14f");
    struct Case {
        const char* what;
        Bytes source;
        std::int64_t position;
        Bytes written;  // after the target's "pre"
    } cases[] = {
        {"from the position, not the start", "abcdefghijklmnopqrstuvwxyz0123456789", 10, fromK},
        {"at the start", "klmnopqrstuvwxyz0123456789", 0, fromK},
        {"bytes but none after the position", "abc", 3, padding},
        {"an empty stream", "", 0, ""},
    };
    for (const auto& c : cases) {
        TMemoryStream source(c.source);
        source.Position(c.position);
        TMemoryStream target(Bytes("pre"));
        target.Position(3);
        Encrypt(source, cFileEncryptKey, cFileEncryptIV, target);
        EXPECT_EQ(target.Bytes(), "pre" + c.written) << c.what;

        TMemoryStream back(Bytes("pre"));
        back.Position(3);
        TMemoryStream cipher(c.written);
        Decrypt(cipher, cFileEncryptKey, cFileEncryptIV, back);
        EXPECT_EQ(back.Bytes(), "pre" + Bytes(c.source.substr(c.position))) << c.what;
    }

    // Memory streams are deciphered in place of the reader form: across its slices, over the
    // target's existing bytes and past its end, the bytes and positions are those of the reader
    // form writing into the same target.
    for (std::size_t n :
         {std::size_t(65535), std::size_t(65536), std::size_t(65537), std::size_t(200000)}) {
        const Bytes plain = Pattern(n);
        const Bytes oracle = OpensslEnc(plain, kFileKeyHex, false);
        for (bool encrypt : {true, false}) {
            const Bytes& input = encrypt ? plain : oracle;
            const Bytes& output = encrypt ? oracle : plain;
            struct Target {
                const char* what;
                Bytes start;
                std::int64_t position;
            } targets[] = {
                {"appended", "pre", 3},
                {"over existing bytes", Bytes(n + 40, 'x'), 5},
                {"past the end", "pre", 9},
            };
            for (const auto& t : targets) {
                TMemoryStream source("ab" + input);
                source.Position(2);
                TMemoryStream target(t.start);
                target.Position(t.position);
                EncryptDecrypt(source, cFileEncryptKey, cFileEncryptIV, target, encrypt);

                Bytes expected = t.start;
                expected.resize(std::max<std::size_t>(expected.size(), t.position + output.size()));
                expected.replace(t.position, output.size(), output);
                EXPECT_EQ(target.Bytes(), expected) << n << " " << encrypt << " " << t.what;
                EXPECT_EQ(target.Position(), t.position + static_cast<std::int64_t>(output.size()))
                    << n << " " << t.what;
                EXPECT_EQ(source.Position(), source.Size()) << n << " " << t.what;
            }
        }
        // A failure keeps what was written before it, as the reader form does.
        TMemoryStream wrong(oracle);
        TMemoryStream kept(Bytes("pre"));
        kept.Position(3);
        EXPECT_THROW(Decrypt(wrong, "Tq7-wolvren+Ksm9?plu#Dax4!vre=Hon", cFileEncryptIV, kept),
                     ECipherError);
        Bytes read = "pre";
        Bytes rest = oracle;
        EXPECT_THROW(Decrypt(
                         [&rest](char* buffer, std::size_t size) {
                             const std::size_t k = std::min(size, rest.size());
                             rest.copy(buffer, k);
                             rest.erase(0, k);
                             return k;
                         },
                         "Tq7-wolvren+Ksm9?plu#Dax4!vre=Hon", cFileEncryptIV,
                         [&read](const char* p, std::size_t k) { read.append(p, k); }),
                     ECipherError);
        EXPECT_EQ(kept.Bytes(), read) << n;
        EXPECT_EQ(kept.Position(), kept.Size()) << n;
    }

    // Undecipherable stream data raises, as the byte form does.
    TMemoryStream wrong(fromK);
    TMemoryStream sink;
    EXPECT_THROW(Decrypt(wrong, "Tq7-wolvren+Ksm9?plu#Dax4!vre=Hon", cFileEncryptIV, sink),
                 ECipherError);
    TMemoryStream truncated(fromK.substr(0, 20));
    EXPECT_THROW(Decrypt(truncated, cFileEncryptKey, cFileEncryptIV, sink), ECipherError);
}

// The plaintext read on demand: every read, wherever it starts, gives the bytes the openssl tool
// deciphers there, across the stream's chunks of 256 KiB and back again.
TEST(Cipher, DecipherStreamReadsAnyRangeAsTheOpensslToolDeciphersIt) {
    const std::int64_t chunk = 256 * 1024;
    for (const std::size_t n : {0ul, 1ul, 15ul, 16ul, 17ul, 262149ul, 600001ul}) {
        const Bytes plain = Pattern(n);
        TMemoryStream cipher(OpensslEnc(plain, kFileKeyHex, false));
        TDecipherStream stream(cipher, cFileEncryptKey, cFileEncryptIV);
        const auto size = static_cast<std::int64_t>(n);
        ASSERT_EQ(stream.Size(), size) << n;
        EXPECT_EQ(stream.ReadToEnd(), plain) << n;
        EXPECT_EQ(stream.Read(nullptr, 0), 0) << n;
        struct TRange {
            std::int64_t from, count;
        };
        // From the end to the start, across a chunk's border, reads that run past the end.
        const TRange ranges[] = {{size - 1, 5},    {0, 1},         {15, 2},
                                 {chunk - 3, 7},   {chunk, 16},    {100, 2 * chunk},
                                 {size / 2, size}, {size + 10, 4}, {31, 1}};
        for (const TRange& r : ranges) {
            if (r.from < 0) continue;
            stream.Position(r.from);
            std::string got(static_cast<std::size_t>(r.count), '\0');
            got.resize(static_cast<std::size_t>(stream.Read(got.data(), r.count)));
            const std::string want = r.from >= size
                                         ? std::string()
                                         : plain.substr(static_cast<std::size_t>(r.from),
                                                        static_cast<std::size_t>(r.count));
            EXPECT_EQ(got, want) << n << " at " << r.from << " for " << r.count;
            EXPECT_EQ(stream.Position(), r.from + static_cast<std::int64_t>(want.size()));
        }
    }
}

TEST(Cipher, DecipherStreamRefusesWhatDoesNotDecipher) {
    const Bytes plain = Pattern(1000);
    const Bytes cipher = OpensslEnc(plain, kFileKeyHex, false);
    Bytes lastFlipped = cipher;
    lastFlipped.back() = static_cast<char>(lastFlipped.back() ^ 0x01);
    struct TCase {
        const char* what;
        Bytes bytes;
        const char* key;
    };
    const TCase cases[] = {
        {"truncated", cipher.substr(0, 20), cFileEncryptKey.data()},
        {"one byte short", cipher.substr(0, cipher.size() - 1), cFileEncryptKey.data()},
        {"last block damaged", lastFlipped, cFileEncryptKey.data()},
        {"wrong key", cipher, "Tq7-wolvren+Ksm9?plu#Dax4!vre=Hon"},
    };
    for (const TCase& c : cases) {
        TMemoryStream source(c.bytes);
        EXPECT_THROW(TDecipherStream(source, c.key, cFileEncryptIV), ECipherError) << c.what;
        EXPECT_EQ(ERR_peek_error(), 0u) << c.what;
    }
    // No ciphertext is no plaintext, as with the other forms.
    TMemoryStream empty;
    TDecipherStream none(empty, cFileEncryptKey, cFileEncryptIV);
    EXPECT_EQ(none.Size(), 0);
    EXPECT_EQ(none.ReadToEnd(), "");
    // Read-only, and a source that shrinks under it fails the read rather than giving less.
    TMemoryStream source(cipher);
    TDecipherStream stream(source, cFileEncryptKey, cFileEncryptIV);
    EXPECT_THROW(stream.Write("x", 1), EStreamError);
    EXPECT_THROW(stream.SetSize(0), EStreamError);
    source.SetSize(500);
    char buffer[1000];
    EXPECT_THROW(stream.Read(buffer, sizeof buffer), EReadError);
}

}  // namespace
}  // namespace qz
