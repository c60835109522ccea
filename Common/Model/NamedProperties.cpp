/*
 * Keeps named properties in a counted list and finds them by scanning it from the start. Look-ups
 * by name go through Find, and Set builds on Find and Add, so a missing name gets an entry before
 * that entry is filled. Text goes through the serializer, which takes new empty entries from _Add.
 */
#include "Common/Model/NamedProperties.h"

#include <vector>
#include "Common/Foundation/Serialization/ObjectText.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TNamedProperties, TInterfacedObject);

TNamedProperty* TNamedProperties::Find(const String& AProperty) const {
    return fList.Find([&AProperty](TNamedProperty* p) { return p->Name() == AProperty; });
}

void TNamedProperties::Assign(const Ref<INamedProperties>& ASource) {
    // Keeps the entry objects themselves: copying would replace them, and interfaces held
    // elsewhere would no longer refer to entries of this list.
    if (ASource.get() == static_cast<INamedProperties*>(this)) return;
    // The copies are made before the list is cleared, so a failure leaves it as it was.
    std::vector<Ref<TNamedProperty>> copies;
    // A null source counts as having no entries, so the list ends up empty.
    const std::int32_t n = ASource ? ASource->Count() : 0;
    copies.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        Ref<TNamedProperty> copy = Make<TNamedProperty>();
        copy->Assign(ASource->Get(i));
        copies.push_back(std::move(copy));
    }
    fList.Clear();
    for (const Ref<TNamedProperty>& copy : copies) fList.Add(copy);
}

// Equal names are not looked for: adding "a" twice gives two entries, and Get("a") then returns
// the first.
Ref<INamedProperty> TNamedProperties::Add(const String& AProperty, const Variant& AValue,
                                          const String& ALabel) {
    Ref<TNamedProperty> p = Make<TNamedProperty>();
    p->SetName(AProperty);
    p->SetValue(AValue);
    p->SetLabel(ALabel);
    fList.Add(p);
    return Ref<INamedProperty>(p);
}

Ref<INamedProperty> TNamedProperties::Get(std::int32_t AIndex) {
    return Ref<INamedProperty>(fList.GetObject(AIndex));
}

Ref<INamedProperty> TNamedProperties::Get(const String& AProperty) {
    return Ref<INamedProperty>(Find(AProperty));
}

void TNamedProperties::Set(const String& AProperty, const Ref<INamedProperty>& AValue) {
    TNamedProperty* target = Find(AProperty);
    if (!target) {
        Ref<INamedProperty> made =
            Add(AProperty, AValue ? AValue->GetValue() : Variant(), String());
        // The cast holds because Add makes only TNamedProperty objects; the list's own reference
        // keeps the target alive once made is gone.
        target = static_cast<TNamedProperty*>(made.get());
    }
    if (AValue) {
        target->Assign(AValue);
    } else {
        // No source: the property stays under the name asked for, with nothing else set.
        target->SetValue(Variant());
        target->SetLabel(String());
        target->SetFlags(0);
    }
}

TObject* TNamedProperties::_Add() {
    Ref<TNamedProperty> p = Make<TNamedProperty>();
    fList.Add(p);
    return p.get();
}

String TNamedProperties::ToString() {
    return ObjectToString(this, soWriteText);
}

void TNamedProperties::FromString(const String& s) {
    _Clear();
    StringToObject(s, this, soReadText);
}

}  // namespace qz
