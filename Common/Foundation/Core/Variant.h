// The shared dynamic value: field values, parameters and script values all travel in it, and
// the binary and JSON forms write its 16-bit type word as is, so the codes below are fixed.
//
// Type word: the low 12 bits are the base type, 0x2000 marks an array and 0x4000 a value that
// came by reference (the flag is kept as given; the value itself always lives in the variant).
//
// Copies are deep (an array is copied with its elements) except for interfaces, which are
// shared and counted, and uncounted objects (code 73), which are never owned.
//
// Text (codes 8, 258) is held as an owned String, except in the cells of a result set read
// from a stream, which point into the result set's text arena (TextArena.h) so that reading a
// table allocates nothing per text. Copies of such a cell own their text again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "Common/Foundation/Core/DateTimeType.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Interfaces.h"
#include "Common/Foundation/Core/Ref.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

class TObject;
class TTextArena;

// One text kept in a TTextArena: its length in UTF-16 code units, then the code units.
struct TArenaText {
    std::uint32_t size;
    const char16_t* data() const noexcept { return reinterpret_cast<const char16_t*>(this + 1); }
    StringView view() const noexcept { return StringView(data(), size); }
};

using TVarType = std::uint16_t;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;  // int16
constexpr TVarType varInteger = 0x0003;   // int32
constexpr TVarType varSingle = 0x0004;    // float
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;  // int64 of ten-thousandths
constexpr TVarType varDate = 0x0007;      // TDateTime
constexpr TVarType varOleStr = 0x0008;    // UTF-16 text of the OLE kind (distinct from 258)
constexpr TVarType varDispatch = 0x0009;  // counted interface
constexpr TVarType varError = 0x000A;     // 32-bit error code
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;  // only as an array element type
constexpr TVarType varUnknown = 0x000D;  // counted interface
constexpr TVarType varDecimal = 0x000E;
constexpr TVarType varShortInt = 0x0010;  // int8
constexpr TVarType varByte = 0x0011;      // uint8
constexpr TVarType varWord = 0x0012;      // uint16
constexpr TVarType varLongWord = 0x0013;  // uint32
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varUInt64 = 0x0015;
constexpr TVarType varObject = 0x0049;   // uncounted object (TObject*), never owned
constexpr TVarType varString = 0x0100;   // 8-bit text (Windows-1252 bytes)
constexpr TVarType varUString = 0x0102;  // UTF-16 text
constexpr TVarType varCustomFirst = 0x0200;
constexpr TVarType varCustomLast = 0x0206;
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;
constexpr TVarType varByRef = 0x4000;

// Raised for conversions a variant cannot make, bad array indices and unknown type codes.
class EVariantError : public EConvertError {
  public:
    using EConvertError::EConvertError;
    String ClassName() const override { return u"EVariantError"; }
};

// Currency: a signed 64-bit count of ten-thousandths.
struct TCurrency {
    std::int64_t raw = 0;

    static constexpr std::int64_t kScale = 10000;
    static constexpr TCurrency FromRaw(std::int64_t r) { return TCurrency{r}; }
    // Rounds half to even at the fourth decimal; raises EVariantError outside the range.
    static TCurrency FromDouble(double value);
    double ToDouble() const { return static_cast<double>(raw) / kScale; }
    bool operator==(TCurrency o) const { return raw == o.raw; }
    bool operator!=(TCurrency o) const { return raw != o.raw; }
};

// The OLE DECIMAL layout: a 96-bit magnitude scaled by 10^-scale (0..28), sign 0x80 = negative.
struct TDecimal {
    std::uint16_t reserved = 0;
    std::uint8_t scale = 0;
    std::uint8_t sign = 0;
    std::uint32_t hi32 = 0;
    std::uint64_t lo64 = 0;

    static TDecimal FromInt64(std::int64_t value);
    double ToDouble() const;
    bool operator==(const TDecimal& o) const {
        return scale == o.scale && sign == o.sign && hi32 == o.hi32 && lo64 == o.lo64;
    }
};

