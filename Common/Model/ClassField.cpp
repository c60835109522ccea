/*
 * Models one column of a data class: its type, size, kind, display settings and lookup, with the
 * rules that tie them together. A table indexed by type code supplies type names, reported sizes,
 * the large-object test and the query operators. A typical setter compares, stores and marks the
 * field modified, while a change of type, size or kind also adjusts values that depend on it.
 * Lookup definitions are made on first request, once the kind calls for one. Verify checks the
 * finished field and raises an exception at the first broken rule.
 */
#include "Common/Model/ClassField.h"

#include <array>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Model/ClassFieldLookupDefinition.h"
#include "Common/Model/ClassFieldStaticLookupDefinition.h"
#include "Common/Model/ClassFields.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TClassField, TQzCollectionItem);

namespace {

// One row per data type, in code order.
struct DataTypeRow {
    // The name written for the type. The empty text belongs to dtSpec, so an empty type name reads
    // back as dtSpec.
    const char16_t* text;
    const char16_t* alsoRead;  // a second text accepted on reading, or null
    bool sizeRead;             // GetSize reports the stored size
    bool large;                // IsBlob
    char operators;            // the operator set (see OperatorSet)
};

// A row's position is its type code, both when a type is looked up and when a name is turned back
// into a type. A row inserted or removed out of step with the enumeration shifts every type after
// it.
constexpr std::array<DataTypeRow, 21> kDataTypes{{
    {u"", nullptr, false, false, 'A'},          // dtSpec
    {u"Bool", u"Boolean", true, false, 'B'},    // dtBoolean
    {u"Int", u"Integer", false, false, 'C'},    // dtInteger
    {u"LargeInt", nullptr, false, false, 'C'},  // dtLargeint
    {u"Numeric", nullptr, true, false, 'C'},    // dtNumeric
    {u"Currency", nullptr, true, false, 'C'},   // dtCurrency
    {u"Float", nullptr, true, false, 'C'},      // dtFloat
    {u"Double", nullptr, true, false, 'C'},     // dtDouble
    {u"FMTBcd", nullptr, true, false, 'A'},     // dtFMTBcd
    {u"Date", nullptr, false, false, 'D'},      // dtDate
    {u"Time", nullptr, true, false, 'C'},       // dtTime
    {u"DateTime", nullptr, true, false, 'E'},   // dtDateTime
    {u"FixString", nullptr, true, false, 'F'},  // dtFixString
    {u"VarString", nullptr, true, false, 'F'},  // dtVarString
    {u"Password", nullptr, true, false, 'A'},   // dtPassword
    {u"HyperLink", nullptr, true, false, 'A'},  // dtHyperLink
    {u"Memo", nullptr, false, true, 'A'},       // dtMemo
    {u"RichText", nullptr, false, true, 'A'},   // dtRichText
    {u"Blob", nullptr, true, true, 'A'},        // dtBlob
    {u"Image", nullptr, false, true, 'A'},      // dtImage
    {u"Object", nullptr, true, false, 'A'},     // dtObject
}};

bool KnownType(TFieldDataType t) {
    // A negative code turns into a huge unsigned number, so this single comparison rejects both
    // ends.
    return static_cast<std::size_t>(t) < kDataTypes.size();
}

// The types whose size is stored; every other type keeps size 0.
bool KeepsSize(TFieldDataType t) {
    // Narrower than the sizeRead column: dtCurrency reports a stored size, yet SetSize keeps none
    // for it.
    return t == dtNumeric || t == dtFixString || t == dtVarString || t == dtPassword ||
           t == dtHyperLink;
}

// Builds each set from the one before: 'A' has 12 operators, 'C' is 'A' without coContaining (11),
// 'D' adds 16 relative date operators (27), and 'E' adds coUntilNow and coFromNow (29). 'F' is 'A'
// without coBetween. An unknown letter supports nothing.
TConditionOperators OperatorSet(char letter) {
    const TConditionOperators a{
        coEqual,  coNotEqual,  coGreaterThan, coLessThan, coGreaterThanOrEqual, coLessThanOrEqual,
        coIsNull, coIsNotNull, coIn,          coBetween,  coContaining,         coLike};
    const TConditionOperators c = a - TConditionOperators{coContaining};
    const TConditionOperators d =
        c + TConditionOperators{coYesterday, coToday,     coTomorrow,   coLastWeek,
                                coLastMonth, coLastYear,  coThisWeek,   coThisMonth,
                                coThisYear,  coNextWeek,  coNextMonth,  coNextYear,
                                coLastNDays, coNextNDays, coUntilToday, coFromToday};
    switch (letter) {
        case 'A':
            return a;
        case 'B':
            return {coEqual, coNotEqual, coIsNull, coIsNotNull};
        case 'C':
            return c;
        case 'D':
            return d;
        case 'E':
            return d + TConditionOperators{coUntilNow, coFromNow};
        case 'F':
            return a - TConditionOperators{coBetween};
        default:
            return {};
    }
}

// The system columns of a data record.
constexpr std::array<const char16_t*, 21> kSystemColumns{
    u"ID",    u"CLS",    u"CLSTYP", u"OUSR",  u"CUSR",   u"MUSR",   u"CDAT",
    u"MDAT",  u"STATUS", u"RHASH",  u"VER",   u"VERC",   u"VERD",   u"WVER",
    u"WVERC", u"WVERD",  u"MAJOR",  u"MINOR", u"ACSUSR", u"ACSDAT", u"ACSSTAT"};

// Compares whole names without regard to case: "id" is a system column, "IDX" is not.
bool IsSystemColumn(StringView name) {
    for (const char16_t* column : kSystemColumns)
        if (SameText(name, column)) return true;
    return false;
}

// These names are also in kSystemColumns, so an access column is a system column as well.
bool IsAccessColumn(StringView name) {
    return SameText(name, u"ACSUSR") || SameText(name, u"ACSDAT") || SameText(name, u"ACSSTAT");
}

// A substring test that respects case; it lets the bracketed flag lists be read without splitting
// them.
bool Contains(const String& text, StringView part) {
    return text.find(part) != String::npos;
}

// A variant setter's comparison: the same type and the same value.
bool SameVariant(const Variant& a, const Variant& b) {
    // The type is compared too, so an integer 1 and a text "1" count as different however the
    // values compare.
    return a.VarType() == b.VarType() && a == b;
}

}  // namespace

