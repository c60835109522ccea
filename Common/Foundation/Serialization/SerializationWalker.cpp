// The property walker: the half of TSerializationContext that knows objects. It decides which
// published properties are written and under which name, drives the form's slots, and on
// reading matches members to properties and resets every property the input does not mention.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/StringList.h"
#include "Common/Foundation/Serialization/SerializationContext.h"

namespace qz {

namespace {

// ---- the enumeration converter registry --------------------------------------------------

struct Converters {
    // Both maps are keyed by the address of the type info, so a converter is found for exactly the
    // TTypeInfo it was registered with, whatever other type info carries the same name.
    // Registration fills the two maps together; writing asks the first, reading the second.
    std::map<const TTypeInfo*, TEnumerationToStringFunc> toString;
    std::map<const TTypeInfo*, TEnumerationFromStringFunc> fromString;
};

Converters& EnumConverters() {
    static Converters c;
    return c;
}

const TEnumerationToStringFunc* FindToString(const TTypeInfo* t) {
    auto& m = EnumConverters().toString;
    auto it = m.find(t);
    return it == m.end() ? nullptr : &it->second;
}

const TEnumerationFromStringFunc* FindFromString(const TTypeInfo* t) {
    auto& m = EnumConverters().fromString;
    auto it = m.find(t);
    return it == m.end() ? nullptr : &it->second;
}

// ---- property classification -------------------------------------------------------------

enum class Treat {
    // None marks a kind the walker has no slot for, and WriteProperty and ReadProperties both pass
    // over it without an error. The other values pick a branch in the switches of WriteProperty,
    // ReadProperties and ResetProperty, so a new value needs a branch in all three.
    None,
    UInt32,
    Integer,
    Char,
    Boolean,
    Enumeration,
    Set,
    Int64,
    UInt64,
    Date,
    Float,
    AnsiString,
    WideString,
    String,
    Variant,
    DynArray,
    Class,
    Interface,
};

// The kind alone does not settle the treatment: an integer splits on IsCardinal, an enumeration on
// IsBoolean, a 64-bit integer on its sign and a float on DateKind. So a date property, which is a
// float by kind, is written as a date and not as a bare number.
Treat TreatOf(const TTypeInfo* t) {
    switch (t->Kind) {
        case TTypeKind::tkInteger:
            return t->IsCardinal() ? Treat::UInt32 : Treat::Integer;
        case TTypeKind::tkChar:
        case TTypeKind::tkWChar:
            return Treat::Char;
        case TTypeKind::tkEnumeration:
            return t->IsBoolean() ? Treat::Boolean : Treat::Enumeration;
        case TTypeKind::tkSet:
            return Treat::Set;
        case TTypeKind::tkInt64:
            return t->IsUnsigned ? Treat::UInt64 : Treat::Int64;
        case TTypeKind::tkFloat:
            return t->DateKind != TDateKind::None ? Treat::Date : Treat::Float;
        case TTypeKind::tkString:
        case TTypeKind::tkLString:
            return Treat::AnsiString;
        case TTypeKind::tkWString:
            return Treat::WideString;
        case TTypeKind::tkUString:
            return Treat::String;
        case TTypeKind::tkVariant:
            return Treat::Variant;
        case TTypeKind::tkDynArray:
            return Treat::DynArray;
        case TTypeKind::tkClass:
            return Treat::Class;
        case TTypeKind::tkInterface:
            return Treat::Interface;
        default:
            return Treat::None;
    }
}

bool IsOrdinal(Treat t) {
    switch (t) {
        case Treat::UInt32:
        case Treat::Integer:
        case Treat::Char:
        case Treat::Boolean:
        case Treat::Enumeration:
        case Treat::Set:
        case Treat::Int64:
        case Treat::UInt64:
            return true;
        default:
            return false;
    }
}

// These properties count as accessible without a setter, since reading fills the object they
// already hold instead of assigning a new one.
bool IsObjectKind(const PropInfo& p) {
    return p.Kind() == TTypeKind::tkClass || p.Kind() == TTypeKind::tkInterface;
}

// Readable, and writable or reached through the object or interface it holds.
bool Accessible(const PropInfo& p) {
    return static_cast<bool>(p.Get) && (p.HasSetter() || IsObjectKind(p));
}

// Brings signed, unsigned and boolean values to one bit pattern. A value of -1 becomes
// 0xFFFFFFFFFFFFFFFF, and a default of -1 widened through int64 gives the same bits, so
// WriteProperty can compare the two without caring about the sign.
std::uint64_t OrdinalBits(const Variant& v) {
    if (v.VarType() == varBoolean) return v.AsBool() ? 1 : 0;
    return v.VarType() == varUInt64 ? v.AsUInt64() : static_cast<std::uint64_t>(v.AsInt64());
}

// What the walker asks of an object's type, found out once per dynamic type: a cross cast
// walks the class hierarchy comparing type names, and the walker asks for every object and
// property. Within one dynamic type every base lies at the same distance from the TObject
// part, so the distance found by the first cast stands for all later ones.
constexpr std::ptrdiff_t kNoBase = PTRDIFF_MIN;

// Each field is a byte offset from the TObject part to one base, or kNoBase where the type does
// not have it. Zero is a real offset, so absence needs a value of its own.
struct TypeFacts {
    std::ptrdiff_t list = kNoBase;
    std::ptrdiff_t mapper = kNoBase;
    std::ptrdiff_t collection = kNoBase;
    std::ptrdiff_t stream = kNoBase;
    std::ptrdiff_t strings = kNoBase;
    std::ptrdiff_t writer = kNoBase;
};

template <class T>
std::ptrdiff_t DistanceTo(TObject* obj) {
    // The offset measured on this object holds for other objects of the same dynamic type. For
    // another type, even a derived one, it has to be measured again, which is why the cache key is
    // the dynamic type and not the declared one.
    T* base = dynamic_cast<T*>(obj);
    if (!base) return kNoBase;
    return reinterpret_cast<char*>(base) - reinterpret_cast<char*>(obj);
}

template <class T>
T* At(TObject* obj, std::ptrdiff_t distance) {
    if (!obj || distance == kNoBase) return nullptr;
    return reinterpret_cast<T*>(reinterpret_cast<char*>(obj) + distance);
}

const TypeFacts& FactsOf(TObject* obj) {
    // Per thread, so no lock: a context belongs to one thread anyway.
    thread_local std::unordered_map<const std::type_info*, TypeFacts> cache;
    // The last answer is kept beside the map because questions come in runs about one type, such
    // as ListOf, CollectionOf and MapperOf for one object, or for the items of a list. Such a run
    // costs a pointer comparison in place of a hash lookup.
    thread_local const std::type_info* lastType = nullptr;
    thread_local const TypeFacts* lastFacts = nullptr;
    // typeid on a dereferenced null pointer throws std::bad_typeid, so callers check the object
    // first, as the six helpers below and WriteObject do.
    const std::type_info* type = &typeid(*obj);
    if (type == lastType) return *lastFacts;
    auto it = cache.find(type);
    if (it == cache.end()) {
        TypeFacts f;
        f.list = DistanceTo<IListSerialization>(obj);
        f.mapper = DistanceTo<ISerialization>(obj);
        f.collection = DistanceTo<TCollection>(obj);
        f.stream = DistanceTo<TStream>(obj);
        f.strings = DistanceTo<TStrings>(obj);
        f.writer = DistanceTo<IPropertiesWriting>(obj);
        it = cache.emplace(type, f).first;
    }
    lastType = type;
    // This pointer stays valid as the cache grows: std::unordered_map does not move its elements
    // when it rehashes, and nothing is erased from this map.
    lastFacts = &it->second;
    return it->second;
}

IListSerialization* ListOf(TObject* obj) {
    return obj ? At<IListSerialization>(obj, FactsOf(obj).list) : nullptr;
}
ISerialization* MapperOf(TObject* obj) {
    return obj ? At<ISerialization>(obj, FactsOf(obj).mapper) : nullptr;
}
TCollection* CollectionOf(TObject* obj) {
    return obj ? At<TCollection>(obj, FactsOf(obj).collection) : nullptr;
}
TStream* StreamOf(TObject* obj) {
    return obj ? At<TStream>(obj, FactsOf(obj).stream) : nullptr;
}
TStrings* StringsOf(TObject* obj) {
    return obj ? At<TStrings>(obj, FactsOf(obj).strings) : nullptr;
}
IPropertiesWriting* WriterOf(TObject* obj) {
    return obj ? At<IPropertiesWriting>(obj, FactsOf(obj).writer) : nullptr;
}

// A class's published properties as the walker needs them, resolved once per class: how each
// is treated, whether it takes part, its UTF-8 name, and a lookup by name for reading.
struct PropEntry {
    // Points into the class's own Props, so that vector must not grow or be reordered once a table
    // has been built for the class.
    const PropInfo* prop;
    Treat treat;
    bool accessible;
    std::string utf8Name;
};

struct ClassTable {
    // Runs parallel to ClassInfo::Props: the entry at index i describes the property at index i.
    // FindEntry, EntryOf and the read flags in ReadProperties turn a pointer difference into an
    // index and depend on this.
    std::vector<PropEntry> props;
    // ASCII-lower-cased name -> index of the first property of that name (as FindProp answers);
    // empty when some name is not ASCII, and then FindProp does the lookup.
    std::unordered_map<std::string, std::size_t> byName;
    // One name outside ASCII turns the index off for the whole class, since a partly filled index
    // would answer null for a property that exists.
    bool asciiNames = true;
};

// On false the output is only partly converted and must not be used; callers test the result
// before they touch it. 'A' (65) becomes 'a' (97) by adding 32, and other bytes below 0x80 pass
// unchanged.
bool LowerAscii(std::string_view in, std::string& out) {
    out.resize(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c >= 0x80) return false;
        out[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return true;
}

const ClassTable& TableOf(const ClassInfo* cls) {
    // The map holds owning pointers and nothing is erased, so a returned reference stays valid
    // when tables for other classes are added. That happens when ReadProperties descends into
    // nested objects while it still uses its own table.
    thread_local std::unordered_map<const ClassInfo*, std::unique_ptr<ClassTable>> cache;
    auto it = cache.find(cls);
    if (it != cache.end()) return *it->second;
    auto table = std::make_unique<ClassTable>();
    table->props.reserve(cls->Props.size());
    std::string key;
    for (const PropInfo& p : cls->Props) {
        PropEntry e{&p, TreatOf(p.Type), Accessible(p), StringToUtf8(p.Name)};
        // emplace leaves an existing key alone, so of two names that differ in case alone, such as
        // Name and NAME, the first property keeps the index entry. The test of asciiNames stops
        // the index from being filled further once a name has failed.
        if (table->asciiNames && LowerAscii(e.utf8Name, key))
            table->byName.emplace(key, table->props.size());
        else
            table->asciiNames = false;
        table->props.push_back(std::move(e));
    }
    if (!table->asciiNames) table->byName.clear();
    return *cache.emplace(cls, std::move(table)).first->second;
}

// The property a member name stands for (the first whose name matches ignoring case), or null.
const PropEntry* FindEntry(const ClassInfo* cls, const ClassTable& table, std::string_view name) {
    thread_local std::string key;
    if (table.asciiNames && LowerAscii(name, key)) {
        auto it = table.byName.find(key);
        return it == table.byName.end() ? nullptr : &table.props[it->second];
    }
    const PropInfo* p = cls->FindProp(Utf8ToString(name));
    if (!p) return nullptr;
    return &table.props[static_cast<std::size_t>(p - cls->Props.data())];
}

// The table entry of a property of the instance's class, or null for a property from elsewhere.
const PropEntry* EntryOf(TObject* instance, const PropInfo& prop) {
    const ClassInfo* cls = instance->ClassType();
    if (!cls || cls->Props.empty()) return nullptr;
    const PropInfo* first = cls->Props.data();
    // The address decides, not the name: a PropInfo outside this class's vector, such as a copy
    // made by a caller, gives null, and WriteProperty then works out its treatment on the spot.
    if (&prop < first || &prop >= first + cls->Props.size()) return nullptr;
    return &TableOf(cls).props[static_cast<std::size_t>(&prop - first)];
}

bool IsSimpleList(IListSerialization* list) {
    return list != nullptr && list->_IsSimpleList();
}

std::string Utf8Name(const String& name) {
    return StringToUtf8(name);
}

// The items name of a list or collection object: "items", mapped on writing and on reading.
std::string ItemsName(TObject* instance) {
    String name = u"items";
    if (ISerialization* s = MapperOf(instance)) name = s->_MapProperty(name, true);
    return Utf8Name(name);
}

std::string ElementName(std::string_view listName) {
    return TrimShortRight(listName, 's');
}

// The object and list behind an interface property's value.
struct InterfaceTarget {
    // Both pointers are borrowed. The Ref inside TargetOf is released on return, so the variant or
    // the property that supplied the interface has to keep the object alive while they are used.
    TObject* object = nullptr;
    IListSerialization* list = nullptr;
};

InterfaceTarget TargetOf(const Variant& v) {
    InterfaceTarget t;
    if (!v.IsInterface()) return t;
    Ref<IInterface> intf = v.AsInterface();
    if (!intf) return t;
    t.list = dynamic_cast<IListSerialization*>(intf.get());
    t.object = dynamic_cast<TObject*>(intf.get());
    if (!t.object) t.object = v.InterfaceObject();
    return t;
}

[[noreturn]] void UnknownIdentifier(const String& text, const TTypeInfo* type) {
    throw EConvertError(
        Format(u"'%s' is not a valid value of the enumeration %s", {text, type->Name}));
}

}  // namespace

void TSerializationContext::RegisterCustomEnumerationConverter(
    const TTypeInfo* typeInfo, TEnumerationToStringFunc toString,
    TEnumerationFromStringFunc fromString) {
    QZ_ASSERT(typeInfo != nullptr, u"Enumeration converter without a type");
    Converters& c = EnumConverters();
    // The first registration for a type stays.
    c.toString.emplace(typeInfo, std::move(toString));
    // Both maps keep the first comer, so the two directions stay a pair: one caller's toString is
    // not combined with another caller's fromString.
    c.fromString.emplace(typeInfo, std::move(fromString));
}

String MapUnderscoredPropertyName(const String& name, bool writing) {
    // Writing drops the leading underscores, so "__type" goes out as "type"; reading puts two in
    // front, so "type" finds "__type" again. A property has to start with exactly two underscores
    // to make the round trip.
    if (writing) {
        std::size_t n = 0;
        while (n < name.size() && name[n] == u'_') ++n;
        return name.substr(n);
    }
    return u"__" + name;
}

// ---- writing -----------------------------------------------------------------------------

void TSerializationContext::WriteObject(TSerializationHandle element, TObject* instance) {
    // A null instance leaves the element as the caller opened it: a null list item still takes its
    // place in the list, which keeps the later items at their index.
    if (!instance) return;
    const TypeFacts& facts = FactsOf(instance);
    IListSerialization* list = At<IListSerialization>(instance, facts.list);
    // The list interface goes before TCollection for a type that has both. ReadObject tests in the
    // same order, so both directions agree on which of the two supplies the items.
    if (list) {
        WriteList(element, list, ItemsName(instance));
    } else if (auto* coll = At<TCollection>(instance, facts.collection)) {
        WriteCollection(element, coll, ItemsName(instance));
    }
    // A simple list has its items written and nothing else. Other lists and collections write
    // their items first and their published properties after them into the same element.
    if (!IsSimpleList(list)) WriteProperties(element, instance);
}

TSerializationHandle TSerializationContext::WriteList(TSerializationHandle block,
                                                      IListSerialization* instance,
                                                      std::string_view itemsName) {
    std::int32_t count = instance ? instance->_Count() : 0;
    // The null return says that nothing was opened, and a caller must not use it as an element;
    // WritePropertyObject checks for it before it calls IsElementEmpty.
    if (InForce(TSerializationOption::soIgnoreEmptyValues) && count == 0) return nullptr;
    TSerializationHandle list =
        WriteListBegin(block, itemsName, count, {TSerializationAtribute::saCollection});
    std::string elementName = ElementName(itemsName);
    for (std::int32_t i = 0; i < count; ++i) {
        TSerializationHandle e =
            WriteListElementBegin(list, elementName, i, {TSerializationAtribute::saCollectionItem});
        WriteObject(e, instance->_Items(i));
        WriteListElementEnd(e);
    }
    WriteListEnd(list);
    return list;
}

TSerializationHandle TSerializationContext::WriteCollection(TSerializationHandle block,
                                                            TCollection* instance,
                                                            std::string_view itemsName) {
    std::int32_t count = instance ? instance->Count() : 0;
    if (InForce(TSerializationOption::soIgnoreEmptyValues) && count == 0) return nullptr;
    TSerializationHandle list =
        WriteListBegin(block, itemsName, count, {TSerializationAtribute::saCollection});
    std::string elementName = ElementName(itemsName);
    for (std::int32_t i = 0; i < count; ++i) {
        TSerializationHandle e =
            WriteListElementBegin(list, elementName, i, {TSerializationAtribute::saCollectionItem});
        WriteObject(e, instance->GetItem(i));
        WriteListElementEnd(e);
    }
    WriteListEnd(list);
    return list;
}

void TSerializationContext::WriteProperties(TSerializationHandle block, TObject* instance) {
    if (!instance) return;
    // An object with its own _WriteProperties goes first. True ends the matter; on false the
    // published properties are written in the usual way, in addition to whatever the call has
    // already put into the block.
    if (IPropertiesWriting* own = WriterOf(instance); own && own->_WriteProperties(*this, block))
        return;
    ISerialization* mapper = MapperOf(instance);
    const ClassInfo* cls = instance->ClassType();
    if (!cls) return;
    for (const PropInfo& p : cls->Props)
        if (p.IsStored(*instance)) WriteProperty(block, instance, mapper, p);
}

void TSerializationContext::WriteProperty(TSerializationHandle block, TObject* instance,
                                          ISerialization* serialization, const PropInfo& prop) {
    const PropEntry* entry = EntryOf(instance, prop);
    if (!(entry ? entry->accessible : Accessible(prop)) || !prop.IsStored(*instance)) return;
    const Treat treat = entry ? entry->treat : TreatOf(prop.Type);
    if (treat == Treat::None) return;

    Variant value = prop.Get(*instance);
    const bool ignoreDefaults = InForce(TSerializationOption::soIgnoreDefaults);
    const bool ignoreEmpty = InForce(TSerializationOption::soIgnoreEmptyValues);

    if (IsOrdinal(treat)) {
        const std::uint64_t bits = OrdinalBits(value);
        const bool hasDefault = prop.HasDefault();
        const std::uint64_t def =
            hasDefault ? static_cast<std::uint64_t>(static_cast<std::int64_t>(prop.Default)) : 0;
        // A value left out here comes back on reading through ResetProperty, which sets the
        // declared default when the member is missing.
        if (ignoreDefaults && hasDefault && bits == def) return;
        // Zero may be left out only if a missing member is read as zero. With a default of 5 and a
        // value of 0 it is written, because the reader would otherwise restore 5; with no default,
        // or a default of 0, leaving it out loses nothing.
        if (ignoreEmpty && bits == 0 && (!hasDefault || prop.Default == 0)) return;
    }

    TObject* object = nullptr;
    InterfaceTarget target;
    if (ignoreEmpty) {
        switch (treat) {
            case Treat::Date:
            case Treat::Float:
                // NaN compares unequal to zero and is therefore written, while negative zero
                // compares equal and is left out.
                if (value.AsDouble() == 0.0) return;
                break;
            case Treat::AnsiString:
            case Treat::WideString:
            case Treat::String:
                if (value.AsString().empty()) return;
                break;
            case Treat::Variant:
                if (value.IsEmpty()) return;
                break;
            case Treat::DynArray:
                if (value.IsEmpty() || !value.IsArray() || value.ArrayCount() == 0) return;
                break;
            default:
                break;
        }
    }
    // A property that holds no date gives no member at all, and ResetProperty puts NullDate into a
    // date property that the input leaves out.
    if (treat == Treat::Date && IsNoDate(value.AsDouble())) return;  // whatever the options
    if (treat == Treat::Class) {
        object = value.AsObject();
        if (ignoreEmpty) {
            if (auto* stream = StreamOf(object)) {
                if (stream->Size() == 0) return;
            } else if (auto* strings = StringsOf(object)) {
                if (strings->Count() == 0) return;
            } else if (!object) {
                return;
            }
        }
    }
    if (treat == Treat::Interface) {
        target = TargetOf(value);
        if (ignoreEmpty && (!target.list || target.list->_Count() == 0)) return;
    }

    // The mapper, if there is one, turns the published name into the member name. ReadProperties
    // calls it the other way, with false, so a mapper's two directions have to be the inverse of
    // each other, apart from case, which the lookup ignores.
    const std::string name = serialization ? Utf8Name(serialization->_MapProperty(prop.Name, true))
                                           : (entry ? entry->utf8Name : Utf8Name(prop.Name));
    const TSerializationAtributes attr{TSerializationAtribute::saValue};

    switch (treat) {
        case Treat::UInt32:
            WriteElementUInt32(block, name, static_cast<std::uint32_t>(value.AsUInt64()), attr);
            break;
        case Treat::Integer:
            WriteElementInt64(block, name, value.AsInt64(), attr);
            break;
        case Treat::Char:
            WriteElementWideChar(block, name, static_cast<char16_t>(value.AsInt64()), attr);
            break;
        case Treat::Boolean:
            WriteElementBoolean(block, name, value.AsBool(), attr);
            break;
        case Treat::Enumeration:
            // The order of choice is a registered converter, then the enumeration's own name where
            // the form prefers text, then the ordinal. ReadProperties decides by the same tests
            // and not by the input, so the same converters have to be registered on both sides.
            if (const TEnumerationToStringFunc* conv = FindToString(prop.Type))
                WriteElementString(block, name, (*conv)(value.AsInt64()), attr);
            else if (SupportedOptions().Contains(TSerializationOption::soPreferText))
                WriteElementString(block, name, prop.Type->EnumName(value.AsInt64()), attr);
            else
                WriteElementInt64(block, name, value.AsInt64(), attr);
            break;
        case Treat::Set:
            WriteElementString(block, name, SetToString(prop.Type, OrdinalBits(value)), attr);
            break;
        case Treat::Int64:
            WriteElementInt64(block, name, value.AsInt64(), attr);
            break;
        case Treat::UInt64:
            WriteElementUInt64(block, name, value.AsUInt64(), attr);
            break;
        case Treat::Date:
            // Dates travel in UTC and are held in local time. Reading applies
            // SerializerUTCToLocal, so the two calls have to stay a pair.
            WriteElementDateTime(block, name, SerializerLocalToUTC(value.AsDouble()), attr);
            break;
        case Treat::Float:
            if (prop.Type->FloatType == TFloatType::ftSingle) {
                WriteElementSingle(block, name, static_cast<float>(value.AsDouble()), attr);
            } else {
                WriteElementDouble(block, name, value.AsDouble(), attr);
            }
            break;
        case Treat::AnsiString:
            WriteElementAnsiString(block, name, value.AsAnsi(), attr);
            break;
        case Treat::WideString:
            WriteElementWideString(block, name, value.AsString(), attr);
            break;
        case Treat::String:
            WriteElementString(block, name, value.AsString(), attr);
            break;
        case Treat::Variant:
        case Treat::DynArray:
            WriteElementVariant(block, name, value, attr);
            break;
        case Treat::Class:
            if (auto* stream = StreamOf(object)) {
                if (stream->Size() == 0) {
                    WriteElementString(block, name, String(), attr);
                } else {
                    // The whole content is wanted, wherever the stream stands, so it is rewound
                    // first. Afterwards it is left at the start and not at its former position; a
                    // caller that was in the middle of the stream has to seek again.
                    stream->Position(0);
                    std::string bytes = stream->ReadToEnd();
                    WriteElementBytes(block, name, bytes.data(),
                                      static_cast<std::int32_t>(bytes.size()), attr);
                    stream->Position(0);
                }
            } else if (auto* strings = StringsOf(object)) {
                // Lines become members item0, item1 and so on. The reader goes by position and
                // stops at the first index that yields no string, so the numbers keep the names
                // distinct and the order of the members is what counts.
                TSerializationHandle b = WriteBlockBegin(block, name, strings->Count(),
                                                         {TSerializationAtribute::saClass});
                for (int i = 0; i < strings->Count(); ++i)
                    WriteElementString(b, "item" + std::to_string(i), strings->Get(i), attr);
                WriteBlockEnd(b, name);
            } else {
                WritePropertyObject(block, name, object);
            }
            break;
        case Treat::Interface: {
            TSerializationHandle written = nullptr;
            // A simple list is written straight under the property's name. A list that is not
            // simple gets a block around it, which leaves room for its own properties beside the
            // items that WriteObject puts there.
            if (IsSimpleList(target.list)) {
                const std::int32_t count = target.list->_Count();
                written = WriteListBegin(block, name, count, {TSerializationAtribute::saList});
                const std::string elementName = ElementName(name);
                for (std::int32_t i = 0; i < count; ++i) {
                    TSerializationHandle e = WriteListElementBegin(
                        written, elementName, i, {TSerializationAtribute::saCollectionItem});
                    WriteObject(e, target.list->_Items(i));
                    WriteListElementEnd(e);
                }
                WriteListEnd(written);
            } else if (target.list) {
                written = WriteBlockBegin(block, name, 1, {TSerializationAtribute::saClass});
                WriteObject(written, target.object);
                WriteBlockEnd(written, name);
            } else {
                // An interface is written through its list; one without a list, a null one
                // included, is passed over and gives no member.
                return;
            }
            // Emptiness shows only after writing, since the properties of the object or of its
            // items may have been left out one by one. The member is then taken away again by name
            // from the block that holds it.
            if (ignoreEmpty && IsElementEmpty(written)) DeleteBlock(block, name);
            break;
        }
        case Treat::None:
            break;
    }
}

TSerializationHandle TSerializationContext::WritePropertyObject(TSerializationHandle block,
                                                                std::string_view name,
                                                                TObject* instance) {
    const bool ignoreEmpty = InForce(TSerializationOption::soIgnoreEmptyValues);
    auto* coll = CollectionOf(instance);
    IListSerialization* list = ListOf(instance);
    if (ignoreEmpty) {
        if (!instance) return nullptr;
        if (coll && coll->Count() == 0) return nullptr;
        if (!coll && !list && !instance->ClassType()->HasPublishedProperties()) return nullptr;
    }
    TSerializationHandle written;
    // A simple list and a collection without published properties are written as a bare list under
    // the property's name, the rest as a block. A collection with properties needs the block, as
    // its items go under the items name beside those properties. ReadProperties tests in the same
    // order and must arrive at the same shape.
    if (IsSimpleList(list)) {
        written = WriteList(block, list, name);
    } else if (coll && !coll->ClassType()->HasPublishedProperties()) {
        written = WriteCollection(block, coll, name);
    } else {
        written = WriteBlockBegin(block, name, 1, {TSerializationAtribute::saClass});
        WriteObject(written, instance);
        WriteBlockEnd(written, name);
    }
    if (ignoreEmpty && written && IsElementEmpty(written)) DeleteBlock(block, name);
    return written;
}

// ---- reading -----------------------------------------------------------------------------

void TSerializationContext::ReadObject(TSerializationHandle element, TObject* instance) {
    // A null instance passes through without effect, since ListOf and CollectionOf answer null for
    // it. The items are read before the properties, so a property setter runs with the items
    // already in place.
    if (IListSerialization* list = ListOf(instance)) {
        ReadList(element, list, ItemsName(instance));
    } else if (auto* coll = CollectionOf(instance)) {
        ReadCollection(element, coll, ItemsName(instance));
    }
    if (instance) ReadProperties(element, instance);
}

namespace {
// Steps 3 and 4 of reading a list: one element per entry, made by add.
template <class AddFn>
void ReadListElements(TSerializationContext& ctx, TSerializationHandle block,
                      TSerializationHandle list, std::int32_t count, AddFn add) {
    // An index for which no element handle comes back adds nothing, so the list may end up shorter
    // than count. add is called after the element has been found, which avoids leaving an empty
    // item behind for it.
    for (std::int32_t i = 0; i < count; ++i) {
        TSerializationHandle e = ctx.ReadListElementBegin(list, i);
        if (!e) continue;
        ctx.ReadObject(e, add());
        ctx.ReadListElementEnd(e);
    }
    ctx.ReadListEnd(block);
}

// Begin-update of a collection, ended also when an error leaves.
class UpdateScope {
  public:
    explicit UpdateScope(TCollection* c) : c_(c) { c_->BeginUpdate(); }
    ~UpdateScope() { c_->EndUpdate(); }
    // A copy would call EndUpdate a second time for one BeginUpdate.
    UpdateScope(const UpdateScope&) = delete;
    UpdateScope& operator=(const UpdateScope&) = delete;

