/*
 * Keeps ordered lists of fields, searches them and flattens nested lookups into one list per data
 * class. CreateNormalizedFields starts from the base class's finished list, adds the class's own
 * fields through NormalizeFields and Expand, then appends the built-in version and access columns.
 * Searches run from the front and report a miss as -1 or null. A change to a lookup's display list
 * drops that lookup's cached flattened copy.
 */
#include "Common/Model/ClassFields.h"

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Model/ClassDefinition.h"
#include "Common/Model/ClassFieldLookupDefinition.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TClassFields, TQzCollectionBase);

// A list made from a name has no parent, so SetIsModified finds no lookup whose cache it should
// drop.
TClassFields::TClassFields(const String& ADataClass)
    : TQzCollection<TClassField>(nullptr), fDataClass(ADataClass) {}

TClassFields::TClassFields(TObject* AParent) : TQzCollection<TClassField>(AParent) {}

TClassField* TClassFields::Add(const String& AName, const String& AJsName, const String& ALabel,
                               TFieldKind AKind, TFieldDataType ADataType,
                               const Variant& ADefaultValue, std::int32_t ASize,
                               std::int32_t AScale, bool AMust, bool AUnique,
                               std::int32_t APosition, TFieldVisibility AVisibility,
                               const String& ADescription, bool ACaptionField,
                               const String& ASource) {
    TClassField* field = Add();
    field->fName = AName;
    field->fJavaScriptName = AJsName;
    field->fLabel = ALabel;
    field->fKind = AKind;
    field->fDataType = ADataType;
    field->fDefaultValue = ADefaultValue;
    field->fSize = ASize;
    field->fScale = AScale;
    field->fMust = AMust;
    field->fUnique = AUnique;
    field->fVisibility = AVisibility;
    field->fDescription = ADescription;
    field->fCaptionField = ACaptionField;
    field->fSource = ASource;
    // Count already includes the new field. With three fields present it is now 4: position 1 puts
    // the field second, 3 leaves it last, and -1 or 4 also leaves it at the end.
    if (APosition >= 0 && APosition < Count()) field->SetIndex(APosition);
    return field;
}

// The source may belong to another list and stays unchanged; Expand relies on this to rename its
// copies freely.
TClassField* TClassFields::Add(const TClassField* AField) {
    TClassField* field = Add();
    field->Assign(AField);
    return field;
}

void TClassFields::Assign(const TPersistent* ASource) {
    TQzCollectionBase::Assign(ASource);
    // The class name travels with the fields, so a caller that copies a list for another class
    // must set the name again, as CreateNormalizedFields does.
    if (auto* src = dynamic_cast<const TClassFields*>(ASource)) fDataClass = src->fDataClass;
}

void TClassFields::SetIsModified(bool AValue) {
    TQzCollectionBase::SetIsModified(AValue);
    // The list passes a change on to its owner only when it turns modified; a lookup's
    // flattened copy must follow every later change as well, or its display field goes stale.
    if (AValue)
        if (auto* lookup = dynamic_cast<TClassFieldLookupDefinition*>(Parent()))
            lookup->ClearNormalizedFields();
}

void TClassFields::Delete(const String& AName) {
    const std::int32_t index = IndexOfName(AName);
    if (index >= 0) TCollection::Delete(index);
}

// Duplicate names are not prevented here and the first one wins. In a normalised list that is the
// inherited field, because base-class fields come first.
std::int32_t TClassFields::IndexOfName(StringView AName) const {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (SameText(Get(i)->GetName(), AName)) return i;
    return -1;
}

TClassField* TClassFields::ByName(StringView AName) const {
    const std::int32_t i = IndexOfName(AName);
    return i < 0 ? nullptr : Get(i);
}

std::int32_t TClassFields::IndexOfJsName(StringView AJsName) const {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Get(i)->GetJavaScriptName() == AJsName) return i;
    return -1;
}

TClassField* TClassFields::ByJsName(StringView AJsName) const {
    const std::int32_t i = IndexOfJsName(AJsName);
    return i < 0 ? nullptr : Get(i);
}

std::int32_t TClassFields::IndexOfFullName(StringView AFullName) const {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (SameText(Get(i)->FullName(), AFullName)) return i;
    return -1;
}