// Handlers of a custom value type (codes 512 to 518) that the script engine binding registers.
// The payload is an opaque pointer owned by the variant holding it.
class TCustomVariantType {
  public:
    virtual ~TCustomVariantType() = default;
    // A new payload equal to data (for the copy of a variant).
    virtual void* Copy(void* data) = 0;
    // Frees a payload; called once for every payload the variants took over or copied.
    virtual void Clear(void* data) noexcept = 0;
    // The value as text.
    virtual String ToText(void* data) = 0;
    // The value as a counted interface (conversion to code 13); may be empty.
    virtual Ref<IInterface> CastToInterface(void* data) = 0;
};

// Registers the handlers of one custom code. Raises EVariantError for a code outside 512..518
// or one already registered. Registration normally happens once at start-up.
void RegisterCustomVariantType(TVarType code, std::unique_ptr<TCustomVariantType> handlers);
// Forgets a custom code; no variant of that code may still exist.
void UnregisterCustomVariantType(TVarType code);
// The handlers of a code, or null when the code is not a registered custom type.
TCustomVariantType* FindCustomVariantType(TVarType code);

// Size in bytes of one array element kept in raw storage: 1 (int8, uint8), 2 (int16, uint16,
// boolean as 0 / 0xFFFF), 4 (int32, uint32, single, error), 8 (double, currency, date, int64,
// uint64), 16 (decimal); 0 for element types kept as variants (texts, interfaces, variants,
// objects, custom types).
std::size_t VarArrayRawElemSize(TVarType elemType);

// The name of a type code as the conversion errors spell it ("Integer", "UnicodeString").
String VarTypeAsText(TVarType type);

class Variant {
  public:
    Variant() noexcept : vt_(varEmpty) { u_.i64 = 0; }
    Variant(const Variant& other);
    Variant(Variant&& other) noexcept;
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept {
        if (this != &other) {
            if (!HeldInPlace(vt_)) ClearHeld();
            vt_ = other.vt_;
            u_ = other.u_;
            other.vt_ = varEmpty;
            other.u_.i64 = 0;
        }
        return *this;
    }
    ~Variant() {
        if (!HeldInPlace(vt_) && !InArena()) ClearHeld();
    }

    Variant(bool v) noexcept : vt_(varBoolean) { u_.b = v; }
    Variant(signed char v) noexcept : vt_(varShortInt) { u_.i64 = v; }
    Variant(unsigned char v) noexcept : vt_(varByte) { u_.u64 = v; }
    Variant(short v) noexcept : vt_(varSmallint) { u_.i64 = v; }
    Variant(unsigned short v) noexcept : vt_(varWord) { u_.u64 = v; }
    Variant(int v) noexcept : vt_(varInteger) { u_.i64 = v; }
    Variant(unsigned v) noexcept : vt_(varLongWord) { u_.u64 = v; }
    Variant(long v) noexcept : vt_(varInt64) { u_.i64 = v; }
    Variant(long long v) noexcept : vt_(varInt64) { u_.i64 = v; }
    Variant(unsigned long v) noexcept : vt_(varUInt64) { u_.u64 = v; }
    Variant(unsigned long long v) noexcept : vt_(varUInt64) { u_.u64 = v; }
    Variant(float v) noexcept : vt_(varSingle) { u_.f = v; }
    Variant(double v) noexcept : vt_(varDouble) { u_.d = v; }
    Variant(TCurrency v) noexcept : vt_(varCurrency) { u_.i64 = v.raw; }
    Variant(const TDecimal& v);
    // UTF-16 text, code 258.
    Variant(const String& v);
    Variant(String&& v);
    Variant(StringView v);
    Variant(const char16_t* v);
    // Counted interface, code 13 (an empty Ref gives a code-13 variant that holds nothing).
    Variant(Ref<IInterface> v);
    template <class T, class = std::enable_if_t<std::is_convertible_v<T*, IInterface*>>>
    Variant(const Ref<T>& v) : Variant(Ref<IInterface>(v.get())) {}
    // Narrow text and raw pointers are not values: use FromAnsi / FromObject.
    Variant(const char*) = delete;
    Variant(const std::string&) = delete;
    Variant(const void*) = delete;

