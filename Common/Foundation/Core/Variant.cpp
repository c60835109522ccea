/*
 * Implements a tagged value: the type word vt_ says which member of the union u_ is live, and
 * HoldsOf reduces that word to the kind of ownership that copying, clearing and comparing switch
 * on. The As methods read the payload as a requested type or raise EVariantError, and ChangeType
 * builds a new variant from them. Arrays keep numbers in one raw byte buffer and other elements as
 * variants; SetElement converts through ChangeType before it stores. Custom types go through a
 * registry, so their handlers must be registered before such values are made or copied.
 */
#include "Common/Foundation/Core/Variant.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "Common/Foundation/Core/ByteValueLimit.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarConvert.h"

namespace qz {

// ---------------------------------------------------------------------------------------------
// Custom types

namespace {

constexpr std::size_t kCustomCount = varCustomLast - varCustomFirst + 1;

// Two parallel arrays with one slot per custom code: owned keeps the handler object alive,
// handlers publishes its address to readers that take no lock. A change has to update both in the
// right order.
struct CustomRegistry {
    std::mutex lock;  // guards registration; lookups read the atomics only
    std::array<std::unique_ptr<TCustomVariantType>, kCustomCount> owned;
    std::array<std::atomic<TCustomVariantType*>, kCustomCount> handlers{};
};

// A function-local static is built on first use and its construction is thread-safe, so a
// registration made during static initialisation of another unit still finds a complete registry.
CustomRegistry& Registry() {
    static CustomRegistry registry;
    return registry;
}

bool IsCustomCode(TVarType base) {
    return base >= varCustomFirst && base <= varCustomLast;
}

}  // namespace

void RegisterCustomVariantType(TVarType code, std::unique_ptr<TCustomVariantType> handlers) {
    if (!IsCustomCode(code) || !handlers)
        throw EVariantError(Format("Custom variant type %d is outside 512..518", {int(code)}));
    CustomRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const std::size_t slot = code - varCustomFirst;
    // A taken slot raises instead of being replaced, because variants may already hold payloads
    // that the present handler has to copy and free.
    if (r.owned[slot])
        throw EVariantError(Format("Custom variant type %d is already registered", {int(code)}));
    r.owned[slot] = std::move(handlers);
    // Published last, so a reader that sees the pointer finds a handler the registry already owns.
    r.handlers[slot].store(r.owned[slot].get());
}

void UnregisterCustomVariantType(TVarType code) {
    if (!IsCustomCode(code)) return;
    CustomRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const std::size_t slot = code - varCustomFirst;
    // The address is withdrawn before the object is deleted, so a new lookup gets null and not a
    // dead pointer. Lookups take no lock, so a caller that fetched the handler earlier is not held
    // off: unregister once no thread is using the type. Payloads still held by variants are not
    // freed afterwards.
    r.handlers[slot].store(nullptr);
    r.owned[slot].reset();
}

TCustomVariantType* FindCustomVariantType(TVarType code) {
    // The code must come without flags; with the array or by-reference bit set it lies outside the
    // range and gives null.
    if (!IsCustomCode(code)) return nullptr;
    return Registry().handlers[code - varCustomFirst].load();
}

// ---------------------------------------------------------------------------------------------
// Small value types

TCurrency TCurrency::FromDouble(double value) {
    // Rounds the scaled amount to an integer, with ties going to the even neighbour in the default
    // rounding mode. The upper limit is 2^63 as a double and is excluded because int64 cannot hold
    // it; NaN fails both comparisons and raises as well.
    const double scaled = std::nearbyint(value * kScale);
    if (!(scaled >= -9.2233720368547758e18 && scaled < 9.2233720368547758e18))
        throw EVariantError("Variant overflow");
    return TCurrency{static_cast<std::int64_t>(scaled)};
}

TDecimal TDecimal::FromInt64(std::int64_t value) {
    TDecimal d;
    d.sign = value < 0 ? 0x80 : 0;
    // Negation is done in unsigned arithmetic, since the most negative int64 has no positive
    // counterpart; its magnitude comes out as 2^63. For -5 the result is sign 0x80 and lo64 5.
    d.lo64 = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    return d;
}

double TDecimal::ToDouble() const {
    // The magnitude is hi32 x 2^64 + lo64, then divided by 10^scale: lo64 12345 with scale 2 and
    // the sign bit set gives -123.45. Magnitudes beyond 53 bits lose their lowest digits here.
    double v = static_cast<double>(hi32) * 18446744073709551616.0 + static_cast<double>(lo64);
    v /= std::pow(10.0, scale);
    return sign & 0x80 ? -v : v;
}

namespace {

String DecimalToText(const TDecimal& d, char16_t decimalSeparator) {
    // The magnitude has 96 bits, so digits are taken from a 128-bit integer and nothing is
    // rounded. The loop tests at its end so that zero still produces one digit.
    unsigned __int128 mag = (static_cast<unsigned __int128>(d.hi32) << 64) | d.lo64;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(mag % 10)));
        mag /= 10;
    } while (mag != 0);
    // Zeros are added in front until there is at least one digit left of the separator: magnitude
    // 5 with scale 2 goes from "5" to "005" and becomes "0.05".
    const std::size_t scale = d.scale;
    while (digits.size() <= scale) digits.insert(digits.begin(), '0');
    String s = Ascii(digits);
    if (scale > 0) {
        // Trailing zeros go, and then the separator if nothing follows it: magnitude 1500 with
        // scale 2 runs "15.00", "15.", "15". The separator stops the loop, so zeros of the whole
        // part stay.
        s.insert(s.size() - scale, 1, decimalSeparator);
        while (s.back() == u'0') s.pop_back();
        if (s.back() == decimalSeparator) s.pop_back();
    }
    if (d.sign & 0x80) s.insert(s.begin(), u'-');
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Type names and element sizes

