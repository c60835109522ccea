/*
 * Converts text between UTF-16 in memory and UTF-8 or Windows-1252 bytes, and compares or hashes
 * names ignoring the case of A to Z. Both UTF-8 directions alternate between two paths: a run of
 * ASCII is measured and copied in bulk, and anything else is handled one code point at a time. Bad
 * input does not raise an error but turns into a replacement character or '?'. Telling UTF-8 from
 * 8-bit text rests on that: the bytes are decoded, encoded again and compared. Comparison,
 * equality and hashing share one case folding and have to keep sharing it.
 */
#include "Common/Foundation/Core/Text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qz {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// 0x80..0x9F of Windows-1252; the five holes keep their own value (C1 controls).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Code points from 0x10000 up become a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper
// bits 0x3D give D83D and its low ten bits 0x200 give DE00. The caller has already excluded
// surrogates and values above 0x10FFFF.
void AppendCodePoint(String& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Length of the run of ASCII units (below 0x80) at the start of [p, end).
std::size_t AsciiUnits(const char16_t* p, const char16_t* end) {
    const char16_t* at = p;
#if defined(__SSE2__)
    // Selects bits 7 to 15 of each unit, which are all zero exactly when the unit is below 0x80. A
    // signed 16-bit compare would instead take units from 0x8000 up as negative, hence small.
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    while (end - at >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero));
        // The mask has two bits per unit, so the bit position is halved. If the third unit is the
        // first non-ASCII one, bits 0 to 3 are set, the lowest clear bit is 4, and 4 / 2 adds 2
        // units.
        if (mask != 0xFFFF) return static_cast<std::size_t>(at - p) + __builtin_ctz(~mask) / 2;
        at += 8;
    }
#endif
    while (at < end && *at < 0x80) ++at;
    return static_cast<std::size_t>(at - p);
}

// Appends `count` ASCII units to `out`, one byte each.
void AppendNarrowedAscii(std::string& out, const char16_t* p, std::size_t count) {
    constexpr std::size_t kBlock = 256;
    char block[kBlock];
    while (count > 0) {
        const std::size_t n = count < kBlock ? count : kBlock;
        std::size_t i = 0;
#if defined(__SSE2__)
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            // Packing saturates to 0..255, which leaves ASCII unchanged. Both halves of the result
            // hold the same eight bytes, and only the low half is stored.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(block + i), _mm_packus_epi16(v, v));
        }
#endif
        for (; i < n; ++i) block[i] = static_cast<char>(p[i]);
        out.append(block, n);
        p += n;
        count -= n;
    }
}

}  // namespace

std::size_t AsciiRunLength(const char* p, const char* end) {
    const char* at = p;
#if defined(__SSE2__)
    while (end - at >= 16) {
        // Collects the top bit of each byte, which is set only for non-ASCII, so the lowest set
        // bit is the index of the first such byte in this group of 16.
        const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
        if (mask != 0) return static_cast<std::size_t>(at - p) + __builtin_ctz(mask);
        at += 16;
    }
#endif
    while (at < end && static_cast<unsigned char>(*at) < 0x80) ++at;
    return static_cast<std::size_t>(at - p);
}

void WidenAscii(const char* p, std::size_t count, char16_t* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Interleaving with zero puts each byte in the low half of a 16-bit unit. The low eight
        // bytes fill the first eight units, the high eight the next.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, zero));
    }
#endif
    for (; i < count; ++i) out[i] = static_cast<char16_t>(static_cast<unsigned char>(p[i]));
}

void AppendWidenedAscii(String& out, const char* p, std::size_t count) {
    // Short texts (names, words, numbers) are appended unit by unit: the compiler copies a
    // block from the stack, or fills the room resize() makes, with string instructions that
    // are slow to start, which costs more than the whole of such a text. Longer texts go
    // through blocks on the stack.
    constexpr std::size_t kShort = 64;
    if (count <= kShort) {
        out.reserve(out.size() + count);
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[i])));
        return;
    }
    constexpr std::size_t kBlock = 256;
    char16_t block[kBlock];
    // Reserving the full length up front keeps the block-wise appends below from reallocating
    // repeatedly.
    out.reserve(out.size() + count);
    while (count > 0) {
        const std::size_t n = count < kBlock ? count : kBlock;
        WidenAscii(p, n, block);
        out.append(block, n);
        p += n;
        count -= n;
    }
}

