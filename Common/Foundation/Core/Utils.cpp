/*
 * Supplies independent helper routines: random and successive identifiers, command-line switches,
 * text changes and quoting, and the names of the machine and its user. The public text functions
 * are mostly thin wrappers over private helpers that do the work, so a change in a helper reaches
 * several of them. Results are returned as new values, and the one thing kept between calls is the
 * locale used for case mapping. Failures are handled in two ways: the identifier routines throw,
 * while the machine and user lookups answer an empty text.
 */
#include "Common/Foundation/Core/Utils.h"

#include <locale.h>
#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <iterator>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"

namespace qz {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Fills the whole buffer or throws. The system call may deliver fewer bytes than asked for, so the
// loop moves on by what it got, and a call interrupted by a signal is simply repeated.
void FillRandom(unsigned char* out, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw Exception(Format("Cannot read the system's random source: %s",
                                   {Utf8ToString(std::strerror(errno))}));
        }
        out += got;
        size -= static_cast<std::size_t>(got);
    }
}

}  // namespace

String NewGuid() {
    unsigned char bytes[16];
    FillRandom(bytes, sizeof bytes);
    // The masks keep the random low bits and fix the high ones: 0xAB in byte 6 becomes 0x4B, and
    // 0xFF in byte 8 becomes 0xBF. In the text, the 13th digit is therefore 4 and the 17th is 8,
    // 9, A or B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // The canonical text writes the bytes in this order; without its punctuation it is simply
    // the 16 bytes, two digits each.
    String out;
    out.reserve(32);
    for (unsigned char b : bytes) {
        out += static_cast<char16_t>(kHexDigits[b >> 4]);
        out += static_cast<char16_t>(kHexDigits[b & 15]);
    }
    return out;
}

String NewUnicodeGuid() {
    return NewGuid();
}