TClassField* TClassFields::ByFullName(StringView AFullName) const {
    const std::int32_t i = IndexOfFullName(AFullName);
    return i < 0 ? nullptr : Get(i);
}

std::int32_t TClassFields::IndexOfCaptionField() const {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Get(i)->GetCaptionField()) return i;
    return -1;
}

TClassField* TClassFields::CaptionField() const {
    const std::int32_t i = IndexOfCaptionField();
    return i < 0 ? nullptr : Get(i);
}

// Without a caption field the result is an empty string, so callers need no null check.
String TClassFields::CaptionFieldName() const {
    TClassField* field = CaptionField();
    return field ? field->GetName() : String();
}

void TClassFields::CalcDefaultFieldAttributes() {
    for (TClassField* field : *this) field->CalcDefaultFieldAttributes();
}

void TClassFields::Verify() {
    for (TClassField* field : *this) field->Verify();
}

void TClassFields::LoadFromFile(const String& AFileName) {
    TQzCollectionBase::LoadFromFile(AFileName, soReadXML);
}

void TClassFields::SaveToFile(const String& AFileName) {
    TQzCollectionBase::SaveToFile(AFileName, soWriteXML);
}

// The same mapping serves reading and writing, so a saved list is found again under the name it
// was written with.
String TClassFields::_MapProperty(const String& AName, bool /*AWriting*/) {
    return AName == u"items" ? String(u"fields") : AName;
}

namespace {

// Appends the fields of AList to ATarget at level ALevel; the display fields of a non-system
// lookup follow their field, named and labelled after it.
void Expand(const TClassFields* AList, TClassField* AParent, std::int32_t ALevel,
            TClassFields* ATarget) {
    // AList and ATarget must be different lists, since the loop walks one while appending to the
    // other.
    for (TClassField* source : *AList) {
        TClassField* copy = ATarget->Add(source);
        copy->SetLevel(ALevel);
        // Top-level copies keep their own names. Below that, a display field NAME (script name
        // "name") under CUST (script name and path "customer") becomes CUST_NAME, with script name
        // "customerName" and path "customer.name".
        if (ALevel > 0) {
            // The parent is itself a copy that got its source this way, so fields at every depth
            // carry the source of the top-level lookup field.
            copy->SetSource(AParent->GetSource());
            copy->SetName(AParent->GetName() + u"_" + source->GetName());
            copy->SetLabel(AParent->GetLabel() + u"/" + source->GetLabel());
            copy->SetJavaScriptName(AParent->GetJavaScriptName() +
                                    UpperCaseFirstChar(source->GetJavaScriptName()));
            copy->SetJavaScriptPath(AParent->GetJavaScriptPath() + u"." +
                                    source->GetJavaScriptName());
        }
        copy->SetIsReference(source->IsLookupByReference());
        // Passing the copy as parent lets the prefixes build up level by level, as in
        // CUST_CITY_ZIP. Each lookup owns its display list, so the nesting is finite and the
        // recursion ends.
        if (source->IsLookup() && !source->IsSystem())
            Expand(source->GetLookUp()->GetFields(), copy, ALevel + 1, ATarget);
    }
}

// One row of a built-in column table. Scale, uniqueness, position and caption flag have no member
// because AddFields passes the same values for every row.
struct AddedField {
    const char16_t* name;
    const char16_t* jsName;
    const char16_t* label;
    TFieldKind kind;
    TFieldDataType type;
    std::int32_t size;
    bool must;
    TFieldVisibility visibility;
    const char16_t* description;
};

// Must stay above the tables that copy it, because objects in one source file are initialised in
// order of definition.
const TFieldVisibility kInSearch{TFieldVisibilityFlag::inSearch};

// Rows are appended in this order. CreateNormalizedFields looks for VER alone to decide whether
// the whole group is present, so that row must stay.
const AddedField kVersionFields[] = {
    {u"VER", u"", u"Version id", TFieldKind::Data, dtFixString, 32, true, {}, u""},
    {u"VERC", u"versionCreator", u"Version Creator id", TFieldKind::Data, dtFixString, 32, false,
     kInSearch, u""},
    {u"VERD", u"versionDate", u"Version created", TFieldKind::Data, dtDateTime, 0, true, {}, u""},
    {u"WVER", u"", u"Working Version id", TFieldKind::Data, dtFixString, 32, true, {}, u""},
    {u"WVERC", u"", u"Working Version Creator id", TFieldKind::Data, dtFixString, 32, false,
     kInSearch, u""},
    {u"WVERD", u"", u"Working Version created", TFieldKind::Data, dtDateTime, 0, true, {}, u""},
    {u"MAJOR", u"versionMajor", u"Version major", TFieldKind::Data, dtInteger, 0, true, kInSearch,
     u""},
    {u"MINOR", u"versionMinor", u"Version minor", TFieldKind::Data, dtInteger, 0, true, kInSearch,
     u""},
};

// ACSUSR plays the same part for this group as VER does for the version columns.
const AddedField kAccessFields[] = {
    {u"ACSUSR", u"", u"Access User", TFieldKind::Data, dtFixString, 32, false, {}, u"Access User"},
    {u"ACSDAT", u"", u"Access Time", TFieldKind::Data, dtDateTime, 0, false, {}, u"Access Time"},
    {u"ACSSTAT",
     u"",
     u"Access Status",
     TFieldKind::Calculated,
     dtInteger,
     0,
     false,
     {},
     u"Access Status"},
};

void AddFields(TClassFields* ATarget, const AddedField* AFirst, const AddedField* ALast,
               const String& ASource) {
    for (const AddedField* f = AFirst; f != ALast; ++f) {
        // The access status has no column; the server computes it, 0 until it does.
        const Variant def = f->kind == TFieldKind::Calculated ? Variant(0) : Variant();
        // Position -1 makes Add leave each field at the end, which preserves the table order.
        ATarget->Add(f->name, f->jsName, f->label, f->kind, f->type, def, f->size, 0, f->must,
                     false, -1, f->visibility, f->description, false, ASource);
    }
}

}  // namespace