String Utf8ToString(std::string_view in) {
    String out;
    // Enough for any input: sequences of one to three bytes give one unit, four bytes give two,
    // and each replacement consumes at least one byte.
    out.reserve(in.size());
    std::size_t i = 0;
    const std::size_t n = in.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        if (b0 < 0x80) {
            const std::size_t run = AsciiRunLength(in.data() + i, in.data() + n);
            AppendWidenedAscii(out, in.data() + i, run);
            i += run;
            continue;
        }
        int len;
        char32_t cp;
        char32_t min;
        // The lead byte fixes the length, the first payload bits and the smallest value that needs
        // that length. C0 and C1 could only start overlong forms, and F5 and up would exceed
        // U+10FFFF, so they fall to the last branch together with stray continuation bytes.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        int k = 1;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC. The loop
        // stops in front of a byte that is no continuation, so that byte is decoded afresh: E2 82
        // 41 gives U+FFFD and then 'A'.
        for (; k < len && i + k < n; ++k) {
            const auto b = static_cast<unsigned char>(in[i + k]);
            if ((b & 0xC0) != 0x80) break;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (k < len) {  // truncated or interrupted sequence: one replacement for what was read
            out.push_back(kReplacement);
            i += k;
            continue;
        }
        i += len;
        // Checked only once the whole sequence is consumed, so E0 80 80 (value 0, below 0x800)
        // gives one replacement, not three. ED A0 80 is refused as the surrogate D800, F4 90 80 80
        // as 0x110000.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(kReplacement);
        } else {
            AppendCodePoint(out, cp);
        }
    }
    return out;
}

std::string StringToUtf8(StringView in) {
    std::string out;
    // Exact for pure ASCII only; other units can take up to three bytes, and the string then grows
    // as needed.
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        if (cp < 0x80) {
            const std::size_t run = AsciiUnits(in.data() + i, in.data() + in.size());
            AppendNarrowedAscii(out, in.data() + i, run);
            // The run is at least one because the current unit is ASCII; the loop's own increment
            // supplies the last step.
            i += run - 1;
            continue;
        }
        // Joins a high surrogate with the low one after it: D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600. The bounds test comes before the look at the next unit, so a high
        // surrogate at the end of the text counts as unpaired.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // Splits the value into 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// A lone byte E9 decodes to U+FFFD, which encodes as EF BF BD; that differs from the input, so the
// text is read as Windows-1252 and gives U+00E9. A U+FFFD properly encoded in the input survives
// the round trip and stays UTF-8.
String Utf8OrAnsiToString(std::string_view bytes) {
    String s = Utf8ToString(bytes);
    // Decoding never fails; only bytes that encode back the same were valid UTF-8.
    if (StringToUtf8(s) == bytes) return s;
    return AnsiToString(bytes);
}

String AnsiToString(std::string_view in) {
    String out(in.size(), u'\0');
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto b = static_cast<unsigned char>(in[i]);
        // Outside 0x80..0x9F the byte's value is already the code point; inside, the table
        // decides, so 0x80 gives 0x20AC.
        out[i] = (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : b;
    }
    return out;
}

std::string StringToAnsi(StringView in) {
    std::string out(in.size(), '\0');
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char16_t c = in[i];
        char b = '?';
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            b = static_cast<char>(c);
        } else {
            for (int k = 0; k < 32; ++k) {
                if (kCp1252High[k] == c) {
                    b = static_cast<char>(0x80 + k);
                    break;
                }
            }
        }
        out[i] = b;
    }
    return out;
}

String Ascii(std::string_view s) {
    // Converts each char directly, so the input must really be ASCII: where char is signed, a byte
    // from 0x80 up would be sign-extended, E9 becoming 0xFFE9.
    return String(s.begin(), s.end());
}

char16_t AsciiUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? c - 32 : c;
}
char16_t AsciiLower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? c + 32 : c;
}

// Orders by upper-cased code unit, not by language rules, so '_' (0x5F) sorts after every letter A
// to Z in either case. When one text is a prefix of the other, the shorter comes first.
int CompareText(StringView a, StringView b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = AsciiUpper(a[i]);
        const char16_t y = AsciiUpper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(StringView a, StringView b) {
    return a.size() == b.size() && CompareText(a, b) == 0;
}

String UpperCase(StringView s) {
    String r(s);
    for (auto& c : r) c = AsciiUpper(c);
    return r;
}

String LowerCase(StringView s) {
    String r(s);
    for (auto& c : r) c = AsciiLower(c);
    return r;
}

// Folds with the same AsciiUpper as CompareText, so texts that compare equal hash equally.
// Changing the folding in only one of them would break hashed lookups.
std::size_t HashText(StringView s) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a over upper-cased code units
    for (char16_t c : s) {
        h ^= AsciiUpper(c);
        h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
}

}  // namespace qz
