/*
 * Writes texts and variant values as JavaScript literals. JsValue chooses the form by the value's
 * type and passes texts, and types without a literal form of their own, on to JsQuoted; no state
 * is kept between calls.
 */
#include "Client/Applications/JsText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"

namespace qz {

String JsQuoted(StringView text, char16_t quote) {
    String out;
    out.reserve(text.size() + 2);
    out += quote;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        switch (c) {
            case u'\\':
                out += u"\\\\";
                break;
            case u'\r':
                out += u"\\r";
                break;
            case u'\n':
                out += u"\\n";
                break;
            // JavaScript counts U+2028 and U+2029 as line terminators, so they are escaped like
            // the other line breaks.
            case 0x2028:
                out += u"\\u2028";
                break;
            case 0x2029:
                out += u"\\u2029";
                break;
            default:
                // A single quote is escaped in template literals too, where it reads the same.
                if (c == quote || c == u'\'') {
                    out += u'\\';
                    out += c;
                } else if (quote == u'`' && c == u'$' && i + 1 < text.size() &&
                           text[i + 1] == u'{') {
                    // "$" alone is harmless in a template literal: "$5" stays as it is, while "${"
                    // becomes "\${", its brace added on the next round.
                    out += u"\\$";
                } else {
                    out += c;
                }
        }
    }
    out += quote;
    return out;
}

namespace {

// The fewest digits that read back as the same double; "." as the separator.
String RoundTripNumber(double d) {
    // NaN never compares equal to itself, so the loop below could not recognise it.
    if (std::isnan(d)) return u"NaN";
    if (std::isinf(d)) return d < 0 ? u"-Infinity" : u"Infinity";
    char buffer[40];
    // 0.1 stops at one digit and 0.1 + 0.2 needs all 17, giving 0.30000000000000004. Seventeen
    // digits suffice for any double.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, d);
        if (std::strtod(buffer, nullptr) == d) break;
    }
    String out;
    // The C locale may write a decimal comma. It is replaced after the comparison, since strtod
    // reads by the same locale.
    for (const char* c = buffer; *c; ++c) out += static_cast<char16_t>(*c == ',' ? '.' : *c);
    return out;
}

}  // namespace

String JsValue(const Variant& value) {
    if (value.IsArray() || VarIsNullOrEmpty(value)) return u"null";
    if (value.IsText()) return JsQuoted(V2Str(value));
    if (value.BaseType() == varBoolean) return value.AsBool() ? u"true" : u"false";
    if (VarIsDate(value)) {
        const TDateTimeParts p = DecodeDateTime(value.AsDateTime());
        // JavaScript months count from 0: 5 March 2024, 14:30 becomes new Date(2024, 2, 5, 14, 30,
        // 0), and midnight drops the time.
        if (p.millisecond != 0)
            return Format(u"new Date(%d, %d, %d, %d, %d, %d, %d)",
                          {p.year, p.month - 1, p.day, p.hour, p.minute, p.second, p.millisecond});
        if (p.hour == 0 && p.minute == 0 && p.second == 0)
            return Format(u"new Date(%d, %d, %d)", {p.year, p.month - 1, p.day});
        return Format(u"new Date(%d, %d, %d, %d, %d, %d)",
                      {p.year, p.month - 1, p.day, p.hour, p.minute, p.second});
    }
    // Whole numbers skip the conversion to double, which could not hold large 64-bit values
    // exactly.
    if (VarTypeIsOrdinal(value.BaseType())) return V2Str(value);
    if (VarTypeIsNumeric(value.BaseType())) return RoundTripNumber(value.AsDouble());
    return JsQuoted(V2Str(value));
}

}  // namespace qz
