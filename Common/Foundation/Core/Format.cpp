#include "Common/Foundation/Core/Format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "Common/Foundation/Core/Exception.h"

namespace qz {

namespace {

[[noreturn]] void Invalid(StringView fmt) {
    throw Exception(u"Format '" + String(fmt) + u"' invalid or incompatible with argument");
}

String Pad(String body, int width, bool left) {
    if (width > 0 && static_cast<int>(body.size()) < width) {
        String fill(static_cast<std::size_t>(width) - body.size(), u' ');
        return left ? body + fill : fill + body;
    }
    return body;
}

// Minimum digit count for integers: leading zeros after the sign.
String WithPrecision(std::string digits, int prec) {
    bool neg = !digits.empty() && digits[0] == '-';
    std::string mag = neg ? digits.substr(1) : digits;
    if (prec > 0 && static_cast<int>(mag.size()) < prec) mag.insert(0, prec - mag.size(), '0');
    return Ascii((neg ? "-" : "") + mag);
}

// Widths, precisions and argument indices above this are refused: templates can come from
// outside (error texts), and a huge width must not exhaust memory or overflow the parser.
constexpr int kMaxFormatNumber = 1000000;

std::string CFormat(const char* spec, double v) {
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, spec, v);
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < sizeof buf)
        return std::string(buf, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec, v);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

// The runtime's texts of the values that are not numbers.
const char16_t* NonFiniteText(double v) {
    if (std::isnan(v)) return u"NAN";
    if (std::isinf(v)) return v > 0 ? u"INF" : u"-INF";
    return nullptr;
}

// "1e+20" -> "1E20", "1.5e-07" -> "1.5E-7": the runtime's general float form.
std::string RuntimeExponent(std::string s) {
    auto e = s.find_first_of("eE");
    if (e == std::string::npos) return s;
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = false;
    std::size_t k = 0;
    if (k < exp.size() && (exp[k] == '+' || exp[k] == '-')) neg = exp[k++] == '-';
    while (k + 1 < exp.size() && exp[k] == '0') ++k;
    return mant + "E" + (neg ? "-" : "") + exp.substr(k);
}

// printf's "%.*g" text in the runtime's exponent form, any precision.
std::size_t AppendFloatGGeneral(std::string& out, double v, int digits);

// The digits of a magnitude below 10^16, most significant first; answers the end.
char* WriteDigits(char* to, std::uint64_t v) {
    char tmp[20];
    char* p = tmp + sizeof tmp;
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    const std::size_t n = static_cast<std::size_t>(tmp + sizeof tmp - p);
    std::memcpy(to, p, n);
    return to + n;
}

// The n digits with the decimal point after the first `whole` of them: "0." and zeros first
// when whole is not positive, zeros after them and no point when whole reaches past them.
char* WritePointed(char* to, const char* digits, int n, int whole) {
    if (whole <= 0) {
        *to++ = '0';
        *to++ = '.';
        for (int i = whole; i < 0; ++i) *to++ = '0';
        std::memcpy(to, digits, static_cast<std::size_t>(n));
        return to + n;
    }
    for (int i = 0; i < whole; ++i) *to++ = i < n ? digits[i] : '0';
    if (n > whole) {
        *to++ = '.';
        std::memcpy(to, digits + whole, static_cast<std::size_t>(n - whole));
        to += n - whole;
    }
    return to;
}

// %.15g of a value whose exact 15-digit rounding is the decimal m / 10^k (m below 10^15, k up
// to 4, so the text is never in exponent form): m's digits with the point k places from the
// right, trailing zeros of the fraction dropped.
char* WriteScaled(char* to, bool negative, std::uint64_t m, int k) {
    while (k > 0 && m % 10 == 0) {
        m /= 10;
        --k;
    }
    if (negative) *to++ = '-';
    char digits[20];
    const int n = static_cast<int>(WriteDigits(digits, m) - digits);
    return WritePointed(to, digits, n, n - k);
}

// The %.15g text from the shortest digits that read back as the value, when there are at most
// 15 of them; null otherwise.
char* WriteShortG15(char* to, double v) {
    char buf[40];
    const std::to_chars_result r =
        std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (r.ec != std::errc()) return nullptr;
    const char* p = buf;
    const bool negative = *p == '-';
    if (negative) ++p;
    char digits[20];
    int n = 0;
    for (; p < r.ptr && *p != 'e'; ++p) {
        if (*p == '.') continue;
        if (n == 15) return nullptr;
        digits[n++] = *p;
    }
    if (p == r.ptr) return nullptr;
    ++p;
    const bool negativeExponent = *p == '-';
    ++p;
    int exponent = 0;
    for (; p < r.ptr; ++p) exponent = exponent * 10 + (*p - '0');
    if (negativeExponent) exponent = -exponent;
    if (negative) *to++ = '-';
    if (exponent < -4 || exponent >= 15) {
        *to++ = digits[0];
        if (n > 1) {
            *to++ = '.';
            std::memcpy(to, digits + 1, static_cast<std::size_t>(n - 1));
            to += n - 1;
        }
        *to++ = 'E';
        if (negativeExponent) *to++ = '-';
        return WriteDigits(to, static_cast<std::uint64_t>(negativeExponent ? -exponent : exponent));
    }
    return WritePointed(to, digits, n, exponent + 1);
}

}  // namespace

