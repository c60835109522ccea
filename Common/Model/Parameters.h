// The parameter bag: the ordered list of named values that carries the parameters and the
// results of every server request. The wire form is described in ParametersFormat.md.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/InterfacedObjectList.h"
#include "Common/Foundation/Core/SmartPointer.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/V8Object.h"
#include "Common/Foundation/Serialization/JSONTextReading.h"
#include "Common/Foundation/Serialization/Persistent.h"
#include "Common/Foundation/Serialization/SerializationContext.h"
#include "Common/Model/IParameters.h"
#include "Common/Model/Parameter.h"

namespace qz {

// Entries keep the order they were added in. Names compare ignoring the case of A to Z; every
// look-up takes the first match. Add keeps one entry per name (a second Add overwrites the
// value); Append and reading a text form add entries without looking, so a bag may hold several
// entries of one name. The bag holds one reference per entry. Used on one thread at a time.
// The bag has no published properties: the serializer sees nothing but its entries.
class TParameters : public Tv8Object,
                    public IListSerialization,
                    public IParameters,
                    public IJSONTextReading {
    QZ_CLASSINFO(TParameters)
  public:
    TParameters();
    ~TParameters() override;

    // ---- IParameters ----
    using IParameters::Add;
    void Add(const String& AName, const Variant& AValue, bool AsBinary = false) override;
    // Add(name, value) taking the value over instead of copying it.
    void Add(const String& AName, Variant&& AValue);
    void Add(const String& AName, const Variant& AValue, const String& AKind) override;
    void Add(const String& AName, TStream* AStream) override;
    void Append(const Ref<IParameters>& AParams) override;
    bool Exists(const String& AName) override { return Parameter(AName) != nullptr; }
    void Delete(const String& AName) override;
    void Clear() override { fList.Clear(); }
    void FromString(const String& s) override;
    String ToString() override;
    // The bag written with other serializer options (a request frame's, for instance).
    String ToString(TSerializationOptions AOptions);
    void Assign(const Ref<IParameters>& ASource) override;
    void Sort() override;
    std::int32_t Count() override { return fList.Count(); }
    Ref<IParameter> Get(std::int32_t AIndex) override;
    Ref<IParameter> Get(const String& AName) override;
    // A literal name too (the script look-up by name is not reachable here).
    Ref<IParameter> Get(const char16_t* AName) { return Get(String(AName)); }
    Variant Value(std::int32_t AIndex) override { return *PValue(AIndex); }
    Variant* PValue(std::int32_t AIndex) override;
    Variant Value(const String& AName) override { return *PValue(AName); }
    Variant* PValue(const String& AName) override;
    Variant Value(const String& AName, const Variant& ADefault) override;

    // ---- IListSerialization ----
    // A new empty entry with this bag as parent, appended.
    TObject* _Add() override;
    TObject* _Items(std::int32_t index) override { return Parameter(index); }
    std::int32_t _Count() override { return fList.Count(); }
    void _Clear() override { fList.Clear(); }
    bool _IsSimpleList() override { return true; }

    // ---- IJSONTextReading ----
    // The bag's bare array ("[{...},...]") in a memory stream, read in one pass straight into
    // new entries (ParametersJSONReader.cpp); anything else is left to the reader.
    bool _ReadJSONText(TStream& stream) override;
    // The same for the text of one array (the bag's member of an enclosing object, cut out of
    // its text by that object's own one-pass reader): true once read; false, with the bag
    // untouched, for whatever the reader's road must read instead.
    bool _ReadJSONArrayText(std::string_view text);

    // ---- further operations ----
    // The first entry of that name, or null.
    TParameter* Parameter(const String& AName) const;
    // Raises EArgumentOutOfRange for a position outside 0 .. Count - 1.
    TParameter* Parameter(std::int32_t AIndex) const { return fList.GetObject(AIndex); }
    // A new entry with the given entry's name, value and kind, appended whatever the name.
    void Append(const TParameter& AParam);
    // Append(entry) for every entry of the other bag in order (duplicates kept, kinds copied).
    // Unlike Append(Ref<IParameters>), which overwrites equal names.
    void Append(const TParameters& AParams);
    // Add(name, value) onto ASubParams for the positions AIndex .. min(Count, ACnt) - 1: ACnt is
    // the position after the last one copied, not a number of entries. Nothing when ACnt is 0
    // or less or above Count, AIndex lies outside the entries, or no target is given.
    void SubParams(std::int32_t AIndex, std::int32_t ACnt, const Ref<IParameters>& ASubParams);

    // A new T built from the entry of that name; empty when there is none. A stream receives
    // the value's bytes (a byte array as its bytes, text as UTF-8) and is rewound; any other
    // object is read from the value's text (empty for values without a text form).
    template <class T>
    TSmartPointer<T> Object(const String& AName);

  private:
    friend class TParametersTextReader;  // replaces the entries once a text has been read

    // The script property look-up stays reachable through IInvokable only: Get by name here
    // means an entry.
    using Tv8Object::Get;

    TParameter* NewEntry(const String& AName);

    TInterfacedObjectList<TParameter> fList;
};

namespace detail {
// Writes a parameter value into a stream for TParameters::Object: a byte array as its bytes,
// UTF-16 text as UTF-8, 8-bit text byte for byte; other values write nothing. The stream is
// rewound after a write.
void ParameterValueToStream(const Variant& AValue, TStream& AStream);
// Reads an object from a parameter value's JSON text for TParameters::Object. Values without a
// text (null-like values, interfaces, objects, script values) and values whose conversion to
// text fails leave the new object as constructed.
void ParameterValueToObject(const Variant& AValue, TObject* AObject);
}  // namespace detail

template <class T>
TSmartPointer<T> TParameters::Object(const String& AName) {
    TParameter* param = Parameter(AName);
    if (!param) return TSmartPointer<T>();
    TSmartPointer<T> result = TSmartPointer<T>::Make();
    if constexpr (std::is_base_of_v<TStream, T>)
        detail::ParameterValueToStream(param->Value(), *result.get());
    else
        detail::ParameterValueToObject(param->Value(), result.get());
    return result;
}

}  // namespace qz