    static Variant Null();
    static Variant FromDate(TDateTime v);
    static Variant FromOleStr(String v);
    // 8-bit text (code 256); the bytes are Windows-1252.
    static Variant FromAnsi(std::string v);
    static Variant FromError(std::int32_t code);
    static Variant FromDispatch(Ref<IInterface> v);
    static Variant FromObject(TObject* v);
    // Takes over payload; raises EVariantError (and frees nothing) when the code is unknown.
    static Variant FromCustom(TVarType code, void* payload);

    // The whole type word, flags included.
    TVarType VarType() const noexcept { return vt_; }
    TVarType BaseType() const noexcept { return vt_ & varTypeMask; }
    bool IsArray() const noexcept { return (vt_ & varArray) != 0; }
    bool IsByRef() const noexcept { return (vt_ & varByRef) != 0; }
    // Sets or removes the by-reference flag without touching the value.
    void SetByRef(bool byRef) noexcept;

    bool IsEmpty() const noexcept { return vt_ == varEmpty; }
    bool IsNull() const noexcept { return BaseType() == varNull && !IsArray(); }
    // Empty, or an interface (9, 13) that holds nothing.
    bool IsClear() const noexcept;
    bool IsText() const noexcept;       // codes 8, 256, 258
    bool IsInterface() const noexcept;  // codes 9, 13
    bool IsCustom() const noexcept;

    // Releases what the value holds and makes it empty. Values held in place (numbers, dates,
    // Booleans, errors) are cleared here without a call: every value crossing to scripts is
    // cleared several times.
    void Clear() noexcept {
        if (HeldInPlace(vt_)) {
            vt_ = varEmpty;
            u_.i64 = 0;
            return;
        }
        ClearHeld();
    }
    void Swap(Variant& other) noexcept;

    // Converting getters. Empty converts to 0, "" and false; null and values that have no
    // such form (interfaces to numbers, text that is no number) raise EVariantError. Booleans
    // as numbers are -1 and 0; floats become integers rounded half to even; narrowing that
    // does not fit raises. Text is parsed under the current format settings.
    bool AsBool() const;
    std::int32_t AsInt32() const;
    std::int64_t AsInt64() const;
    std::uint64_t AsUInt64() const;
    double AsDouble() const;
    TCurrency AsCurrency() const;
    TDateTime AsDateTime() const;
    String AsString() const;
    // The UTF-16 text of codes 8 and 258 as held, without a copy; null for other values. A text
    // that a result set keeps in its arena (see TTextArena) is first copied into the variant,
    // once; HeldTextView reads both kinds without a copy.
    const String* HeldText() const {
        const TVarType code = vt_;
        if (code != varOleStr && code != varUString) return nullptr;
        return (u_.u64 & kArenaTag) ? OwnArenaText() : u_.s;
    }
    // The UTF-16 text of codes 8 and 258 without a copy, wherever it is kept; empty for other
    // values. The view is valid while the variant holds the same value.
    StringView HeldTextView() const noexcept {
        const TVarType code = vt_;
        if (code != varOleStr && code != varUString) return StringView();
        return TextPayload();
    }
    // The UTF-16 text of codes 8 and 258 moved out, without a copy, leaving the variant empty;
    // AsString for other values (the variant unchanged). A large text (a run's result) is then
    // held once, not twice.
    String TakeText();
    // 8-bit text: the Windows-1252 bytes of AsString (or of code 256 as held).
    std::string AsAnsi() const;
    // Codes 9 and 13 as held, custom codes through their handler, empty as an empty Ref.
    Ref<IInterface> AsInterface() const;
    // Code 73 only (null for empty).
    TObject* AsObject() const;
    // The object behind an interface value (codes 9, 13) as IBaseInterface::_obj gives it, for
    // reflecting its properties in place; null for other values, an interface that holds
    // nothing, or one that is no IBaseInterface.
    TObject* InterfaceObject() const;
    TDecimal AsDecimal() const;
    // The custom payload (null unless IsCustom()).
    void* CustomData() const noexcept { return IsCustom() ? u_.p : nullptr; }

    // A copy converted to the given type word (VarAsType); converting to code 12 or to the own
    // type copies. Arrays convert only to the same array type.
    Variant ChangeType(TVarType type) const;

