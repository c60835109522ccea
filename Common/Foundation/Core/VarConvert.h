// Conversions between text and numbers, amounts, dates and booleans. Every routine reads the
// format settings it is given, by default the process-wide ones in force at the call (see
// FormatSettings.h), so swapping the settings object changes all of them at once.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/FormatSettings.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

// ---- numbers -> text ----
String IntToStr(std::int64_t value);
String UIntToStr(std::uint64_t value);
// Up to 15 significant digits, exponent form "1E20" / "1.5E-10" outside 1E-5 .. 1E15.
String FloatToStr(double value, const TFormatSettings& fs = *GetFormatSettings());
// Single precision: up to 7 significant digits.
String SingleToStr(float value, const TFormatSettings& fs = *GetFormatSettings());
// Up to four decimals, trailing zeros dropped; no currency symbol.
String CurrToStr(TCurrency value, const TFormatSettings& fs = *GetFormatSettings());
// fs.TrueBoolStr / fs.FalseBoolStr.
String BoolToStr(bool value, const TFormatSettings& fs = *GetFormatSettings());

// ---- text -> numbers ----
// Blanks around the text are ignored. Integers: optional sign, decimal digits, or hexadecimal
// after "$" or "0x". False on overflow or any other character.
bool TryStrToInt64(StringView text, std::int64_t& out);
bool TryStrToUInt64(StringView text, std::uint64_t& out);
// Optional sign, digits with thousand separators in the integer part, the decimal separator,
// an exponent "e"/"E". Infinite results are rejected.
bool TryStrToFloat(StringView text, double& out, const TFormatSettings& fs = *GetFormatSettings());
// As TryStrToFloat but exact to four decimals (further digits rounded half to even).
bool TryStrToCurr(StringView text, TCurrency& out,
                  const TFormatSettings& fs = *GetFormatSettings());
// fs.TrueBoolStr / fs.FalseBoolStr, "True"/"False" (any case of A-Z), or a number (non-zero
// is true).
bool TryStrToBool(StringView text, bool& out, const TFormatSettings& fs = *GetFormatSettings());

// The raising forms: EConvertError "'%s' is not a valid integer value", "... floating point
// value", "... boolean value".
std::int64_t StrToInt64(StringView text);
double StrToFloat(StringView text, const TFormatSettings& fs = *GetFormatSettings());
TCurrency StrToCurr(StringView text, const TFormatSettings& fs = *GetFormatSettings());
bool StrToBool(StringView text, const TFormatSettings& fs = *GetFormatSettings());

// ---- dates <-> text ----
// Patterns: d dd ddd dddd, m mm mmm mmmm (M the same; m right after h/hh is minutes), yy yyyy,
// h hh, n nn, s ss, z zzz, AM/PM and "tt" (12-hour clock with fs.TimeAMString/TimePMString),
// '/' the date separator, ':' the time separator, text in '...' or "..." as it is.
String FormatDateTime(StringView pattern, TDateTime value,
                      const TFormatSettings& fs = *GetFormatSettings());
// Short date, then a blank and the long time unless the time is exactly midnight.
String DateTimeToStr(TDateTime value, const TFormatSettings& fs = *GetFormatSettings());
String DateToStr(TDateTime value, const TFormatSettings& fs = *GetFormatSettings());
String TimeToStr(TDateTime value, const TFormatSettings& fs = *GetFormatSettings());
// A date in the order of fs.ShortDateFormat with fs.DateSeparator (or "yyyy-mm-dd"), a time
// "h[:n[:s[.zzz]]]" with fs.TimeSeparator or ':' and an optional AM/PM marker, or both
// separated by blanks or "T". A date alone is midnight; a time alone is on day 0.
bool TryStrToDateTime(StringView text, TDateTime& out,
                      const TFormatSettings& fs = *GetFormatSettings());
// Raises EConvertError "'%s' is not a valid date and time".
TDateTime StrToDateTime(StringView text, const TFormatSettings& fs = *GetFormatSettings());

// ---- null tests ----
// A date-time (code 7) equal to NullDate or 0 (null gives false).
bool VarIsNullOrZeroDate(const Variant& v);
// Null, empty, or a no-date date-time; an empty text is a value here.
bool VarIsNullOrEmpty(const Variant& v);
// Null-like: null, empty, an interface holding nothing, a no-date date-time, or an empty text
// (codes 8, 256, 258).
bool VarIsNullOrClear(const Variant& v);
inline bool VarIsNullOrClearOrEmpty(const Variant& v) {
    return VarIsNullOrClear(v);
}
inline bool VarHasValue(const Variant& v) {
    return !VarIsNullOrClear(v);
}

}  // namespace qz
