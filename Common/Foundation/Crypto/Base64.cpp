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

bool IsSkipped(char16_t c) {
    return c == u'\r' || c == u'\n' || c == u' ' || c == u'\t';
}

[[noreturn]] void RaiseInvalid() {
    throw EConvertError("Invalid Base64 text");
}

}  // namespace

String Base64Encode(std::string_view bytes) {
    String plain;
    plain.reserve((bytes.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        plain += kAlphabet[(v >> 18) & 63];
        plain += kAlphabet[(v >> 12) & 63];
        plain += kAlphabet[(v >> 6) & 63];
        plain += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        const unsigned v = (p[i] << 16) | (rest == 2 ? p[i + 1] << 8 : 0);
        plain += kAlphabet[(v >> 18) & 63];
        plain += kAlphabet[(v >> 12) & 63];
        plain += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        plain += '=';
    }

    String out;
    out.reserve(plain.size() + plain.size() / kLineLength * 2);
    for (std::size_t pos = 0; pos < plain.size(); pos += kLineLength) {
        const std::size_t n = std::min(kLineLength, plain.size() - pos);
        out.append(plain, pos, n);
        if (n == kLineLength) out += u"\r\n";
    }
    return out;
}

Bytes Base64Decode(StringView text) {
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    unsigned acc = 0;
    int sextets = 0;  // sextets in the current group of four
    int padding = 0;  // '=' seen; only more '=' and skipped characters may follow
    for (char16_t c : text) {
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
            out += char((acc >> 16) & 0xFF);
            out += char((acc >> 8) & 0xFF);
            out += char(acc & 0xFF);
            acc = 0;
            sextets = 0;
        }
    }
    if (padding > 0 && sextets + padding != 4) RaiseInvalid();
    switch (sextets) {
        case 0:
            break;
        case 2:
            out += char((acc >> 4) & 0xFF);
            break;
        case 3:
            out += char((acc >> 10) & 0xFF);
            out += char((acc >> 2) & 0xFF);
            break;
        default:  // a single sextet carries less than one byte
            RaiseInvalid();
    }
    return out;
}

}  // namespace qz
