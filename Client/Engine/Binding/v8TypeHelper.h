// Which value type code (V8_TYPE_*) a native type or a variant type travels as, and back; how a
// variant that holds an object or interface is opened; and the date form that crosses the
// engine library (milliseconds since 1970-01-01 UTC against local date-times).
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "Client/Engine/Library/v8Library.h"
#include "Common/Foundation/Core/TypeInfo.h"
#include "Common/Foundation/Core/V8Object.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

class Tv8JsObject;
class Tv8Callable;
class Tv8ClassConstructor;
class Tv8Promise;
class Tv8PromiseResolver;
class Tv8Function;
class Tv8ModuleNamespace;
class TV8Array;

// The argument kinds of the runtime that name arrays of 8-bit and of UTF-16 strings.
constexpr std::int32_t varStrArg = 72;
constexpr std::int32_t varUStrArg = 74;

// Custom variant codes of the script value wrappers.
constexpr TVarType varJsObject = 512;
constexpr TVarType varConstructor = 513;
constexpr TVarType varPromise = 514;
constexpr TVarType varPromiseResolver = 515;
constexpr TVarType varFunction = 516;
constexpr TVarType varModuleNamespace = 517;
constexpr TVarType varArrayObject = 518;

// Ownership flag of a value cell: the cell borrows the native object, or holds one reference.
constexpr std::int32_t V8_ARG_OBJECT_REF = 0;
constexpr std::int32_t V8_ARG_OBJECT_OWNER = 1;

// Native date-time to the milliseconds a script date holds: 0.0 and -700000.0 (the two "no
// date" values) give 0; any other value is local time, taken to UTC by the zone's rule for that
// date (a repeated hour counts as standard time).
std::int64_t DateTimeToV8(TDateTime value);
// Script milliseconds to a local date-time; 0 gives 0.0.
TDateTime V8ToDateTime(std::int64_t ms);

namespace detail {
template <class T>
struct IsRef : std::false_type {};
template <class T>
struct IsRef<Ref<T>> : std::true_type {
    using Target = T;
};
template <class T>
struct IsVector : std::false_type {};
template <class E>
struct IsVector<std::vector<E>> : std::true_type {
    using Element = E;
};
// The class or interface a Ref<X> or X* names; void for anything else.
template <class T, class = void>
struct Pointee {
    using Type = void;
};
template <class T>
struct Pointee<T*, std::enable_if_t<std::is_class_v<T>>> {
    using Type = T;
};
template <class T>
struct Pointee<Ref<T>> {
    using Type = T;
};
}  // namespace detail

class TTypeHelper {
  public:
    // The code of a native type described by its type information (the registration of script
    // members keeps it per argument and result). An unsupported kind (records, method
    // pointers, procedures, class references) fails with an assertion naming the type.
    static std::int32_t GetV8Type(const TTypeInfo* type);
    // The code of a dynamic array element of the given variant type (72 counts as 256 and 74 as
    // 258); raises EVariantError "Invalid variant type conversion" for element types that have
    // no code (objects, records, empty, null, decimal, none).
    static std::int32_t GetV8Type(std::int32_t elementVarType);
    static TVarType GetVariantType(std::int32_t code);
    // Bytes of one element, 0 when the code has no fixed size.
    static std::int32_t GetTypeSize(std::int32_t code);

    // The code of a C++ type as the value cells carry it; a TDateTime is a date (12) wherever it
    // stands, a double a number (11).
    template <class T>
    static constexpr std::int32_t GetV8Type();

    // The object behind a variant: an interface (9, 13) or script value (512..518) whose object
    // is a T, or an uncounted object (73) that is a T; null otherwise. Not counted.
    template <class T>
    static T* VariantAsObject(const Variant& v);
    template <class T>
    static bool VariantIsObject(const Variant& v) {
        return VariantAsObject<T>(v) != nullptr;
    }
    // Interface I of the value: asked of an interface value, else of the Tv8Object inside it.
    template <class I>
    static Ref<I> VariantAsInterface(const Variant& v);

  private:
    static TObject* ObjectOf(const Variant& v);
};

