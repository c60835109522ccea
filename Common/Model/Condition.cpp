/*
 * Builds trees of search conditions, works out the dates behind relative operators such as last
 * week, and gathers the values a query needs. A TCondition is one level of items; a TConditionItem
 * is either a comparison with a bag of values or a bracket holding a nested level. Callers chain
 * Where, And, Or, OpenBracket and CloseBracket, while questions about values and visibility run
 * down the tree by recursion between the two classes. Changes travel the other way: an item tells
 * its level, which tells the item above it.
 */
#include "Common/Model/Condition.h"

#include <cmath>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Serialization/ObjectText.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/ConditionOperatorText.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TConditionItem, TObject);
QZ_DEFINE_CLASSINFO(TCondition, TObject);

// ---- relative-date bounds ------------------------------------------------------------------

namespace {

// Returns a reference to a function-local static, so SetConditionClock can replace it and it is
// constructed on first use, whatever the initialization order of other files.
TConditionClock& Clock() {
    static TConditionClock clock;
    return clock;
}

TDateTime CurrentTime() {
    // An empty std::function tests false, which selects the system clock.
    return Clock() ? Clock()() : Now();
}

// A TDateTime counts days with the time of day as its fraction, so rounding down gives midnight.
TDateTime Today(TDateTime now) {
    return std::floor(now);
}

// Monday of the week of the day.
TDateTime StartOfWeek(TDateTime today) {
    const int dow = DayOfWeek(today);  // 1 = Sunday .. 7 = Saturday
    // The formula counts the days since Monday: Wednesday is 4, (4 + 5) % 7 = 2 days back; Monday
    // gives 0; Sunday is 1 and gives 6, so it closes the week rather than opening it.
    return today - ((dow + 5) % 7);
}

// The first day of the month that lies AMonths months after the month of the day.
TDateTime FirstOfMonth(TDateTime today, int AMonths) {
    const TDateTimeParts parts = DecodeDateTime(today);
    // Months are counted from zero across years, so stepping over a year end needs no special
    // case. January 2024 with -1 gives 2024 * 12 + 0 - 1 = 24287, which splits into year 2023 and
    // remainder 11, hence December.
    int index = parts.year * 12 + (parts.month - 1) + AMonths;
    return EncodeDate(index / 12, index % 12 + 1, 1);
}

TDateTime FirstOfYear(TDateTime today, int AYears) {
    return EncodeDate(DecodeDateTime(today).year + AYears, 1, 1);
}

// 1001-01-01 and the last instant of 9999-12-31.
constexpr TDateTime kLowestDate = -328351.0;
TDateTime LastDay() {
    return EncodeDate(9999, 12, 31);
}
TDateTime LargestDateTime() {
    return EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59, 999);
}

}  // namespace

// Affects bounds computed from now on; dates that SetOperator has already put into a bag stay as
// they are.
void SetConditionClock(TConditionClock AClock) {
    Clock() = std::move(AClock);
}

// With today as Wednesday 2024-05-15, coLastWeek gives Monday 05-06, coThisMonth gives 05-01, and
// coLastNDays with 7 gives 05-08.
TDateTime GetDateTimeLow(TConditionOperator AOperator, std::int32_t ADays) {
    // The clock is read once, so now and today come from the same instant even around midnight.
    const TDateTime now = CurrentTime();
    const TDateTime today = Today(now);
    switch (AOperator) {
        case coYesterday:
            return today - 1;
        case coToday:
            return today;
        case coTomorrow:
            return today + 1;
        case coLastWeek:
            return StartOfWeek(today) - 7;
        case coLastMonth:
            return FirstOfMonth(today, -1);
        case coLastYear:
            return FirstOfYear(today, -1);
        case coThisWeek:
            return StartOfWeek(today);
        case coThisMonth:
            return FirstOfMonth(today, 0);
        case coThisYear:
            return FirstOfYear(today, 0);
        case coNextWeek:
            return StartOfWeek(today) + 7;
        case coNextMonth:
            return FirstOfMonth(today, 1);
        case coNextYear:
            return FirstOfYear(today, 1);
        case coLastNDays:
            return today - ADays;
        case coNextNDays:
            return today;
        case coUntilToday:
        case coUntilNow:
            // These operators have no lower limit of their own, so the earliest supported date
            // stands in for one.
            return kLowestDate;
        case coFromToday:
            return today;
        case coFromNow:
            return now;
        default:
            throw Exception(u"GetDateTimeLo failed on where condition");
    }
}