// The class name is only checked, not stored: ATarget keeps whatever data class name its creator
// gave it.
void TClassFields::NormalizeFields(const String& AClassName, const TClassFields* ASource,
                                   TClassFields* ATarget) {
    if (AClassName.empty())
        AssertFailed(
            u"TClassDefinition.NormalizeFields() must be called with specified Data Class Name!",
            __FILE__, __LINE__);
    Expand(ASource, nullptr, 0, ATarget);
}

// The order of steps matters: inherited fields must be in place before the checks for VER and
// ACSUSR, which decide whether the built-in groups are still needed.
std::unique_ptr<TClassFields> CreateNormalizedFields(IDataClass* ADataClass) {
    const String name = ADataClass->GetName();
    auto result = Make<TClassFields>(name);
    if (Ref<IDataClass> base = ADataClass->GetBaseClass()) {
        if (TClassFields* inherited = base->GetNormalizedFields()) {
            // The base list is already flattened, so it is copied as it stands; expanding it again
            // would repeat the display fields of its lookups.
            result->Assign(inherited);
            // Assign has just brought over the base class's name, so the class's own name is put
            // back.
            result->SetDataClass(name);
        }
    }
    // A class without a definition adds no fields of its own and keeps just the inherited ones.
    if (TClassDefinition* definition = ADataClass->GetDefinition())
        TClassFields::NormalizeFields(definition->GetName(), definition->GetFields(), result.get());

    // The search also covers inherited fields. If a base document class already contributed VER,
    // the derived class does not get a second set.
    if (ADataClass->IsDocumentClass() && result->IndexOfName(u"VER") < 0) {
        Ref<IDataClass> documentClass(ADataClass);
        while (documentClass && !documentClass->IsDocumentClass())
            documentClass = documentClass->GetBaseClass();
        if (documentClass)
            AddFields(result.get(), std::begin(kVersionFields), std::end(kVersionFields),
                      documentClass->GetName());
    }
    if (ADataClass->IsMonitoredUserAccess() && result->IndexOfName(u"ACSUSR") < 0) {
        Ref<IDataClass> root = ADataClass->GetRootClass();
        // Classes under the same root share one access source: with a root named Base it is
        // "Base$A". A class with no root uses its own name.
        const String rootName = root ? root->GetName() : name;
        AddFields(result.get(), std::begin(kAccessFields), std::end(kAccessFields),
                  rootName + u"$A");
    }
    return result;
}

}  // namespace qz
