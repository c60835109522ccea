// Tests on variant values and type codes, the tolerant V2 conversions that records and parameter
// bags use for every field they read, conversions between variants, byte arrays, streams and
// string lists (TVarUtils), and the process-wide locale that every variant conversion follows.
//
// The null-like tests (VarIsNullOrEmpty, VarIsNullOrClear, ...) live in VarConvert.h beside the
// conversions they guard; this header includes it.
#pragma once

#include <cstdint>
#include <vector>

#include "Common/Foundation/Core/FormatSettings.h"
#include "Common/Foundation/Core/SmartPointer.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

class TStrings;

// ---- type-code tests (the whole code is compared, so a code with the array or by-reference
// flag is neither float, ordinal, numeric nor text) ----
inline bool VarTypeIsByRef(TVarType t) {
    return (t & varByRef) != 0;
}
inline bool VarTypeIsArray(TVarType t) {
    return (t & varArray) != 0;
}
// The low 12 bits of t equal base.
inline bool VarTypeIs(TVarType t, TVarType base) {
    return (t & varTypeMask) == base;
}
// 4, 5 or 6.
bool VarTypeIsFloat(TVarType t);
// 2, 3, 11, 16, 17, 18, 19, 20 or 21.
bool VarTypeIsOrdinal(TVarType t);
bool VarTypeIsNumeric(TVarType t);
// 8, 256 or 258.
bool VarTypeIsStr(TVarType t);

// ---- value tests ----
// A boolean; or, with allowText, a text equal ignoring case to "T", "F", "True" or "False".
bool VarIsBool(const Variant& v, bool allowText = false);
// The type word is exactly date-time (7).
bool VarIsDate(const Variant& v);

// A one-dimensional array of the element type with bounds 0 .. count - 1.
Variant VarCreateVector(TVarType elemType, std::int32_t count);
// High bound minus low bound plus one of v's first dimension (raises EVariantError for no array).
std::int32_t VarArrayElementCount(const Variant& v);

// Size in bytes of the value as held: 1, 2, 4 or 8 by type; code 8: 2 per character up to the
// first NUL; 256: 1 per character; 258: 2 per character; -1 for empty, null, variant, decimal and
// every other code. An array gives its element size times its element count (so an array of an
// unsized element type gives a negative total).
std::int64_t GetVarTypeSize(const Variant& v);

// ---- V2 conversions: never raise; a conversion that fails yields the fallback ----
// Null-like gives ""; interfaces (9, 13), objects (73) and script values (512..518) give "";
// otherwise the variant's text.
String V2Str(const Variant& v);
// Null-like gives def; otherwise the variant's text, def when it has none.
String V2Str(const Variant& v, const String& def);
// Null-like gives ""; otherwise the variant's text.
String V2Guid(const Variant& v);
// Null-like gives NullDate; otherwise the value as a date-time, time of day kept (texts are read
// with the format settings in force); NullDate when it has none.
TDateTime V2DateTime(const Variant& v);
inline TDateTime V2Date(const Variant& v) {
    return V2DateTime(v);
}
// Integer codes 2, 3, 16..20 as they are, floats 4 and 5 truncated toward zero, texts read as a
// decimal integer (or hexadecimal after "$"); anything else, and values outside the 32-bit range,
// give def. Booleans, amounts, dates and unsigned 64-bit values give def.
std::int32_t V2Int(const Variant& v, std::int32_t def = 0);
// As V2Int with 64-bit results.
std::int64_t V2Int64(const Variant& v, std::int64_t def = 0);
// A boolean as it is; a text "True"/"False" (any case), a number (non-zero is true), "T"/"F";
// everything else, numbers included, gives def.
bool V2Bool(const Variant& v, bool def = false);

// The local date-time of a script date (milliseconds after 1970-01-01 00:00 UTC); 0 gives 0.0.
TDateTime FromJSDate(std::int64_t ms);

// The whole stream from its start as bytes; the stream is left at its end.
Bytes StreamToBytes(TStream& stream);