TConditionOperators GetSupportConditionOperatorsByType(TFieldDataType ADataType) {
    // An unknown code supports no operators here, whereas FieldDataTypeToText treats it as a
    // programming error.
    if (!KnownType(ADataType)) return {};
    return OperatorSet(kDataTypes[ADataType].operators);
}

String FieldDataTypeToText(TFieldDataType ADataType) {
    if (!KnownType(ADataType))
        AssertFailed(u"Add Field type to TClassField.GetTypeName method", __FILE__, __LINE__);
    return kDataTypes[ADataType].text;
}

// Tries the rows in code order, and the first match wins: "integer" fits the second text of row 2
// and gives dtInteger. On failure ADataType keeps its value, so the caller has to look at the
// result.
bool FieldDataTypeFromText(StringView AText, TFieldDataType& ADataType) {
    for (std::size_t i = 0; i < kDataTypes.size(); ++i) {
        const DataTypeRow& row = kDataTypes[i];
        if (SameText(AText, row.text) || (row.alsoRead && SameText(AText, row.alsoRead))) {
            ADataType = static_cast<TFieldDataType>(i);
            return true;
        }
    }
    return false;
}

// ---- construction ----

TClassField::TClassField(TCollection* ACollection) : TQzCollectionItem(ACollection) {}

// Makes a field that hangs on an owner and is not handed a collection; the caller owns it.
std::unique_ptr<TClassField> TClassField::WithParent(TObject* AParent) {
    auto field = Make<TClassField>();
    field->SetParent(AParent);
    return field;
}

