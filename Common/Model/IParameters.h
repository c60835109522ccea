// The parameter bag as callers see it: an ordered list of named values that carries the
// parameters and results of every server request. Names compare ignoring the case of A to Z and
// every look-up takes the first entry of that name.
#pragma once

#include <cstdint>
#include <vector>

#include "Common/Foundation/Core/Interfaces.h"
#include "Common/Foundation/Core/Ref.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

class TStream;

// One named value of a bag, flattened for the query layer.
struct TParameterRec {
    String Name;
    Variant Value;
};

// One entry of a bag: a name, a value and a free-text kind.
class IParameter : public virtual IBaseInterface {
  public:
    virtual String GetName() = 0;
    virtual void SetName(const String& AName) = 0;
    // The stored value itself; valid while the entry lives.
    virtual Variant* GetPValue() = 0;
    virtual Variant GetValue() = 0;
    virtual void SetValue(const Variant& AValue) = 0;
    virtual String GetKind() = 0;
    virtual void SetKind(const String& AKind) = 0;
    // False for null-like values: null, unassigned, an interface holding nothing, the empty
    // text, and the dates 0 and -700000.
    virtual bool HasValue() = 0;
    // Copies name, value and kind; a null source empties all three.
    virtual void Assign(const Ref<IParameter>& ASource) = 0;
};

class IParameters : public virtual IBaseInterface {
  public:
    // Sets the value of the first entry of that name, appending an entry (named as written
    // here) when there is none; an existing entry keeps its name and kind. With asBinary the
    // value is stored as bytes: an array as it is, a text as the bytes it holds.
    virtual void Add(const String& AName, const Variant& AValue, bool AsBinary = false) = 0;
    // The same without the byte conversion; the kind is given only to an entry made here.
    virtual void Add(const String& AName, const Variant& AValue, const String& AKind) = 0;
    // A text literal as the kind (without this a literal would pick the Boolean overload).
    void Add(const String& AName, const Variant& AValue, const char16_t* AKind) {
        Add(AName, AValue, String(AKind ? AKind : u""));
    }
    // The whole stream, from position 0, as a byte array (bounds 0 .. size - 1); no stream
    // stores an unassigned value. A stream that cannot be read raises its read error and
    // leaves the bag unchanged. The stream is not kept.
    virtual void Add(const String& AName, TStream* AStream) = 0;
    // Add(name, value) for every entry of the other bag in order: equal names overwrite, kinds
    // are not copied. Nothing for a null bag.
    virtual void Append(const Ref<IParameters>& AParams) = 0;
    virtual bool Exists(const String& AName) = 0;
    // Removes every entry of that name.
    virtual void Delete(const String& AName) = 0;
    virtual void Clear() = 0;
    // Replaces the entries with those of the JSON text (entries of equal names all kept).
    virtual void FromString(const String& s) = 0;
    // The JSON array of {"name", "value", "kind"} objects, nothing left out.
    virtual String ToString() = 0;
    // Clear, then Add(name, value) for every entry of the source: kinds are not copied and
    // duplicate names collapse into the first position with the last value.
    virtual void Assign(const Ref<IParameters>& ASource) = 0;
    // Orders the entries by name (ignoring the case of A to Z); equal names in any order.
    virtual void Sort() = 0;
    virtual std::int32_t Count() = 0;
    // Raises EArgumentOutOfRange for a position outside 0 .. Count - 1.
    virtual Ref<IParameter> Get(std::int32_t AIndex) = 0;
    // None when no entry has that name.
    virtual Ref<IParameter> Get(const String& AName) = 0;
    // Raise Exception "Parameter at position %d is missing" outside 0 .. Count - 1.
    virtual Variant Value(std::int32_t AIndex) = 0;
    virtual Variant* PValue(std::int32_t AIndex) = 0;
    // Raise Exception "Mandatory parameter %s is missing" when no entry has that name.
    virtual Variant Value(const String& AName) = 0;
    virtual Variant* PValue(const String& AName) = 0;
    // Never raises: the default when no entry has that name.
    virtual Variant Value(const String& AName, const Variant& ADefault) = 0;
};

// The entries of a bag as name and value records, in order (none for a null bag).
void ParametersToArray(const Ref<IParameters>& AParams, std::vector<TParameterRec>& AArray);

}  // namespace qz
