/*
 * Reads, edits and saves the links between fields of data classes as records over one shared field
 * list. A list asks the server for its class's dependencies in one direction when it is opened,
 * and creates records that carry the same direction and point back to the list. Through that link
 * a record finds its source class, while the referenced class is looked up by name in the
 * session's class list. Saving compares the field values and sends the whole dependency to the
 * server when at least one has changed. A list does not own its class, so it must be detached
 * before the class goes.
 */
#include "Client/Records/DataClassDependencies.h"

#include <memory>

#include "Client/Records/DataClass.h"
#include "Client/Records/DataClassCatalogues.h"
#include "Client/Records/DataClasses.h"
#include "Client/Records/RecordSession.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Model/ClassFields.h"

namespace qz {

namespace {

// The field list of every dependency of the program run; main thread only.
std::unique_ptr<TClassFields> gDependencyFields;

}  // namespace

// The global is assigned only while it is null, so a pointer handed out is not replaced later.
// Lists and records keep this raw pointer and must not free it.
TClassFields* DependencyFields() {
    if (!gDependencyFields) {
        // Loaded aside and installed only when complete: a failed load leaves nothing behind.
        auto fields = std::make_unique<TClassFields>(String(u"SYS$DEPENDENCY"));
        // An exception here leaves through the local pointer, which frees the partly filled list
        // while the global stays null.
        fields->LoadFromFile(Environment().ApplicationDir() + u"dependencys.fields");
        gDependencyFields = std::move(fields);
    }
    return gDependencyFields.get();
}

// ---- one dependency
// ------------------------------------------------------------------------------

TDataClassDependency::TDataClassDependency(const TSessionHandle& ASession, TClassFields* AFields,
                                           TDependencyRelation ARelation, TRecords* ARecords)
    : TRecord(ASession, AFields, ARecords), fRelation(ARelation) {}

// The new record shares this one's field list, direction and owning list, so it resolves to the
// same source class.
Ref<TRecord> TDataClassDependency::CreateRecord() {
    return Ref<TRecord>(Make<TDataClassDependency>(Session(), Fields(), fRelation, Records()));
}

// A field missing from the field list reads as an empty string, so the text getters need no check
// of their own.
String TDataClassDependency::Text(const char16_t* AField) const {
    const std::int32_t at = IndexOfField(AField);
    return at < 0 ? String() : V2Str(GetValueByIndex(at));
}

void TDataClassDependency::Write(const char16_t* AField, const Variant& AValue) {
    SetValueByName(AField, AValue);
}

String TDataClassDependency::GetJSName() {
    return Text(u"JS");
}
void TDataClassDependency::SetJSName(const String& AValue) {
    Write(u"JS", Variant(AValue));
}
// Built from the current values on each call and not stored, so it changes with either setter.
// Class "ORDERS" and field "ID" give "ORDERS-ID"; with both values empty the name is "-".
String TDataClassDependency::GetName() {
    return GetRefDataClass() + u"-" + GetRefField();
}
String TDataClassDependency::GetLabel() {
    return Text(u"LABEL");
}
void TDataClassDependency::SetLabel(const String& AValue) {
    Write(u"LABEL", Variant(AValue));
}
void TDataClassDependency::SetPosition(std::int32_t AValue) {
    Write(u"POS", Variant(AValue));
}
std::int32_t TDataClassDependency::GetPosition() {
    const std::int32_t at = IndexOfField(u"POS");
    // A missing POS field counts as position 0.
    return at < 0 ? 0 : V2Int(GetValueByIndex(at));
}
String TDataClassDependency::GetSrcDataClass() {
    return Text(u"CLASS_NAME");
}
String TDataClassDependency::GetSrcField() {
    return Text(u"FIELD_NAME");
}
void TDataClassDependency::SetSrcField(const String& AValue) {
    Write(u"FIELD_NAME", Variant(AValue));
}
String TDataClassDependency::GetRefDataClass() {
    return Text(u"REF_CLASS_NAME");
}
void TDataClassDependency::SetRefDataClass(const String& AValue) {
    Write(u"REF_CLASS_NAME", Variant(AValue));
}
String TDataClassDependency::GetRefField() {
    return Text(u"REF_FIELD_NAME");
}
void TDataClassDependency::SetRefField(const String& AValue) {
    Write(u"REF_FIELD_NAME", Variant(AValue));
}
TDependencyType TDataClassDependency::GetType() {
    const std::int32_t at = IndexOfField(u"REF_TYPE");
    // The type is stored as its number; a missing REF_TYPE field reads as the enumerator with
    // value 0.
    return static_cast<TDependencyType>(at < 0 ? 0 : V2Int(GetValueByIndex(at)));
}
void TDataClassDependency::SetType(TDependencyType AValue) {
    Write(u"REF_TYPE", Variant(static_cast<std::int32_t>(AValue)));
}

// Looks the class up anew on each call, so a class that joins the list later is found then. The
// session's class list may be loaded by this call.
Ref<IDataClass> TDataClassDependency::GetRefDataClassObject() {
    const String name = GetRefDataClass();
    Ref<TDataClasses> classes = GetDataClasses(ClientSessionOf(Session()));
    TDataClass* found = classes ? classes->GetByName(name) : nullptr;
    // Records the outcome for IsRefDataClassResolved; a failed lookup also clears the name left by
    // an earlier success.
    fResolvedName = found ? name : String();
    return found ? Ref<IDataClass>(static_cast<IDataClass*>(found)) : nullptr;
}

bool TDataClassDependency::IsRefDataClassResolved() {
    // Comparing with the current name makes an old result lapse by itself. After "ORDERS" was
    // found and SetRefDataClass("ITEMS") called, this is false until GetRefDataClassObject finds
    // "ITEMS". A change of case alone keeps it true.
    return !fResolvedName.empty() && SameText(fResolvedName, GetRefDataClass());
}

Ref<IDataClass> TDataClassDependency::GetSrcDataClassObject() {
    // The cast gives null for a record in no list or in a list of another type. A list whose class
    // was detached also leads to null.
    auto* list = dynamic_cast<TDataClassDependencys*>(Records());
    return list ? list->GetDataClass() : nullptr;
}

void TDataClassDependency::Save() {
    if (!IsEditing()) Edit();
    TRecord::Save();
}

void TDataClassDependency::BeforeSave(bool& AAllow) {
    // The generic save marks an unchanged record modified: changed values decide.
    bool changed = false;
    // Stops at the first changed field, since one is enough to send the dependency.
    for (std::int32_t i = 0; i < FieldCount() && !changed; ++i)
        changed = GetValueIsChangedByIndex(i);
    if (!changed) return;
    // Sends the current value of every argument, changed or not. The referenced class is looked up
    // at this moment and is passed as null when the session's list does not have it. AAllow is
    // left as it came in on both paths.
    ClientSessionOf(Session()).DataClassDependencyEdit(
        GetLabel(), GetJSName(), GetSrcDataClassObject(), GetSrcField(), GetRefDataClassObject(),
        GetRefField(), GetType(), fRelation, GetPosition());
}

// ---- the list
// ---------------------------------------------------------------------------------------

TDataClassDependencys::TDataClassDependencys(const TSessionHandle& ASession, TDataClass* ADataClass,
                                             TDependencyRelation ARelation)
    : TRecords(ASession, DependencyFields()), fDataClass(ADataClass), fRelation(ARelation) {}

TDataClassDependencys::~TDataClassDependencys() = default;

// The new list refers to the same class, again without counting it, and starts without records.
Ref<TRecords> TDataClassDependencys::CreateRecords() {
    return Ref<TRecords>(Make<TDataClassDependencys>(Session(), fDataClass, fRelation));
}

Ref<TRecord> TDataClassDependencys::CreateRecord() {
    // Passing this list as the owner is what lets the record find its source class later.
    return Ref<TRecord>(Make<TDataClassDependency>(Session(), Fields(), fRelation, this));
}

Ref<IDataClass> TDataClassDependencys::GetDataClass() const {
    return fDataClass ? Ref<IDataClass>(static_cast<IDataClass*>(fDataClass)) : nullptr;
}

void TDataClassDependencys::Open() {
    if (IsOpened()) return;
    // A detached list and a class that is new and already deleted are treated like a new one: no
    // request is made, and the list still opens below.
    if (fDataClass && !fDataClass->IsNew() && !fDataClass->IsNewDeleted()) {
        Ref<IData> data =
            ClientSessionOf(Session()).DataClassDependencysRead(GetDataClass(), fRelation);
        // The records are loaded before the list is marked opened. If the request raises,
        // TRecords::Open is not reached.
        Load(data.get());
    }
    TRecords::Open();
}

void TDataClassDependencys::Assign(TRecords* ASource) {
    // A null source fails the cast as well and is reported as "nil cannot be assigned to
    // TDataClassDependencys".
    if (!dynamic_cast<TDataClassDependencys*>(ASource))
        throw Exception((ASource ? ASource->ClassName() : String(u"nil")) +
                        u" cannot be assigned to TDataClassDependencys");
    TRecords::Assign(ASource);
}

Ref<IDataClassDependency> TDataClassDependencys::Get(std::int32_t AIndex) {
    return Ref<IDataClassDependency>(Dependency(AIndex));
}

Ref<IDataClassDependency> TDataClassDependencys::GetByName(const String& AName) {
    // A linear search that builds each name anew, so it sees edits not saved yet. Without a match
    // the result is null.
    for (std::int32_t i = 0; i < TRecords::Count(); ++i)
        if (SameText(Dependency(i)->GetName(), AName))
            return Ref<IDataClassDependency>(Dependency(i));
    return nullptr;
}

}  // namespace qz