TClassField::~TClassField() = default;

// The order matters to the setters. The type stands before the size because SetSize keeps a size
// only for certain types, and the kind stands before the lookups because their getters make a
// definition only when the kind asks for one.
void TClassField::Describe(ClassBuilder<TClassField>& b) {
    b.Prop("source", &TClassField::GetSource, &TClassField::SetSource);
    b.Prop("name", &TClassField::GetName, &TClassField::SetName);
    b.Prop("jsName", &TClassField::GetJavaScriptName, &TClassField::SetJavaScriptName)
        .Stored(&TClassField::IsJsNameStored);
    b.Prop("label", &TClassField::GetLabel, &TClassField::SetLabel);
    b.Prop("kind", &TClassField::GetKind, &TClassField::SetKind).Default(0);
    b.Prop("type", &TClassField::GetTypeName, &TClassField::SetTypeName);
    b.Prop("scale", &TClassField::GetScale, &TClassField::SetScale).Default(0);
    b.Prop("size", &TClassField::GetSize, &TClassField::SetSize).Default(0);
    b.Prop("must", &TClassField::GetMust, &TClassField::SetMust)
        .Default(0)
        .Stored(&TClassField::IsTopLevel);
    b.Prop("unique", &TClassField::GetUnique, &TClassField::SetUnique)
        .Default(0)
        .Stored(&TClassField::IsTopLevel);
    b.Prop("readOnly", &TClassField::GetReadOnly, &TClassField::SetReadOnly).Default(0);
    b.Prop("defaultValue", &TClassField::GetDefaultValue, &TClassField::SetDefaultValue)
        .Stored(&TClassField::IsTopLevel);
    b.Prop("captionField", &TClassField::GetCaptionField, &TClassField::SetCaptionField)
        .Default(0)
        .Stored(&TClassField::IsTopLevel);
    b.Prop("displayWidth", &TClassField::GetDisplayWidth, &TClassField::SetDisplayWidth);
    b.Prop("displayHeight", &TClassField::GetDisplayHeight, &TClassField::SetDisplayHeight);
    b.Prop("formatEdit", &TClassField::GetFormatEdit, &TClassField::SetFormatEdit)
        .Stored(&TClassField::GetSupportsFormatting);
    b.Prop("formatDisplay", &TClassField::GetFormatDisplay, &TClassField::SetFormatDisplay)
        .Stored(&TClassField::GetSupportsFormatting);
    b.Prop("generator", &TClassField::GetGeneratorName, &TClassField::SetGeneratorName)
        .Stored(&TClassField::IsTopLevel);
    b.Prop("visibility", &TClassField::GetVisibility, &TClassField::SetVisibility)
        .Stored(&TClassField::IsTopLevel);
    b.Prop("attributes", &TClassField::GetAttributes, &TClassField::SetAttributes)
        .Stored(&TClassField::IsTopLevel);
    b.Prop("description", &TClassField::GetDescription, &TClassField::SetDescription)
        .Stored(&TClassField::IsTopLevel);
    b.Prop("hint", &TClassField::GetHint, &TClassField::SetHint).Stored(&TClassField::IsTopLevel);
    // Both lookups have a getter only and are written only for the matching kind, so a definition
    // left over from an earlier kind is not saved.
    b.Prop("staticLookUp", &TClassField::GetStaticLookUp).Stored(&TClassField::IsKindStaticLookUp);
    b.Prop("lookUp", &TClassField::GetLookUp).Stored(&TClassField::IsKindLookUp);
}

// ---- queries ----

String TClassField::GetDataClass() const {
    // A field outside a TClassFields list has no data class and answers the empty text.
    if (auto* fields = dynamic_cast<const TClassFields*>(Collection()))
        return fields->GetDataClass();
    return String();
}

String TClassField::GetSource() const {
    // A field without its own source follows its list, so renaming the class changes the answer
    // without touching the field.
    return fSource.empty() ? GetDataClass() : fSource;
}

