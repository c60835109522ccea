// Published properties of a class, declared once in a static Describe(ClassBuilder<T>&) next to
// the class so a reader can check them line by line against the system's property tables:
//
//   void TField::Describe(ClassBuilder<TField>& b) {
//       b.Prop("Name", &TField::fName);
//       b.Prop("Size", &TField::GetSize, &TField::SetSize).Default(0);
//       b.Prop("Created", &TField::fCreated).Type(TypeInfoDateTime());
//       b.Prop("Visible", &TField::fVisible).Stored(&TField::IsVisibleStored);
//   }
//
// The serializer reaches every value through a Variant: ordinals as integers, floats and dates
// (TDateTime, or a double typed with TypeInfoDateTime()) as doubles, texts as strings, objects as
// code 73 (never owned), interfaces as code 13.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/Object.h"
#include "Common/Foundation/Core/TypeInfo.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

// A property without a declared default.
constexpr std::int32_t kNoDefault = INT32_MIN;

struct PropInfo {
    String Name;
    const TTypeInfo* Type = nullptr;
    std::function<Variant(const TObject&)> Get;
    std::function<void(TObject&, const Variant&)> Set;  // empty for read-only properties
    std::function<bool(const TObject&)> StoredFn;       // empty: StoredFlag decides
    bool StoredFlag = true;
    std::int32_t Default = kNoDefault;

    bool HasSetter() const { return static_cast<bool>(Set); }
    bool HasDefault() const { return Default != kNoDefault; }
    bool IsStored(const TObject& obj) const { return StoredFn ? StoredFn(obj) : StoredFlag; }
    TTypeKind Kind() const { return Type->Kind; }
};

class ClassInfo {
  public:
    ClassInfo(String name, const ClassInfo* parent) : Name(std::move(name)), Parent(parent) {
        if (parent) Props = parent->Props;
    }

    String Name;
    const ClassInfo* Parent;
    // Base classes' properties first, each class's in declaration order.
    std::vector<PropInfo> Props;
    // Makes a new instance for readers (collection items); empty for abstract or counted classes.
    std::function<std::unique_ptr<TObject>()> Factory;

    // Ignoring the case of A to Z; null when the class has no such property.
    const PropInfo* FindProp(StringView name) const;
    bool InheritsFrom(const ClassInfo* other) const;
    bool HasPublishedProperties() const { return !Props.empty(); }
};

// The registered class of that name (ignoring case), or null.
const ClassInfo* GetClass(StringView name);
void RegisterClassInfo(const ClassInfo* info);