  private:
    TCollection* c_;
};
}  // namespace

void TSerializationContext::ReadList(TSerializationHandle block, IListSerialization* value,
                                     std::string_view itemsName) {
    // Clearing comes before the search for the list, so input without it leaves the list empty.
    // That fits WriteList, which leaves an empty list out under soIgnoreEmptyValues.
    value->_Clear();
    std::int32_t count = 0;
    TSerializationHandle list = ReadListBegin(block, itemsName, count);
    if (!list) return;
    ReadListElements(*this, block, list, count, [&] { return value->_Add(); });
}

void TSerializationContext::ReadCollection(TSerializationHandle block, TCollection* value,
                                           std::string_view itemsName) {
    UpdateScope update(value);
    value->Clear();
    std::int32_t count = 0;
    TSerializationHandle list = ReadListBegin(block, itemsName, count);
    if (!list) return;
    value->SetCapacity(count);
    ReadListElements(*this, block, list, count, [&] { return value->Add(); });
}

namespace {

// The reset value of a property the input did not mention; objects are emptied and their own
// properties reset, recursively (each object once, so a cycle of references ends).
void ResetObject(TObject* obj, std::set<TObject*>& seen);

void ResetProperty(TObject& instance, const PropInfo& p, std::set<TObject*>& seen) {
    const Treat treat = TreatOf(p.Type);
    // The declared default counts for the ordinal kinds: a default of 5 brings 5 back for a member
    // that WriteProperty left out under soIgnoreDefaults. Floats, dates and strings ignore it and
    // go to a fixed empty value.
    const std::int64_t def = p.HasDefault() ? p.Default : 0;
    switch (treat) {
        case Treat::UInt32:
        case Treat::Integer:
        case Treat::Char:
        case Treat::Enumeration:
        case Treat::Int64:
            p.Set(instance, Variant(static_cast<long long>(def)));
            break;
        case Treat::UInt64:
        case Treat::Set:
            p.Set(instance,
                  Variant(static_cast<unsigned long long>(static_cast<std::uint64_t>(def))));
            break;
        case Treat::Boolean:
            p.Set(instance, Variant(def != 0));
            break;
        case Treat::Date:
            p.Set(instance, Variant(NullDate));
            break;
        case Treat::Float:
            p.Set(instance, Variant(0.0));
            break;
        case Treat::AnsiString:
            p.Set(instance, Variant::FromAnsi(std::string()));
            break;
        case Treat::WideString:
        case Treat::String:
            p.Set(instance, Variant(String()));
            break;
        case Treat::Variant:
            p.Set(instance, Variant());
            break;
        case Treat::Class:
            // The object stays where it is and is emptied from inside. The property itself is not
            // set to null, so other references to the object still point to the same one.
            ResetObject(p.Get(instance).AsObject(), seen);
            break;
        case Treat::Interface:
            if (IListSerialization* list = TargetOf(p.Get(instance)).list) list->_Clear();
            break;
        case Treat::DynArray:
        case Treat::None:
            break;
    }
}

void ResetObject(TObject* obj, std::set<TObject*>& seen) {
    if (!obj || !seen.insert(obj).second) return;
    if (auto* strings = StringsOf(obj)) strings->Clear();
    if (auto* stream = StreamOf(obj)) stream->SetSize(0);
    if (auto* coll = CollectionOf(obj)) coll->Clear();
    const ClassInfo* cls = obj->ClassType();
    if (!cls) return;
    for (const PropInfo& p : cls->Props) {
        // A property that is not stored would not be written either, so its absence from the input
        // says nothing about its value, and it is left alone.
        if (!p.IsStored(*obj)) continue;
        if (p.HasSetter() || IsObjectKind(p)) ResetProperty(*obj, p, seen);
    }
}

}  // namespace

void TSerializationContext::ReadProperties(TSerializationHandle block, TObject* instance) {
    ISerialization* mapper = MapperOf(instance);
    const ClassInfo* cls = instance->ClassType();
    if (!cls) return;
    const ClassTable& table = TableOf(cls);
    // One flag per property, at the index it has in cls->Props. It tells the reset pass at the end
    // which properties the input has mentioned.
    std::vector<char> read(cls->Props.size(), 0);

    for (std::int32_t index = 0;; ++index) {
        TSerializationChildElementInfo info;
        // Children are taken in the order of the input, not of the class, and the loop ends at the
        // first index without a child. If a name occurs twice, the later member is read over the
        // earlier one.
        TSerializationHandle child = GetChildElementInfo(block, index, info);
        if (!child) break;
        const PropEntry* entry =
            mapper ? FindEntry(cls, table,
                               Utf8Name(mapper->_MapProperty(Utf8ToString(info.Name), false)))
                   : FindEntry(cls, table, info.Name);
        // A member without a matching property is passed over. This is also how the items member
        // of a list or collection, which ReadObject has already read, drops out here, unless a
        // property has that name.
        if (!entry) continue;
        const PropInfo* prop = entry->prop;
        // Set before the value is read, so a member that is present but whose slot reports no
        // value leaves the property as it was, neither assigned nor reset.
        read[static_cast<std::size_t>(entry - table.props.data())] = 1;
        if (!entry->accessible) continue;
        const PropInfo& p = *prop;
        TObject& obj = *instance;

        switch (entry->treat) {
            case Treat::UInt32: {
                std::uint32_t v = 0;
                if (ReadElementUInt32(block, index, v))
                    p.Set(obj, Variant(static_cast<unsigned long long>(v)));
                break;
            }
            case Treat::Integer: {
                // Read as written: an int64 element. The binary form carries no type tag, so
                // reading four bytes where eight were written would put every later item out
                // of step.
                std::int64_t v = 0;
                if (ReadElementInt64(block, index, v))
                    p.Set(obj, Variant(static_cast<long long>(v)));
                break;
            }
            case Treat::Char: {
                char16_t v = 0;
                if (ReadElementWideChar(block, index, v))
                    p.Set(obj, Variant(static_cast<long long>(v)));
                break;
            }
            case Treat::Boolean: {
                bool v = p.Get(obj).AsBool();
                if (ReadElementBoolean(block, index, v)) p.Set(obj, Variant(v));
                break;
            }
            case Treat::Enumeration: {
                if (const TEnumerationFromStringFunc* conv = FindFromString(p.Type)) {
                    String text;
                    if (ReadElementString(block, index, text))
                        p.Set(obj, Variant(static_cast<long long>((*conv)(text))));
                } else if (SupportedOptions().Contains(TSerializationOption::soPreferText)) {
                    String text;
                    if (ReadElementString(block, index, text)) {
                        int ordinal = p.Type->EnumValue(text);
                        // A negative ordinal marks an unknown name and stops the read with an
                        // EConvertError before it can reach the setter. Properties already read
                        // keep their new values, as nothing here rolls them back.
                        if (ordinal < 0) UnknownIdentifier(text, p.Type);
                        p.Set(obj, Variant(static_cast<long long>(ordinal)));
                    }
                } else {
                    std::int64_t v = 0;
                    if (ReadElementInt64(block, index, v))
                        p.Set(obj, Variant(static_cast<long long>(v)));
                }
                break;
            }
            case Treat::Set: {
                String text;
                if (ReadElementString(block, index, text))
                    p.Set(obj, Variant(static_cast<unsigned long long>(StringToSet(p.Type, text))));
                break;
            }
            case Treat::Int64: {
                std::int64_t v = 0;
                if (ReadElementInt64(block, index, v))
                    p.Set(obj, Variant(static_cast<long long>(v)));
                break;
            }
            case Treat::UInt64: {
                std::uint64_t v = 0;
                if (ReadElementUInt64(block, index, v))
                    p.Set(obj, Variant(static_cast<unsigned long long>(v)));
                break;
            }
            case Treat::Date: {
                TDateTime v = NullDate;
                if (ReadElementDateTime(block, index, v))
                    p.Set(obj, Variant(SerializerUTCToLocal(v)));
                break;
            }
            case Treat::Float: {
                double v = 0;
                if (ReadElementDouble(block, index, v)) {
                    // A single cannot hold it: stored, it would become an infinity that no form
                    // reads back. Refused as a double out of its range is.
                    if (p.Type->FloatType == TFloatType::ftSingle && std::isfinite(v) &&
                        std::fabs(v) > std::numeric_limits<float>::max()) {
                        // The limit is about 3.4e38 either way, so 1e39 and -1e39 are refused,
                        // while infinities and NaN fail the isfinite test and are stored. The
                        // element is read a second time as a string so that the message can quote
                        // the value as text.
                        String text;
                        ReadElementString(block, index, text);
                        throw EConvertError(
                            Format("'%s' is not a valid floating point value", {text}));
                    }
                    p.Set(obj, Variant(v));
                }
                break;
            }
            case Treat::AnsiString: {
                std::string v;
                if (ReadElementAnsiString(block, index, v)) p.Set(obj, Variant::FromAnsi(v));
                break;
            }
            case Treat::WideString: {
                String v;
                if (ReadElementWideString(block, index, v)) p.Set(obj, Variant(v));
                break;
            }
            case Treat::String: {
                String v;
                if (ReadElementString(block, index, v)) p.Set(obj, Variant(v));
                break;
            }
            case Treat::Variant:
            case Treat::DynArray: {
                Variant v;
                if (ReadElementVariant(block, index, v)) p.Set(obj, v);
                break;
            }
            case Treat::Class: {
                TObject* target = p.Get(obj).AsObject();
                // The walker fills objects that are already there and does not create one for a
                // property. With a null reference the member's content is passed over, and the
                // flag set above keeps the property out of the reset pass.
                if (!target) break;
                if (auto* stream = StreamOf(target)) {
                    std::string bytes;
                    if (ReadElementBytes(block, index, bytes)) {
                        // The stream ends up holding exactly the incoming bytes: an old
                        // longer content must not leave its tail behind.
                        stream->Position(0);
                        stream->SetSize(0);
                        if (!bytes.empty()) {
                            stream->WriteBytes(bytes);
                            stream->Position(0);
                        }
                    }
                } else if (auto* strings = StringsOf(target)) {
                    TSerializationHandle b = ReadBlockBegin(child);
                    // The list gets exactly the incoming lines, not the old ones plus them.
                    strings->Clear();
                    for (std::int32_t i = 0;; ++i) {
                        String line;
                        if (!ReadElementString(b, i, line)) break;
                        strings->Add(line);
                    }
                    ReadBlockEnd(b);
                } else if (IListSerialization* list = ListOf(target);
                           list && list->_IsSimpleList()) {
                    list->_Clear();
                    std::int32_t count = 0;
                    TSerializationHandle l = ReadListBegin(block, info.Name, count);
                    if (l) ReadListElements(*this, block, l, count, [&] { return list->_Add(); });
                } else if (auto* coll = CollectionOf(target);
                           coll && !coll->ClassType()->HasPublishedProperties()) {
                    UpdateScope update(coll);
                    coll->Clear();
                    std::int32_t count = 0;
                    TSerializationHandle l = ReadListBegin(block, info.Name, count);
                    if (l) {
                        coll->SetCapacity(count);
                        ReadListElements(*this, block, l, count, [&] { return coll->Add(); });
                    }
                } else {
                    TSerializationHandle b = ReadBlockBegin(child);
                    ReadObject(b, target);
                    ReadBlockEnd(b);
                }
                break;
            }
            case Treat::Interface: {
                InterfaceTarget t = TargetOf(p.Get(obj));
                if (!t.list) break;
                if (t.list->_IsSimpleList()) {
                    t.list->_Clear();
                    std::int32_t count = 0;
                    TSerializationHandle l = ReadListBegin(block, info.Name, count);
                    if (l) ReadListElements(*this, block, l, count, [&] { return t.list->_Add(); });
                } else {
                    TSerializationHandle b = ReadBlockBegin(child);
                    ReadList(b, t.list, t.object ? ItemsName(t.object) : std::string("items"));
                    ReadBlockEnd(b);
                }
                break;
            }
            case Treat::None:
                break;
        }
    }

    // The instance itself counts as visited from the start. A property that refers back to it,
    // directly or through another object, would otherwise have it emptied just after it has been
    // read.
    std::set<TObject*> seen{instance};
    // The pass runs after the last member has been read, because until then a later member may
    // still supply the property.
    for (std::size_t i = 0; i < cls->Props.size(); ++i) {
        const PropInfo& p = cls->Props[i];
        if (read[i] || !p.IsStored(*instance)) continue;
        if (p.HasSetter() || IsObjectKind(p)) ResetProperty(*instance, p, seen);
    }
}

}  // namespace qz