String TClassField::GetJavaScriptPath() const {
    return fJavaScriptPath.empty() ? fJavaScriptName : fJavaScriptPath;
}

// Climbs from the field to its list, to the lookup definition owning that list, and to the field
// owning that lookup. For a field directly in a class definition the list's parent is no lookup,
// so the answer is null.
TClassField* TClassField::GetParentField() const {
    auto* fields = dynamic_cast<const TClassFields*>(Collection());
    if (!fields) return nullptr;
    auto* lookup = dynamic_cast<TClassFieldLookupDefinition*>(fields->Parent());
    if (!lookup) return nullptr;
    return dynamic_cast<TClassField*>(lookup->Parent());
}

// A level of 0 or more that was set wins; a negative one means the depth is counted. A field of
// the class itself is then 0, a field inside its lookup 1, and a field in a lookup of that one 2.
// Counting stops at the first ancestor with a set level.
std::int32_t TClassField::GetLevel() const {
    if (fLevel >= 0) return fLevel;
    if (TClassField* parent = GetParentField()) return parent->GetLevel() + 1;
    return 0;
}

std::int32_t TClassField::GetSize() const {
    // A change of type leaves the stored size alone, so it is masked here: a dtVarString of size
    // 50 turned into dtInteger reports 0.
    return KnownType(fDataType) && kDataTypes[fDataType].sizeRead ? fSize : 0;
}

String TClassField::GetTypeName() const {
    return FieldDataTypeToText(fDataType);
}

// Writes the flags in fixed order, such as "[search,result]", or "[]" when none is set. The
// opening bracket makes the length 1, so a longer text means a comma is due.
String TClassField::GetVisibility() const {
    String text = u"[";
    auto add = [&text](const char16_t* name) {
        if (text.size() > 1) text += u',';
        text += name;
    };
    if (fVisibility.Contains(TFieldVisibilityFlag::inSearch)) add(u"search");
    if (fVisibility.Contains(TFieldVisibilityFlag::inResult)) add(u"result");
    if (fVisibility.Contains(TFieldVisibilityFlag::inAttribute)) add(u"attribute");
    return text + u"]";
}

String TClassField::GetAttributes() const {
    // The value flag alone is the usual case and is written as the empty text, which SetAttributes
    // turns back into that flag. No flags at all gives "[]", so the two cases stay apart.
    if (fAttributes == TClassFieldAttributes{TClassFieldAttribute::faValue}) return String();
    String text = u"[";
    auto add = [&text](const char16_t* name) {
        if (text.size() > 1) text += u',';
        text += name;
    };
    if (IsSystem()) add(u"system");
    if (IsValue()) add(u"value");
    if (IsAccess()) add(u"access");
    return text + u"]";
}

bool TClassField::IsBlob() const {
    return KnownType(fDataType) && kDataTypes[fDataType].large;
}

// IsLookup has to be asked first in this and the following tests, because GetLookUp can return
// null for a field of another kind.
bool TClassField::IsLookupByReference() const {
    return IsLookup() && GetLookUp()->GetByReference();
}

// Not the opposite of IsLookupByReference: for a field that is no lookup both answer false.
bool TClassField::IsLookupNotByReference() const {
    return IsLookup() && !GetLookUp()->GetByReference();
}

bool TClassField::IsListLookup() const {
    return IsLookup() && GetLookUp()->GetType() == u"list";
}

bool TClassField::IsSearchLookup() const {
    return IsLookup() && GetLookUp()->GetType() == u"search";
}

bool TClassField::IsMasterLookup() const {
    return IsLookup() && GetLookUp()->GetType() == u"master";
}

bool TClassField::IsDataLink() const {
    return IsLookup() && GetLookUp()->GetDataClass() == u"SYS$DATA";
}

bool TClassField::GetSupportsFormatting() const {
    // Relies on the order of the type codes. The range takes in the numbers, dates, times and both
    // string types, and leaves out dtSpec, dtBoolean and everything from dtPassword on.
    return fKind == TFieldKind::Data && fDataType >= dtInteger && fDataType <= dtVarString;
}