// Conversions between variants, byte arrays, streams and string lists, and the locale hooks.
// Class operations only.
class TVarUtils {
  public:
    TVarUtils() = delete;

    // A byte array (0x2011) with bounds 0 .. size - 1; no bytes give an empty value.
    static Variant BytesToVariantArray(const Bytes& bytes);
    // The GetVarTypeSize(v) bytes of a numeric array's data; no array, or a size of 0 or less,
    // gives no bytes.
    static Bytes VariantArrayToBytes(const Variant& v);
    static std::string VariantArrayToAnsiString(const Variant& v);
    // The whole stream from its start as a byte array; no stream or a read error gives an
    // empty value.
    static Variant StreamToVariant(TStream* stream) noexcept;
    // An array of variants (code 12), bounds 0 .. count - 1, each element a text.
    static Variant StringsToVariantArray(const TStrings& list);
    // An array: its bytes; null-like: def; otherwise the text in the 8-bit code page
    // (Windows-1252). Any failure gives def.
    static std::string VariantToAnsiString(const Variant& v, const std::string& def = {}) noexcept;
    // An array: its bytes decoded as UTF-8; null-like: def; otherwise the variant's text. Any
    // failure gives def.
    static String VariantToString(const Variant& v, const String& def = {}) noexcept;
    // Writes v into the stream at its position: an array its element count times element size
    // bytes of data, texts 8 and 258 their UTF-8 bytes, 256 its 8-bit bytes, anything else
    // nothing. An empty or null value writes nothing and leaves the position alone; otherwise
    // rewind moves the position to 0 afterwards.
    static void VariantToStream(const Variant& v, TStream& stream, bool rewind = true);
    // The same into a new memory stream.
    static TSmartPointer<TMemoryStream> VariantToStream(const Variant& v, bool rewind = true);
    // An array: a copy; a text: its bytes as held (UTF-16LE for 8 and 258, one byte per
    // character for 256) as a byte array; an empty text or any other value: an empty value.
    static Variant VariantBlobToArray(const Variant& v);
    // The elements of an array from its low to its high bound; anything else gives none.
    static std::vector<Variant> VariantToVariantArray(const Variant& v);
    // Null or empty (VarIsNullOrEmpty): none; an array: one text per element (as V2Str);
    // anything else: V2Str of the value.
    static std::vector<String> VariantToStringArray(const Variant& v);
    // Clears the list, then one line per array element or one line for a single value (as
    // V2Str; null adds one empty line).
    static void VariantToStrings(const Variant& v, TStrings& list);
    // Two arrays are the same when they have the same element type, the same element count and
    // the same bytes over count x element size (arrays of texts and variants element by
    // element); other values when they have the same type word and the same value (null equals
    // null, empty equals empty). Bounds are not compared.
    static bool IsSame(const Variant& a, const Variant& b);
    static bool IsNotSame(const Variant& a, const Variant& b) { return !IsSame(a, b); }

    // ---- locale hooks ----
    // The system's identifier of the user's default locale.
    static constexpr std::uint32_t kUserDefaultLocale = 1024;

    // Sets the locale to 1024 and remembers the format settings in force as the platform's own;
    // installs nothing. Called once at start-up.
    static void Init();
    // From now on every conversion between text and numbers, amounts, dates and booleans, on
    // every thread, uses the locale's format settings. 1024, and locales this table does not
    // know, give the settings saved by Init.
    static void SetLocale(std::uint32_t locale);
    // The locale last set (1024 until SetLocale).
    static std::uint32_t Locale();
    // Puts back the settings saved by Init and the locale 1024 (shut-down and tests).
    static void RestoreLocale();

    // The locale identifier of a language name ("de-DE", "de_DE.UTF-8", "de"), 1024 when
    // unknown. Compared ignoring case.
    static std::uint32_t LocaleFromLanguage(StringView language);
    // The format settings of a known locale, null for an unknown one.
    static std::shared_ptr<const TFormatSettings> FormatSettingsForLocale(std::uint32_t locale);
};

}  // namespace qz