// Pairs with GetDateTimeLow case by case; a new relative operator needs an entry in both. With
// today as Wednesday 2024-05-15, coLastWeek ends at Monday 05-13, coThisMonth at 06-01, and
// coNextNDays with 7 at 05-23.
TDateTime GetDateTimeHi(TConditionOperator AOperator, std::int32_t ADays) {
    const TDateTime now = CurrentTime();
    const TDateTime today = Today(now);
    switch (AOperator) {
        case coYesterday:
            return today;
        case coToday:
            return today + 1;
        case coTomorrow:
            return today + 2;
        case coLastWeek:
            return StartOfWeek(today);
        case coLastMonth:
            return FirstOfMonth(today, 0);
        case coLastYear:
            return FirstOfYear(today, 0);
        case coThisWeek:
            return StartOfWeek(today) + 7;
        case coThisMonth:
            return FirstOfMonth(today, 1);
        case coThisYear:
            return FirstOfYear(today, 1);
        case coNextWeek:
            return StartOfWeek(today) + 14;
        case coNextMonth:
            return FirstOfMonth(today, 2);
        case coNextYear:
            return FirstOfYear(today, 2);
        case coLastNDays:
            return today + 1;
        case coNextNDays:
            return today + ADays + 1;
        case coUntilToday:
            // Midnight of the next day, so that the whole of today lies below the bound;
            // coUntilNow stops at the current instant instead.
            return today + 1;
        case coUntilNow:
            return now;
        case coFromToday:
            return LastDay();
        case coFromNow:
            return LargestDateTime();
        default:
            throw Exception(u"GetDateTimeHi failed on where condition");
    }
}

namespace {

Variant DateValue(TDateTime d) {
    return Variant::FromDate(d);
}

// Tells which operators carry their value with them instead of taking one from the caller. The
// range test depends on coYesterday to coNextYear staying contiguous in the enumeration, as does
// the one in SetOperator.
bool ProducesOwnValue(TConditionOperator op) {
    return (op >= coYesterday && op <= coNextYear) || op == coUntilToday || op == coFromToday ||
           op == coLoggedUser || op == coUntilNow || op == coFromNow;
}

}  // namespace

// ---- TConditionItem ------------------------------------------------------------------------

void TConditionItem::Describe(ClassBuilder<TConditionItem>& b) {
    b.Prop("bind", &TConditionItem::PropBind, &TConditionItem::PropSetBind);
    // Stored only for an item that has a level and an operator other than coEqual, matching
    // IsOperatorStored.
    b.Prop("operator", &TConditionItem::PropOperator, &TConditionItem::PropSetOperator)
        .Default(coEqual)
        .Stored(&TConditionItem::PropOperatorStored);
    b.Prop("dataClass", &TConditionItem::PropClassName, &TConditionItem::PropSetClassName);
    b.Prop("field", &TConditionItem::PropFieldName, &TConditionItem::PropSetFieldName);
    b.Prop("label", &TConditionItem::PropLabel, &TConditionItem::PropSetLabel);
    b.Prop("isRef", &TConditionItem::PropReference, &TConditionItem::PropSetReference).Default(0);
    // Registered with a getter alone, which creates the nested level when needed and so does not
    // yield null; params works the same way.
    b.Prop("subCondition", &TConditionItem::PropSubCondition);
    b.Prop("params", &TConditionItem::PropParams);
    b.Prop("readOnly", &TConditionItem::PropReadOnly, &TConditionItem::PropSetReadOnly).Default(0);
    // The default is 1 because fVisible starts as true. These defaults must agree with the member
    // initializers, or a value left out of the text would come back changed.
    b.Prop("visible", &TConditionItem::PropVisible, &TConditionItem::PropSetVisible).Default(1);
    b.Prop("must", &TConditionItem::PropMust, &TConditionItem::PropSetMust).Default(0);
    b.Prop("caseIns", &TConditionItem::PropCaseIns, &TConditionItem::PropSetCaseIns).Default(0);
}

// Every new item gets its own identifier, which GetFieldByID searches for and bracketed items use
// in their value names.
TConditionItem::TConditionItem(TCondition* AParent) : fParent(AParent), fUID(NewGuid()) {}