// Made on the first request and kept from then on, even when the kind changes later. A result that
// is not null therefore doesn't prove the field is a lookup; ask IsLookup for that.
TClassFieldLookupDefinition* TClassField::GetLookUp() const {
    if (!fLookUp && IsLookup())
        fLookUp = Make<TClassFieldLookupDefinition>(const_cast<TClassField*>(this));
    return fLookUp.get();
}

TClassFieldStaticLookupDefinition* TClassField::GetStaticLookUp() const {
    if (!fStaticLookUp && IsStaticLookup())
        fStaticLookUp = Make<TClassFieldStaticLookupDefinition>(const_cast<TClassField*>(this));
    return fStaticLookUp.get();
}

bool TClassField::GetIsModified() const {
    // Looks at the pointers and not through the getters, so that asking for the mark never creates
    // a lookup definition.
    return TQzCollectionItem::GetIsModified() || (fLookUp && fLookUp->GetIsModified()) ||
           (fStaticLookUp && fStaticLookUp->GetIsModified());
}

TConditionOperators TClassField::GetSupportConditionOperators() const {
    // Static lookups and generated values are compared as their own data type, just like plain
    // data.
    switch (fKind) {
        case TFieldKind::Data:
        case TFieldKind::StaticLookUp:
        case TFieldKind::AutoGenerated:
            return GetSupportConditionOperatorsByType(fDataType);
        case TFieldKind::LookUp: {
            TClassFieldLookupDefinition* lookup = GetLookUp();
            // A lookup not held by reference is compared like a plain value of its type. One held
            // by reference gets only equality, null and list tests, so neither ordering nor text
            // search is offered.
            if (!lookup->GetByReference()) return GetSupportConditionOperatorsByType(fDataType);
            TConditionOperators ops{coEqual, coNotEqual, coIsNull, coIsNotNull, coIn};
            // Lookups into these two classes can also be compared with the logged-in user.
            if (SameText(lookup->GetDataClass(), u"SYS$GRANTEE") ||
                SameText(lookup->GetDataClass(), u"SYS$DSGRANTEE"))
                ops.Include(coLoggedUser);
            return ops;
        }
        case TFieldKind::Calculated:
            break;
    }
    // A calculated value has no column to compare in the server's query.
    return {};
}

// ---- setters ----

void TClassField::SetIsModified(bool AValue) {
    TQzCollectionItem::SetIsModified(AValue);
    // Setting the mark stays on this field. Clearing has to reach the lookups too, since
    // GetIsModified would otherwise still report their marks.
    if (AValue) return;
    if (fLookUp) fLookUp->SetIsModified(false);
    if (fStaticLookUp) fStaticLookUp->SetIsModified(false);
}

void TClassField::SetName(const String& AValue) {
    if (fName == AValue) return;
    fName = AValue;
    // During reading the attributes come from the text, so they are not derived from the name.
    if (!IsLoading()) CalcDefaultFieldAttributes();
    SetIsModified(true);
}

void TClassField::SetJavaScriptName(const String& AValue) {
    if (fJavaScriptName == AValue) return;
    fJavaScriptName = AValue;
    SetIsModified(true);
}

void TClassField::SetJavaScriptPath(const String& AValue) {
    if (fJavaScriptPath == AValue) return;
    fJavaScriptPath = AValue;
    SetIsModified(true);
}

void TClassField::SetLabel(const String& AValue) {
    if (fLabel == AValue) return;
    fLabel = AValue;
    SetIsModified(true);
}

void TClassField::SetTypeName(const String& AValue) {
    // Stores the type without the side effects of SetDataType: the default value, size and scale
    // stay as they are, so reading a type does not replace them with the presets.
    TFieldDataType type = dtSpec;
    if (!FieldDataTypeFromText(AValue, type))
        AssertFailed(u"Add Field type to TClassField.SetTypeName method!", __FILE__, __LINE__);
    fDataType = type;
}

