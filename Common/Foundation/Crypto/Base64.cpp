/*
 * Converts bytes to Base64 text broken into lines, and such text back to bytes. Both directions
 * allocate the output once at an upper bound, write through a raw pointer and finally cut the
 * string to what was written. Each has a fast path for whole groups and a slower one for the
 * places where a group meets a line break, padding or the end. The decoder moves between the two
 * whenever it stands at a group boundary.
 */
#include "Common/Foundation/Crypto/Base64.h"

#include <algorithm>

#include "Common/Foundation/Core/Exception.h"

namespace qz {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kLineLength = 76;

int SextetOf(char16_t c) {
    if (c >= u'A' && c <= u'Z') return c - u'A';
    if (c >= u'a' && c <= u'z') return c - u'a' + 26;
    if (c >= u'0' && c <= u'9') return c - u'0' + 52;
    if (c == u'+') return 62;
    if (c == u'/') return 63;
    return -1;
}

// The sextet of each character below 128, -1 for the rest.
struct SextetTable {
    signed char of[128];
    constexpr SextetTable() : of() {
        // Every entry starts at -1 because 0 is a valid sextet, that of 'A'. The second loop stops
        // at 64 and so leaves out the terminator of kAlphabet.
        for (int c = 0; c < 128; ++c) of[c] = -1;
        for (int i = 0; i < 64; ++i)
            of[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    }
};
constexpr SextetTable kSextets;

// The bound check keeps characters from 128 up from indexing past the table.
int FastSextet(char16_t c) {
    return c < 128 ? kSextets.of[c] : -1;
}

bool IsSkipped(char16_t c) {
    return c == u'\r' || c == u'\n' || c == u' ' || c == u'\t';
}

[[noreturn]] void RaiseInvalid() {
    throw EConvertError("Invalid Base64 text");
}

}  // namespace

String Base64Encode(std::string_view bytes) {
    // Four characters for every three bytes, the line break after every full line of 76.
    const std::size_t plainSize = (bytes.size() + 2) / 3 * 4;
    // For example, 57 bytes give 76 characters and one break, 78 in all; 60 bytes give 80
    // characters and still one break, 82.
    String out(plainSize + plainSize / kLineLength * 2, u'\0');
    char16_t* o = out.data();
    std::size_t inLine = 0;
    auto put = [&](char c) {
        *o++ = static_cast<char16_t>(c);
        if (++inLine == kLineLength) {
            *o++ = u'\r';
            *o++ = u'\n';
            inLine = 0;
        }
    };
    // Read as unsigned, so that bytes from 0x80 up are not sign-extended into the neighbouring
    // sextets.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        // Strictly less: the group that starts at column 72 fills the line and must go through
        // put, which writes the break and resets the column.
        if (inLine + 4 < kLineLength) {
            o[0] = static_cast<char16_t>(kAlphabet[(v >> 18) & 63]);
            o[1] = static_cast<char16_t>(kAlphabet[(v >> 12) & 63]);
            o[2] = static_cast<char16_t>(kAlphabet[(v >> 6) & 63]);
            o[3] = static_cast<char16_t>(kAlphabet[v & 63]);
            o += 4;
            inLine += 4;
            continue;
        }
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing bytes count as zero bits: the single byte 77 gives sextets 19 and 16, hence
        // "TQ==".
        const unsigned v = (p[i] << 16) | (rest == 2 ? p[i + 1] << 8 : 0);
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

Bytes Base64Decode(StringView text) {
    // At most three bytes for every four characters, and two for a last short group.
    Bytes out(text.size() / 4 * 3 + 2, '\0');
    char* o = out.data();
    unsigned acc = 0;
    int sextets = 0;  // sextets in the current group of four
    int padding = 0;  // '=' seen; only more '=' and skipped characters may follow
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A whole group of four alphabet characters at once, as nearly all groups are.
        if (sextets == 0 && padding == 0) {
            while (i + 4 <= n) {
                const int a = FastSextet(text[i]), b = FastSextet(text[i + 1]),
                          c = FastSextet(text[i + 2]), d = FastSextet(text[i + 3]);
                // A single -1 makes the whole OR negative. The group is then left unconsumed, and
                // the code below takes it character by character.
                if ((a | b | c | d) < 0) break;
                const unsigned v =
                    (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6) | unsigned(d);
                o[0] = char((v >> 16) & 0xFF);
                o[1] = char((v >> 8) & 0xFF);
                o[2] = char(v & 0xFF);
                o += 3;
                i += 4;
            }
            // The fast loop may have used up the text, and text[i] below would then lie past its
            // end.
            if (i >= n) break;
        }
        const char16_t c = text[i];
        if (IsSkipped(c)) continue;
        if (c == u'=') {
            // Padding can only fill the third or fourth place of the last group.
            if (sextets + padding < 2 || sextets + padding >= 4) RaiseInvalid();
            ++padding;
            continue;
        }
        if (padding > 0) RaiseInvalid();
        const int s = SextetOf(c);
        if (s < 0) RaiseInvalid();
        acc = (acc << 6) | unsigned(s);
        if (++sextets == 4) {
            o[0] = char((acc >> 16) & 0xFF);
            o[1] = char((acc >> 8) & 0xFF);
            o[2] = char(acc & 0xFF);
            o += 3;
            acc = 0;
            sextets = 0;
        }
    }
    // Padding may be absent but not partial: "TQ" and "TQ==" both decode, "TQ=" raises.
    if (padding > 0 && sextets + padding != 4) RaiseInvalid();
    // Two sextets hold 12 bits, of which the low 4 are dropped unchecked: "TQ" gives 1232, and
    // 1232 >> 4 is 77. Three hold 18 bits and drop 2.
    switch (sextets) {
        case 0:
            break;
        case 2:
            *o++ = char((acc >> 4) & 0xFF);
            break;
        case 3:
            *o++ = char((acc >> 10) & 0xFF);
            *o++ = char((acc >> 2) & 0xFF);
            break;
        default:  // a single sextet carries less than one byte
            RaiseInvalid();
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

}  // namespace qz