    // One-dimensional arrays (made with VarArrayCreate). All raise EVariantError when the
    // value is no array or the index is outside low..high.
    std::int32_t ArrayLowBound() const;
    std::int32_t ArrayHighBound() const;
    std::int32_t ArrayCount() const;
    TVarType ArrayElemType() const;
    Variant GetElement(std::int32_t index) const;
    // Converts value to the element type (arrays of code 12 keep it as it is).
    void SetElement(std::int32_t index, const Variant& value);
    // Raw storage of numeric element types: ArrayCount() * ArrayElemSize() contiguous bytes,
    // little-endian; null for element types kept as variants.
    void* ArrayData();
    const void* ArrayData() const;
    std::size_t ArrayElemSize() const;
    // Changes the high bound, keeping the elements that remain; new elements are zero/empty.
    void ArrayRedim(std::int32_t highBound);

    // Same type word and same value (interfaces and objects by identity, custom payloads by
    // text, arrays element by element; doubles by ==, so NaN never equals).
    bool operator==(const Variant& other) const;
    bool operator!=(const Variant& other) const { return !(*this == other); }

  private:
    friend Variant VarArrayCreate(std::int32_t, std::int32_t, TVarType);
    friend Variant VarArrayTakeBytes(std::string&&);
    friend class TTextArena;
    // The binary form reads and writes the cells of large result sets one after another; it
    // takes the payloads of numbers, dates and Booleans as held instead of through the
    // converting getters.
    friend class TBinaryFormReader;
    friend class TBinaryFormWriter;
    struct ArrayData_;

    // Marks a text payload (codes 8, 258) that points at a TArenaText the variant does not own,
    // instead of an owned String. Arena records are 4-byte aligned, so bit 0 is free.
    static constexpr std::uint64_t kArenaTag = 1;
    // Replaces an arena text by an owned copy and answers it (HeldText on an arena text).
    const String* OwnArenaText() const;
    // The text of a value whose base type is 8 or 258, flags included, wherever it is kept.
    StringView TextPayload() const noexcept {
        if (u_.u64 & kArenaTag)
            return reinterpret_cast<const TArenaText*>(u_.u64 & ~kArenaTag)->view();
        return *u_.s;
    }

    void CopyFrom(const Variant& other);
    // Codes 0 to 31 but the texts, interfaces and decimals (8, 9, 13, 14), without flags.
    static constexpr bool HeldInPlace(TVarType vt) noexcept {
        return vt < 0x20 && vt != varOleStr && vt != varDispatch && vt != varUnknown &&
               vt != varDecimal;
    }
    // A text (codes 8, 258, by reference or not) kept in an arena: nothing to free. Tables of
    // such cells are destroyed without a call per cell.
    bool InArena() const noexcept {
        const TVarType base = vt_ & static_cast<TVarType>(~varByRef);
        return (u_.u64 & kArenaTag) != 0 && (base == varUString || base == varOleStr);
    }
    void ClearHeld() noexcept;
    [[noreturn]] void CastError(TVarType to) const;
    const ArrayData_& Arr() const;
    ArrayData_& Arr();

    TVarType vt_;
    union Payload {
        std::int64_t i64;
        std::uint64_t u64;
        double d;
        float f;
        bool b;
        void* p;    // custom payload, TObject*, ArrayData_*, TDecimal*
        String* s;  // owned, unless tagged with kArenaTag (then a TArenaText, not owned)
        std::string* a;
        IInterface* intf;  // one reference held
    } u_;
};

// A one-dimensional array low..high (high = low - 1 gives an empty array) of the element type;
// numeric elements start as zero, others as empty variants of the element type.
Variant VarArrayCreate(std::int32_t low, std::int32_t high, TVarType elemType);
// An array of variants (element code 12) with low bound 0.
Variant VarArrayOf(std::initializer_list<Variant> values);
// A byte array (0x2011), low bound 0, holding the bytes.
Variant VarArrayFromBytes(std::string_view bytes);
// The same, taking the string's storage over instead of copying it (a byte value at its limit
// is 2 GiB): `bytes` is left empty.
Variant VarArrayTakeBytes(std::string&& bytes);
// The raw storage of a numeric array as bytes (empty for no array).
std::string VarArrayToBytes(const Variant& v);

// Lenient text of a value: null and empty give "", interfaces, objects and arrays give "".
String VarToStr(const Variant& v);

}  // namespace qz
