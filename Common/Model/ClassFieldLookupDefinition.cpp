/*
 * Describes how a field points into another data class: which class, which key, display and sort
 * columns, and which condition and extra fields apply. The definition owns its condition, property
 * bag and field list, and derives a normalized field list from the latter on demand. Setters
 * finish in SetIsModified, which drops that derived list so the next reader rebuilds it from
 * current values. The data class has to be set before the rest, because changing it outside
 * loading wipes the settings that depend on it.
 */
#include "Common/Model/ClassFieldLookupDefinition.h"

#include "Common/Model/ClassField.h"
#include "Common/Model/ClassFields.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TClassFieldLookupDefinition, TQzPersistent);

TClassFieldLookupDefinition::TClassFieldLookupDefinition(TObject* AParent)
    : TQzPersistent(AParent),
      fCondition(Make<TCondition>()),
      fAdditionalProps(Make<TNamedProperties>()),
      fFields(Make<TClassFields>(static_cast<TObject*>(this))),
      fType(u"search") {}

TClassFieldLookupDefinition::~TClassFieldLookupDefinition() {
    fNormalizedFields.reset();
    fFields.reset();
}

// Fields and props have no setter here, so a reader has to fill the owned objects in place through
// their getters.
void TClassFieldLookupDefinition::Describe(ClassBuilder<TClassFieldLookupDefinition>& b) {
    using T = TClassFieldLookupDefinition;
    b.Prop("dataClass", &T::GetDataClass, &T::SetDataClass);
    b.Prop("type", &T::GetType, &T::SetType);
    b.Prop("byRef", &T::GetByReference, &T::SetByReference).Default(1);
    b.Prop("keyField", &T::GetKeyField, &T::SetKeyField);
    b.Prop("fields", &T::GetFields);
    b.Prop("dispField", &T::GetDispField, &T::SetDispField);
    b.Prop("sortField", &T::GetSortField, &T::SetSortField);
    b.Prop("sortOrder", &T::GetSortOrder, &T::SetSortOrder);
    b.Prop("condition", &T::GetCondition, &T::SetCondition);
    b.Prop("props", &T::GetAdditionalProps);
}

void TClassFieldLookupDefinition::Clear() {
    fDataClass.clear();
    fKeyField.clear();
    fType = u"list";
    fFields->Clear();
    fByReference = true;
    fDispField.clear();
    fSortField.clear();
    fSortOrder = u"asc";
    fAdditionalProps->Clear();
}

void TClassFieldLookupDefinition::ClearNormalizedFields() {
    fNormalizedFields.reset();
}

// Built on first call and then cached. The result belongs to this object and stays valid only
// until the next modification or Assign, so callers should not keep the pointer.
TClassFields* TClassFieldLookupDefinition::NormalizedFields() {
    if (!fNormalizedFields) {
        auto list = Make<TClassFields>(fDataClass);
        TClassFields::NormalizeFields(fDataClass, fFields.get(), list.get());
        fNormalizedFields = std::move(list);
    }
    return fNormalizedFields.get();
}

TClassField* TClassFieldLookupDefinition::DisplayField() {
    // Equal names mean the key itself is shown, so the owning field serves: key "ID" with display
    // "id" matches, and so do two empty names. An empty field list gives the same answer whatever
    // the names are.
    if (SameText(fKeyField, fDispField) || fFields->Count() == 0) return OwnerField();
    // Reached only with a key set and fields listed, but no display column chosen.
    if (fDispField.empty()) return nullptr;
    return NormalizedFields()->ByName(fDispField);
}

TClassField* TClassFieldLookupDefinition::OwnerField() const {
    // Null when the parent is not a field.
    return dynamic_cast<TClassField*>(Parent());
}

void TClassFieldLookupDefinition::SetDataClass(const String& AValue) {
    if (fDataClass == AValue) return;
    // The names, condition and fields belong to the old class. During loading they are kept, since
    // stored values may already have been read. Type and byRef survive either way.
    if (!IsLoading()) {
        fKeyField.clear();
        fDispField.clear();
        fSortField.clear();
        fSortOrder = u"asc";
        fCondition->Clear();
        fFields->Clear();
        fAdditionalProps->Clear();
    }
    fDataClass = AValue;
    SetIsModified(true);
}

void TClassFieldLookupDefinition::SetType(const String& AValue) {
    if (fType == AValue) return;
    fType = AValue;
    SetIsModified(true);
}

void TClassFieldLookupDefinition::SetByReference(bool AValue) {
    if (fByReference == AValue) return;
    fByReference = AValue;
    SetIsModified(true);
}

void TClassFieldLookupDefinition::SetKeyField(const String& AValue) {
    fKeyField = AValue;
    SetIsModified(true);
}

void TClassFieldLookupDefinition::SetDispField(const String& AValue) {
    // A change of case alone is ignored: "Name" stays when "NAME" is passed.
    if (SameText(fDispField, AValue)) return;
    fDispField = AValue;
    SetIsModified(true);
}

void TClassFieldLookupDefinition::SetSortField(const String& AValue) {
    if (fSortField == AValue) return;
    fSortField = AValue;
    SetIsModified(true);
}

void TClassFieldLookupDefinition::SetSortOrder(const String& AValue) {
    if (fSortOrder == AValue) return;
    fSortOrder = AValue;
    SetIsModified(true);
}

void TClassFieldLookupDefinition::SetCondition(const Ref<ICondition>& ACondition) {
    if (ACondition)
        fCondition->Assign(ACondition);
    else
        fCondition->Clear();
    SetIsModified(true);
}

void TClassFieldLookupDefinition::SetFields(TClassFields* AValue) {
    // Passing the own list back skips the copy but still marks the change, which also discards the
    // normalized list.
    if (AValue != fFields.get()) fFields->Assign(AValue);
    SetIsModified(true);
}

void TClassFieldLookupDefinition::SetAdditionalProps(TNamedProperties* AValue) {
    fAdditionalProps->Assign(Ref<INamedProperties>(AValue));
    SetIsModified(true);
}

void TClassFieldLookupDefinition::SetIsModified(bool AValue) {
    TQzPersistent::SetIsModified(AValue);
    if (AValue) ClearNormalizedFields();
}

void TClassFieldLookupDefinition::Assign(const TPersistent* ASource) {
    auto* src = dynamic_cast<const TClassFieldLookupDefinition*>(ASource);
    if (!src) {
        TQzPersistent::Assign(ASource);
        return;
    }
    if (src == this) return;
    // Members are copied directly, because SetDataClass would clear the dependent settings.
    fDataClass = src->fDataClass;
    fDataClassObject = src->fDataClassObject;
    fType = src->fType;
    fByReference = src->fByReference;
    fSortField = src->fSortField;
    fSortOrder = src->fSortOrder;
    fDispField = src->fDispField;
    fDefaultValueRecord = src->fDefaultValueRecord;
    fKeyField = src->fKeyField;
    fFields->Assign(src->fFields.get());
    fCondition->Assign(Ref<ICondition>(src->fCondition.get()));
    fAdditionalProps->Assign(Ref<INamedProperties>(src->fAdditionalProps.get()));
    // No setter ran for the plain members, so the cached list is dropped explicitly.
    ClearNormalizedFields();
}

}  // namespace qz