TConditionItem::~TConditionItem() {
    // The nested level may outlive the item (callers hold it); it must not point back here.
    if (fSubCondition) fSubCondition->fParent = nullptr;
}

TParameters& TConditionItem::Params() {
    if (!fParams) fParams = Make<TParameters>();
    return *fParams;
}

// Passing this links the new level back to the item and sets its depth to one more than the
// item's.
TCondition& TConditionItem::SubCondition() {
    if (!fSubCondition) fSubCondition = Make<TCondition>(this);
    return *fSubCondition;
}

Ref<ICondition> TConditionItem::PropSubCondition() const {
    // The cast lets a const getter create the level. Merely reading the property may therefore
    // leave an empty level behind, which does not turn the item into a list because IsItemList
    // looks at the count.
    return Ref<ICondition>(&const_cast<TConditionItem*>(this)->SubCondition());
}

Ref<IParameters> TConditionItem::PropParams() const {
    return Ref<IParameters>(&const_cast<TConditionItem*>(this)->Params());
}

Ref<IParameters> TConditionItem::GetParams() {
    return Ref<IParameters>(&Params());
}

Ref<ICondition> TConditionItem::GetSubCondition() {
    return Ref<ICondition>(&SubCondition());
}

// Refills the existing bag instead of replacing it, so a reference obtained earlier from GetParams
// shows the new values.
void TConditionItem::SetParams(const Ref<IParameters>& AParams) {
    QZ_ASSERT(AParams, u"SetParams needs a parameter bag");
    // Copied first: the bag given may be this item's own. Entries of equal names stay apart.
    Ref<TParameters> copy = Make<TParameters>();
    const std::int32_t n = AParams->Count();
    for (std::int32_t i = 0; i < n; ++i) {
        Ref<IParameter> p = AParams->Get(i);
        Ref<TParameter> entry = Make<TParameter>();
        entry->SetName(p->GetName());
        entry->SetValue(p->GetValue());
        copy->Append(*entry);
    }
    TParameters& params = Params();
    params.Clear();
    params.Append(*copy);
    IsModified(true);
}

// The first step of the way up: the level records the change and passes it to its own bracket
// item, up to the top. A detached item has nobody to tell.
void TConditionItem::IsModified(bool Value) {
    if (fParent) fParent->IsModified(Value);
}

void TConditionItem::SetBind(const String& Value) {
    // Setting an equal value is not a change, so no level is marked and no handler runs; the
    // setters below follow the same rule.
    if (fBind == Value) return;
    fBind = Value;
    IsModified(true);
}

void TConditionItem::SetClassName(const String& Value) {
    if (fClassName == Value) return;
    fClassName = Value;
    IsModified(true);
}

void TConditionItem::SetFieldName(const String& Value) {
    if (fFieldName == Value) return;
    fFieldName = Value;
    IsModified(true);
}

void TConditionItem::SetLabel(const String& Value) {
    if (fLabel == Value) return;
    fLabel = Value;
    IsModified(true);
}

void TConditionItem::SetCaseIns(bool Value) {
    if (fCaseIns == Value) return;
    fCaseIns = Value;
    IsModified(true);
}

void TConditionItem::SetMust(bool Value) {
    if (fMust == Value) return;
    fMust = Value;
    IsModified(true);
}

void TConditionItem::SetReadOnly(bool Value) {
    if (fReadOnly == Value) return;
    fReadOnly = Value;
    IsModified(true);
}

void TConditionItem::SetVisible(bool Value) {
    if (fVisible == Value) return;
    fVisible = Value;
    IsModified(true);
}

