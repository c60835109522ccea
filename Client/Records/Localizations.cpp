/*
 * Keeps the localized texts of a session as records and turns them into one lookup dictionary per
 * object. When a list is made it resolves the positions of its seven fields once, and its records
 * read and write their values through those positions. Load runs the generic load and then sorts
 * the records' texts into the dictionaries, so lookups by untranslated text need no walk over the
 * records. The dictionaries are filled only by a load: a text changed on a record afterwards does
 * not reach them through this code.
 */
#include "Client/Records/Localizations.h"

#include "Client/Records/DataClass.h"
#include "Client/Records/RecordSession.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IData.h"

namespace qz {

// ---- dictionaries
// ------------------------------------------------------------------------------------

String TObjectLocalization::Get(const String& ATextId) const {
    // A stored empty text counts as a translation: after Add("Save", "") the answer is "", not
    // "Save".
    auto it = fData.find(ATextId);
    return it == fData.end() ? ATextId : it->second;
}

bool TObjectLocalization::Exists(const String& ATextId) const {
    return fData.count(ATextId) > 0;
}

void TObjectLocalization::Add(const String& ATextId, const String& AText) {
    // emplace leaves an entry that is already there untouched, so of two records with the same
    // TEXTID under one object the earlier in list order supplies the text.
    fData.emplace(ATextId, AText);
}

void TObjectLocalization::Set(const String& ATextId, const String& AText) {
    fData[ATextId] = AText;
}

void TObjectLocalization::Remove(const String& ATextId) {
    fData.erase(ATextId);
}

// ---- one text
// ---------------------------------------------------------------------------------------

TLocalization::TLocalization(const TSessionHandle& ASession, TDataClass* ADataClass,
                             TRecords* ARecords)
    : TDataRecord(ASession, ADataClass, ARecords) {}

Ref<TRecord> TLocalization::CreateRecord() {
    return Ref<TRecord>(Make<TLocalization>(SessionHandle(), DataClass(), Records()));
}

TLocalizations* TLocalization::Localizations() const {
    // The cast gives null both for a record without a list and for one in a list of another kind;
    // At then searches by name.
    return dynamic_cast<TLocalizations*>(Records());
}

std::int32_t TLocalization::At(TPosition AListPosition, const char16_t* AName) const {
    // The list's answer is final: a -1 from it is returned as it is, without a second search by
    // name.
    if (TLocalizations* list = Localizations()) return (list->*AListPosition)();
    return IndexOfField(AName);
}

String TLocalization::TextAt(TPosition AListPosition, const char16_t* AName) const {
    const std::int32_t at = At(AListPosition, AName);
    // A class that lacks the field reads as an empty text instead of raising an error.
    return HasField(at) ? V2Str(GetValueByIndex(at)) : String();
}

void TLocalization::InitDefaultValues() {
    TDataRecord::InitDefaultValues();
    const std::int32_t modifier = At(&TLocalizations::TextModifierIDPosition, u"MUSR");
    if (HasField(modifier))
        InternalSetValueByIndex(modifier, Variant(LoggedUserIDOf(SessionHandle())), false);
    const std::int32_t modified = At(&TLocalizations::TextModificationDatePosition, u"MDAT");
    if (HasField(modified))
        InternalSetValueByIndex(modified, Variant::FromDate(RecordNow()), false);
    SetTextIsValid(false);
}

String TLocalization::GetTextObject() const {
    return TextAt(&TLocalizations::TextObjectPosition, u"TEXTOBJ");
}
// Goes through SetValueByIndex, so a read-only record stays as it is and an equal value changes
// nothing. The setters do not ask HasField as the readers do: the class must have the field.
void TLocalization::SetTextObject(const String& AValue) {
    SetValueByIndex(At(&TLocalizations::TextObjectPosition, u"TEXTOBJ"), Variant(AValue));
}
String TLocalization::GetTextId() const {
    return TextAt(&TLocalizations::TextIdPosition, u"TEXTID");
}
void TLocalization::SetTextId(const String& AValue) {
    SetValueByIndex(At(&TLocalizations::TextIdPosition, u"TEXTID"), Variant(AValue));
}
String TLocalization::GetTextLanguage() const {
    return TextAt(&TLocalizations::TextLanguagePosition, u"LANG");
}
void TLocalization::SetTextLanguage(const String& AValue) {
    SetValueByIndex(At(&TLocalizations::TextLanguagePosition, u"LANG"), Variant(AValue));
}
String TLocalization::GetText() const {
    return TextAt(&TLocalizations::TextPosition, u"TEXT");
}
void TLocalization::SetText(const String& AValue) {
    SetValueByIndex(At(&TLocalizations::TextPosition, u"TEXT"), Variant(AValue));
}
bool TLocalization::GetTextIsValid() const {
    const std::int32_t at = At(&TLocalizations::TextIsValidPosition, u"VALID");
    return HasField(at) && V2Bool(GetValueByIndex(at));
}
void TLocalization::SetTextIsValid(bool AValue) {
    SetValueByIndex(At(&TLocalizations::TextIsValidPosition, u"VALID"),
                    Variant(String(AValue ? u"T" : u"F")));
}
String TLocalization::GetTextModifierID() const {
    return TextAt(&TLocalizations::TextModifierIDPosition, u"MUSR");
}
Ref<IGrantee> TLocalization::GetTextModifier() {
    // The flag is separate from the reference because "no such user" is a null result that must be
    // kept too; testing fTextModifier alone would repeat the search on every call.
    if (!fTextModifierLooked) {
        fTextModifier = FindUserByID(Session(), GetTextModifierID());
        fTextModifierLooked = true;
    }
    return fTextModifier;
}
TDateTime TLocalization::GetTextModificationDate() const {
    const std::int32_t at = At(&TLocalizations::TextModificationDatePosition, u"MDAT");
    return HasField(at) ? V2DateTime(GetValueByIndex(at)) : TDateTime(0);
}

// ---- the list
// ---------------------------------------------------------------------------------------

TLocalizations::TLocalizations(const TSessionHandle& ASession, TDataClass* ADataClass,
                               bool ASearchArchive)
    : TLocalizations(ADataClass ? Ref<TDataClass>(ADataClass)
                                : TDataClass::CreateChickenEggLocalization(ASession),
                     ASession, ASearchArchive) {}

// The public constructor delegates here so that a bootstrap class is held by a Ref while the base
// constructor takes its raw pointer.
TLocalizations::TLocalizations(const Ref<TDataClass>& ADataClass, const TSessionHandle& ASession,
                               bool ASearchArchive)
    : TDataRecords(ASession, ADataClass.get(), ASearchArchive) {
    TClassFields* fields = Fields();
    fidx_TextLanguage = fields->IndexOfName(u"LANG");
    fidx_TextObject = fields->IndexOfName(u"TEXTOBJ");
    fidx_TextId = fields->IndexOfName(u"TEXTID");
    fidx_Text = fields->IndexOfName(u"TEXT");
    fidx_TextIsValid = fields->IndexOfName(u"VALID");
    fidx_TextModifierID = fields->IndexOfName(u"MUSR");
    fidx_TextModificationDate = fields->IndexOfName(u"MDAT");
}

TLocalizations::~TLocalizations() {
    fClasses.clear();
}

Ref<TRecords> TLocalizations::CreateRecords() {
    // Hands over the class already resolved, so copying a bootstrap list does not make another
    // bootstrap class.
    return Ref<TRecords>(Make<TLocalizations>(SessionHandle(), fDataClass, false));
}

Ref<TRecord> TLocalizations::CreateRecord() {
    return Ref<TRecord>(Make<TLocalization>(SessionHandle(), fDataClass, this));
}

TLocalization* TLocalizations::Get(const String& AClass, const String& ATextId) const {
    // A walk over all records with a case-sensitive comparison, unlike the grouping in
    // FillDictionaries, which ignores case.
    for (std::int32_t i = 0; i < Count(); ++i) {
        TLocalization* r = Get(i);
        if (r->GetTextObject() == AClass && r->GetTextId() == ATextId) return r;
    }
    return nullptr;
}

Ref<TObjectLocalization> TLocalizations::ForObject(const String& AKey) {
    // The map compares keys with case: "Order" and "ORDER" asked for separately get two
    // dictionaries.
    auto it = fClasses.find(AKey);
    if (it != fClasses.end()) return it->second;
    auto dictionary = Make<TObjectLocalization>(SessionHandle(), AKey);
    fClasses.emplace(AKey, dictionary);
    return dictionary;
}

void TLocalizations::Load(IData* AData) {
    // Must run first: FillDictionaries reads the records this puts into the list.
    TDataRecords::Load(AData);
    FillDictionaries();
}

void TLocalizations::FillDictionaries() {
    // Emptying is needed because Add never replaces a text: without it a reload would keep the old
    // translations.
    for (auto& entry : fClasses) entry.second->Clear();
    // A plain pointer is enough, as fClasses holds a reference to the dictionary for the whole
    // loop.
    TObjectLocalization* current = nullptr;
    for (std::int32_t i = 0; i < Count(); ++i) {
        TLocalization* r = Get(i);
        const String object = r->GetTextObject();
        // Neighbouring records that differ only in case share a dictionary. With TEXTOBJ "Order",
        // "ORDER", "Client", "ORDER" the first two fill the one keyed "Order", the third starts
        // "Client", and the fourth, no longer beside its kin, starts one keyed "ORDER".
        if (!current || !SameText(current->TextObject(), object)) current = ForObject(object).get();
        current->Add(r->GetTextId(), r->GetText());
    }
}

}  // namespace qz
