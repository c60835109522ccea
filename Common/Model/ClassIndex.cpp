/*
 * Describes the indices of a data class and checks that each can be used. An index keeps its field
 * names as an ordered list that is published as comma text. The owning list hands its table name
 * to indices when they are added and again whenever the name changes, so the two stay in step.
 */
#include "Common/Model/ClassIndex.h"

#include "Common/Foundation/Core/Exception.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TClassIndex, TQzCollectionItem);
QZ_DEFINE_CLASSINFO(TClassIndices, TQzCollectionBase);

TClassIndex::TClassIndex(TCollection* ACollection)
    : TQzCollectionItem(ACollection), fFields(Make<TStringList>()) {
    // Names are kept as given; duplicates and order are the index's own business.
    fFields->CaseSensitive(true);
}

TClassIndex::~TClassIndex() = default;

void TClassIndex::Describe(ClassBuilder<TClassIndex>& b) {
    b.Prop("name", &TClassIndex::GetName, &TClassIndex::SetName);
    b.Prop("fieldsText", &TClassIndex::GetFieldsText, &TClassIndex::SetFieldsText);
    b.Prop("unique", &TClassIndex::GetUnique, &TClassIndex::SetUnique);
}

void TClassIndex::Assign(const TPersistent* ASource) {
    if (auto* src = dynamic_cast<const TClassIndex*>(ASource)) {
        // Stops an index from assigning its field list to itself.
        if (src == this) return;
        fName = src->fName;
        fUnique = src->fUnique;
        fFields->Assign(*src->fFields);
        return;
    }
    TQzCollectionItem::Assign(ASource);
}

void TClassIndex::Verify() {
    if (fName.empty()) throw Exception(u"Index must have name!");
    if (fFields->Count() == 0) throw Exception(u"Index must be created on at least one field!");
}

void TClassIndex::SetFields(const TStrings& AValue) {
    // A caller may pass back the very list it got from GetFields; that changes nothing.
    if (&AValue != fFields.get()) fFields->Assign(AValue);
}

String TClassIndex::GetFieldsText() const {
    return fFields->CommaText();
}

void TClassIndex::SetFieldsText(const String& AValue) {
    // The text NAME,CITY gives two names, with NAME first in the index.
    fFields->CommaText(AValue);
    SetIsModified(true);
}

void TClassIndex::SetName(const String& AValue) {
    if (fName == AValue) return;
    fName = AValue;
    SetIsModified(true);
}

void TClassIndex::SetUnique(bool AValue) {
    if (fUnique == AValue) return;
    fUnique = AValue;
    SetIsModified(true);
}

// ---- TClassIndices ----

TClassIndex* TClassIndices::Add() {
    // The base class must be named here, since a plain Add() would call this method again without
    // end.
    TClassIndex* index = TQzCollection<TClassIndex>::Add();
    index->SetTableName(fTableName);
    return index;
}

void TClassIndices::Delete(const String& AName) {
    for (std::int32_t i = 0; i < Count(); ++i) {
        // Returns straight after deleting, because the later indices have moved down and only the
        // first match is to go.
        if (SameText(Get(i)->GetName(), AName)) {
            TCollection::Delete(i);
            return;
        }
    }
}

TClassIndex* TClassIndices::GetByName(StringView AName) const {
    for (TClassIndex* index : *this)
        if (SameText(index->GetName(), AName)) return index;
    return nullptr;
}

void TClassIndices::SetTableName(const String& AValue) {
    fTableName = AValue;
    // Updates the indices already present; later ones take the stored name in Add.
    for (TClassIndex* index : *this) index->SetTableName(AValue);
}

void TClassIndices::Verify() {
    for (TClassIndex* index : *this) index->Verify();
}

}  // namespace qz
