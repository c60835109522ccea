#include "Common/Model/Parameters.h"

#include <algorithm>
#include <string>

#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Serialization/ObjectText.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TParameters, Tv8Object);

namespace {

// The value stored by Add(name, value, asBinary = true): an array stays as it is, a text becomes
// the bytes it holds (UTF-16LE for Unicode text, one byte per character for 8-bit text); an
// empty text and any other value give an unassigned value.
Variant BlobToArray(const Variant& value) {
    if (value.IsArray()) return value;
    switch (value.BaseType()) {
        case varString: {
            const std::string bytes = value.AsAnsi();
            return bytes.empty() ? Variant() : VarArrayFromBytes(bytes);
        }
        case varOleStr:
        case varUString: {
            const String text = value.AsString();
            if (text.empty()) return Variant();
            std::string bytes;
            bytes.reserve(text.size() * 2);
            for (char16_t c : text) {
                bytes.push_back(static_cast<char>(c & 0xFF));
                bytes.push_back(static_cast<char>(c >> 8));
            }
            return VarArrayFromBytes(bytes);
        }
        default:
            return Variant();
    }
}

// The whole stream from position 0 as a byte array with bounds 0 .. size - 1. A short read
// raises the stream's EReadError: sending a request without the bytes its caller gave would
// report success for data the server never received.
Variant StreamToByteArray(TStream& stream) {
    stream.Position(0);
    const std::int64_t size = stream.Size();
    return VarArrayFromBytes(stream.ReadBytes(size));
}

}  // namespace

TParameters::TParameters() {
    // An entry can outlive the bag (scripts and callers hold references to entries), so the bag
    // clears its back reference whenever it lets an entry go.
    fList.SetOnNotify([this](TParameter* item, TCollectionNotification action) {
        if (item && action != TCollectionNotification::cnAdded && item->fParent == this)
            item->fParent = nullptr;
    });
}

TParameters::~TParameters() {
    fList.Clear();
}

TParameter* TParameters::NewEntry(const String& AName) {
    // Most bags hold a few entries: room for them comes with the first, rather than a larger
    // array, and a copy, for each of the first few.
    constexpr std::int32_t kFirstRoom = 4;
    Ref<TParameter> entry = Make<TParameter>(this);
    entry->fName = AName;
    TParameter* added = entry.get();
    if (fList.Count() == 0) fList.Reserve(kFirstRoom);
    fList.Add(std::move(entry));
    return added;
}

TParameter* TParameters::Parameter(const String& AName) const {
    return fList.Find([&AName](TParameter* p) { return SameText(p->fName, AName); });
}

void TParameters::Add(const String& AName, const Variant& AValue, bool AsBinary) {
    Variant value = AsBinary ? BlobToArray(AValue) : AValue;
    TParameter* entry = Parameter(AName);
    if (!entry) entry = NewEntry(AName);
    entry->fValue = std::move(value);
}

void TParameters::Add(const String& AName, Variant&& AValue) {
    TParameter* entry = Parameter(AName);
    if (!entry) entry = NewEntry(AName);
    entry->fValue = std::move(AValue);
}

void TParameters::Add(const String& AName, const Variant& AValue, const String& AKind) {
    TParameter* entry = Parameter(AName);
    if (!entry) {
        entry = NewEntry(AName);
        entry->fKind = AKind;
    }
    entry->fValue = AValue;
}

void TParameters::Add(const String& AName, TStream* AStream) {
    // Read before touching the bag, so a failed read leaves it as it was.
    Add(AName, AStream ? StreamToByteArray(*AStream) : Variant(), false);
}

void TParameters::Append(const Ref<IParameters>& AParams) {
    if (!AParams) return;
    if (AParams.get() == static_cast<IParameters*>(this)) return;  // every name is already here
    const std::int32_t n = AParams->Count();
    for (std::int32_t i = 0; i < n; ++i) {
        Ref<IParameter> p = AParams->Get(i);
        Add(p->GetName(), p->GetValue(), false);
    }
}

void TParameters::Append(const TParameter& AParam) {
    // Copied before the entry is made, in case AParam is an entry of this bag.
    String name = AParam.fName;
    Variant value = AParam.fValue;
    String kind = AParam.fKind;
    TParameter* entry = NewEntry(name);
    entry->fValue = std::move(value);
    entry->fKind = std::move(kind);
}

void TParameters::Append(const TParameters& AParams) {
    // The count is taken first so that appending a bag to itself doubles it once.
    const std::int32_t n = AParams.fList.Count();
    for (std::int32_t i = 0; i < n; ++i) Append(*AParams.fList.GetObject(i));
}