String IncrementHex(StringView text) {
    // The length check comes first because the loop below reads 32 characters without further
    // tests.
    if (text.size() != 32) throw Exception(u"Input must be a 32-character hexadecimal string.");
    unsigned char bytes[16];
    for (std::size_t i = 0; i < 16; ++i) {
        const int hi = HexValue(text[2 * i]);
        const int lo = HexValue(text[2 * i + 1]);
        // The message names the failing pair with a "$" before it, so the pair "G1" is reported as
        // '$G1'.
        if (hi < 0 || lo < 0)
            throw EConvertError(Format("'%s' is not a valid integer value",
                                       {u"$" + String(text.substr(2 * i, 2))}));
        bytes[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    // Adds one from the last byte towards the first. A byte that wraps from 0xFF to 0 carries on
    // into the one before it: a number ending in 00FF has byte 15 become 00 and byte 14 become 01,
    // which gives 0100.
    for (int i = 15; i >= 0; --i) {
        if (++bytes[i] != 0) break;  // no carry into the byte before
    }
    String out;
    out.reserve(32);
    for (unsigned char b : bytes) {
        out += static_cast<char16_t>(kHexDigits[b >> 4]);
        out += static_cast<char16_t>(kHexDigits[b & 15]);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Command line

TCmdLineSwitches CmdLineSwitches(const std::vector<String>& params) {
    // A lone "-" also counts, as a switch with an empty name.
    const auto isSwitch = [](const String& p) { return !p.empty() && p[0] == u'-'; };
    TCmdLineSwitches out;
    for (const String& param : params) {
        if (!isSwitch(param)) continue;
        String name = param.substr(1);
        String value;
        // The search restarts at the first parameter for each switch, so repeated names share the
        // value of the first. The parameters -a 1 -A 2 give (a, 1) and (A, 1). For -a -b, the
        // value of a is "-b", and b still gets its own pair with an empty value.
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (isSwitch(params[i]) && SameText(StringView(params[i]).substr(1), name)) {
                if (i + 1 < params.size()) value = params[i + 1];
                break;
            }
        }
        out.emplace_back(std::move(name), std::move(value));
    }
    return out;
}

TCmdLineSwitches CmdLineSwitches() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration. If the file cannot be read, the text is empty and no switches result.
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<String> params;
    std::size_t start = 0;
    bool first = true;
    while (start < all.size()) {
        // Arguments are separated by NUL bytes. Two in a row mark an empty argument, which is kept
        // so that the values stay next to their switches. The first argument is the program name
        // and is skipped.
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        if (!first)
            params.push_back(Utf8ToString(std::string_view(all).substr(start, end - start)));
        first = false;
        start = end + 1;
    }
    return CmdLineSwitches(params);
}

// ---------------------------------------------------------------------------------------------
// Text

namespace {

// Windows-1252 letters: the lower-case byte of an upper-case letter, else the byte itself.
unsigned char AnsiLower(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    // In this range the lower-case letter lies 32 above, as 0xC4 and 0xE4. 0xD7 is the
    // multiplication sign and has no case; adding 32 would make it equal to the division sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
    switch (c) {
        case 0x8A:  // S caron
        case 0x8C:  // OE
        case 0x8E:  // Z caron
            return static_cast<unsigned char>(c + 0x10);
        case 0x9F:  // Y diaeresis
            return 0xFF;
        default:
            return c;
    }
}

// The C library's Unicode case tables (the plain "C" locale maps ASCII only).
locale_t UnicodeCtype() {
    // Created once and kept for later calls. It is null when the system lacks this locale, and
    // MapFirst then maps ASCII letters alone.
    static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

String MapFirst(StringView text, bool lowerRest, bool upper) {
    String out(text);
    // Lower-casing comes before the first character is mapped; the other way round, it would undo
    // an upper-cased ASCII letter.
    if (lowerRest)
        for (char16_t& c : out) c = AsciiLower(c);
    if (out.empty()) return out;
    char32_t cp = out[0];
    std::size_t units = 1;
    // A character beyond U+FFFF takes two units and must be joined before mapping. The units D801
    // DC28 give 0x10000 + 0x400 + 0x28 = U+10428. A surrogate without its partner is treated as a
    // single unit.
    if (cp >= 0xD800 && cp <= 0xDBFF && out.size() > 1 && out[1] >= 0xDC00 && out[1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (out[1] - 0xDC00);
        units = 2;
    }
    char32_t mapped = cp;
    if (const locale_t loc = UnicodeCtype()) {
        mapped = static_cast<char32_t>(upper ? ::towupper_l(static_cast<wint_t>(cp), loc)
                                             : ::towlower_l(static_cast<wint_t>(cp), loc));
    } else if (cp < 0x80) {
        mapped =
            upper ? AsciiUpper(static_cast<char16_t>(cp)) : AsciiLower(static_cast<char16_t>(cp));
    }
    String first;
    // Splits the result into two units again where needed: U+10400 leaves 0x400 after the
    // subtraction, which gives D801 and DC00.
    if (mapped >= 0x10000) {
        first += static_cast<char16_t>(0xD800 + ((mapped - 0x10000) >> 10));
        first += static_cast<char16_t>(0xDC00 + ((mapped - 0x10000) & 0x3FF));
    } else {
        first += static_cast<char16_t>(mapped);
    }
    // Replaces as many units as were read, so the mapped character may differ in length from the
    // original.
    return out.replace(0, units, first);
}

// Covers U+0000 to U+0020. Other blanks, such as the no-break space U+00A0, do not count.
bool IsBlankOrControl(char16_t c) {
    return c <= u' ';
}

// A zero for open or close means that no character is written at that end, which JsEscapeQuotes
// uses to escape without enclosing.
String Enclosed(StringView text, char16_t open, char16_t close, bool escapeQuotes) {
    String out;
    out.reserve(text.size() + 2);
    if (open) out += open;
    for (char16_t c : text) {
        if (escapeQuotes && c == u'\'') out += u'\\';
        out += c;
    }
    if (close) out += close;
    return out;
}

// Shared by the 16-bit and 8-bit forms of SplitString. "a,,b" gives "a", "" and "b", and "a,"
// gives "a" and "", because a separator at the end leaves start at the text's length, where substr
// still yields an empty part.
template <class S, class V, class C>
std::vector<S> Split(V text, C c) {
    std::vector<S> out;
    if (text.empty()) return out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(c, start);
        if (at == V::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

template <class S, class V>
S Trim(V text, V chars) {
    const std::size_t first = text.find_first_not_of(chars);
    // A text that is empty or made up wholly of chars ends here, so the search from the end is
    // sure to find something. For "xxabxx" without "x", first is 2 and last is 3, which leaves two
    // characters.
    if (first == V::npos) return S();
    const std::size_t last = text.find_last_not_of(chars);
    return S(text.substr(first, last - first + 1));
}

}  // namespace

bool AnsiSameText(std::string_view a, std::string_view b) {
    // Case mapping goes byte by byte and keeps the length, so texts of different sizes cannot
    // match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AnsiLower(static_cast<unsigned char>(a[i])) !=
            AnsiLower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

String UpperCaseFirstChar(StringView text, bool lowerRest) {
    return MapFirst(text, lowerRest, true);
}

String LowerCaseFirstChar(StringView text, bool lowerRest) {
    return MapFirst(text, lowerRest, false);
}

String StringReplaceChars(StringView text, char16_t newChar, StringView set) {
    String out(text);
    for (char16_t& c : out)
        if (c <= 0xFF && set.find(c) != StringView::npos) c = newChar;
    return out;
}

String AdjustForFileSystem(StringView text, StringView extra) {
    String out = StringReplaceChars(text, u'_', u"\"*:<>?|");
    for (char16_t& c : out) {
        // This test precedes the slash conversion, so a backslash listed in extra becomes "_" and
        // not "/".
        if (extra.find(c) != StringView::npos) c = u'_';
        if (c == u'\\') c = u'/';
    }
    // Trimming comes last, so a blank listed in extra is already "_" and stays. " a:b\c " becomes
    // "a_b/c".
    std::size_t first = 0;
    while (first < out.size() && IsBlankOrControl(out[first])) ++first;
    std::size_t last = out.size();
    while (last > first && IsBlankOrControl(out[last - 1])) --last;
    return out.substr(first, last - first);
}

String AdjustForJavaScript(StringView text) {
    String out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char16_t c = out[i];
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        const bool digit = c >= u'0' && c <= u'9';
        // Replacement is one for one and keeps the length: "1a-b" becomes "_a_b". A character
        // stored as two units gives two underscores.
        if (!letter && !(digit && i > 0)) out[i] = u'_';
    }
    return out;
}

String SeparateLeft(StringView text, StringView separator) {
    const std::size_t at = text.find(separator);
    return String(at == StringView::npos ? text : text.substr(0, at));
}

String SeparateRight(StringView text, StringView separator) {
    // Cuts at the first occurrence, like SeparateLeft: "k=v=x" with "=" gives "k" on the left and
    // "v=x" here. When the separator is missing, both functions return the whole text, so the
    // caller cannot tell that case from the result alone.
    const std::size_t at = text.find(separator);
    return String(at == StringView::npos ? text : text.substr(at + separator.size()));
}

std::vector<String> SplitString(StringView text, char16_t c) {
    return Split<String>(text, c);
}

std::vector<std::string> SplitString(std::string_view text, char c) {
    return Split<std::string>(text, c);
}

String TrimEx(StringView text, StringView chars) {
    return Trim<String>(text, chars);
}

std::string TrimEx(std::string_view text, std::string_view chars) {
    return Trim<std::string>(text, chars);
}

String DoubleQuotedStr(StringView text) {
    return Enclosed(text, u'"', u'"', false);
}

String QuotedJsString(StringView text) {
    return Enclosed(text, u'\'', u'\'', true);
}

String QuotedJsLiterals(StringView text) {
    return Enclosed(text, u'`', u'`', true);
}

String JsEscapeQuotes(StringView text) {
    return Enclosed(text, 0, 0, true);
}

String JsStringLiteral(StringView text) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    String out = u"\"";
    for (char16_t c : text) {
        switch (c) {
            case u'\\':
                out += u"\\\\";
                break;
            case u'"':
                out += u"\\\"";
                break;
            case u'\n':
                out += u"\\n";
                break;
            case u'\r':
                out += u"\\r";
                break;
            default:
                if (c < 0x20 || c == 0x2028 || c == 0x2029) {
                    out += u"\\u";
                    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
                } else {
                    out += c;
                }
        }
    }
    return out + u"\"";
}

// ---------------------------------------------------------------------------------------------
// The local machine

String GetLocalComputerName() {
    char name[256] = {};
    // One byte less than the buffer is offered, so the zero from the initialisation still ends a
    // name that fills it.
    if (::gethostname(name, sizeof name - 1) != 0) return String();
    std::string host(name);
    // Without a dot, find gives npos and the whole name is kept. The cut to 15 counts bytes, since
    // it comes before the conversion.
    host = host.substr(0, host.find('.'));
    if (host.size() > 15) host.resize(15);
    return Utf8ToString(host);
}

String GetLocalUserName() {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // The system may answer -1 for "no fixed limit", in which case 16384 bytes are a starting
    // size.
    std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    int rc;
    // ERANGE means that the entry did not fit. The buffer doubles until it reaches at least 1 MiB,
    // which takes six steps from 16384; if that is still too small, the function answers an empty
    // text.
    while ((rc = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE &&
           buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    // A user without an entry is not an error for the call: rc is 0 and found stays null, so both
    // are tested.
    if (rc != 0 || !found || !found->pw_name) return String();
    // The name points into buf, so it is converted while buf still exists.
    String user = Utf8ToString(found->pw_name);
    if (user.size() > 256) user.resize(256);
    return user;
}

}  // namespace qz
