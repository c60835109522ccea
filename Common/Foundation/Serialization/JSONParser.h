// The one grammar of the JSON text (RFC 8259, UTF-8 input, nesting limited to kJSONMaxDepth),
// shared by every reader of it: the tree (ParseJSON), the flat document (TJSONDocument) and the
// one-pass readers that fill their targets directly. The parser reports each value to a handler
// as it is recognised, so all of them accept and refuse the same bytes with the same messages.
//
// The handler answers:
//   String& StringTarget(); void StringDone();   a string value, decoded into the target
//   String& KeyTarget();    void KeyDone();      a member name, decoded into the target
//   void PlainString(std::string_view text);      a string value, or a member name, whose
//   void PlainKey(std::string_view text);         characters are all ASCII from 32 up and
//                                                 none escaped: its bytes are its characters
//   void Boolean(bool); void Null(); void Number(std::string_view text);
//   void BeginObject(std::size_t at); void EndObject(std::size_t end);
//   void BeginArray(std::size_t at);  void EndArray(std::size_t end);
// where at is the offset of the opening bracket and end the offset just after the closing one.
// An exception thrown by the handler leaves the parse as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Serialization/JSONValue.h"

namespace qz {

template <class Builder>
class TJSONParser {
  public:
    TJSONParser(std::string_view text, Builder& b) : s_(text), b_(b) {}

    void ParseDocument() {
        if (s_.size() >= 3 && static_cast<unsigned char>(s_[0]) == 0xEF &&
            static_cast<unsigned char>(s_[1]) == 0xBB && static_cast<unsigned char>(s_[2]) == 0xBF)
            pos_ = 3;
        SkipBlanks();
        ParseValue(0);
        SkipBlanks();
        if (pos_ != s_.size()) Fail("unexpected text after the value");
    }

  private:
    [[noreturn]] void Fail(const char* what) const {
        throw EJSONError(Format(u"Invalid JSON text at byte %d: %s",
                                {static_cast<std::int64_t>(pos_), Ascii(what)}));
    }

    bool AtEnd() const { return pos_ >= s_.size(); }
    char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }

    void SkipBlanks() {
        while (!AtEnd()) {
            const char c = s_[pos_];
            if (static_cast<unsigned char>(c) > ' ') return;  // the usual case: no blank at all
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++pos_;
        }
    }