void TClassField::SetDataType(TFieldDataType AValue) {
    if (fDataType == AValue) return;
    fDataType = AValue;
    SetIsModified(true);
    // A default value belongs to the old type and is dropped.
    fDefaultValue.Clear();
    // Presets that pass Verify, which wants a size above the scale. The new type must already be
    // stored, because SetSize asks KeepsSize about it.
    if (AValue == dtNumeric) {
        SetSize(18);
        SetScale(4);
    }
}

void TClassField::SetScale(std::int32_t AValue) {
    if (fScale == AValue) return;
    fScale = AValue;
    SetIsModified(true);
}

void TClassField::SetSize(std::int32_t AValue) {
    if (fSize == AValue) return;
    // The size is kept only for types that have one. For another type it ends at 0 whatever was
    // passed: 10 given to a dtInteger field leaves 0.
    if (KeepsSize(fDataType)) {
        SetIsModified(true);
        fSize = AValue;
        return;
    }
    const bool had = fSize != 0;
    fSize = 0;
    SetIsModified(had);
}

void TClassField::SetKind(TFieldKind AValue) {
    if (fKind == AValue) return;
    fKind = AValue;
    // The definition is emptied and not destroyed, so pointers to it stay valid and a return to
    // the lookup kind starts from an empty one.
    if (fLookUp) fLookUp->Clear();
    // A calculated field has no stored value that could be mandatory, unique or preset.
    if (AValue == TFieldKind::Calculated) {
        fMust = false;
        fUnique = false;
        fDefaultValue.Clear();
    }
    SetIsModified(true);
}

void TClassField::SetMust(bool AValue) {
    if (fMust == AValue) return;
    fMust = AValue;
    SetIsModified(true);
}

void TClassField::SetUnique(bool AValue) {
    if (fUnique == AValue) return;
    fUnique = AValue;
    SetIsModified(true);
}

void TClassField::SetReadOnly(bool AValue) {
    if (fReadOnly == AValue) return;
    fReadOnly = AValue;
    SetIsModified(true);
}

void TClassField::SetDefaultValue(const Variant& AValue) {
    // A value equal in content but of another type is stored as a change.
    if (SameVariant(fDefaultValue, AValue)) return;
    fDefaultValue = AValue;
    SetIsModified(true);
}

void TClassField::SetCaptionField(bool AValue) {
    if (fCaptionField == AValue) return;
    fCaptionField = AValue;
    SetIsModified(true);
}

void TClassField::SetDisplayWidth(const String& AValue) {
    // Case is ignored, so "100PX" after "100px" is no change and the earlier spelling stays.
    if (SameText(fDisplayWidth, AValue)) return;
    fDisplayWidth = AValue;
    SetIsModified(true);
}

void TClassField::SetDisplayHeight(const String& AValue) {
    if (SameText(fDisplayHeight, AValue)) return;
    fDisplayHeight = AValue;
    SetIsModified(true);
}

void TClassField::SetFormatEdit(const String& AValue) {
    if (fFormatEdit == AValue) return;
    fFormatEdit = AValue;
    SetIsModified(true);
}

void TClassField::SetFormatDisplay(const String& AValue) {
    if (fFormatDisplay == AValue) return;
    fFormatDisplay = AValue;
    SetIsModified(true);
}

void TClassField::SetGeneratorName(const String& AValue) {
    if (fGeneratorName == AValue) return;
    fGeneratorName = AValue;
    SetIsModified(true);
}

void TClassField::SetVisibility(const String& AValue) {
    // Starts from an empty set, so a flag missing from the text is switched off: "[result]" after
    // "[search,result]" removes search. Comparing and marking are left to SetVisibilityFlags.
    TFieldVisibility flags;
    if (Contains(AValue, u"search")) flags.Include(TFieldVisibilityFlag::inSearch);
    if (Contains(AValue, u"result")) flags.Include(TFieldVisibilityFlag::inResult);
    if (Contains(AValue, u"attribute")) flags.Include(TFieldVisibilityFlag::inAttribute);
    SetVisibilityFlags(flags);
}