// A decimal D with at most 15 significant digits whose nearest double is v is exactly what
// rounding v to 15 significant digits gives: |v - D| is at most half a unit in the last place
// of v (below 1.2e-16 |v|), while two 15-digit decimals of v's decade lie at least 1e-15 |v|
// apart (for normal numbers; subnormal ones carry fewer bits). So where such a D is at hand, %.15g
// is D's text without trailing zeros, and the general conversion (which works out all 15 digits) is
// needed only for the others.
char* WriteFloatG15(char* to, double v) {
    const double magnitude = std::fabs(v);
    if (magnitude < 1e15) {
        // Whole numbers, and fractions of up to four decimals (amounts, quarters): a candidate
        // m / 10^k is checked by dividing back, which the floating-point unit rounds exactly.
        static const double kScale[] = {1.0, 10.0, 100.0, 1000.0, 10000.0};
        for (int k = 0; k <= 4; ++k) {
            const double m = magnitude * kScale[k];
            if (m >= 1e15) break;
            if (m == std::trunc(m) && m / kScale[k] == magnitude)
                return WriteScaled(to, std::signbit(v), static_cast<std::uint64_t>(m), k);
        }
    }
    // Subnormal numbers carry fewer than 53 bits, so the bound above does not hold for them.
    if (magnitude >= std::numeric_limits<double>::min())
        if (char* end = WriteShortG15(to, v)) return end;
    std::string text;
    AppendFloatGGeneral(text, v, 15);
    std::memcpy(to, text.data(), text.size());
    return to + text.size();
}

std::size_t AppendFloatG(std::string& out, double v, int precision) {
    const int digits = precision <= 0 ? 15 : precision;
    if (digits == 15 && std::isfinite(v)) {
        char buf[kFloatG15Max];
        const std::size_t n = static_cast<std::size_t>(WriteFloatG15(buf, v) - buf);
        out.append(buf, n);
        return n;
    }
    return AppendFloatGGeneral(out, v, digits);
}

namespace {

std::size_t AppendFloatGGeneral(std::string& out, double v, int digits) {
    char buf[64];
    // to_chars with a precision answers what printf's "%.*g" answers, without the locale and
    // format-string work; the C library is asked only where it cannot.
    const std::to_chars_result r =
        std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
    if (r.ec != std::errc()) {
        char spec[16];
        std::snprintf(spec, sizeof spec, "%%.%dg", digits);
        const std::string text = RuntimeExponent(CFormat(spec, v));
        out += text;
        return text.size();
    }
    const std::size_t start = out.size();
    const char* e = std::find(buf, r.ptr, 'e');
    out.append(static_cast<const char*>(buf), e);
    if (e != r.ptr) {
        // "e+20" -> "E20", "e-07" -> "E-7".
        const char* p = e + 1;
        out += 'E';
        if (p < r.ptr && (*p == '+' || *p == '-')) {
            if (*p == '-') out += '-';
            ++p;
        }
        while (p + 1 < r.ptr && *p == '0') ++p;
        out.append(p, static_cast<const char*>(r.ptr));
    }
    return out.size() - start;
}

}  // namespace

String FloatToStrG(double v, int precision) {
    if (const char16_t* text = NonFiniteText(v)) return text;
    std::string out;
    AppendFloatG(out, v, precision);
    return Ascii(out);
}

String SingleToStrG(float value) {
    if (!std::isfinite(value)) return FloatToStrG(value, 15);
    std::string text;
    AppendFloatG(text, value, 15);
    double back = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), back);
    if (error == std::errc() && end == text.data() + text.size() &&
        std::fabs(back) <= std::numeric_limits<float>::max() && static_cast<float>(back) == value)
        return Ascii(text);
    return FloatToStrG(value, 17);
}