// For relative dates the bounds are computed here and stored as fixed values, so they do not move
// when the day changes. Setting the same operator again returns early and does not refresh them.
void TConditionItem::SetOperator(TConditionOperator Value) {
    if (fOperator == Value) return;
    fOperator = Value;
    // A period needs two values. With the field already set to BIRTH and a clock in 2024,
    // coThisYear stores BIRTH_L = 2024-01-01 and BIRTH_H = 2025-01-01.
    if ((Value >= coYesterday && Value <= coNextYear) || Value == coLastNDays ||
        Value == coNextNDays) {
        TParameters& params = Params();
        params.Clear();
        params.Add(fFieldName + u"_L", DateValue(GetDateTimeLow(Value, 0)));
        params.Add(fFieldName + u"_H", DateValue(GetDateTimeHi(Value, 0)));
    } else if (Value == coUntilToday || Value == coUntilNow) {
        // Open at the bottom, so one value is enough: the upper bound, named after the field
        // without a suffix.
        TParameters& params = Params();
        params.Clear();
        params.Add(fFieldName, DateValue(GetDateTimeHi(Value, 0)));
    } else if (Value == coFromToday || Value == coFromNow) {
        // The mirror case, open at the top, keeps just the lower bound.
        TParameters& params = Params();
        params.Clear();
        params.Add(fFieldName, DateValue(GetDateTimeLow(Value, 0)));
    }
    // Reported after the bag is refilled, so a change handler sees the new bounds. Other operators
    // leave the bag alone, which lets a value survive a switch from coEqual to coGreaterThan.
    IsModified(true);
}

String TConditionItem::GetInternalUID() {
    // Top-level items add nothing, so their values are named FIELD_0, FIELD_1 ...; an item in
    // a bracket adds the path of identifiers down to it, which no other item of the tree shares.
    if (!fParent || !fParent->fParent) return String();
    // For an item X in a bracket B of the top level, B adds nothing and the result is "_" plus the
    // identifier of X. One bracket deeper, the identifier of the inner bracket comes before it.
    return fParent->fParent->GetInternalUID() + u"_" + fUID;
}

// Number 0 on field NAME gives NAME_0 at the top level, and NAME_ plus the identifier and _0
// inside one bracket.
String TConditionItem::ParamName(std::int32_t ANumber) {
    return Format(u"%s%s_%d", {fFieldName, GetInternalUID(), ANumber});
}

void TConditionItem::AddParam(const Variant& AValue) {
    TParameters& params = Params();
    params.Add(ParamName(params.Count() + 1), AValue);
}

void TConditionItem::Assign(const Ref<IConditionItem>& ASource) {
    // A null source resets the item to its initial values, except that the identifier becomes
    // empty rather than new.
    if (!ASource) {
        fBind.clear();
        fClassName.clear();
        fOperator = coEqual;
        fFieldName.clear();
        fLabel.clear();
        fReadOnly = false;
        fReference = false;
        fUID.clear();
        fVisible = true;
        fMust = false;
        fCaseIns = false;
        fParams.reset();
        // Someone else may still hold the nested level, so its back pointer is cut before the
        // reference is dropped.
        if (fSubCondition) fSubCondition->fParent = nullptr;
        fSubCondition.reset();
        return;
    }
    if (ASource.get() == static_cast<IConditionItem*>(this)) return;
    // The fields are written directly, not through the setters: no change is reported, and the
    // operator does not recompute date bounds over the values copied below. The identifier is
    // copied too, so the copy is found under the same id.
    fUID = ASource->UID();
    fBind = ASource->GetBind();
    fOperator = ASource->GetOperator();
    fFieldName = ASource->GetFieldName();
    fClassName = ASource->GetClassName();
    fVisible = ASource->GetVisible();
    fReadOnly = ASource->GetReadOnly();
    fMust = ASource->GetMust();
    fReference = ASource->GetReference();
    fLabel = ASource->GetLabel();
    fCaseIns = ASource->GetCaseIns();
    Params().Assign(ASource->GetParams());
    // Copies the whole subtree, since the level's Assign calls this method for each nested item;
    // the recursion ends at levels without items.
    SubCondition().Assign(ASource->GetSubCondition());
}

// Nested items alone are enough, so an item that has children counts as a bracket even if its
// operator was never set to coOpenBracket.
bool TConditionItem::IsItemList() {
    return fOperator == coOpenBracket || (fSubCondition && fSubCondition->Count() > 0);
}

// Answers from the operator, not from the bag: coEqual counts as having a value even while none
// has been filled in.
bool TConditionItem::ConditionHasValue() {
    if (IsItemList()) return SubCondition().ConditionHasValue();
    return TCondition::ConditionOperatorsWithParams().Contains(fOperator) ||
           ProducesOwnValue(fOperator);
}