void TClassField::SetVisibilityFlags(TFieldVisibility AValue) {
    if (fVisibility == AValue) return;
    fVisibility = AValue;
    SetIsModified(true);
}

void TClassField::SetAttributes(const String& AValue) {
    TClassFieldAttributes flags;
    // Counterpart of GetAttributes: the empty text means the value flag alone, while "[]" finds no
    // word below and gives no flags.
    if (AValue.empty()) {
        flags.Include(TClassFieldAttribute::faValue);
    } else {
        if (Contains(AValue, u"system")) flags.Include(TClassFieldAttribute::faSystem);
        if (Contains(AValue, u"value")) flags.Include(TClassFieldAttribute::faValue);
        if (Contains(AValue, u"access")) flags.Include(TClassFieldAttribute::faAccess);
    }
    SetAttributesFlags(flags);
}

void TClassField::SetAttributesFlags(TClassFieldAttributes AValue) {
    if (fAttributes == AValue) return;
    fAttributes = AValue;
    SetIsModified(true);
}

void TClassField::SetDescription(const String& AValue) {
    if (fDescription == AValue) return;
    fDescription = AValue;
    SetIsModified(true);
}

void TClassField::SetHint(const String& AValue) {
    if (fHint == AValue) return;
    fHint = AValue;
    SetIsModified(true);
}

void TClassField::SetLevel(std::int32_t AValue) {
    if (fLevel == AValue) return;
    // A negative level hands the counting back to GetLevel.
    fLevel = AValue;
    SetIsModified(true);
}

void TClassField::SetIsReference(bool AValue) {
    if (fIsReference == AValue) return;
    fIsReference = AValue;
    SetIsModified(true);
}

// ---- copying, emptying, checking ----

void TClassField::Assign(const TPersistent* ASource) {
    auto* src = dynamic_cast<const TClassField*>(ASource);
    // A source that is no field is left to the base class.
    if (!src) {
        TQzCollectionItem::Assign(ASource);
        return;
    }
    if (src == this) return;
    fName = src->fName;
    fJavaScriptName = src->fJavaScriptName;
    fJavaScriptPath = src->fJavaScriptPath;
    // Takes the level the source reports, not the stored one. A field counted at level 1 inside a
    // lookup gives its copy a fixed 1, wherever the copy ends up.
    fLevel = src->GetLevel();
    // The stored source is copied, not the answer of GetSource, so an empty one makes the copy
    // follow the class of its own list.
    fSource = src->fSource;
    fAttributes = src->fAttributes;
    fLabel = src->fLabel;
    fHint = src->fHint;
    fCaptionField = src->fCaptionField;
    fDisplayWidth = src->fDisplayWidth;
    fDisplayHeight = src->fDisplayHeight;
    fDataType = src->fDataType;
    fKind = src->fKind;
    // Takes the reported size, so a size left behind by an earlier type is not carried over.
    fSize = src->GetSize();
    fScale = src->fScale;
    fMust = src->fMust;
    fUnique = src->fUnique;
    fReadOnly = src->fReadOnly;
    fDefaultValue = src->fDefaultValue;
    fVisibility = src->fVisibility;
    fDescription = src->fDescription;
    fGeneratorName = src->fGeneratorName;
    fFormatEdit = src->fFormatEdit;
    fFormatDisplay = src->fFormatDisplay;
    fIsReference = src->fIsReference;
    // The kind was copied above, so GetLookUp makes a definition here if this field had none.
    // Contents are copied into this field's own object, and the two fields never share one. A
    // source without a lookup removes the definition.
    if (src->IsLookup())
        GetLookUp()->Assign(src->GetLookUp());
    else
        fLookUp.reset();
    // Depends on the copied kind in the same way as the lookup above.
    if (src->IsStaticLookup())
        GetStaticLookUp()->Assign(src->GetStaticLookUp());
    else
        fStaticLookUp.reset();
}

