#include "Common/Foundation/Core/Format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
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

}  // namespace

std::size_t AppendFloatG(std::string& out, double v, int precision) {
    const int digits = precision <= 0 ? 15 : precision;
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

String FloatToStrG(double v, int precision) {
    if (const char16_t* text = NonFiniteText(v)) return text;
    std::string out;
    AppendFloatG(out, v, precision);
    return Ascii(out);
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