bool TConditionItem::ConditionNeedsValue() {
    if (IsItemList()) return SubCondition().ConditionNeedsValue();
    // An item without a bag, or with an empty one, is not reported as needing a value; there has
    // to be an entry that is still unfilled.
    if (!TCondition::ConditionOperatorsWithParams().Contains(fOperator) || !fParams) return false;
    const std::int32_t n = fParams->Count();
    // One open entry is enough: a coBetween with its first value set and its second unset still
    // needs a value.
    for (std::int32_t i = 0; i < n; ++i)
        if (!fParams->Parameter(i)->HasValue()) return true;
    return false;
}

bool TConditionItem::VisibleConditionNeedsValue() {
    // A hidden bracket hides everything below it, whatever its items say.
    if (!fVisible) return false;
    if (IsItemList()) return SubCondition().VisibleConditionNeedsValue();
    return ConditionNeedsValue();
}

bool TConditionItem::MustConditionNeedsValue() {
    if (!fVisible) return false;
    if (IsItemList()) return SubCondition().MustConditionNeedsValue();
    // The must flag counts on single comparisons; for a bracket the flags of its nested items
    // decide.
    return fMust && ConditionNeedsValue();
}

bool TConditionItem::HasVisible() {
    if (IsItemList()) {
        // For a bracket the nested items decide, and its own visible flag is not consulted here,
        // unlike in VisibleCount.
        TCondition& sub = SubCondition();
        for (std::int32_t i = 0; i < sub.Count(); ++i)
            if (sub.Item(i)->HasVisible()) return true;
        return false;
    }
    return fVisible;
}

std::int32_t TConditionItem::Level() {
    return fParent ? fParent->fLevel : 0;
}

Variant TConditionItem::Value() {
    // An item without values yields an empty Variant; with several, just the first is returned.
    if (!fParams || fParams->Count() == 0) return Variant();
    return fParams->Parameter(0)->Value();
}

// ---- TCondition ----------------------------------------------------------------------------

TCondition::TCondition() {
    // Callers can hold an item longer than its level does, so its back pointer is cleared when it
    // leaves the list. The parent check leaves alone an item that already belongs to another
    // level.
    fItems.SetOnNotify([this](TConditionItem* item, TCollectionNotification action) {
        if (item && action != TCollectionNotification::cnAdded && item->fParent == this)
            item->fParent = nullptr;
    });
}

// Delegates first, so the list handler is in place for nested levels too. A bracket item of the
// top level sits at level 0, and its nested level gets 1.
TCondition::TCondition(TConditionItem* AParent) : TCondition() {
    fParent = AParent;
    fLevel = AParent ? AParent->Level() + 1 : 0;
}

TCondition::~TCondition() {
    // Emptied here, while the members are all still alive, because the list handler uses this
    // level to clear the back pointers.
    fItems.Clear();
}

TSet<TConditionOperator> TCondition::ConditionOperatorsWithParams() {
    return TSet<TConditionOperator>{
        coEqual, coNotEqual, coGreaterThan, coLessThan, coGreaterThanOrEqual, coLessThanOrEqual,
        coIn,    coBetween,  coContaining,  coLike,     coLastNDays,          coNextNDays};
}

// The list holds the reference, so the raw pointer is good while the item stays in it. No change
// is reported; that is left to the callers.
TConditionItem* TCondition::NewItem() {
    Ref<TConditionItem> item = Make<TConditionItem>(this);
    fItems.Add(item);
    return item.get();
}

TObject* TCondition::_Add() {
    return NewItem();
}

Ref<IConditionItem> TCondition::Add() {
    TConditionItem* item = NewItem();
    IsModified(true);
    return Ref<IConditionItem>(item);
}

Ref<IConditionItem> TCondition::Get(std::int32_t AIndex) {
    return Ref<IConditionItem>(fItems.GetObject(AIndex));
}

// Both values travel up to the top, but only true runs handlers. The parents are told first, so
// the handler of the top level runs before the one of a nested level.
void TCondition::IsModified(bool Value) {
    fIsModified = Value;
    if (fParent) fParent->IsModified(Value);
    if (Value && fOnChange) fOnChange(this);
}

Ref<ICondition> TCondition::SetNextBind(const String& ABind) {
    // Stays in force until the next And, Or, AndNot or OrNot: after And(), two Where calls in a
    // row both get "and". A nested level keeps its own and starts with an empty one.
    fNextBind = ABind;
    return Ref<ICondition>(this);
}