void TParameters::Delete(const String& AName) {
    fList.Delete([&AName](TParameter* p) { return SameText(p->fName, AName); });
}

void TParameters::Assign(const Ref<IParameters>& ASource) {
    if (ASource.get() == static_cast<IParameters*>(this)) {
        // Clearing first would lose the source; assigning a bag to itself only merges the
        // duplicate names, as copying them into a fresh bag would.
        Ref<TParameters> copy = Make<TParameters>();
        copy->Append(*this);
        Assign(Ref<IParameters>(copy));
        return;
    }
    Clear();
    if (!ASource) return;
    const std::int32_t n = ASource->Count();
    for (std::int32_t i = 0; i < n; ++i) {
        Ref<IParameter> p = ASource->Get(i);
        Add(p->GetName(), p->GetValue(), false);
    }
}

void TParameters::Sort() {
    fList.Sort([](TParameter* a, TParameter* b) { return CompareText(a->fName, b->fName); });
}

Ref<IParameter> TParameters::Get(std::int32_t AIndex) {
    return Ref<IParameter>(fList.GetObject(AIndex));
}

Ref<IParameter> TParameters::Get(const String& AName) {
    return Ref<IParameter>(Parameter(AName));
}

Variant* TParameters::PValue(std::int32_t AIndex) {
    if (AIndex < 0 || AIndex >= fList.Count())
        throw Exception(Format("Parameter at position %d is missing", {AIndex}));
    return &fList.GetObject(AIndex)->fValue;
}

Variant* TParameters::PValue(const String& AName) {
    TParameter* entry = Parameter(AName);
    if (!entry) throw Exception(Format("Mandatory parameter %s is missing", {AName}));
    return &entry->fValue;
}

Variant TParameters::Value(const String& AName, const Variant& ADefault) {
    TParameter* entry = Parameter(AName);
    return entry ? entry->fValue : ADefault;
}

TObject* TParameters::_Add() {
    Ref<TParameter> entry = Make<TParameter>(this);
    fList.Add(entry);
    return entry.get();
}

void TParameters::SubParams(std::int32_t AIndex, std::int32_t ACnt,
                            const Ref<IParameters>& ASubParams) {
    const std::int32_t count = fList.Count();
    if (ACnt <= 0 || ACnt > count || AIndex < 0 || AIndex > count - 1 || !ASubParams) return;
    const std::int32_t last = std::min(count - 1, ACnt - 1);
    for (std::int32_t i = AIndex; i <= last; ++i) {
        TParameter* p = fList.GetObject(i);
        ASubParams->Add(p->fName, p->fValue, false);
    }
}

void ParametersToArray(const Ref<IParameters>& AParams, std::vector<TParameterRec>& AArray) {
    const std::int32_t n = AParams ? AParams->Count() : 0;
    AArray.assign(static_cast<std::size_t>(n), TParameterRec());
    for (std::int32_t i = 0; i < n; ++i) {
        Ref<IParameter> p = AParams->Get(i);
        AArray[static_cast<std::size_t>(i)].Name = p->GetName();
        AArray[static_cast<std::size_t>(i)].Value = p->GetValue();
    }
}

namespace detail {

void ParameterValueToStream(const Variant& AValue, TStream& AStream) {
    std::string bytes;
    if (AValue.IsArray()) {
        bytes = VarArrayToBytes(AValue);
    } else if (AValue.BaseType() == varString) {
        bytes = AValue.AsAnsi();
    } else if (AValue.BaseType() == varUString || AValue.BaseType() == varOleStr) {
        bytes = StringToUtf8(AValue.AsString());
    } else {
        return;
    }
    AStream.WriteBytes(bytes);
    AStream.Position(0);
}

void ParameterValueToObject(const Variant& AValue, TObject* AObject) {
    if (!VarHasValue(AValue) || AValue.IsInterface() || AValue.BaseType() == varObject ||
        AValue.IsCustom())
        return;
    String text;
    try {
        text = AValue.AsString();
    } catch (const Exception&) {
        return;
    }
    // An empty text names no members: the new object stays as constructed.
    if (!text.empty()) StringToObject(text, AObject, soReadText);
}

}  // namespace detail

// The bag's own text keeps everything ("kind" even when empty); inside a request frame, written
// with the frame's options, empty kinds and unassigned values are left out.
String TParameters::ToString() {
    return ToString(soReadText);
}

String TParameters::ToString(TSerializationOptions AOptions) {
    return ObjectToString(this, AOptions);
}

void TParameters::FromString(const String& s) {
    Clear();
    StringToObject(s, this, soReadText);
}

}  // namespace qz
