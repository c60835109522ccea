/*
 * Sorts variants by type code, converts them to plain values with a fallback in place of an
 * exception, moves their contents between byte strings, streams and string lists, and switches the
 * process's format settings by locale. The V2 functions wrap the variant's As methods in a
 * catch-all, so a failed conversion ends in the fallback. The array and stream functions take
 * their bytes from VariantArrayToBytes, whose length comes from GetVarTypeSize. The locale
 * functions share the saved platform settings: Init belongs before the first SetLocale, since it
 * saves whatever is then in force, and RestoreLocale puts that back.
 */
#include "Common/Foundation/Core/VarUtils.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "Common/Foundation/Core/ByteValueLimit.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/StringList.h"

namespace qz {

// ---------------------------------------------------------------------------------------------
// Type-code and value tests

bool VarTypeIsFloat(TVarType t) {
    // Currency counts as a float here while dates and decimals do not, so VarTypeIsNumeric is
    // false for both of those.
    return t == varSingle || t == varDouble || t == varCurrency;
}

bool VarTypeIsOrdinal(TVarType t) {
    switch (t) {
        case varSmallint:
        case varInteger:
        case varBoolean:
        case varShortInt:
        case varByte:
        case varWord:
        case varLongWord:
        case varInt64:
        case varUInt64:
            return true;
        default:
            return false;
    }
}

bool VarTypeIsNumeric(TVarType t) {
    return VarTypeIsOrdinal(t) || VarTypeIsFloat(t);
}

bool VarTypeIsStr(TVarType t) {
    return t == varOleStr || t == varString || t == varUString;
}

bool VarIsBool(const Variant& v, bool allowText) {
    if (v.VarType() == varBoolean) return true;
    if (!allowText || !VarTypeIsStr(v.VarType())) return false;
    const String text = v.AsString();
    return SameText(text, u"T") || SameText(text, u"F") || SameText(text, u"True") ||
           SameText(text, u"False");
}

bool VarIsDate(const Variant& v) {
    return v.VarType() == varDate;
}

// A count of 0 becomes bounds 0 .. -1, which VarArrayCreate accepts as an array without elements;
// a count of -1 gives a high bound of -2 and raises there.
Variant VarCreateVector(TVarType elemType, std::int32_t count) {
    return VarArrayCreate(0, count - 1, elemType);
}

std::int32_t VarArrayElementCount(const Variant& v) {
    return v.ArrayHighBound() - v.ArrayLowBound() + 1;
}

namespace {

// Size of one value of a base type as the system holds it; -1 when it has none.
std::int64_t BaseTypeSize(TVarType base) {
    switch (base) {
        case varShortInt:
        case varByte:
            return 1;
        case varSmallint:
        case varWord:
        case varBoolean:
            return 2;
        case varInteger:
        case varLongWord:
        case varSingle:
        case varError:
            return 4;
        case varDouble:
        case varCurrency:
        case varDate:
        case varInt64:
        case varUInt64:
        case varDispatch:
        case varUnknown:
            return 8;
        default:
            return base >= varCustomFirst && base <= varCustomLast ? 8 : -1;
    }
}

}  // namespace

std::int64_t GetVarTypeSize(const Variant& v) {
    const TVarType base = v.BaseType();
    // The product is computed in 64 bits, so 300,000,000 doubles give 2,400,000,000 without
    // overflow. For an unsized element type the factor is -1: an array of three texts gives -3,
    // which VariantArrayToBytes takes as nothing to copy.
    if (v.IsArray()) return BaseTypeSize(base) * VarArrayElementCount(v);
    switch (base) {
        // This type counts as ending at its first NUL: the five characters "ab", NUL, "cd" give 2
        // x 2 = 4 bytes here, but 10 as varUString.
        case varOleStr: {
            const String text = v.AsString();
            const std::size_t nul = text.find(u'\0');
            return 2 * static_cast<std::int64_t>(nul == String::npos ? text.size() : nul);
        }
        case varString:
            return static_cast<std::int64_t>(v.AsAnsi().size());
        case varUString:
            return 2 * static_cast<std::int64_t>(v.AsString().size());
        default:
            return BaseTypeSize(base);
    }
}

// ---------------------------------------------------------------------------------------------
// V2 conversions

String V2Str(const Variant& v) {
    if (VarIsNullOrClear(v)) return String();
    const TVarType base = v.BaseType();
    // These types are turned away before AsString is tried. For a custom type that decides the
    // result, since AsString would call the registered handler's ToText; the overload with a
    // fallback has no such test and does return that text.
    if (base == varDispatch || base == varUnknown || base == varObject ||
        (base >= varCustomFirst && base <= varCustomLast))
        return String();
    try {
        return v.AsString();
    } catch (...) {
        return String();
    }
}

String V2Str(const Variant& v, const String& def) {
    try {
        if (VarIsNullOrClear(v)) return def;
        return v.AsString();
    } catch (...) {
        return def;
    }
}

String V2Guid(const Variant& v) {
    return V2Str(v, String());
}

TDateTime V2DateTime(const Variant& v) {
    try {
        if (VarIsNullOrClear(v)) return NullDate;
        return v.AsDateTime();
    } catch (...) {
        return NullDate;
    }
}

namespace {

// The value of an integer or float variant, or a text read as an integer, when it lies within
// lo..hi; false for every other value.
bool VarToIntegerIn(const Variant& v, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
    if (v.IsArray()) return false;
    switch (v.BaseType()) {
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord:
        case varLongWord:
        case varInt64:
            // The value is stored before the range test at the end, so out may hold a rejected
            // number; the callers use it only after a true result.
            out = v.AsInt64();
            break;
        case varSingle:
        case varDouble: {
            // Truncation is done here because AsInt64 would round: 2.7 becomes 2 and -2.7 becomes
            // -2, where AsInt64 gives 3 and -3. The range test is a negated pair so that NaN,
            // which fails both comparisons, is refused before the cast.
            const double d = std::trunc(v.AsDouble());
            // 2^63 is exactly representable; every double below it converts without overflow.
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
            out = static_cast<std::int64_t>(d);
            break;
        }
        // A text has to be an integer as it stands: "2.5" is refused, although the double 2.5 is
        // accepted above as 2.
        case varOleStr:
        case varString:
        case varUString:
            if (!TryStrToInt64(v.AsString(), out)) return false;
            break;
        default:
            return false;
    }
    return out >= lo && out <= hi;
}

}  // namespace

// The value is range-tested in 64 bits before it is narrowed, so 3000000000 gives def instead of
// wrapping to a negative number. A refusal and an exception both fall through to the same return.
std::int32_t V2Int(const Variant& v, std::int32_t def) {
    try {
        std::int64_t out;
        if (VarToIntegerIn(v, std::numeric_limits<std::int32_t>::min(),
                           std::numeric_limits<std::int32_t>::max(), out))
            return static_cast<std::int32_t>(out);
    } catch (...) {
    }
    return def;
}

std::int64_t V2Int64(const Variant& v, std::int64_t def) {
    try {
        std::int64_t out;
        if (VarToIntegerIn(v, std::numeric_limits<std::int64_t>::min(),
                           std::numeric_limits<std::int64_t>::max(), out))
            return out;
    } catch (...) {
    }
    return def;
}

bool V2Bool(const Variant& v, bool def) {
    try {
        if (v.VarType() == varBoolean) return v.AsBool();
        // Numeric variants stop here and give def, so the integer 1 is not true although the text
        // "1" is.
        if (!VarTypeIsStr(v.VarType())) return def;
        const String text = v.AsString();
        if (SameText(text, u"True")) return true;
        if (SameText(text, u"False")) return false;
        double number;
        // Number texts follow the decimal separator in force: "0" is false, and "2.5" is true
        // where the separator is a point. The one-letter forms are tried once the text has failed
        // as a number.
        if (TryStrToFloat(text, number)) return number != 0.0;
        if (SameText(text, u"T")) return true;
        if (SameText(text, u"F")) return false;
    } catch (...) {
    }
    return def;
}

TDateTime FromJSDate(std::int64_t ms) {
    // Zero stands for no date, so it must not reach the conversion, which would turn it into the
    // start of 1970 shifted to local time.
    if (ms == 0) return 0.0;
    return UTCToLocal(UnixMsToDateTime(ms));
}

Bytes StreamToBytes(TStream& stream) {
    stream.Position(0);
    return stream.ReadToEnd();
}

// ---------------------------------------------------------------------------------------------
// TVarUtils conversions

Variant TVarUtils::BytesToVariantArray(const Bytes& bytes) {
    // VarArrayFromBytes would turn no bytes into an array with bounds 0 .. -1; this test gives an
    // empty variant instead. StreamToVariant has no such test, so an empty stream gives the
    // zero-length array.
    if (bytes.empty()) return Variant();
    return VarArrayFromBytes(bytes);
}

Bytes TVarUtils::VariantArrayToBytes(const Variant& v) {
    if (!v.IsArray()) return Bytes();
    const std::int64_t size = GetVarTypeSize(v);
    const void* data = v.ArrayData();
    // Both tests are needed: an array of interfaces has a positive size but no raw buffer, and an
    // array of texts has a negative size that must not be cast to size_t.
    if (size <= 0 || !data) return Bytes();
    return Bytes(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::string TVarUtils::VariantArrayToAnsiString(const Variant& v) {
    return VariantArrayToBytes(v);
}

Variant TVarUtils::StreamToVariant(TStream* stream) noexcept {
    if (!stream) return Variant();
    try {
        // A stream too large for a byte value is not read into memory first.
        CheckByteValueSize(stream->Size());
        return VarArrayFromBytes(StreamToBytes(*stream));
    } catch (...) {
        return Variant();
    }
}

Variant TVarUtils::StringsToVariantArray(const TStrings& list) {
    Variant out = VarCreateVector(varVariant, list.Count());
    for (int i = 0; i < list.Count(); ++i) out.SetElement(i, Variant(list.Get(i)));
    return out;
}

std::string TVarUtils::VariantToAnsiString(const Variant& v, const std::string& def) noexcept {
    try {
        if (v.IsArray()) return VariantArrayToAnsiString(v);
        if (VarIsNullOrClear(v)) return def;
        if (v.BaseType() == varString) return v.AsAnsi();
        return StringToAnsi(v.AsString());
    } catch (...) {
        return def;
    }
}

String TVarUtils::VariantToString(const Variant& v, const String& def) noexcept {
    try {
        // Array bytes are read as UTF-8, so a byte array C3 A9 gives the single character U+00E9;
        // VariantToAnsiString returns the same two bytes undecoded.
        if (v.IsArray()) return Utf8ToString(VariantArrayToBytes(v));
        if (VarIsNullOrClear(v)) return def;
        return v.AsString();
    } catch (...) {
        return def;
    }
}

void TVarUtils::VariantToStream(const Variant& v, TStream& stream, bool rewind) {
    // This return skips the rewind at the end. A number also writes nothing, but it does reach the
    // rewind.
    if (v.IsEmpty() || v.IsNull()) return;
    if (v.IsArray()) {
        // Exactly count x element size bytes, whatever the bounds: writing "high bound + 1"
        // bytes would run past the data of an array that does not start at 0.
        stream.WriteBytes(VariantArrayToBytes(v));
    } else if (v.VarType() == varUString || v.VarType() == varOleStr) {
        stream.WriteBytes(StringToUtf8(v.AsString()));
    } else if (v.VarType() == varString) {
        stream.WriteBytes(v.AsAnsi());
    }
    if (rewind) stream.Position(0);
}

TSmartPointer<TMemoryStream> TVarUtils::VariantToStream(const Variant& v, bool rewind) {
    auto stream = Make<TMemoryStream>();
    VariantToStream(v, *stream, rewind);
    return TSmartPointer<TMemoryStream>(std::move(stream));
}

Variant TVarUtils::VariantBlobToArray(const Variant& v) {
    if (v.IsArray()) return v;
    if (v.VarType() == varUString || v.VarType() == varOleStr) {
        const String text = v.AsString();
        if (text.empty()) return Variant();
        Bytes bytes;
        bytes.reserve(text.size() * 2);
        // Characters are split low byte first, whatever the machine's byte order: U+20AC becomes
        // AC 20.
        for (char16_t c : text) {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        return VarArrayFromBytes(bytes);
    }
    if (v.VarType() == varString) {
        const std::string bytes = v.AsAnsi();
        return bytes.empty() ? Variant() : VarArrayFromBytes(bytes);
    }
    return Variant();
}

std::vector<Variant> TVarUtils::VariantToVariantArray(const Variant& v) {
    std::vector<Variant> out;
    if (!v.IsArray()) return out;
    out.reserve(static_cast<std::size_t>(v.ArrayCount()));
    for (std::int32_t i = v.ArrayLowBound(); i <= v.ArrayHighBound(); ++i)
        out.push_back(v.GetElement(i));
    return out;
}

std::vector<String> TVarUtils::VariantToStringArray(const Variant& v) {
    std::vector<String> out;
    // Null leaves here with no entries, while VariantToStrings passes it on to V2Str and adds one
    // empty line.
    if (VarIsNullOrEmpty(v)) return out;
    if (!v.IsArray()) {
        out.push_back(V2Str(v));
        return out;
    }
    out.reserve(static_cast<std::size_t>(v.ArrayCount()));
    for (std::int32_t i = v.ArrayLowBound(); i <= v.ArrayHighBound(); ++i)
        out.push_back(V2Str(v.GetElement(i)));
    return out;
}

void TVarUtils::VariantToStrings(const Variant& v, TStrings& list) {
    list.Clear();
    if (!v.IsArray()) {
        list.Add(V2Str(v));
        return;
    }
    for (std::int32_t i = v.ArrayLowBound(); i <= v.ArrayHighBound(); ++i)
        list.Add(V2Str(v.GetElement(i)));
}

bool TVarUtils::IsSame(const Variant& a, const Variant& b) {
    if (a.IsArray() && b.IsArray()) {
        if (a.ArrayElemType() != b.ArrayElemType()) return false;
        const std::int32_t count = a.ArrayCount();
        if (count != b.ArrayCount()) return false;
        // Where both arrays have raw data the bytes decide, so 0.0 and -0.0 differ inside an
        // array, and two NaNs with the same bits match.
        const void* da = a.ArrayData();
        const void* db = b.ArrayData();
        if (da && db)
            return std::memcmp(da, db, static_cast<std::size_t>(count) * a.ArrayElemSize()) == 0;
        // Texts, variants, interfaces and other element types held as values.
        const std::int32_t la = a.ArrayLowBound();
        const std::int32_t lb = b.ArrayLowBound();
        // Elements are paired by their distance from each low bound, so bounds 0 .. 2 and 1 .. 3
        // can match. The recursion also covers arrays nested inside variants. Two zero-length
        // arrays have no data pointers, arrive here and count as the same.
        for (std::int32_t i = 0; i < count; ++i)
            if (!IsSame(a.GetElement(la + i), b.GetElement(lb + i))) return false;
        return true;
    }
    return a.VarType() == b.VarType() && a == b;
}

// ---------------------------------------------------------------------------------------------
// Locale

namespace {

struct TLocaleRow {
    std::uint32_t id;
    const char* language;  // lower case, "-" between language and region
    char16_t decimal;
    char16_t thousand;
    char16_t dateSep;
    char16_t timeSep;
    char16_t listSep;
    const char16_t* shortDate;
    const char16_t* longDate;
    const char16_t* shortTime;
    const char16_t* longTime;
    const char16_t* currency;
};

constexpr char16_t kNbsp = u'\u00A0';

// The regional defaults of the languages the user interface is offered in, and their
// neighbours. The first row of a language also answers its bare name ("de").
const TLocaleRow kLocales[] = {
    {1033, "en-us", u'.', u',', u'/', u':', u',', u"M/d/yyyy", u"dddd, MMMM d, yyyy", u"h:mm AMPM",
     u"h:mm:ss AMPM", u"$"},
    {2057, "en-gb", u'.', u',', u'/', u':', u',', u"dd/MM/yyyy", u"dd MMMM yyyy", u"hh:nn",
     u"hh:nn:ss", u"\u00A3"},
    {1031, "de-de", u',', u'.', u'.', u':', u';', u"dd.MM.yyyy", u"dddd, d. MMMM yyyy", u"hh:nn",
     u"hh:nn:ss", u"\u20AC"},
    {3079, "de-at", u',', u'.', u'.', u':', u';', u"dd.MM.yyyy", u"dddd, d. MMMM yyyy", u"hh:nn",
     u"hh:nn:ss", u"\u20AC"},
    {2055, "de-ch", u'.', u'\'', u'.', u':', u';', u"dd.MM.yyyy", u"dddd, d. MMMM yyyy", u"hh:nn",
     u"hh:nn:ss", u"CHF"},
    {1036, "fr-fr", u',', kNbsp, u'/', u':', u';', u"dd/MM/yyyy", u"dddd d MMMM yyyy", u"hh:nn",
     u"hh:nn:ss", u"\u20AC"},
    {1040, "it-it", u',', u'.', u'/', u':', u';', u"dd/MM/yyyy", u"dddd d MMMM yyyy", u"hh:nn",
     u"hh:nn:ss", u"\u20AC"},
    {3082, "es-es", u',', u'.', u'/', u':', u';', u"dd/MM/yyyy", u"dddd, d' de 'MMMM' de 'yyyy",
     u"h:nn", u"h:nn:ss", u"\u20AC"},
    {1043, "nl-nl", u',', u'.', u'-', u':', u';', u"d-M-yyyy", u"dddd d MMMM yyyy", u"hh:nn",
     u"hh:nn:ss", u"\u20AC"},
    {1046, "pt-br", u',', u'.', u'/', u':', u';', u"dd/MM/yyyy", u"dddd, d' de 'MMMM' de 'yyyy",
     u"hh:nn", u"hh:nn:ss", u"R$"},
    {2070, "pt-pt", u',', kNbsp, u'/', u':', u';', u"dd/MM/yyyy", u"dddd, d' de 'MMMM' de 'yyyy",
     u"hh:nn", u"hh:nn:ss", u"\u20AC"},
    {1029, "cs-cz", u',', kNbsp, u'.', u':', u';', u"dd.MM.yyyy", u"dddd d. MMMM yyyy", u"h:nn",
     u"h:nn:ss", u"K\u010D"},
    {1051, "sk-sk", u',', kNbsp, u'.', u':', u';', u"d.M.yyyy", u"dddd d. MMMM yyyy", u"h:nn",
     u"h:nn:ss", u"\u20AC"},
    {1045, "pl-pl", u',', kNbsp, u'.', u':', u';', u"dd.MM.yyyy", u"dddd, d MMMM yyyy", u"hh:nn",
     u"hh:nn:ss", u"z\u0142"},
    {1038, "hu-hu", u',', kNbsp, u'.', u':', u';', u"yyyy.MM.dd", u"yyyy. MMMM d.", u"h:nn",
     u"h:nn:ss", u"Ft"},
    {1049, "ru-ru", u',', kNbsp, u'.', u':', u';', u"dd.MM.yyyy", u"d MMMM yyyy", u"h:nn",
     u"h:nn:ss", u"\u20BD"},
    {1058, "uk-ua", u',', kNbsp, u'.', u':', u';', u"dd.MM.yyyy", u"d MMMM yyyy", u"h:nn",
     u"h:nn:ss", u"\u20B4"},
    {1053, "sv-se", u',', kNbsp, u'-', u':', u';', u"yyyy-MM-dd", u"d MMMM yyyy", u"hh:nn",
     u"hh:nn:ss", u"kr"},
    {1030, "da-dk", u',', u'.', u'-', u':', u';', u"dd-MM-yyyy", u"d. MMMM yyyy", u"hh:nn",
     u"hh:nn:ss", u"kr."},
    {1044, "nb-no", u',', kNbsp, u'.', u':', u';', u"dd.MM.yyyy", u"d. MMMM yyyy", u"hh:nn",
     u"hh:nn:ss", u"kr"},
    {1035, "fi-fi", u',', kNbsp, u'.', u'.', u';', u"d.M.yyyy", u"d. MMMM yyyy", u"h.nn",
     u"h.nn.ss", u"\u20AC"},
    {1041, "ja-jp", u'.', u',', u'/', u':', u',', u"yyyy/MM/dd", u"yyyy/MM/dd", u"h:nn", u"h:nn:ss",
     u"\u00A5"},
    {2052, "zh-cn", u'.', u',', u'/', u':', u',', u"yyyy/M/d", u"yyyy/M/d", u"h:nn", u"h:nn:ss",
     u"\u00A5"},
};

const TLocaleRow* FindLocale(std::uint32_t id) {
    for (const TLocaleRow& row : kLocales)
        if (row.id == id) return &row;
    return nullptr;
}

std::mutex gLocaleLock;
// Atomic because Locale() reads it without taking gLocaleLock.
std::atomic<std::uint32_t> gLocale{TVarUtils::kUserDefaultLocale};
std::shared_ptr<const TFormatSettings> gPlatformSettings;  // guarded by gLocaleLock

}  // namespace

void TVarUtils::Init() {
    std::lock_guard<std::mutex> lock(gLocaleLock);
    gLocale = kUserDefaultLocale;
    // Whatever is in force now becomes the platform's own settings. Run after a SetLocale, this
    // would save that locale's settings, and RestoreLocale could no longer bring back the
    // originals.
    gPlatformSettings = GetFormatSettings();
}

void TVarUtils::SetLocale(std::uint32_t locale) {
    std::lock_guard<std::mutex> lock(gLocaleLock);
    // Covers a call without Init: the settings are saved before their first replacement and kept
    // from then on.
    if (!gPlatformSettings) gPlatformSettings = GetFormatSettings();
    // The number is stored even when the table does not know it: after SetLocale(9999), Locale()
    // returns 9999 while the platform settings are in force.
    gLocale = locale;
    std::shared_ptr<const TFormatSettings> settings = FormatSettingsForLocale(locale);
    SetFormatSettings(settings ? std::move(settings) : gPlatformSettings);
}

std::uint32_t TVarUtils::Locale() {
    return gLocale;
}

void TVarUtils::RestoreLocale() {
    std::lock_guard<std::mutex> lock(gLocaleLock);
    gLocale = kUserDefaultLocale;
    if (gPlatformSettings) SetFormatSettings(gPlatformSettings);
}

std::uint32_t TVarUtils::LocaleFromLanguage(StringView language) {
    // "de_DE.UTF-8@euro" -> "de-de"
    std::string name;
    for (char16_t c : language) {
        if (c == u'.' || c == u'@') break;
        // A non-ASCII character matches no row, and casting it to char would cut it to one byte
        // that might pass for a different letter.
        if (c > 0x7F) return kUserDefaultLocale;
        name += c == u'_' ? '-' : static_cast<char>(AsciiLower(c));
    }
    if (name.empty()) return kUserDefaultLocale;
    for (const TLocaleRow& row : kLocales)
        if (name == row.language) return row.id;
    // A name with an unknown region does not fall back to its language: "de-lu" gives 1024. A bare
    // name takes the first row of that language, so "pt" gives 1046 and "en" gives 1033.
    if (name.find('-') == std::string::npos) {
        for (const TLocaleRow& row : kLocales) {
            const std::string rowName = row.language;
            if (rowName.compare(0, rowName.find('-'), name) == 0) return row.id;
        }
    }
    return kUserDefaultLocale;
}

std::shared_ptr<const TFormatSettings> TVarUtils::FormatSettingsForLocale(std::uint32_t locale) {
    const TLocaleRow* row = FindLocale(locale);
    if (!row) return nullptr;
    // A new object is filled on each call; fields without a column in the table keep the defaults
    // of TFormatSettings. No lock is taken here, which lets SetLocale call this while it holds
    // gLocaleLock.
    auto fs = std::make_shared<TFormatSettings>();
    fs->DecimalSeparator = row->decimal;
    fs->ThousandSeparator = row->thousand;
    fs->DateSeparator = row->dateSep;
    fs->TimeSeparator = row->timeSep;
    fs->ListSeparator = row->listSep;
    fs->ShortDateFormat = row->shortDate;
    fs->LongDateFormat = row->longDate;
    fs->ShortTimeFormat = row->shortTime;
    fs->LongTimeFormat = row->longTime;
    fs->CurrencyString = row->currency;
    return fs;
}

}  // namespace qz
