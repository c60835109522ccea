/*
 * Translates native type information and variant types into V8_TYPE_* codes and back, and moves
 * dates between local day numbers and UTC milliseconds. The GetV8Type overload for type
 * information handles dynamic arrays by passing the element's variant type to the integer overload
 * and adding the result to V8_TYPE_TYPED_ARRAY. GetVariantType and GetTypeSize undo that sum by
 * masking the code and calling themselves for the element. ObjectOf opens a variant for the
 * templates in the header. Nothing is remembered between calls.
 */
#include "Client/Engine/Binding/v8TypeHelper.h"

#include <cmath>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Format.h"

namespace qz {

namespace {

constexpr double kNoDate = -700000.0;

// Compares the class's own name and ignores its ancestors, so a descendant of Tv8Promise with
// another name travels as V8_TYPE_OBJECT_EXTERNAL. The list must stay in step with the wrapper
// classes in GetV8Type<T>(), or one type would get two codes.
std::int32_t ClassCode(const String& name) {
    if (name == u"Tv8ClassConstructor") return V8_TYPE_CLASS_CONSTRUCTOR;
    if (name == u"Tv8Promise") return V8_TYPE_PROMISE;
    if (name == u"Tv8PromiseResolver") return V8_TYPE_PROMISE_RESOLVER;
    if (name == u"Tv8Function" || name == u"Tv8Callable") return V8_TYPE_FUNCTION;
    if (name == u"Tv8ModuleNamespace") return V8_TYPE_MODULE_NAMESPACE;
    if (name == u"TV8Array") return V8_TYPE_ARRAY;
    if (name == u"Tv8JsObject") return V8_TYPE_OBJECT_INTERNAL;
    return V8_TYPE_OBJECT_EXTERNAL;
}

}  // namespace

// Native dates count days with a fraction that, before 1899-12-30, still runs forward from
// midnight (-1.25 is 1899-12-29 06:00), while a script date is a point on a straight line of
// milliseconds: the two meet only through DateTimeToUnixMs and UnixMsToDateTime, never through
// arithmetic on the day number.
std::int64_t DateTimeToV8(TDateTime value) {
    // 0 ms stands for no date on both sides, so kNoDate comes back from V8ToDateTime as 0.0, not
    // as itself.
    if (value == 0.0 || value == kNoDate) return 0;
    std::int64_t ms;
    try {
        // A repeated hour is read with the standard offset: where winter is UTC+1 and summer
        // UTC+2, a repeated 02:30 becomes 01:30 UTC.
        if (LocalToUTCUnixMs(value, ms, TAmbiguousTime::Standard)) return ms;
        // Shifted out of the countable range: raises the conversion error.
        return DateTimeToUnixMs(LocalToUTC(value, TAmbiguousTime::Standard));
    } catch (const ELocalTimeInvalid&) {
        // A time inside the hour the clock skips has no UTC instant; the offset in force a day
        // before keeps the conversion total instead of failing a value on its way to script.
        const std::int64_t localMs = DateTimeToUnixMs(value);
        // localMs is the wall clock read as if it were UTC, which east of Greenwich already lies
        // past the clock change. Zone offsets are shorter than a day, so a full day back lands
        // before the change.
        const std::int64_t before = localMs - kMillisecondsPerDay;
        // The bracket is the zone's offset at that earlier instant. With UTC+1 and a skipped
        // 02:30, before reads 02:30 UTC and 03:30 local, so the offset is 3600000 ms and the
        // result is 01:30 UTC, shown as 03:30 once the clock has moved.
        return localMs - (DateTimeToUnixMs(UnixMsToLocal(before)) - before);
    }
}

TDateTime V8ToDateTime(std::int64_t ms) {
    // Without this test an unset script date would turn into the local time of 1970-01-01 00:00
    // UTC.
    if (ms == 0) return 0.0;
    return UnixMsToLocal(ms);
}

std::int32_t TTypeHelper::GetV8Type(const TTypeInfo* type) {
    QZ_ASSERT(type != nullptr, u"GetV8Type: no type information");
    switch (type->Kind) {
        case TTypeKind::tkInteger:
            switch (type->OrdType) {
                case TOrdType::otSByte:
                    return V8_TYPE_INT8;
                case TOrdType::otUByte:
                    return V8_TYPE_UINT8;
                case TOrdType::otSWord:
                    return V8_TYPE_INT16;
                case TOrdType::otUWord:
                    return V8_TYPE_UINT16;
                case TOrdType::otULong:
                    return V8_TYPE_UINT32;
                default:
                    return V8_TYPE_INT32;
            }
        // Characters travel as 16-bit numbers, not as strings; GetV8Type<T>() gives char and
        // char16_t the same code.
        case TTypeKind::tkChar:
        case TTypeKind::tkWChar:
        case TTypeKind::tkSet:
            return V8_TYPE_INT16;
        case TTypeKind::tkEnumeration:
            // Booleans share the enumeration kind, so without this test they would reach scripts
            // as numbers.
            return type->IsBoolean() ? V8_TYPE_BOOL : V8_TYPE_INT32;
        case TTypeKind::tkFloat:
            if (type->FloatType == TFloatType::ftDouble ||
                type->FloatType == TFloatType::ftExtended)
                return type->DateKind != TDateKind::None ? V8_TYPE_DATETIME : V8_TYPE_DOUBLE;
            return V8_TYPE_FLOAT;
        case TTypeKind::tkString:
        case TTypeKind::tkLString:
            return V8_TYPE_STRING_UTF8;
        case TTypeKind::tkWString:
        case TTypeKind::tkUString:
            return V8_TYPE_STRING;
        case TTypeKind::tkVariant:
            return V8_TYPE_VARIANT;
        case TTypeKind::tkPointer:
            // Only the name tells a string pointer from other pointers, so an alias with a
            // different name is taken as an external object.
            if (type->Name == u"PWideChar") return V8_TYPE_STRING_PTR;
            if (type->Name == u"PAnsiChar" || type->Name == u"PChar")
                return V8_TYPE_STRING_UTF8_PTR;
            return V8_TYPE_OBJECT_EXTERNAL;
        case TTypeKind::tkClass:
            return ClassCode(type->ClassType ? type->ClassType->Name : type->Name);
        case TTypeKind::tkArray:
            // A static array records its element type where a set records its elements.
            if (type->CompType) return V8_TYPE_TYPED_ARRAY + GetV8Type(type->CompType);
            // An array with no recorded element type gets no code and ends in the assertion below.
            break;
        case TTypeKind::tkInterface:
            return type->Name == u"Void" ? V8_TYPE_NONE : V8_TYPE_INTERFACE;
        case TTypeKind::tkInt64:
            return type->IsUnsigned ? V8_TYPE_UINT64 : V8_TYPE_INT64;
        case TTypeKind::tkDynArray:
            // The cast selects the variant type overload, whose rules then apply: an element type
            // without a code raises EVariantError here instead of reaching the assertion.
            return V8_TYPE_TYPED_ARRAY + GetV8Type(static_cast<std::int32_t>(type->ElemVarType));
        default:
            break;
    }
    // Control must not come back from this call, because no value is returned after it.
    AssertFailed(Format("Unsupported native type %s", {type->Name}), __FILE__, __LINE__);
}

std::int32_t TTypeHelper::GetV8Type(std::int32_t elementVarType) {
    // The switch has no cases for the two argument kinds, so unless they are folded into the plain
    // string types they would raise the error below.
    if (elementVarType == varStrArg) elementVarType = varString;
    if (elementVarType == varUStrArg) elementVarType = varUString;
    switch (elementVarType) {
        case varSmallint:
            return V8_TYPE_INT16;
        case varInteger:
            return V8_TYPE_INT32;
        case varSingle:
            return V8_TYPE_FLOAT;
        case varDouble:
        // Currency does not survive a round trip: GetVariantType turns V8_TYPE_DOUBLE into
        // varDouble.
        case varCurrency:
            return V8_TYPE_DOUBLE;
        case varDate:
            return V8_TYPE_DATETIME;
        case varOleStr:
        case varUString:
            return V8_TYPE_STRING;
        case varString:
            return V8_TYPE_STRING_UTF8;
        case varDispatch:
        case varUnknown:
            return V8_TYPE_OBJECT_EXTERNAL;
        case varBoolean:
            return V8_TYPE_BOOL;
        case varShortInt:
            return V8_TYPE_INT8;
        case varByte:
            return V8_TYPE_UINT8;
        case varWord:
            return V8_TYPE_UINT16;
        case varLongWord:
            return V8_TYPE_UINT32;
        case varInt64:
            return V8_TYPE_INT64;
        case varError:
        case varVariant:
            return V8_TYPE_NONE;
        default:
            throw EVariantError(u"Invalid variant type conversion");
    }
}

// Not an exact inverse of GetV8Type, since several codes share a result: UTF-8 and UTF-16 strings
// both give varUString, and external objects and interfaces both give varUnknown.
TVarType TTypeHelper::GetVariantType(std::int32_t code) {
    switch (code) {
        case V8_TYPE_BOOL:
            return varBoolean;
        case V8_TYPE_INT8:
            return varShortInt;
        case V8_TYPE_UINT8:
            return varByte;
        case V8_TYPE_INT16:
            return varSmallint;
        case V8_TYPE_UINT16:
            return varWord;
        case V8_TYPE_INT32:
            return varInteger;
        case V8_TYPE_UINT32:
            return varLongWord;
        case V8_TYPE_INT64:
            return varInt64;
        case V8_TYPE_UINT64:
            return varUInt64;
        case V8_TYPE_FLOAT:
            return varSingle;
        case V8_TYPE_DOUBLE:
            return varDouble;
        case V8_TYPE_DATETIME:
            return varDate;
        case V8_TYPE_STRING:
        case V8_TYPE_STRING_UTF8:
            return varUString;
        case V8_TYPE_OBJECT_EXTERNAL:
        case V8_TYPE_INTERFACE:
            return varUnknown;
        case V8_TYPE_OBJECT_INTERNAL:
            return varJsObject;
        case V8_TYPE_CLASS_CONSTRUCTOR:
            return varConstructor;
        case V8_TYPE_PROMISE:
            return varPromise;
        case V8_TYPE_PROMISE_RESOLVER:
            return varPromiseResolver;
        case V8_TYPE_FUNCTION:
            return varFunction;
        case V8_TYPE_MODULE_NAMESPACE:
            return varModuleNamespace;
        case V8_TYPE_ARRAY:
            return varArray | varVariant;
        case V8_TYPE_ARRAY_BUFFER:
        case V8_TYPE_ARRAY_BUFFER_VIEW:
            return varArray | varByte;
        default:
            // The mask leaves the element code: an array of doubles carries 11 in its low part and
            // becomes varArray | varDouble.
            if (code >= V8_TYPE_TYPED_ARRAY_FIRST && code <= V8_TYPE_TYPED_ARRAY_LAST)
                return varArray | GetVariantType(code & V8_TYPE_TYPED_ARRAY_MASK);
            return varEmpty;
    }
}

std::int32_t TTypeHelper::GetTypeSize(std::int32_t code) {
    switch (code) {
        case V8_TYPE_BOOL:
        case V8_TYPE_INT8:
        case V8_TYPE_UINT8:
        case V8_TYPE_ARRAY:
        case V8_TYPE_ARRAY_BUFFER:
        case V8_TYPE_ARRAY_BUFFER_VIEW:
            return 1;
        case V8_TYPE_INT16:
        case V8_TYPE_UINT16:
        // For strings the element is one UTF-16 unit, so the 2 is a factor for a length and not
        // the size of the value.
        case V8_TYPE_STRING_PTR:
        case V8_TYPE_STRING:
            return 2;
        case V8_TYPE_INT32:
        case V8_TYPE_UINT32:
        case V8_TYPE_FLOAT:
            return 4;
        case V8_TYPE_INT64:
        case V8_TYPE_UINT64:
        case V8_TYPE_DOUBLE:
        case V8_TYPE_DATETIME:
        case V8_TYPE_OBJECT_EXTERNAL:
        case V8_TYPE_OBJECT_INTERNAL:
        case V8_TYPE_PROMISE:
        case V8_TYPE_PROMISE_RESOLVER:
        case V8_TYPE_FUNCTION:
        case V8_TYPE_MODULE_NAMESPACE:
            return 8;
        default:
            // The upper bound is lower than the one in GetVariantType: array codes beyond the
            // simple element types give 0.
            if (code >= V8_TYPE_TYPED_ARRAY_FIRST && code <= V8_TYPE_TYPED_ARRAY_LAST_SIMPLE)
                return GetTypeSize(code & V8_TYPE_TYPED_ARRAY_MASK);
            return 0;
    }
}

TObject* TTypeHelper::ObjectOf(const Variant& v) {
    if (v.IsArray()) return nullptr;
    const TVarType base = v.BaseType();
    if (base == varObject) return v.AsObject();
    // Every script value code, the array wrapper (518) included: a variant of any of them must
    // give its wrapper back, or an array wrapper handed to a script would arrive as undefined.
    if (base == varDispatch || base == varUnknown ||
        (base >= varJsObject && base <= varArrayObject && v.IsCustom())) {
        // The reference taken here ends with this block, so the pointer returned is borrowed and
        // stays good only while something else, such as the variant, holds the object. An empty
        // interface, or one that is not an IBaseInterface, falls through to null.
        Ref<IInterface> intf = v.AsInterface();
        if (auto* b = dynamic_cast<IBaseInterface*>(intf.get())) return b->_obj();
    }
    return nullptr;
}

}  // namespace qz