// The setters may already run change handlers here, before the item has its values; the IsModified
// call that ends each Where announces the finished item.
TConditionItem* TCondition::BeginWhere(const String& AFieldName, TConditionOperator AOperator,
                                       bool ACaseInsensitive) {
    TConditionItem* item = NewItem();
    item->SetOperator(AOperator);
    item->SetFieldName(AFieldName);
    item->SetBind(fNextBind);
    item->SetCaseIns(ACaseInsensitive);
    return item;
}

Ref<ICondition> TCondition::Where(const String& AFieldName, TConditionOperator AOperator,
                                  const Variant& Value, bool ACaseInsensitive) {
    TConditionItem* item = BeginWhere(AFieldName, AOperator, ACaseInsensitive);
    TParameters& params = item->Params();
    // An array is spread over numbered entries: field ID at the top level with coIn and the values
    // 3 and 5 gives ID_0 = 3 and ID_1 = 5. A single value, or an array given with another
    // operator, takes the branch below as one entry.
    if ((AOperator == coIn || AOperator == coBetween) && Value.IsArray()) {
        // Both bounds are inclusive and need not start at 0; the names count from the size of the
        // bag instead.
        for (std::int32_t i = Value.ArrayLowBound(); i <= Value.ArrayHighBound(); ++i)
            params.Add(item->ParamName(params.Count()), Value.GetElement(i));
    } else if (ConditionOperatorsWithParams().Contains(AOperator)) {
        params.Add(item->ParamName(params.Count()), Value);
    }
    IsModified(true);
    return Ref<ICondition>(this);
}

Ref<ICondition> TCondition::Where(const String& AFieldName, TConditionOperator AOperator,
                                  const Ref<IParameters>& AParams, bool ACaseInsensitive) {
    TConditionItem* item = BeginWhere(AFieldName, AOperator, ACaseInsensitive);
    // Without a bag the item is still added, just without values. From a given bag only the values
    // are taken; their names are built anew for this item.
    if (ConditionOperatorsWithParams().Contains(AOperator) && AParams) {
        TParameters& params = item->Params();
        const std::int32_t n = AParams->Count();
        for (std::int32_t i = 0; i < n; ++i)
            params.Add(item->ParamName(params.Count()), AParams->Get(i)->GetValue());
    }
    IsModified(true);
    return Ref<ICondition>(this);
}

Ref<ICondition> TCondition::Where(const String& AFieldName, TConditionOperator AOperator,
                                  TStream* AStream, bool ACaseInsensitive) {
    TConditionItem* item = BeginWhere(AFieldName, AOperator, ACaseInsensitive);
    if (ConditionOperatorsWithParams().Contains(AOperator)) {
        TParameters& params = item->Params();
        params.Add(item->ParamName(params.Count()), TVarUtils::StreamToVariant(AStream));
    }
    IsModified(true);
    return Ref<ICondition>(this);
}

Ref<ICondition> TCondition::OpenBracket() {
    TConditionItem* item = NewItem();
    // Differs from the initial coEqual, so this call also marks the level as modified.
    item->SetOperator(coOpenBracket);
    item->SetBind(fNextBind);
    // Returns the nested level, so the next calls in the chain add their items inside the bracket
    // until CloseBracket goes back.
    return Ref<ICondition>(&item->SubCondition());
}

Ref<ICondition> TCondition::CloseBracket() {
    // Goes two steps up, from this level to its bracket item and on to the level holding that
    // item. A top condition has no bracket item, hence the exception.
    if (!fParent || !fParent->fParent)
        throw Exception(u"To CloseBracket in QueryWhere, you must call OpenBracket first");
    return Ref<ICondition>(fParent->fParent);
}

bool TCondition::ConditionHasValue() {
    for (std::int32_t i = 0; i < fItems.Count(); ++i)
        if (Item(i)->ConditionHasValue()) return true;
    return false;
}

// Stops at the first item that needs a value; brackets answer for their own items, and an empty
// level answers false.
bool TCondition::ConditionNeedsValue() {
    for (std::int32_t i = 0; i < fItems.Count(); ++i)
        if (Item(i)->ConditionNeedsValue()) return true;
    return false;
}

bool TCondition::VisibleConditionNeedsValue() {
    for (std::int32_t i = 0; i < fItems.Count(); ++i)
        if (Item(i)->VisibleConditionNeedsValue()) return true;
    return false;
}