String VarTypeAsText(TVarType type) {
    const TVarType base = type & varTypeMask;
    const char* name = nullptr;
    switch (base) {
        case varEmpty:
            name = "Empty";
            break;
        case varNull:
            name = "Null";
            break;
        case varSmallint:
            name = "Smallint";
            break;
        case varInteger:
            name = "Integer";
            break;
        case varSingle:
            name = "Single";
            break;
        case varDouble:
            name = "Double";
            break;
        case varCurrency:
            name = "Currency";
            break;
        case varDate:
            name = "Date";
            break;
        case varOleStr:
            name = "OleStr";
            break;
        case varDispatch:
            name = "Dispatch";
            break;
        case varError:
            name = "Error";
            break;
        case varBoolean:
            name = "Boolean";
            break;
        case varVariant:
            name = "Variant";
            break;
        case varUnknown:
            name = "Unknown";
            break;
        case varDecimal:
            name = "Decimal";
            break;
        case varShortInt:
            name = "ShortInt";
            break;
        case varByte:
            name = "Byte";
            break;
        case varWord:
            name = "Word";
            break;
        case varLongWord:
            name = "Cardinal";
            break;
        case varInt64:
            name = "Int64";
            break;
        case varUInt64:
            name = "UInt64";
            break;
        case varObject:
            name = "Object";
            break;
        case varString:
            name = "String";
            break;
        case varUString:
            name = "UnicodeString";
            break;
        default:
            break;
    }
    // Codes without a name, custom types among them, appear as four hexadecimal digits: 512 gives
    // "$0200". The flags are put in front afterwards, so a by-reference integer array reads "ByRef
    // Array Integer".
    String s = name ? Ascii(name) : Format("$%.4x", {int(base)});
    if (type & varArray) s = u"Array " + s;
    if (type & varByRef) s = u"ByRef " + s;
    return s;
}