namespace detail {

template <class V, class = void>
struct PropTraits;

template <class T>
constexpr bool kIsEnum = std::is_enum_v<T>;

template <>
struct PropTraits<bool> {
    static const TTypeInfo* Type() { return TypeInfoBoolean(); }
    static Variant To(bool v) { return Variant(v); }
    static bool From(const Variant& v) { return v.AsBool(); }
};

template <class I>
struct PropTraits<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                      !std::is_same_v<I, char16_t> && !std::is_same_v<I, char>>> {
    static const TTypeInfo* Type() {
        if constexpr (sizeof(I) == 8)
            return std::is_signed_v<I> ? TypeInfoInt64() : TypeInfoUInt64();
        if constexpr (sizeof(I) == 4)
            return std::is_signed_v<I> ? TypeInfoInteger() : TypeInfoCardinal();
        if constexpr (sizeof(I) == 2)
            return std::is_signed_v<I> ? TypeInfoSmallInt() : TypeInfoWord();
        if constexpr (sizeof(I) == 1)
            return std::is_signed_v<I> ? TypeInfoShortInt() : TypeInfoByte();
    }
    static Variant To(I v) {
        if constexpr (std::is_signed_v<I>)
            return Variant(static_cast<long long>(v));
        else
            return Variant(static_cast<unsigned long long>(v));
    }
    static I From(const Variant& v) {
        if constexpr (std::is_signed_v<I>)
            return static_cast<I>(v.AsInt64());
        else
            return static_cast<I>(v.AsUInt64());
    }
};

template <>
struct PropTraits<char16_t> {
    static const TTypeInfo* Type() { return TypeInfoWideChar(); }
    static Variant To(char16_t v) { return Variant(static_cast<int>(v)); }
    static char16_t From(const Variant& v) { return static_cast<char16_t>(v.AsInt64()); }
};

template <>
struct PropTraits<char> {
    static const TTypeInfo* Type() { return TypeInfoAnsiChar(); }
    static Variant To(char v) { return Variant(static_cast<int>(static_cast<unsigned char>(v))); }
    static char From(const Variant& v) { return static_cast<char>(v.AsInt64()); }
};

template <class F>
struct PropTraits<F, std::enable_if_t<std::is_floating_point_v<F>>> {
    static const TTypeInfo* Type() { return sizeof(F) == 4 ? TypeInfoSingle() : TypeInfoDouble(); }
    static Variant To(F v) { return Variant(static_cast<double>(v)); }
    static F From(const Variant& v) { return static_cast<F>(v.AsDouble()); }
};

// Date-times are dates by their type; a double that holds a date names its type with Type().
template <>
struct PropTraits<TDateTime> {
    static const TTypeInfo* Type() { return TypeInfoDateTime(); }
    static Variant To(TDateTime v) { return Variant(static_cast<double>(v)); }
    static TDateTime From(const Variant& v) { return v.AsDouble(); }
};

template <>
struct PropTraits<String> {
    static const TTypeInfo* Type() { return TypeInfoUnicodeString(); }
    static Variant To(const String& v) { return Variant(v); }
    static String From(const Variant& v) { return v.AsString(); }
};

// 8-bit strings (Windows-1252 bytes).
template <>
struct PropTraits<std::string> {
    static const TTypeInfo* Type() { return TypeInfoAnsiString(); }
    static Variant To(const std::string& v) { return Variant::FromAnsi(v); }
    static std::string From(const Variant& v) { return v.AsAnsi(); }
};

template <>
struct PropTraits<Variant> {
    static const TTypeInfo* Type() { return TypeInfoVariant(); }
    static Variant To(const Variant& v) { return v; }
    static Variant From(const Variant& v) { return v; }
};

template <class E>
struct PropTraits<E, std::enable_if_t<std::is_enum_v<E>>> {
    static const TTypeInfo* Type() { return TypeInfoFor(static_cast<E*>(nullptr)); }
    static Variant To(E v) { return Variant(static_cast<long long>(v)); }
    static E From(const Variant& v) { return static_cast<E>(v.AsInt64()); }
};

template <class E>
struct PropTraits<TSet<E>> {
    static const TTypeInfo* Type() { return SetTypeInfoOf(PropTraits<E>::Type()); }
    static Variant To(TSet<E> v) { return Variant(static_cast<unsigned long long>(v.Mask())); }
    static TSet<E> From(const Variant& v) { return TSet<E>::FromMask(v.AsUInt64()); }
};

// Object properties: the object is reached through the property, never replaced by the reader.
template <class C>
struct PropTraits<C*, std::enable_if_t<std::is_base_of_v<TObject, C>>> {
    static const TTypeInfo* Type() { return TypeInfoClass(nullptr); }
    static Variant To(C* v) { return Variant::FromObject(v); }
};
template <class C>
struct PropTraits<std::unique_ptr<C>, std::enable_if_t<std::is_base_of_v<TObject, C>>> {
    static const TTypeInfo* Type() { return TypeInfoClass(nullptr); }
    static Variant To(const std::unique_ptr<C>& v) { return Variant::FromObject(v.get()); }
};

// Interface properties.
template <class I>
struct PropTraits<Ref<I>> {
    static const TTypeInfo* Type() { return TypeInfoInterface(); }
    static Variant To(const Ref<I>& v) { return Variant(Ref<IInterface>(v.get())); }
    static Ref<I> From(const Variant& v) { return Ref<I>(dynamic_cast<I*>(v.AsInterface().get())); }
};

// Dynamic arrays of scalars travel as variant arrays with low bound 0. Numeric elements keep
// their own width (an array of int32 is 0x2003, of bytes 0x2011), because the binary form and
// hashing read the array's raw storage; the scalar properties' widening to 64 bits must not
// leak into it.
template <class V>
constexpr bool kKeepsElementWidth = std::is_arithmetic_v<V> && !std::is_same_v<V, char> &&
                                    !std::is_same_v<V, char16_t> && !std::is_same_v<V, wchar_t>;

template <class V>
struct PropTraits<std::vector<V>> {
    static Variant Element(const V& v) {
        if constexpr (kKeepsElementWidth<V>)
            return Variant(v);
        else
            return PropTraits<V>::To(v);
    }
    static std::uint16_t ElemCode() { return Element(V{}).VarType(); }
    static const TTypeInfo* Type() { return TypeInfoDynArray(ElemCode()); }
    static Variant To(const std::vector<V>& v) {
        Variant a = VarArrayCreate(0, static_cast<std::int32_t>(v.size()) - 1, ElemCode());
        for (std::size_t i = 0; i < v.size(); ++i)
            a.SetElement(static_cast<std::int32_t>(i), Element(v[i]));
        return a;
    }
    static std::vector<V> From(const Variant& a) {
        std::vector<V> out;
        if (!a.IsArray()) return out;
        for (std::int32_t i = a.ArrayLowBound(); i <= a.ArrayHighBound(); ++i)
            out.push_back(PropTraits<V>::From(a.GetElement(i)));
        return out;
    }
};

template <class V>
using Bare = std::remove_cv_t<std::remove_reference_t<V>>;

template <class Traits, class = void>
struct HasFrom : std::false_type {};
template <class Traits>
struct HasFrom<Traits, std::void_t<decltype(Traits::From(std::declval<const Variant&>()))>>
    : std::true_type {};

}  // namespace detail

