/*
 * Gives template records named access to their NAME, TYP and ICON columns and lets a list of them
 * be searched by name or by type label. The list makes each record with itself as owner, and a
 * record makes further ones for the list it belongs to. The two searches walk the records the list
 * holds at that moment and ask the server nothing, so a list that has not been filled finds no
 * template.
 */
#include "Client/Documents/NewFileTemplates.h"

#include "Client/Documents/DocumentsStartUp.h"
#include "Client/Documents/Icons.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecordsOptions.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/ISorting.h"

namespace qz {

TNewFileTemplate::TNewFileTemplate(const TSessionHandle& ASession, TDataClass* ADataClass,
                                   TRecords* ARecords)
    : TDataRecord(ASession, ADataClass, ARecords) {}

Ref<TRecord> TNewFileTemplate::CreateRecord() {
    return Ref<TRecord>(Make<TNewFileTemplate>(SessionHandle(), DataClass(), fRecords).get());
}

String TNewFileTemplate::GetName() const {
    return V2Str(GetValueByName(u"NAME"));
}
void TNewFileTemplate::SetName(const String& AValue) {
    SetValueByName(u"NAME", Variant(AValue));
}
String TNewFileTemplate::GetFileTypeLabel() const {
    return V2Str(GetValueByName(u"TYP"));
}
void TNewFileTemplate::SetFileTypeLabel(const String& AValue) {
    SetValueByName(u"TYP", Variant(AValue));
}

// Only a found icon is kept: a miss is looked up again at the next call. Once one is kept, a value
// written to ICON other than through SetIcon does not change the answer.
Ref<IIcon> TNewFileTemplate::GetIcon() {
    if (fIcon) return fIcon;
    Ref<TIcons> icons = IconCatalogueOf(SessionHandle());
    if (!icons) return nullptr;
    fIcon = Ref<IIcon>(icons->GetByName(V2Str(GetValueByName(u"ICON"))).get());
    return fIcon;
}

void TNewFileTemplate::SetIcon(const Ref<IIcon>& AIcon) {
    fIcon = AIcon;
    SetValueByName(u"ICON", AIcon ? Variant(AIcon->Name()) : Variant());
}

TNewFileTemplates::TNewFileTemplates(const TSessionHandle& ASession, TDataClass* ATemplateClass)
    : TDataRecords(ASession, ATemplateClass, false) {
    SetDisableSecurity(true);
    Options()->SetForceAllFieldsUpdate(true);
}

Ref<TRecords> TNewFileTemplates::CreateRecords() {
    return Ref<TRecords>(Make<TNewFileTemplates>(SessionHandle(), DataClass()).get());
}

Ref<TRecord> TNewFileTemplates::CreateRecord() {
    return Ref<TRecord>(Make<TNewFileTemplate>(SessionHandle(), DataClass(), this).get());
}

void TNewFileTemplates::BeforeOpen(const Ref<ICondition>& ACondition,
                                   const Ref<ISorting>& ASorting) {
    TDataRecords::BeforeOpen(ACondition, ASorting);
    // Added after the base class has had its turn with the sorting. Without a sorting object no
    // order is asked for here.
    if (ASorting) ASorting->Add(u"TYP", u"asc");
}

TNewFileTemplate* TNewFileTemplates::GetByName(const String& AName) const {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Get(i)->GetName() == AName) return Get(i);
    return nullptr;
}

// Labels may repeat, and the lowest index wins: with the labels "a", "b", "b" a search for "b"
// gives the record at index 1. The plain pointer returned holds no reference to the record.
TNewFileTemplate* TNewFileTemplates::GetByFileTypeLabel(const String& ALabel) const {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Get(i)->GetFileTypeLabel() == ALabel) return Get(i);
    return nullptr;
}

}  // namespace qz