// Puts the values back directly, past the setters, so no change of type or kind sets off its side
// effects midway.
void TClassField::Empty() {
    fName.clear();
    fLabel.clear();
    fJavaScriptName.clear();
    fJavaScriptPath.clear();
    fCaptionField = false;
    fDataType = dtSpec;
    fKind = TFieldKind::Data;
    fSize = 0;
    fScale = 0;
    fMust = false;
    fUnique = false;
    fDefaultValue.Clear();
    fVisibility = TFieldVisibility();
    fDescription.clear();
    fGeneratorName.clear();
    if (fLookUp) {
        // Nested fields are emptied before their lookup is cleared, and the call repeats down
        // through lookups within lookups.
        for (TClassField* field : *fLookUp->GetFields()) field->Empty();
        fLookUp->Clear();
    }
}

// Only adds flags and never removes one, so flags set by hand or under an earlier name remain.
// "ID" gains system and value, "CDAT" system alone, "ACSUSR" system and access, and an ordinary
// name such as "PRICE" value.
void TClassField::CalcDefaultFieldAttributes() {
    if (IsSystemColumn(fName)) fAttributes.Include(TClassFieldAttribute::faSystem);
    // Must follow the system test, whose flag decides here. The identifier and "RHASH" are the
    // system columns that count as values too.
    if (!IsSystem() || SameText(fName, u"ID") || SameText(fName, u"RHASH"))
        fAttributes.Include(TClassFieldAttribute::faValue);
    if (IsAccessColumn(fName)) fAttributes.Include(TClassFieldAttribute::faAccess);
    // Goes on into the fields of the lookup, which derive their flags from their own names.
    if (IsLookup()) GetLookUp()->GetFields()->CalcDefaultFieldAttributes();
}

// Raises an exception at the first broken rule, so one call reports one problem. It isn't a pure
// check, because it may add attribute flags to the field and its lookup fields.
void TClassField::Verify() {
    if (fName.empty()) throw Exception(u"Field must have name!");
    // Brings the system flag up to date before the lookup test below relies on it.
    CalcDefaultFieldAttributes();
    // Size counts the scale in, so it must be larger: 18 with 4 passes, 4 with 4 fails, and 2 with
    // 1 is the smallest pair allowed.
    if (fDataType == dtNumeric) {
        if (fSize < 1) throw Exception(u"Float fields must have size specified grater than zero!");
        if (fScale < 1)
            throw Exception(u"Float fields must have scale specified grater than zero!");
        if (fSize <= fScale) throw Exception(u"Float fields must have size grater then scale!");
    }
    if ((fDataType == dtFixString || fDataType == dtVarString) && fSize < 1)
        throw Exception(u"Character fields must have size specified between 1 and 256!");
    // The identifier column has one permitted shape, a mandatory dtFixString of size 32.
    if (fName == u"ID") {
        if (fDataType != dtFixString)
            throw Exception(u"Data type for document unique identifier can not be changed!");
        if (fSize != 32)
            throw Exception(u"Data size for document unique identifier can not be changed!");
        if (!fMust) throw Exception(u"Document unique identifier must be a mandatory field!");
    }
    // A lookup needs a class to look in and a key field to match on before its display fields
    // matter.
    if (IsLookup()) {
        TClassFieldLookupDefinition* lookup = GetLookUp();
        if (lookup->GetDataClass().empty())
            throw Exception(
                Format(u"Field [%s] is a lookup, please specify the source data class.", {fName}));
        if (lookup->GetKeyField().empty())
            throw Exception(
                Format(u"Field [%s] is a lookup, please specify the lookup key field.", {fName}));
        // System columns may go without display fields; other lookups need at least one.
        if (!IsSystem() && lookup->GetFields()->Count() == 0)
            throw Exception(
                Format(u"Field [%s] is a lookup, please specify at leas one display "
                       u"field from lookup data class.",
                       {fName}));
    }
}

}  // namespace qz