// The result also chooses the storage: a size above 0 means the raw buffer, 0 means elements kept
// as variants. VarArrayCreate, ArrayRedim, GetElement and SetElement rely on it, so a size here
// must equal the width those switches load and store, including sizeof(TDecimal) for varDecimal.
std::size_t VarArrayRawElemSize(TVarType elemType) {
    switch (elemType) {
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
            return 8;
        case varDecimal:
            return 16;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Storage

struct Variant::ArrayData_ {
    TVarType elem = varEmpty;
    std::int32_t low = 0;
    std::int32_t count = 0;
    std::string raw;             // numeric element types (a byte array can adopt a string)
    std::vector<Variant> items;  // every other element type
};

namespace {

// The kinds of payload a type word can stand for. A code whose payload is owned must be sorted
// into its own kind: Plain copies the union bit for bit and frees nothing, so two variants would
// share one allocation.
enum class Holds { Plain, Text, Ansi, Interface, Decimal, Custom, Array };

Holds HoldsOf(TVarType vt) {
    // Tested first, because the low bits of an array's type word name its elements; an array of
    // texts would otherwise be copied and deleted as a single String.
    if (vt & varArray) return Holds::Array;
    const TVarType base = vt & varTypeMask;
    switch (base) {
        case varOleStr:
        case varUString:
            return Holds::Text;
        case varString:
            return Holds::Ansi;
        case varDispatch:
        case varUnknown:
            return Holds::Interface;
        case varDecimal:
            return Holds::Decimal;
        default:
            return IsCustomCode(base) ? Holds::Custom : Holds::Plain;
    }
}

}  // namespace

Variant::Variant(const Variant& other) : vt_(varEmpty) {
    CopyFrom(other);
}

Variant::Variant(Variant&& other) noexcept : vt_(other.vt_), u_(other.u_) {
    // The source gives up its payload, otherwise both destructors would free it.
    other.vt_ = varEmpty;
    other.u_.i64 = 0;
}

Variant& Variant::operator=(const Variant& other) {
    if (this != &other) {
        // The copy is made before this value is touched, so a failed allocation or a missing
        // custom handler leaves it unchanged. After the swap the old payload is freed along with
        // copy.
        Variant copy(other);
        Swap(copy);
    }
    return *this;
}

void Variant::Swap(Variant& other) noexcept {
    std::swap(vt_, other.vt_);
    std::swap(u_, other.u_);
}

// The old value is cleared first and vt_ is set last, so an exception on the way leaves an empty
// variant and not a type word with a foreign payload.
void Variant::CopyFrom(const Variant& other) {
    Clear();
    switch (HoldsOf(other.vt_)) {
        case Holds::Plain:
            u_ = other.u_;
            break;
        case Holds::Text:
            // A new String is made even when the source text lies in an arena, so the copy does
            // not depend on that arena's lifetime.
            u_.s = new String(other.TextPayload());
            break;
        case Holds::Ansi:
            u_.a = new std::string(*other.u_.a);
            break;
        case Holds::Interface:
            u_.intf = other.u_.intf;
            // The object is shared and not cloned; this reference is the one ClearHeld releases.
            if (u_.intf) u_.intf->_AddRef();
            break;
        case Holds::Decimal:
            u_.p = new TDecimal(*static_cast<const TDecimal*>(other.u_.p));
            break;
        case Holds::Custom: {
            TCustomVariantType* h = FindCustomVariantType(other.BaseType());
            if (!h) throw EVariantError("Invalid variant type");
            u_.p = h->Copy(other.u_.p);
            break;
        }
        case Holds::Array:
            // Copies raw bytes and items alike, so later changes to one array do not show in the
            // other.
            u_.p = new ArrayData_(other.Arr());
            break;
    }
    vt_ = other.vt_;
}

void Variant::ClearHeld() noexcept {
    switch (HoldsOf(vt_)) {
        case Holds::Plain:
            break;
        case Holds::Text:
            // kArenaTag marks text that belongs to an arena and not to this variant, so it must
            // not be deleted.
            if (!(u_.u64 & kArenaTag)) delete u_.s;
            break;
        case Holds::Ansi:
            delete u_.a;
            break;
        case Holds::Interface:
            if (u_.intf) u_.intf->_Release();
            break;
        case Holds::Decimal:
            delete static_cast<TDecimal*>(u_.p);
            break;
        case Holds::Custom:
            // A payload whose type was unregistered can no longer be freed; it is left alone.
            if (TCustomVariantType* h = FindCustomVariantType(BaseType())) h->Clear(u_.p);
            break;
        case Holds::Array:
            delete static_cast<ArrayData_*>(u_.p);
            break;
    }
    // Leaving an empty value behind makes a second clear harmless. An object pointer is dropped
    // without being deleted, because varObject counts as Plain.
    vt_ = varEmpty;
    u_.i64 = 0;
}

String Variant::TakeText() {
    // Without held text the value is converted and the variant stays as it was. Otherwise the
    // string is moved out and the variant becomes empty, so callers should not expect the old
    // value afterwards.
    if (!HeldText()) return AsString();
    String text = std::move(*u_.s);
    *this = Variant();
    return text;
}

const String* Variant::OwnArenaText() const {
    // Only a result set's own cells point into its arena, and they are not shared between
    // threads, so turning one into an owned text here changes nothing another reader sees.
    auto* text = new String(TextPayload());
    // The new pointer carries no arena tag, so ClearHeld will delete it. The const_cast is needed
    // because a read of the text can trigger this change while the value itself stays the same.
    const_cast<Variant*>(this)->u_.s = text;
    return text;
}

Variant::Variant(const TDecimal& v) : vt_(varDecimal) {
    u_.p = new TDecimal(v);
}
Variant::Variant(const String& v) : vt_(varUString) {
    u_.s = new String(v);
}
Variant::Variant(String&& v) : vt_(varUString) {
    u_.s = new String(std::move(v));
}
Variant::Variant(StringView v) : vt_(varUString) {
    u_.s = new String(v);
}
Variant::Variant(const char16_t* v) : vt_(varUString) {
    // A null pointer gives an empty text of type varUString, not an empty variant.
    u_.s = new String(v ? StringView(v) : StringView());
}
Variant::Variant(Ref<IInterface> v) : vt_(varUnknown) {
    // Detach hands the caller's reference over without counting it again; ClearHeld gives it back.
    u_.intf = v.Detach();
}

Variant Variant::Null() {
    Variant v;
    v.vt_ = varNull;
    return v;
}

Variant Variant::FromDate(TDateTime d) {
    Variant v(d);
    v.vt_ = varDate;
    return v;
}

Variant Variant::FromOleStr(String s) {
    Variant v(std::move(s));
    // Retagging is enough because both codes are held as an owned String. FromDate and
    // FromDispatch use the same step for doubles and interfaces.
    v.vt_ = varOleStr;
    return v;
}

Variant Variant::FromAnsi(std::string s) {
    Variant v;
    v.u_.a = new std::string(std::move(s));
    v.vt_ = varString;
    return v;
}

Variant Variant::FromError(std::int32_t code) {
    Variant v;
    // Stored through the 64-bit member so that the whole union is set; operator== compares error
    // codes by all 64 bits.
    v.u_.i64 = code;
    v.vt_ = varError;
    return v;
}

Variant Variant::FromDispatch(Ref<IInterface> i) {
    Variant v(std::move(i));
    v.vt_ = varDispatch;
    return v;
}

Variant Variant::FromObject(TObject* o) {
    Variant v;
    // The pointer is borrowed: copies share it and clearing does not free it, so the object must
    // outlive the variants that name it.
    v.u_.p = o;
    v.vt_ = varObject;
    return v;
}

Variant Variant::FromCustom(TVarType code, void* payload) {
    // On this error the payload has not been taken over and remains with the caller. After a
    // successful return the variant frees it through the handler's Clear.
    if (!FindCustomVariantType(code)) throw EVariantError("Invalid variant type");
    Variant v;
    v.u_.p = payload;
    v.vt_ = code;
    return v;
}

void Variant::SetByRef(bool byRef) noexcept {
    // Changes the flag alone and leaves the payload where it is. HoldsOf ignores the flag, so
    // ownership is unaffected, but operator== compares whole type words and finds a by-reference 5
    // different from a plain 5.
    vt_ = byRef ? static_cast<TVarType>(vt_ | varByRef) : static_cast<TVarType>(vt_ & ~varByRef);
}

bool Variant::IsClear() const noexcept {
    // A null interface counts as clear, while Null does not.
    return vt_ == varEmpty || (HoldsOf(vt_) == Holds::Interface && u_.intf == nullptr);
}

bool Variant::IsText() const noexcept {
    const Holds h = HoldsOf(vt_);
    return h == Holds::Text || h == Holds::Ansi;
}

bool Variant::IsInterface() const noexcept {
    return HoldsOf(vt_) == Holds::Interface;
}
bool Variant::IsCustom() const noexcept {
    return HoldsOf(vt_) == Holds::Custom;
}

// ---------------------------------------------------------------------------------------------
// Conversions

void Variant::CastError(TVarType to) const {
    // Callers depend on this not returning: several As methods end in this call with no return
    // value after it.
    throw EVariantError(Format("Could not convert variant of type (%s) into type (%s)",
                               {VarTypeAsText(vt_), VarTypeAsText(to)}));
}

namespace {

[[noreturn]] void Overflow() {
    throw EVariantError("Variant overflow");
}

// Ties go to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives 4. NaN,
// infinities and values outside int64 raise before the cast, whose result would be undefined for
// them.
std::int64_t RoundToInt64(double d) {
    const double r = std::nearbyint(d);
    if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) Overflow();
    return static_cast<std::int64_t>(r);
}

// Rounds a scaled amount in pure integer arithmetic, ties to even. Division truncates toward zero,
// so r has the sign of raw. For 2.5 q is 2 and r equals half; q is even and stays. For 3.5 q goes
// from 3 to 4, and for -3.5 from -3 to -4.
std::int64_t RoundCurrency(std::int64_t raw) {
    std::int64_t q = raw / TCurrency::kScale;
    const std::int64_t r = raw % TCurrency::kScale;
    const std::int64_t half = TCurrency::kScale / 2;
    if (r > half || (r == half && (q & 1))) ++q;
    if (r < -half || (r == -half && (q & 1))) --q;
    return q;
}

// The returned reference points at buffer, so buffer has to live as long as the result is used.
const String& TextOf(const Variant& v, String& buffer) {
    if (v.BaseType() == varString) {
        buffer = AnsiToString(v.AsAnsi());
        return buffer;
    }
    buffer = v.AsString();
    return buffer;
}

}  // namespace

std::int64_t Variant::AsInt64() const {
    if (IsArray()) CastError(varInt64);
    switch (BaseType()) {
        // Empty reads as 0, whereas Null has no case and raises. The V2 functions and VarToStr
        // catch null values before they come this far.
        case varEmpty:
            return 0;
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varInt64:
            return u_.i64;
        case varByte:
        case varWord:
        case varLongWord:
            return static_cast<std::int64_t>(u_.u64);
        case varUInt64:
            if (u_.u64 > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                Overflow();
            return static_cast<std::int64_t>(u_.u64);
        case varSingle:
            return RoundToInt64(u_.f);
        case varDouble:
        case varDate:
            return RoundToInt64(u_.d);
        case varCurrency:
            return RoundCurrency(u_.i64);
        case varBoolean:
            // True is -1, not 1, so AsUInt64 and a change to an unsigned type raise an overflow
            // for it.
            return u_.b ? -1 : 0;
        case varDecimal:
            return RoundToInt64(static_cast<const TDecimal*>(u_.p)->ToDouble());
        case varOleStr:
        case varUString:
        case varString: {
            String buf;
            const String& s = TextOf(*this, buf);
            std::int64_t i;
            // The integer reading is tried first because a double holds 53 bits:
            // "9007199254740993" would come back as 9007199254740992. A text such as "2.5" fails
            // here and is then rounded to 2.
            if (TryStrToInt64(s, i)) return i;
            double d;
            if (TryStrToFloat(s, d)) return RoundToInt64(d);
            CastError(varInt64);
        }
        default:
            CastError(varInt64);
    }
}

std::int32_t Variant::AsInt32() const {
    const std::int64_t v = AsInt64();
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        Overflow();
    return static_cast<std::int32_t>(v);
}

std::uint64_t Variant::AsUInt64() const {
    if (!IsArray() && BaseType() == varUInt64) return u_.u64;
    // Texts are read as unsigned first, so "18446744073709551615" works although it exceeds int64.
    // What fails here, such as "2.5", goes on to AsInt64.
    if (!IsArray() && IsText()) {
        String buf;
        std::uint64_t u;
        if (TryStrToUInt64(TextOf(*this, buf), u)) return u;
    }
    const std::int64_t v = AsInt64();
    if (v < 0) Overflow();
    return static_cast<std::uint64_t>(v);
}

double Variant::AsDouble() const {
    if (IsArray()) CastError(varDouble);
    switch (BaseType()) {
        case varEmpty:
            return 0;
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varInt64:
            return static_cast<double>(u_.i64);
        case varByte:
        case varWord:
        case varLongWord:
        case varUInt64:
            return static_cast<double>(u_.u64);
        case varSingle:
            return u_.f;
        case varDouble:
        case varDate:
            return u_.d;
        case varCurrency:
            return TCurrency{u_.i64}.ToDouble();
        case varBoolean:
            return u_.b ? -1.0 : 0.0;
        case varDecimal:
            return static_cast<const TDecimal*>(u_.p)->ToDouble();
        case varOleStr:
        case varUString:
        case varString: {
            String buf;
            double d;
            if (TryStrToFloat(TextOf(*this, buf), d)) return d;
            CastError(varDouble);
        }
        default:
            CastError(varDouble);
    }
}

TCurrency Variant::AsCurrency() const {
    if (IsArray()) CastError(varCurrency);
    switch (BaseType()) {
        case varCurrency:
            return TCurrency{u_.i64};
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varInt64:
        case varByte:
        case varWord:
        case varLongWord:
        case varUInt64:
        case varBoolean:
        case varEmpty: {
            // Integers are scaled without passing through a double, so no digits are lost. The
            // limit is divided instead of multiplying the value, because the multiplication itself
            // could overflow.
            const std::int64_t i = AsInt64();
            if (i > std::numeric_limits<std::int64_t>::max() / TCurrency::kScale ||
                i < std::numeric_limits<std::int64_t>::min() / TCurrency::kScale)
                Overflow();
            return TCurrency{i * TCurrency::kScale};
        }
        case varOleStr:
        case varUString:
        case varString: {
            String buf;
            TCurrency c;
            if (TryStrToCurr(TextOf(*this, buf), c)) return c;
            CastError(varCurrency);
        }
        default:
            // Floats, dates and decimals arrive here and are rounded by FromDouble; types with no
            // number, Null among them, raise inside AsDouble.
            return TCurrency::FromDouble(AsDouble());
    }
}

TDateTime Variant::AsDateTime() const {
    if (IsArray()) CastError(varDate);
    switch (BaseType()) {
        case varDate:
            return u_.d;
        case varOleStr:
        case varUString:
        case varString: {
            String buf;
            TDateTime d;
            if (TryStrToDateTime(TextOf(*this, buf), d)) return d;
            CastError(varDate);
        }
        default:
            // A number is taken as a date serial without a range test, so the integer 2 becomes
            // 2.0.
            return AsDouble();
    }
}

bool Variant::AsBool() const {
    if (IsArray()) CastError(varBoolean);
    switch (BaseType()) {
        case varEmpty:
            return false;
        case varBoolean:
            return u_.b;
        case varOleStr:
        case varUString:
        case varString: {
            String buf;
            bool b;
            if (TryStrToBool(TextOf(*this, buf), b)) return b;
            CastError(varBoolean);
        }
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varInt64:
        case varByte:
        case varWord:
        case varLongWord:
        case varUInt64:
        case varCurrency:
            // One test serves signed, unsigned and currency values, since they share the same 64
            // bits. It requires narrow integers to be stored widened, with no leftover bits in the
            // upper half of the union.
            return u_.i64 != 0;
        case varSingle:
            return u_.f != 0;
        case varDouble:
        case varDate:
            return u_.d != 0;
        case varDecimal:
            return static_cast<const TDecimal*>(u_.p)->ToDouble() != 0;
        default:
            CastError(varBoolean);
    }
}

// Numbers, dates and decimals are written with the format settings in force, so the same value can
// give different text after SetLocale. Arrays, Null, interfaces and objects raise.
String Variant::AsString() const {
    if (IsArray()) CastError(varUString);
    switch (BaseType()) {
        case varEmpty:
            return String();
        case varOleStr:
        case varUString:
            return String(TextPayload());
        case varString:
            return AnsiToString(*u_.a);
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varInt64:
            return IntToStr(u_.i64);
        case varByte:
        case varWord:
        case varLongWord:
        case varUInt64:
            return UIntToStr(u_.u64);
        case varSingle:
            return SingleToStr(u_.f);
        case varDouble:
            return FloatToStr(u_.d);
        case varCurrency:
            return CurrToStr(TCurrency{u_.i64});
        case varDate:
            return DateTimeToStr(u_.d);
        case varBoolean:
            return BoolToStr(u_.b);
        case varDecimal:
            return DecimalToText(*static_cast<const TDecimal*>(u_.p),
                                 GetFormatSettings()->DecimalSeparator);
        default:
            if (IsCustom()) {
                // If the type has been unregistered since, there is no handler and the call ends
                // in the cast error below.
                if (TCustomVariantType* h = FindCustomVariantType(BaseType()))
                    return h->ToText(u_.p);
            }
            CastError(varUString);
    }
}

std::string Variant::AsAnsi() const {
    // Stored 8-bit text is returned untouched, which saves a conversion to UTF-16 and back.
    if (!IsArray() && BaseType() == varString) return *u_.a;
    return StringToAnsi(AsString());
}

Ref<IInterface> Variant::AsInterface() const {
    if (!IsArray()) {
        // Empty gives a null reference, which lets VarArrayCreate make blank interface elements
        // out of an empty variant.
        if (vt_ == varEmpty) return {};
        if (IsInterface()) return Ref<IInterface>(u_.intf);
        if (IsCustom())
            if (TCustomVariantType* h = FindCustomVariantType(BaseType()))
                return h->CastToInterface(u_.p);
    }
    CastError(varUnknown);
}

TObject* Variant::AsObject() const {
    if (vt_ == varEmpty) return nullptr;
    if (!IsArray() && BaseType() == varObject) return static_cast<TObject*>(u_.p);
    CastError(varObject);
}

TObject* Variant::InterfaceObject() const {
    // Gives null instead of raising when the value is no interface, holds none, or its object does
    // not offer IBaseInterface.
    if (!IsInterface() || !u_.intf) return nullptr;
    auto* base = dynamic_cast<IBaseInterface*>(u_.intf);
    return base ? base->_obj() : nullptr;
}

TDecimal Variant::AsDecimal() const {
    if (!IsArray() && BaseType() == varDecimal) return *static_cast<const TDecimal*>(u_.p);
    return TDecimal::FromInt64(AsInt64());
}

Variant Variant::ChangeType(TVarType type) const {
    // The by-reference flag is dropped on both sides, so a by-reference integer asked for as an
    // integer is a plain copy. The result has the flag cleared.
    const TVarType own = static_cast<TVarType>(vt_ & ~varByRef);
    const TVarType target = static_cast<TVarType>(type & ~varByRef);
    if (target == own || target == varVariant) {
        Variant copy(*this);
        copy.SetByRef(false);
        return copy;
    }
    // An array can be copied as its own type above, but it is not converted element by element,
    // and a single value is not wrapped into an array.
    if (IsArray() || (target & varArray)) CastError(type);
    auto ranged = [&](std::int64_t lo, std::int64_t hi) {
        // The test runs in 64 bits before narrowing: 300 asked for as a byte raises instead of
        // wrapping to 44.
        const std::int64_t v = AsInt64();
        if (v < lo || v > hi) Overflow();
        return v;
    };
    switch (target) {
        case varEmpty:
            return Variant();
        case varNull:
            return Null();
        case varSmallint:
            // The cast selects the constructor, and with it the type word of the result; without
            // it the integer would be stored under a different code.
            return Variant(static_cast<short>(ranged(INT16_MIN, INT16_MAX)));
        case varInteger:
            return Variant(static_cast<int>(ranged(INT32_MIN, INT32_MAX)));
        case varShortInt:
            return Variant(static_cast<signed char>(ranged(INT8_MIN, INT8_MAX)));
        case varByte:
            return Variant(static_cast<unsigned char>(ranged(0, UINT8_MAX)));
        case varWord:
            return Variant(static_cast<unsigned short>(ranged(0, UINT16_MAX)));
        case varLongWord:
            return Variant(static_cast<unsigned>(ranged(0, UINT32_MAX)));
        case varInt64:
            return Variant(static_cast<long long>(AsInt64()));
        case varUInt64:
            return Variant(static_cast<unsigned long long>(AsUInt64()));
        case varSingle:
            return Variant(static_cast<float>(AsDouble()));
        case varDouble:
            return Variant(AsDouble());
        case varCurrency:
            return Variant(AsCurrency());
        case varDate:
            return FromDate(AsDateTime());
        case varBoolean:
            return Variant(AsBool());
        case varDecimal:
            return Variant(AsDecimal());
        case varOleStr:
            return FromOleStr(AsString());
        case varUString:
            return Variant(AsString());
        case varString:
            return FromAnsi(AsAnsi());
        case varUnknown:
            return Variant(AsInterface());
        case varDispatch:
            return FromDispatch(AsInterface());
        case varObject:
            return FromObject(AsObject());
        default:
            CastError(type);
    }
}

// ---------------------------------------------------------------------------------------------
// Arrays

const Variant::ArrayData_& Variant::Arr() const {
    // The array operations reach their storage through these two accessors, so using one on a
    // value that is no array raises instead of misreading the pointer.
    if (!IsArray()) throw EVariantError("Variant is not an array");
    return *static_cast<const ArrayData_*>(u_.p);
}

Variant::ArrayData_& Variant::Arr() {
    if (!IsArray()) throw EVariantError("Variant is not an array");
    return *static_cast<ArrayData_*>(u_.p);
}

Variant VarArrayCreate(std::int32_t low, std::int32_t high, TVarType elemType) {
    const bool known = (elemType >= varSmallint && elemType <= varDecimal) ||
                       (elemType >= varShortInt && elemType <= varUInt64) ||
                       elemType == varObject || elemType == varString || elemType == varUString ||
                       FindCustomVariantType(elemType) != nullptr;
    // Counted in 64 bits, since the full int32 range of bounds gives 4294967296 elements, which
    // must be refused and not wrap to 0. A high bound one below the low bound gives 0 and is
    // allowed.
    const std::int64_t count = static_cast<std::int64_t>(high) - low + 1;
    if (!known || count < 0 || count > std::numeric_limits<std::int32_t>::max())
        throw EVariantError("Error creating variant or safe array");
    auto data = std::make_unique<Variant::ArrayData_>();
    data->elem = elemType;
    data->low = low;
    data->count = static_cast<std::int32_t>(count);
    // Numbers start as zero bytes. Variant and custom elements start empty, since ChangeType
    // cannot produce a custom value from nothing. Other elements are converted from an empty
    // variant, giving empty texts and null interfaces or objects of the right type.
    if (const std::size_t size = VarArrayRawElemSize(elemType))
        data->raw.assign(static_cast<std::size_t>(count) * size, '\0');
    else if (elemType == varVariant || FindCustomVariantType(elemType))
        data->items.resize(static_cast<std::size_t>(count));
    else
        data->items.assign(static_cast<std::size_t>(count), Variant().ChangeType(elemType));
    Variant v;
    // Ownership moves after the allocations have succeeded; until then the unique_ptr frees the
    // data if one of them throws.
    v.u_.p = data.release();
    v.vt_ = static_cast<TVarType>(varArray | elemType);
    return v;
}

std::int32_t Variant::ArrayLowBound() const {
    return Arr().low;
}
std::int32_t Variant::ArrayHighBound() const {
    // A zero-length array with low bound 0 gives -1, so loops that run up to and including the
    // high bound do nothing.
    return Arr().low + Arr().count - 1;
}
std::int32_t Variant::ArrayCount() const {
    return Arr().count;
}
TVarType Variant::ArrayElemType() const {
    return Arr().elem;
}
std::size_t Variant::ArrayElemSize() const {
    return VarArrayRawElemSize(Arr().elem);
}

void* Variant::ArrayData() {
    // Null means either elements held as variants or a count of 0. The pointer goes stale once the
    // array is resized or the variant is cleared.
    ArrayData_& a = Arr();
    return a.raw.empty() ? nullptr : a.raw.data();
}

const void* Variant::ArrayData() const {
    const ArrayData_& a = Arr();
    return a.raw.empty() ? nullptr : a.raw.data();
}

namespace {

std::size_t Slot(std::int32_t index, std::int32_t low, std::int32_t count) {
    // The difference is taken in 64 bits so that distant bounds cannot overflow. With low bound 1
    // and count 3, index 3 gives slot 2 and index 4 raises.
    const std::int64_t at = static_cast<std::int64_t>(index) - low;
    if (at < 0 || at >= count) throw EVariantError("Variant or safe array index out of bounds");
    return static_cast<std::size_t>(at);
}

template <class T>
T LoadAs(const unsigned char* p) {
    // Copying avoids reading the byte buffer through a pointer of another type, which the language
    // does not permit for these types and which could be misaligned.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The type of v decides how many bytes are written, so the casts in SetElement must match
// VarArrayRawElemSize or a neighbouring element would be overwritten.
template <class T>
void StoreAs(unsigned char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace

Variant Variant::GetElement(std::int32_t index) const {
    const ArrayData_& a = Arr();
    const std::size_t at = Slot(index, a.low, a.count);
    if (a.raw.empty() && a.count > 0) return a.items[at];
    const auto* p =
        reinterpret_cast<const unsigned char*>(a.raw.data()) + at * VarArrayRawElemSize(a.elem);
    switch (a.elem) {
        case varShortInt:
            return Variant(LoadAs<signed char>(p));
        case varByte:
            return Variant(LoadAs<unsigned char>(p));
        case varSmallint:
            return Variant(LoadAs<short>(p));
        case varWord:
            return Variant(LoadAs<unsigned short>(p));
        case varBoolean:
            return Variant(LoadAs<std::int16_t>(p) != 0);
        case varInteger:
            return Variant(LoadAs<std::int32_t>(p));
        case varLongWord:
            return Variant(LoadAs<std::uint32_t>(p));
        case varSingle:
            return Variant(LoadAs<float>(p));
        case varError:
            return FromError(LoadAs<std::int32_t>(p));
        case varDouble:
            return Variant(LoadAs<double>(p));
        case varDate:
            return FromDate(LoadAs<double>(p));
        case varCurrency:
            return Variant(TCurrency{LoadAs<std::int64_t>(p)});
        case varInt64:
            return Variant(static_cast<long long>(LoadAs<std::int64_t>(p)));
        case varUInt64:
            return Variant(static_cast<unsigned long long>(LoadAs<std::uint64_t>(p)));
        case varDecimal:
            return Variant(LoadAs<TDecimal>(p));
        default:
            return Variant();
    }
}

void Variant::SetElement(std::int32_t index, const Variant& value) {
    ArrayData_& a = Arr();
    const std::size_t at = Slot(index, a.low, a.count);
    if (a.raw.empty()) {
        // A variant array takes the value as it is, even null. Other element types convert first,
        // so a text array stores 5 as "5" and raises for null.
        a.items[at] = a.elem == varVariant ? value : value.ChangeType(a.elem);
        return;
    }
    // A value that does not fit raises here, before the buffer is touched, and the old element
    // stays. Afterwards c has exactly the element type, so the union member read in each case is
    // the live one.
    const Variant c = value.ChangeType(a.elem);
    auto* p = reinterpret_cast<unsigned char*>(a.raw.data()) + at * VarArrayRawElemSize(a.elem);
    switch (a.elem) {
        case varShortInt:
            StoreAs(p, static_cast<std::int8_t>(c.u_.i64));
            break;
        case varByte:
            StoreAs(p, static_cast<std::uint8_t>(c.u_.u64));
            break;
        case varSmallint:
            StoreAs(p, static_cast<std::int16_t>(c.u_.i64));
            break;
        case varWord:
            StoreAs(p, static_cast<std::uint16_t>(c.u_.u64));
            break;
        case varBoolean:
            // True is stored as -1, all 16 bits set; GetElement accepts any non-zero value as
            // true.
            StoreAs(p, static_cast<std::int16_t>(c.u_.b ? -1 : 0));
            break;
        case varInteger:
        case varError:
            StoreAs(p, static_cast<std::int32_t>(c.u_.i64));
            break;
        case varLongWord:
            StoreAs(p, static_cast<std::uint32_t>(c.u_.u64));
            break;
        case varSingle:
            StoreAs(p, c.u_.f);
            break;
        case varDouble:
        case varDate:
            StoreAs(p, c.u_.d);
            break;
        case varCurrency:
        case varInt64:
            StoreAs(p, c.u_.i64);
            break;
        case varUInt64:
            StoreAs(p, c.u_.u64);
            break;
        case varDecimal:
            StoreAs(p, *static_cast<const TDecimal*>(c.u_.p));
            break;
        default:
            break;
    }
}

void Variant::ArrayRedim(std::int32_t highBound) {
    ArrayData_& a = Arr();
    // The low bound stays and the high bound moves: with low bound 1, a new high bound of 5 gives
    // five elements and 0 gives none.
    const std::int64_t count = static_cast<std::int64_t>(highBound) - a.low + 1;
    if (count < 0 || count > std::numeric_limits<std::int32_t>::max())
        throw EVariantError("Variant or safe array index out of bounds");
    if (const std::size_t size = VarArrayRawElemSize(a.elem)) {
        a.raw.resize(static_cast<std::size_t>(count) * size, '\0');
    } else {
        // New slots get the same blank that VarArrayCreate uses, so a grown text array holds empty
        // texts and not empty variants.
        const Variant blank =
            a.elem == varVariant || IsCustomCode(a.elem) ? Variant() : Variant().ChangeType(a.elem);
        a.items.resize(static_cast<std::size_t>(count), blank);
    }
    // Set after the resize, so a failed allocation leaves the old count matching the old storage.
    a.count = static_cast<std::int32_t>(count);
}

Variant VarArrayOf(std::initializer_list<Variant> values) {
    Variant v = VarArrayCreate(0, static_cast<std::int32_t>(values.size()) - 1, varVariant);
    std::int32_t i = 0;
    for (const Variant& item : values) v.SetElement(i++, item);
    return v;
}

Variant VarArrayFromBytes(std::string_view bytes) {
    // Refused before the array is made: a count that 32 bits cannot hold would make an array
    // shorter than the bytes copied into it.
    CheckByteValueSize(static_cast<std::int64_t>(bytes.size()));
    Variant v = VarArrayCreate(0, static_cast<std::int32_t>(bytes.size()) - 1, varByte);
    // The test is needed because ArrayData gives null for a zero-length array, and memcpy requires
    // valid pointers even for no bytes.
    if (!bytes.empty()) std::memcpy(v.ArrayData(), bytes.data(), bytes.size());
    return v;
}

Variant VarArrayTakeBytes(std::string&& bytes) {
    CheckByteValueSize(static_cast<std::int64_t>(bytes.size()));
    // Starts from a zero-length array and puts the string in as its buffer, so a large value is
    // not copied. This works for bytes because the element size is 1 and count equals the string's
    // size.
    Variant v = VarArrayCreate(0, -1, varByte);
    auto& a = *static_cast<Variant::ArrayData_*>(v.u_.p);
    // Read before the move, since the size of a moved-from string is unspecified.
    a.count = static_cast<std::int32_t>(bytes.size());
    a.raw = std::move(bytes);
    return v;
}

std::string VarArrayToBytes(const Variant& v) {
    if (!v.IsArray()) return {};
    const void* data = v.ArrayData();
    // Arrays whose elements are held as variants have no raw data and give no bytes, as a
    // zero-length array does.
    if (!data) return {};
    return std::string(static_cast<const char*>(data),
                       static_cast<std::size_t>(v.ArrayCount()) * v.ArrayElemSize());
}

// ---------------------------------------------------------------------------------------------
// Equality and lenient text

bool Variant::operator==(const Variant& o) const {
    // No conversion takes place: the integer 1 and the 64-bit integer 1 are different.
    if (vt_ != o.vt_) return false;
    switch (HoldsOf(vt_)) {
        case Holds::Text:
            return TextPayload() == o.TextPayload();
        case Holds::Ansi:
            return *u_.a == *o.u_.a;
        case Holds::Interface:
            return u_.intf == o.u_.intf;
        case Holds::Decimal:
            return *static_cast<const TDecimal*>(u_.p) == *static_cast<const TDecimal*>(o.u_.p);
        case Holds::Custom:
            // Distinct payloads are compared by the text their handler produces, so two custom
            // values with the same text count as equal.
            return u_.p == o.u_.p || AsString() == o.AsString();
        case Holds::Array: {
            const ArrayData_& a = Arr();
            const ArrayData_& b = o.Arr();
            // The low bound takes part here, so bounds 0 .. 2 and 1 .. 3 differ even with the same
            // elements; TVarUtils::IsSame ignores bounds.
            return a.low == b.low && a.count == b.count && a.raw == b.raw && a.items == b.items;
        }
        case Holds::Plain:
            break;
    }
    switch (BaseType()) {
        case varEmpty:
        case varNull:
            return true;
        case varBoolean:
            return u_.b == o.u_.b;
        // Floats use numeric comparison: NaN differs from itself and 0.0 equals -0.0. Inside
        // arrays the raw bytes are compared, which gives the opposite result for both.
        case varSingle:
            return u_.f == o.u_.f;
        case varDouble:
        case varDate:
            return u_.d == o.u_.d;
        case varObject:
            return u_.p == o.u_.p;
        default:
            return u_.i64 == o.u_.i64;
    }
}

String VarToStr(const Variant& v) {
    // These types have no text and are filtered out before AsString would raise for them. Custom
    // values are let through and give their own text, unlike in V2Str. The catch covers
    // EVariantError alone, so other exceptions reach the caller.
    if (v.IsNull() || v.IsEmpty() || v.IsArray() || v.IsInterface() || v.BaseType() == varObject)
        return String();
    try {
        return v.AsString();
    } catch (const EVariantError&) {
        return String();
    }
}

}  // namespace qz