String Format(StringView fmt, std::initializer_list<TFormatArg> argList) {
    std::vector<TFormatArg> args(argList);
    String out;
    out.reserve(fmt.size() + 16);
    std::size_t next = 0;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        char16_t c = fmt[i];
        if (c != u'%') {
            out.push_back(c);
            continue;
        }
        if (++i >= fmt.size()) Invalid(fmt);
        if (fmt[i] == u'%') {
            out.push_back(u'%');
            continue;
        }
        // [index:] [-] [width] [.prec] type
        auto readNum = [&](int& value) {
            bool any = false;
            value = 0;
            while (i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9') {
                value = value * 10 + (fmt[i++] - u'0');
                if (value > kMaxFormatNumber) Invalid(fmt);
                any = true;
            }
            return any;
        };
        int n = 0;
        std::size_t save = i;
        if (readNum(n) && i < fmt.size() && fmt[i] == u':') {
            next = static_cast<std::size_t>(n);
            ++i;
        } else {
            i = save;
        }
        bool left = false;
        if (i < fmt.size() && fmt[i] == u'-') left = true, ++i;
        int width = 0;
        readNum(width);
        int prec = -1;
        if (i < fmt.size() && fmt[i] == u'.') {
            ++i;
            readNum(prec);
        }
        if (i >= fmt.size()) Invalid(fmt);
        const char16_t type = AsciiLower(fmt[i]);
        if (next >= args.size()) Invalid(fmt);
        const TFormatArg& a = args[next++];
        using K = TFormatArg::Kind;
        String body;
        switch (type) {
            case u'd':
                if (a.kind() == K::Int)
                    body = WithPrecision(std::to_string(a.AsInt()), prec);
                else if (a.kind() == K::UInt)
                    body = WithPrecision(std::to_string(a.AsUInt()), prec);
                else
                    Invalid(fmt);
                break;
            case u'u':
                if (a.kind() == K::Int)
                    body =
                        WithPrecision(std::to_string(static_cast<std::uint32_t>(a.AsInt())), prec);
                else if (a.kind() == K::UInt)
                    body = WithPrecision(std::to_string(a.AsUInt()), prec);
                else
                    Invalid(fmt);
                break;
            case u'x': {
                std::uint64_t v;
                if (a.kind() == K::Int)
                    v = a.AsInt() < 0 && a.AsInt() >= INT32_MIN
                            ? static_cast<std::uint32_t>(a.AsInt())
                            : static_cast<std::uint64_t>(a.AsInt());
                else if (a.kind() == K::UInt || a.kind() == K::Pointer)
                    v = a.AsUInt();
                else
                    Invalid(fmt);
                char buf[32];
                std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
                body = WithPrecision(buf, prec);
                break;
            }
            case u'p': {
                if (a.kind() != K::Pointer) Invalid(fmt);
                char buf[32];
                std::snprintf(buf, sizeof buf, "%016llX",
                              static_cast<unsigned long long>(a.AsUInt()));
                body = Ascii(buf);
                break;
            }
            case u'f':
            case u'e':
            case u'g':
            case u'n': {
                double v;
                if (a.kind() == K::Float)
                    v = a.AsFloat();
                else
                    Invalid(fmt);
                if (type == u'g') {
                    body = FloatToStrG(v, prec < 0 ? 15 : prec);
                } else if (const char16_t* text = NonFiniteText(v)) {
                    body = text;
                } else if (type == u'e') {
                    char spec[16];
                    std::snprintf(spec, sizeof spec, "%%.%dE",
                                  prec < 0 ? 14 : (prec > 0 ? prec - 1 : 0));
                    std::string s = CFormat(spec, v);
                    // The runtime writes at least three exponent digits: 1.0E+003.
                    auto e = s.find('E');
                    if (e != std::string::npos) {
                        std::string digits = s.substr(e + 2);
                        while (digits.size() < 3) digits.insert(0, "0");
                        s = s.substr(0, e + 2) + digits;
                    }
                    body = Ascii(s);
                } else {
                    char spec[16];
                    std::snprintf(spec, sizeof spec, type == u'n' ? "%%'.%df" : "%%.%df",
                                  prec < 0 ? 2 : prec);
                    body = Ascii(CFormat(spec, v));
                }
                break;
            }
            case u's':
                if (a.kind() != K::Text) Invalid(fmt);
                body = String(a.AsText());
                if (prec >= 0 && static_cast<std::size_t>(prec) < body.size()) body.resize(prec);
                break;
            default:
                Invalid(fmt);
        }
        out += Pad(std::move(body), width, left);
    }
    return out;
}

String Format(std::string_view fmt, std::initializer_list<TFormatArg> args) {
    return Format(StringView(Ascii(fmt)), args);
}

}  // namespace qz