bool TCondition::MustConditionNeedsValue() {
    for (std::int32_t i = 0; i < fItems.Count(); ++i)
        if (Item(i)->MustConditionNeedsValue()) return true;
    return false;
}

std::int32_t TCondition::VisibleCount() {
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < fItems.Count(); ++i) {
        TConditionItem* item = Item(i);
        // Skips a hidden bracket with all it contains. A visible bracket adds the count of its
        // visible items and nothing for itself, so a bracket around two visible fields counts as
        // 2.
        if (!item->fVisible) continue;
        n += item->IsItemList() ? item->SubCondition().VisibleCount() : 1;
    }
    return n;
}

Ref<IConditionItem> TCondition::FindField(const String& AName, std::int32_t AIndex,
                                          bool ARecursive) {
    if (AIndex < 0) AIndex = 0;
    for (std::int32_t i = AIndex; i < fItems.Count(); ++i) {
        TConditionItem* item = Item(i);
        // In a recursive search a bracket is searched but not compared itself; otherwise it is
        // compared by field name like any other item.
        if (ARecursive && item->IsItemList()) {
            if (Ref<IConditionItem> found = item->SubCondition().FindField(AName, AIndex, true))
                return found;
        } else if (SameText(item->fFieldName, AName)) {
            return Ref<IConditionItem>(item);
        }
    }
    return nullptr;
}

// Searches the labels of this level alone, without entering brackets, and ignores case.
Ref<IConditionItem> TCondition::GetFieldByDisplayName(const String& AName, std::int32_t AIndex) {
    if (AIndex < 0) AIndex = 0;
    for (std::int32_t i = AIndex; i < fItems.Count(); ++i)
        if (SameText(Item(i)->fLabel, AName)) return Ref<IConditionItem>(Item(i));
    return nullptr;
}

Ref<IConditionItem> TCondition::GetFieldByID(const String& id) {
    for (std::int32_t i = 0; i < fItems.Count(); ++i) {
        TConditionItem* item = Item(i);
        // Brackets are entered, but their own identifiers are not compared, so a bracket's id
        // yields null.
        if (item->IsItemList()) {
            if (Ref<IConditionItem> found = item->SubCondition().GetFieldByID(id)) return found;
        } else if (item->fUID == id) {
            return Ref<IConditionItem>(item);
        }
    }
    return nullptr;
}

void TCondition::ClearUpEmptyFields() {
    // Runs backwards because deleting an item shifts the ones after it.
    for (std::int32_t i = fItems.Count() - 1; i >= 0; --i) {
        TConditionItem* item = Item(i);
        if (item->IsItemList() && item->fSubCondition) {
            // Nested levels are cleaned first, so a bracket that loses its last item is then
            // removed as well, however deep it lies.
            item->fSubCondition->ClearUpEmptyFields();
            if (item->fSubCondition->Count() == 0) fItems.Delete(i);
        } else if (item->ConditionNeedsValue()) {
            fItems.Delete(i);
        }
    }
}

// Collects the values of the whole tree into one bag, in the order of the items, with each bracket
// expanded at its place.
void TCondition::ToParams(Ref<IParameters>& AParams) {
    QZ_ASSERT(AParams, u"ToParams needs a parameter bag");
    for (std::int32_t i = 0; i < fItems.Count(); ++i) {
        TConditionItem* item = Item(i);
        if (item->IsItemList()) {
            item->SubCondition().ToParams(AParams);
        } else if (item->ConditionHasValue() && item->fParams) {
            AParams->Append(Ref<IParameters>(item->fParams.get()));
        }
    }
}

void TCondition::Assign(const Ref<ICondition>& Source) {
    if (Source.get() == static_cast<ICondition*>(this)) return;
    // The source may be a level inside this tree: keep it alive while this level is cleared.
    Ref<ICondition> keep = Source;
    Clear();
    // A null source therefore leaves an empty level.
    if (!Source) return;
    const std::int32_t n = Source->Count();
    for (std::int32_t i = 0; i < n; ++i) NewItem()->Assign(Source->Get(i));
    // Set directly, so the copy takes over the source's state without running handlers or marking
    // the levels above.
    fIsModified = Source->IsModified();
}

String TCondition::ToString() {
    return ObjectToString(this, soWriteText);
}

void TCondition::FromString(const String& s) {
    StringToObject(s, this, soReadText);
}

}  // namespace qz