    void Expect(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) Fail("unknown literal");
        pos_ += word.size();
    }

    void ParseValue(int depth) {
        if (depth > kJSONMaxDepth) Fail("nesting too deep");
        if (AtEnd()) Fail("value expected");
        char c = Peek();
        switch (c) {
            case '{':
                ParseObject(depth);
                return;
            case '[':
                ParseArray(depth);
                return;
            case '"':
                if (const std::size_t end = PlainStringEnd(); end != kNoEnd) {
                    const std::string_view text = s_.substr(pos_ + 1, end - pos_ - 1);
                    pos_ = end + 1;
                    b_.PlainString(text);
                    return;
                }
                ParseString(b_.StringTarget());
                b_.StringDone();
                return;
            case 't':
                Expect("true");
                b_.Boolean(true);
                return;
            case 'f':
                Expect("false");
                b_.Boolean(false);
                return;
            case 'n':
                Expect("null");
                b_.Null();
                return;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    ParseNumber();
                    return;
                }
                Fail("value expected");
        }
    }

    void ParseObject(int depth) {
        b_.BeginObject(pos_);
        ++pos_;  // {
        SkipBlanks();
        if (Peek() == '}') {
            ++pos_;
            b_.EndObject(pos_);
            return;
        }
        for (;;) {
            SkipBlanks();
            if (Peek() != '"') Fail("member name expected");
            if (const std::size_t end = PlainStringEnd(); end != kNoEnd) {
                const std::string_view text = s_.substr(pos_ + 1, end - pos_ - 1);
                pos_ = end + 1;
                b_.PlainKey(text);
            } else {
                ParseString(b_.KeyTarget());
                b_.KeyDone();
            }
            SkipBlanks();
            if (Peek() != ':') Fail("':' expected");
            ++pos_;
            SkipBlanks();
            ParseValue(depth + 1);
            SkipBlanks();
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            if (Peek() == '}') {
                ++pos_;
                b_.EndObject(pos_);
                return;
            }
            Fail("',' or '}' expected");
        }
    }

    void ParseArray(int depth) {
        b_.BeginArray(pos_);
        ++pos_;  // [
        SkipBlanks();
        if (Peek() == ']') {
            ++pos_;
            b_.EndArray(pos_);
            return;
        }
        for (;;) {
            SkipBlanks();
            ParseValue(depth + 1);
            SkipBlanks();
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            if (Peek() == ']') {
                ++pos_;
                b_.EndArray(pos_);
                return;
            }
            Fail("',' or ']' expected");
        }
    }

    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    void ParseNumber() {
        std::size_t start = pos_;
        if (Peek() == '-') ++pos_;
        if (Peek() == '0') {
            ++pos_;
        } else if (IsDigit(Peek())) {
            while (IsDigit(Peek())) ++pos_;
        } else {
            Fail("digit expected");
        }
        if (Peek() == '.') {
            ++pos_;
            if (!IsDigit(Peek())) Fail("digit expected after '.'");
            while (IsDigit(Peek())) ++pos_;
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++pos_;
            if (Peek() == '+' || Peek() == '-') ++pos_;
            if (!IsDigit(Peek())) Fail("digit expected in the exponent");
            while (IsDigit(Peek())) ++pos_;
        }
        b_.Number(s_.substr(start, pos_ - start));
    }

    int HexDigit(char c) const {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        Fail("hexadecimal digit expected");
    }

    // One UTF-8 sequence, validated (no overlong forms, no surrogates, at most U+10FFFF).
    void DecodeUtf8(String& out) {
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s_[i]); };
        unsigned char b0 = byte(pos_);
        std::uint32_t cp;
        int extra;
        if (b0 < 0x80) {
            out.push_back(static_cast<char16_t>(b0));
            ++pos_;
            return;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            cp = b0 & 0x1F;
            extra = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            cp = b0 & 0x0F;
            extra = 2;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            cp = b0 & 0x07;
            extra = 3;
        } else {
            Fail("malformed UTF-8");
        }
        if (pos_ + static_cast<std::size_t>(extra) >= s_.size()) Fail("malformed UTF-8");
        for (int i = 1; i <= extra; ++i) {
            unsigned char b = byte(pos_ + static_cast<std::size_t>(i));
            if ((b & 0xC0) != 0x80) Fail("malformed UTF-8");
            cp = (cp << 6) | (b & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            Fail("malformed UTF-8");
        pos_ += static_cast<std::size_t>(extra) + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }

    // The end of the run of characters from i on that stand for themselves inside a string
    // (ASCII from 32 up, neither '"' nor '\\'), looked at eight bytes at a time.
    std::size_t PlainRunEnd(std::size_t i) const {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
        const char* p = s_.data();
        const std::size_t n = s_.size();
#if defined(__SSE2__)
        // Sixteen bytes a step where the machine has them: a signed compare with 0x20 flags
        // the control characters and every byte from 0x80 up (negative as signed bytes).
        const __m128i space = _mm_set1_epi8(0x20);
        const __m128i quoteMark = _mm_set1_epi8('"');
        const __m128i backslashMark = _mm_set1_epi8('\\');
        while (i + 16 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const int mask = _mm_movemask_epi8(_mm_or_si128(
                _mm_cmplt_epi8(v, space),
                _mm_or_si128(_mm_cmpeq_epi8(v, quoteMark), _mm_cmpeq_epi8(v, backslashMark))));
            if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
            i += 16;
        }
#endif
        while (i + 8 <= n) {
            std::uint64_t x;
            std::memcpy(&x, p + i, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            x = __builtin_bswap64(x);  // the first byte in the lowest bits, as below
#endif
            const std::uint64_t quote = x ^ (kOnes * '"');
            const std::uint64_t backslash = x ^ (kOnes * '\\');
            // Each term flags its lowest matching byte exactly (a borrow can only flag bytes
            // above it), so the lowest flag of all is the first byte that ends the run.
            const std::uint64_t stop = ((x - kOnes * 0x20) & ~x & kHigh) | (x & kHigh) |
                                       ((quote - kOnes) & ~quote & kHigh) |
                                       ((backslash - kOnes) & ~backslash & kHigh);
            if (stop != 0) return i + static_cast<std::size_t>(__builtin_ctzll(stop) / 8);
            i += 8;
        }
        for (; i < n; ++i) {
            const unsigned char d = static_cast<unsigned char>(p[i]);
            if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
        }
        return i;
    }

    static constexpr std::size_t kNoEnd = static_cast<std::size_t>(-1);

    // The offset of the closing quote of the string at pos_ when every character before it
    // stands for itself, else kNoEnd (the string is then decoded).
    std::size_t PlainStringEnd() const {
        const std::size_t end = PlainRunEnd(pos_ + 1);
        return end < s_.size() && s_[end] == '"' ? end : kNoEnd;
    }

    // Appends the string's characters to out.
    void ParseString(String& out) {
        ++pos_;  // opening quote
        for (;;) {
            // A run of plain ASCII goes over in one step.
            const std::size_t end = PlainRunEnd(pos_);
            if (end != pos_) {
                AppendWidenedAscii(out, s_.data() + pos_, end - pos_);
                pos_ = end;
            }
            if (AtEnd()) Fail("unterminated string");
            const char c = s_[pos_];
            if (c == '"') {
                ++pos_;
                return;
            }
            if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
            if (c != '\\') {
                DecodeUtf8(out);  // the first byte of a sequence above ASCII
                continue;
            }
            ++pos_;
            if (AtEnd()) Fail("unterminated string");
            char e = s_[pos_++];
            switch (e) {
                case '"':
                    out.push_back(u'"');
                    break;
                case '\\':
                    out.push_back(u'\\');
                    break;
                case '/':
                    out.push_back(u'/');
                    break;
                case 'b':
                    out.push_back(u'\b');
                    break;
                case 'f':
                    out.push_back(u'\f');
                    break;
                case 'n':
                    out.push_back(u'\n');
                    break;
                case 'r':
                    out.push_back(u'\r');
                    break;
                case 't':
                    out.push_back(u'\t');
                    break;
                case 'u': {
                    if (pos_ + 4 > s_.size()) Fail("four hexadecimal digits expected");
                    int v = 0;
                    for (int i = 0; i < 4; ++i) v = v * 16 + HexDigit(s_[pos_ + i]);
                    pos_ += 4;
                    // Code units are kept as they are, so a lone surrogate written by the
                    // compact writer reads back unchanged.
                    out.push_back(static_cast<char16_t>(v));
                    break;
                }
                default:
                    Fail("unknown escape");
            }
        }
    }

    std::string_view s_;
    Builder& b_;
    std::size_t pos_ = 0;
};

// Appends plain ASCII text (as PlainString and PlainKey hand it over) to a UTF-16 text.
inline void AppendJSONPlain(std::string_view text, String& out) {
    AppendWidenedAscii(out, text.data(), text.size());
}

// Plain ASCII text as a new UTF-16 text.
inline String JSONPlainText(std::string_view text) {
    // Short texts (names, words, numbers) are made at their length and widened unit by unit;
    // longer ones (a document's text) sixteen bytes a step through blocks on the stack, since
    // the unit by unit copy costs several instructions a character.
    constexpr std::size_t kShort = 64;
    if (text.size() <= kShort) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        return String(bytes, bytes + text.size());
    }
    String out;
    AppendWidenedAscii(out, text.data(), text.size());
    return out;
}

}  // namespace qz
