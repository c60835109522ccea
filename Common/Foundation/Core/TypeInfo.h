// Run-time type information of published properties: what the serializer needs to know about a
// property's type to write and read it (its kind, ordinal width, enumeration names, set element
// type). Enumeration type information is also the key under which a text converter can be
// registered, so each enumeration has exactly one TTypeInfo object.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "Common/Foundation/Core/Text.h"

namespace qz {

enum class TTypeKind : std::uint8_t {
    tkUnknown,
    tkInteger,      // 8-, 16-, 32-bit integers (OrdType tells which)
    tkChar,         // 8-bit character
    tkEnumeration,  // enumerations and Boolean
    tkFloat,        // single, double, date-time, date, time
    tkString,       // short string
    tkSet,
    tkClass,
    tkMethod,
    tkWChar,    // UTF-16 character
    tkLString,  // 8-bit string
    tkWString,  // wide (OLE) string
    tkVariant,
    tkArray,
    tkRecord,
    tkInterface,
    tkInt64,  // Int64 and UInt64 (IsUnsigned tells which)
    tkDynArray,
    tkUString,  // Unicode string
    tkClassRef,
    tkPointer,
    tkProcedure,
};

enum class TOrdType : std::uint8_t { otSByte, otUByte, otSWord, otUWord, otSLong, otULong };
enum class TFloatType : std::uint8_t { ftSingle, ftDouble, ftExtended, ftComp, ftCurr };
enum class TDateKind : std::uint8_t { None, DateTime, Date, Time };

class ClassInfo;

struct TTypeInfo {
    TTypeKind Kind = TTypeKind::tkUnknown;
    String Name;
    TOrdType OrdType = TOrdType::otSLong;
    TFloatType FloatType = TFloatType::ftDouble;
    TDateKind DateKind = TDateKind::None;  // float types that hold dates and times
    bool IsUnsigned = false;               // tkInt64: UInt64
    std::vector<String> EnumNames;         // tkEnumeration: identifier of each ordinal from 0
    const TTypeInfo* CompType = nullptr;   // tkSet: the element enumeration
    const ClassInfo* ClassType = nullptr;  // tkClass, where known
    std::uint16_t ElemVarType = 0;         // tkDynArray: the variant code of an element

    bool IsBoolean() const { return Kind == TTypeKind::tkEnumeration && Name == u"Boolean"; }
    bool IsCardinal() const { return Kind == TTypeKind::tkInteger && OrdType == TOrdType::otULong; }
    // Ordinal of an identifier (ignoring the case of A to Z), -1 when unknown.
    int EnumValue(StringView name) const;
    // Identifier of an ordinal; raises for an ordinal outside the type.
    String EnumName(std::int64_t ordinal) const;
};

// Built-in types.
const TTypeInfo* TypeInfoBoolean();
const TTypeInfo* TypeInfoShortInt();  // int8
const TTypeInfo* TypeInfoByte();
const TTypeInfo* TypeInfoSmallInt();
const TTypeInfo* TypeInfoWord();
const TTypeInfo* TypeInfoInteger();   // int32
const TTypeInfo* TypeInfoCardinal();  // uint32
const TTypeInfo* TypeInfoInt64();
const TTypeInfo* TypeInfoUInt64();
const TTypeInfo* TypeInfoSingle();
const TTypeInfo* TypeInfoDouble();
const TTypeInfo* TypeInfoDateTime();
const TTypeInfo* TypeInfoDate();
const TTypeInfo* TypeInfoTime();
const TTypeInfo* TypeInfoAnsiChar();
const TTypeInfo* TypeInfoWideChar();
const TTypeInfo* TypeInfoShortString();
const TTypeInfo* TypeInfoAnsiString();
const TTypeInfo* TypeInfoWideString();
const TTypeInfo* TypeInfoUnicodeString();
const TTypeInfo* TypeInfoVariant();
const TTypeInfo* TypeInfoInterface();
const TTypeInfo* TypeInfoClass(const ClassInfo* cls);          // one per class, made on first use
const TTypeInfo* TypeInfoDynArray(std::uint16_t elemVarType);  // one per element code

// Makes the type information of an enumeration (names in ordinal order).
TTypeInfo MakeEnumTypeInfo(const char* name, std::initializer_list<const char*> names);
TTypeInfo MakeEnumTypeInfo(const char* name, const char* const* names, std::size_t count);
// The type information of a set of the given element enumeration (one per element type).
const TTypeInfo* SetTypeInfoOf(const TTypeInfo* elementType);

// A set of enumeration values of E (ordinals 0..63), stored as a bit mask.
template <class E>
class TSet {
    static_assert(std::is_enum_v<E>);

  public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> values) {
        for (E v : values) bits_ |= Bit(v);
    }
    static constexpr TSet FromMask(std::uint64_t mask) {
        TSet s;
        s.bits_ = mask;
        return s;
    }
    constexpr bool Contains(E v) const { return (bits_ & Bit(v)) != 0; }
    constexpr TSet& Include(E v) {
        bits_ |= Bit(v);
        return *this;
    }
    constexpr TSet& Exclude(E v) {
        bits_ &= ~Bit(v);
        return *this;
    }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr std::uint64_t Mask() const { return bits_; }
    constexpr bool operator==(TSet o) const { return bits_ == o.bits_; }
    constexpr bool operator!=(TSet o) const { return bits_ != o.bits_; }
    constexpr TSet operator+(TSet o) const { return FromMask(bits_ | o.bits_); }
    constexpr TSet operator-(TSet o) const { return FromMask(bits_ & ~o.bits_); }
    constexpr TSet operator*(TSet o) const { return FromMask(bits_ & o.bits_); }

  private:
    static constexpr std::uint64_t Bit(E v) { return std::uint64_t{1} << static_cast<int>(v); }
    std::uint64_t bits_ = 0;
};

// "[a,b]" text of a set mask, and back (raises EConvertError for an unknown identifier).
String SetToString(const TTypeInfo* setType, std::uint64_t mask);
std::uint64_t StringToSet(const TTypeInfo* setType, StringView text);

}  // namespace qz

// Declares, next to an enumeration, the function that gives its type information; the
// serializer finds it by argument-dependent lookup.
#define QZ_DECLARE_ENUM_TYPE(E) const ::qz::TTypeInfo* TypeInfoFor(E*)

// Defines it with the identifiers of the values, in ordinal order.
#define QZ_DEFINE_ENUM_TYPE(E, ...)                                                    \
    const ::qz::TTypeInfo* TypeInfoFor(E*) {                                           \
        static const ::qz::TTypeInfo info = ::qz::MakeEnumTypeInfo(#E, {__VA_ARGS__}); \
        return &info;                                                                  \
    }