// Chained options of the property just declared.
class PropBuilder {
  public:
    explicit PropBuilder(PropInfo& p) : p_(p) {}
    PropBuilder& Default(std::int32_t value) {
        p_.Default = value;
        return *this;
    }
    PropBuilder& Stored(bool stored) {
        p_.StoredFlag = stored;
        p_.StoredFn = nullptr;
        return *this;
    }
    template <class T>
    PropBuilder& Stored(bool (T::*pred)() const) {
        p_.StoredFn = [pred](const TObject& o) { return (static_cast<const T&>(o).*pred)(); };
        return *this;
    }
    // Overrides the type deduced from the C++ type (dates kept in doubles, short strings).
    PropBuilder& Type(const TTypeInfo* type) {
        p_.Type = type;
        return *this;
    }

  private:
    PropInfo& p_;
};

template <class T>
class ClassBuilder {
  public:
    explicit ClassBuilder(ClassInfo& info) : info_(info) {}

    // A field, read and written directly. Object fields (T* or unique_ptr) are read-only: the
    // reader fills the object they hold.
    template <class V>
    PropBuilder Prop(const char* name, V T::*field) {
        using Traits = detail::PropTraits<V>;
        PropInfo p = Begin(name, Traits::Type());
        p.Get = [field](const TObject& o) { return Traits::To(static_cast<const T&>(o).*field); };
        if constexpr (detail::HasFrom<Traits>::value)
            p.Set = [field](TObject& o, const Variant& v) {
                static_cast<T&>(o).*field = Traits::From(v);
            };
        return Add(std::move(p));
    }

    // Getter and optional setter methods.
    template <class R>
    PropBuilder Prop(const char* name, R (T::*get)() const) {
        using Traits = detail::PropTraits<detail::Bare<R>>;
        PropInfo p = Begin(name, Traits::Type());
        p.Get = [get](const TObject& o) { return Traits::To((static_cast<const T&>(o).*get)()); };
        return Add(std::move(p));
    }
    template <class R, class A>
    PropBuilder Prop(const char* name, R (T::*get)() const, void (T::*set)(A)) {
        using Traits = detail::PropTraits<detail::Bare<R>>;
        PropInfo p = Begin(name, Traits::Type());
        p.Get = [get](const TObject& o) { return Traits::To((static_cast<const T&>(o).*get)()); };
        p.Set = [set](TObject& o, const Variant& v) {
            (static_cast<T&>(o).*set)(detail::PropTraits<detail::Bare<A>>::From(v));
        };
        return Add(std::move(p));
    }

  private:
    PropInfo Begin(const char* name, const TTypeInfo* type) {
        PropInfo p;
        p.Name = Ascii(name);
        p.Type = type;
        return p;
    }
    PropBuilder Add(PropInfo p) {
        info_.Props.push_back(std::move(p));
        return PropBuilder(info_.Props.back());
    }

    ClassInfo& info_;
};

namespace detail {
template <class T, class = void>
struct HasDescribe : std::false_type {};
template <class T>
struct HasDescribe<T, std::void_t<decltype(T::Describe(std::declval<ClassBuilder<T>&>()))>>
    : std::true_type {};

template <class T>
ClassInfo BuildClassInfo(const char* name, const ClassInfo* parent) {
    ClassInfo info(Ascii(name), parent);
    if constexpr (HasDescribe<T>::value) {
        ClassBuilder<T> b(info);
        T::Describe(b);
    }
    if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T> &&
                  !std::is_base_of_v<TInterfacedObject, T>)
        info.Factory = [] { return std::unique_ptr<TObject>(Make<T>().release()); };
    return info;
}
}  // namespace detail

}  // namespace qz

// In the class body: gives the class its type information. The class may declare
// `static void Describe(qz::ClassBuilder<Class>&)` with its published properties.
#define QZ_CLASSINFO(Class)                             \
  public:                                               \
    static const ::qz::ClassInfo& StaticClassInfo();    \
    const ::qz::ClassInfo* ClassType() const override { \
        return &StaticClassInfo();                      \
    }                                                   \
                                                        \
  private:

// In one source file: builds the information (parent's properties first) and registers the
// class name for GetClass.
#define QZ_DEFINE_CLASSINFO(Class, Parent)                                           \
    const ::qz::ClassInfo& Class::StaticClassInfo() {                                \
        static const ::qz::ClassInfo info =                                          \
            ::qz::detail::BuildClassInfo<Class>(#Class, &Parent::StaticClassInfo()); \
        static const bool registered = (::qz::RegisterClassInfo(&info), true);       \
        (void)registered;                                                            \
        return info;                                                                 \
    }                                                                                \
    static const bool qz_classinfo_touch_##Class = (Class::StaticClassInfo(), true)