template <class T>
constexpr std::int32_t TTypeHelper::GetV8Type() {
    using P = typename detail::Pointee<T>::Type;
    if constexpr (std::is_void_v<T>) {
        return V8_TYPE_NONE;
    } else if constexpr (std::is_same_v<T, bool>) {
        return V8_TYPE_BOOL;
    } else if constexpr (std::is_same_v<T, char16_t> || std::is_same_v<T, char>) {
        return V8_TYPE_INT16;
    } else if constexpr (std::is_integral_v<T>) {
        if constexpr (sizeof(T) == 1)
            return std::is_signed_v<T> ? V8_TYPE_INT8 : V8_TYPE_UINT8;
        else if constexpr (sizeof(T) == 2)
            return std::is_signed_v<T> ? V8_TYPE_INT16 : V8_TYPE_UINT16;
        else if constexpr (sizeof(T) == 4)
            return std::is_signed_v<T> ? V8_TYPE_INT32 : V8_TYPE_UINT32;
        else
            return std::is_signed_v<T> ? V8_TYPE_INT64 : V8_TYPE_UINT64;
    } else if constexpr (std::is_enum_v<T>) {
        return V8_TYPE_INT32;
    } else if constexpr (std::is_same_v<T, TDateTime>) {
        return V8_TYPE_DATETIME;
    } else if constexpr (std::is_same_v<T, double>) {
        return V8_TYPE_DOUBLE;
    } else if constexpr (std::is_floating_point_v<T> || std::is_same_v<T, TCurrency>) {
        return V8_TYPE_FLOAT;
    } else if constexpr (std::is_same_v<T, String>) {
        return V8_TYPE_STRING;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return V8_TYPE_STRING_UTF8;
    } else if constexpr (std::is_same_v<T, Variant>) {
        return V8_TYPE_VARIANT;
    } else if constexpr (std::is_same_v<T, const char16_t*>) {
        return V8_TYPE_STRING_PTR;
    } else if constexpr (std::is_same_v<T, const char*>) {
        return V8_TYPE_STRING_UTF8_PTR;
    } else if constexpr (detail::IsVector<T>::value) {
        return V8_TYPE_TYPED_ARRAY + GetV8Type<typename detail::IsVector<T>::Element>();
    } else if constexpr (!std::is_void_v<P>) {
        // The wrapper classes by their exact class; anything else derived from them is an object.
        if constexpr (std::is_same_v<P, Tv8ClassConstructor>)
            return V8_TYPE_CLASS_CONSTRUCTOR;
        else if constexpr (std::is_same_v<P, Tv8Promise>)
            return V8_TYPE_PROMISE;
        else if constexpr (std::is_same_v<P, Tv8PromiseResolver>)
            return V8_TYPE_PROMISE_RESOLVER;
        else if constexpr (std::is_same_v<P, Tv8Function> || std::is_same_v<P, Tv8Callable>)
            return V8_TYPE_FUNCTION;
        else if constexpr (std::is_same_v<P, Tv8ModuleNamespace>)
            return V8_TYPE_MODULE_NAMESPACE;
        else if constexpr (std::is_same_v<P, TV8Array>)
            return V8_TYPE_ARRAY;
        else if constexpr (std::is_same_v<P, Tv8JsObject>)
            return V8_TYPE_OBJECT_INTERNAL;
        else if constexpr (std::is_base_of_v<TObject, P>)
            return V8_TYPE_OBJECT_EXTERNAL;
        else
            return V8_TYPE_INTERFACE;
    } else {
        static_assert(!sizeof(T*), "the type has no value type code");
        return V8_TYPE_NONE;
    }
}

template <class T>
T* TTypeHelper::VariantAsObject(const Variant& v) {
    return dynamic_cast<T*>(ObjectOf(v));
}

template <class I>
Ref<I> TTypeHelper::VariantAsInterface(const Variant& v) {
    if (!v.IsArray() && v.IsInterface()) return Ref<I>(dynamic_cast<I*>(v.AsInterface().get()));
    return Ref<I>(dynamic_cast<I*>(VariantAsObject<Tv8Object>(v)));
}

}  // namespace qz
