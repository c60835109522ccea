/*
 * Builds the descriptors of property types and converts enumeration and set values between
 * ordinals, bit masks and text. Fixed types are function-local statics constructed on the first
 * call, while class, array and set types are looked up by key in tables and made when first asked
 * for. Either way the caller gets a pointer to one shared object, so equal types can be compared
 * by address. Set conversion follows a chain: the set descriptor points to its element
 * enumeration, whose names stand in ordinal order, and bit i of a mask stands for name i.
 */
#include "Common/Foundation/Core/TypeInfo.h"

#include <map>
#include <memory>
#include <mutex>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"

namespace qz {

int TTypeInfo::EnumValue(StringView name) const {
    // The position in EnumNames is the ordinal, so the order of the names must match the
    // enumeration. If two names differ only in case, the lower ordinal is found.
    for (std::size_t i = 0; i < EnumNames.size(); ++i)
        if (SameText(EnumNames[i], name)) return static_cast<int>(i);
    return -1;
}

String TTypeInfo::EnumName(std::int64_t ordinal) const {
    // The size is cast to the signed type so that the comparison is signed. With two names,
    // ordinals 0 and 1 pass, while -1 and 2 raise.
    if (ordinal < 0 || ordinal >= static_cast<std::int64_t>(EnumNames.size()))
        throw EArgumentOutOfRange(
            Format("Ordinal %d is outside the enumeration %s", {ordinal, Name}));
    return EnumNames[static_cast<std::size_t>(ordinal)];
}

namespace {

TTypeInfo Simple(TTypeKind kind, const char* name) {
    TTypeInfo t;
    t.Kind = kind;
    t.Name = Ascii(name);
    return t;
}

TTypeInfo Ordinal(const char* name, TOrdType ord) {
    TTypeInfo t = Simple(TTypeKind::tkInteger, name);
    t.OrdType = ord;
    return t;
}

TTypeInfo Float(const char* name, TFloatType ft, TDateKind dk = TDateKind::None) {
    TTypeInfo t = Simple(TTypeKind::tkFloat, name);
    t.FloatType = ft;
    t.DateKind = dk;
    return t;
}

}  // namespace

// The static is initialised once, on the first call, even when several threads arrive together.
// Callers share its address, so the object is const.
#define QZ_BUILTIN(fn, expr)                \
    const TTypeInfo* fn() {                 \
        static const TTypeInfo info = expr; \
        return &info;                       \
    }

// IsBoolean() recognises this type by its name, so "Boolean" must stay as spelled. False comes
// first to get ordinal 0.
QZ_BUILTIN(TypeInfoBoolean, MakeEnumTypeInfo("Boolean", {"False", "True"}))
QZ_BUILTIN(TypeInfoShortInt, Ordinal("ShortInt", TOrdType::otSByte))
QZ_BUILTIN(TypeInfoByte, Ordinal("Byte", TOrdType::otUByte))
QZ_BUILTIN(TypeInfoSmallInt, Ordinal("SmallInt", TOrdType::otSWord))
QZ_BUILTIN(TypeInfoWord, Ordinal("Word", TOrdType::otUWord))
QZ_BUILTIN(TypeInfoInteger, Ordinal("Integer", TOrdType::otSLong))
QZ_BUILTIN(TypeInfoCardinal, Ordinal("Cardinal", TOrdType::otULong))
QZ_BUILTIN(TypeInfoInt64, Simple(TTypeKind::tkInt64, "Int64"))
QZ_BUILTIN(TypeInfoSingle, Float("Single", TFloatType::ftSingle))
QZ_BUILTIN(TypeInfoDouble, Float("Double", TFloatType::ftDouble))
QZ_BUILTIN(TypeInfoDateTime, Float("TDateTime", TFloatType::ftDouble, TDateKind::DateTime))
QZ_BUILTIN(TypeInfoDate, Float("TDate", TFloatType::ftDouble, TDateKind::Date))
QZ_BUILTIN(TypeInfoTime, Float("TTime", TFloatType::ftDouble, TDateKind::Time))
QZ_BUILTIN(TypeInfoAnsiChar, Simple(TTypeKind::tkChar, "AnsiChar"))
QZ_BUILTIN(TypeInfoWideChar, Simple(TTypeKind::tkWChar, "WideChar"))
QZ_BUILTIN(TypeInfoShortString, Simple(TTypeKind::tkString, "ShortString"))
QZ_BUILTIN(TypeInfoAnsiString, Simple(TTypeKind::tkLString, "AnsiString"))
QZ_BUILTIN(TypeInfoWideString, Simple(TTypeKind::tkWString, "WideString"))
QZ_BUILTIN(TypeInfoUnicodeString, Simple(TTypeKind::tkUString, "UnicodeString"))
QZ_BUILTIN(TypeInfoVariant, Simple(TTypeKind::tkVariant, "Variant"))
QZ_BUILTIN(TypeInfoInterface, Simple(TTypeKind::tkInterface, "IInterface"))

#undef QZ_BUILTIN

const TTypeInfo* TypeInfoUInt64() {
    static const TTypeInfo info = [] {
        TTypeInfo t = Simple(TTypeKind::tkInt64, "UInt64");
        t.IsUnsigned = true;
        return t;
    }();
    return &info;
}

namespace {
// Type information made on demand (class, set and array types) lives for the whole process.
std::mutex gMadeLock;
// The three tables share one lock. It is not recursive and is held while make runs, so a make
// function must not ask for another interned type. The objects sit behind unique_ptr, and the
// returned address does not depend on where the map keeps its entry.
template <class Key>
const TTypeInfo* Interned(std::map<Key, std::unique_ptr<TTypeInfo>>& table, const Key& key,
                          TTypeInfo (*make)(const Key&)) {
    std::lock_guard<std::mutex> guard(gMadeLock);
    auto& slot = table[key];
    // A new key starts with an empty slot. If make throws, the slot stays empty and the next
    // request for that key tries again.
    if (!slot) slot = std::make_unique<TTypeInfo>(make(key));
    return slot.get();
}
}  // namespace

const TTypeInfo* TypeInfoClass(const ClassInfo* cls) {
    static std::map<const ClassInfo*, std::unique_ptr<TTypeInfo>> table;
    return Interned<const ClassInfo*>(table, cls, [](const ClassInfo* const& c) {
        // The descriptors of all classes carry the name "TObject"; ClassType tells them apart.
        TTypeInfo t = Simple(TTypeKind::tkClass, "TObject");
        t.ClassType = c;
        return t;
    });
}

const TTypeInfo* TypeInfoDynArray(std::uint16_t elemVarType) {
    static std::map<std::uint16_t, std::unique_ptr<TTypeInfo>> table;
    return Interned<std::uint16_t>(table, elemVarType, [](const std::uint16_t& code) {
        TTypeInfo t = Simple(TTypeKind::tkDynArray, "TArray");
        t.ElemVarType = code;
        return t;
    });
}

const TTypeInfo* SetTypeInfoOf(const TTypeInfo* elementType) {
    static std::map<const TTypeInfo*, std::unique_ptr<TTypeInfo>> table;
    // The element descriptor is dereferenced for its name, so it must not be null. It is also kept
    // by pointer and must outlive the set type, as the statics behind the built-in types do.
    return Interned<const TTypeInfo*>(table, elementType, [](const TTypeInfo* const& e) {
        TTypeInfo t = Simple(TTypeKind::tkSet, "set");
        t.Name = u"set of " + e->Name;
        t.CompType = e;
        return t;
    });
}

TTypeInfo MakeEnumTypeInfo(const char* name, std::initializer_list<const char*> names) {
    return MakeEnumTypeInfo(name, names.begin(), names.size());
}

TTypeInfo MakeEnumTypeInfo(const char* name, const char* const* names, std::size_t count) {
    TTypeInfo t = Simple(TTypeKind::tkEnumeration, name);
    // The width is one unsigned byte whatever the number of names.
    t.OrdType = TOrdType::otUByte;
    for (std::size_t i = 0; i < count; ++i) t.EnumNames.push_back(Ascii(names[i]));
    return t;
}

String SetToString(const TTypeInfo* setType, std::uint64_t mask) {
    String out = u"[";
    bool first = true;
    const auto& names = setType->CompType->EnumNames;
    // Stops at 64 because the mask has no more bits, and a wider shift would be undefined. Bits
    // without a name are left out. With names a, b, c the mask 5 (bits 0 and 2) gives "[a,c]", and
    // the mask 0 gives "[]".
    for (std::size_t i = 0; i < names.size() && i < 64; ++i) {
        if (mask & (std::uint64_t{1} << i)) {
            if (!first) out += u',';
            out += names[i];
            first = false;
        }
    }
    return out + u"]";
}

std::uint64_t StringToSet(const TTypeInfo* setType, StringView text) {
    // Accepts the written form "[a,b]" and, leniently, blanks around names and no brackets.
    StringView body = text;
    auto trim = [](StringView s) {
        while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
        return s;
    };
    // Outer blanks go first, since otherwise they would hide the brackets from the two tests
    // below. Each bracket is optional on its own.
    body = trim(body);
    if (!body.empty() && body.front() == u'[') body.remove_prefix(1);
    if (!body.empty() && body.back() == u']') body.remove_suffix(1);
    std::uint64_t mask = 0;
    while (!body.empty()) {
        // Without a further comma, find gives npos and substr takes the whole rest. For "[a, c]"
        // with names a, b, c, the first pass sets bit 0, the second trims " c" and sets bit 2, and
        // the result is 5.
        const std::size_t comma = body.find(u',');
        StringView name = trim(body.substr(0, comma));
        // Empty parts are skipped, so "[]", "a,,b" and a trailing comma are accepted.
        if (!name.empty()) {
            const int v = setType->CompType->EnumValue(name);
            if (v < 0)
                throw EConvertError(Format("Invalid enumeration name '%s' of %s",
                                           {String(name), setType->CompType->Name}));
            mask |= std::uint64_t{1} << v;
        }
        // This must come before the step below: npos + 1 wraps to 0, so nothing would be removed
        // and the loop would not end.
        if (comma == StringView::npos) break;
        body.remove_prefix(comma + 1);
    }
    return mask;
}

}  // namespace qz
