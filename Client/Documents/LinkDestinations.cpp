/*
 * Reads link rules from the server and finds them by name or source class. BeforeOpen narrows and
 * orders the query when the list opens; the lookups then scan the records in that order and return
 * the first match. They do not call Open themselves, and they hand out bare pointers into the list
 * that hold no reference.
 */
#include "Client/Documents/LinkDestinations.h"

#include "Client/Records/DataClass.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/ICondition.h"
#include "Common/Model/ISorting.h"

namespace qz {

TLinkDestination::TLinkDestination(const TSessionHandle& ASession, TDataClass* ADataClass,
                                   TRecords* ARecords)
    : TDataRecord(ASession, ADataClass, ARecords) {}

Ref<TRecord> TLinkDestination::CreateRecord() {
    return Ref<TRecord>(Make<TLinkDestination>(SessionHandle(), DataClass(), fRecords).get());
}

// A class without the field and a Null value both come out as empty text, so a caller that must
// tell them apart has to look at the field itself.
String TLinkDestination::Text(const char16_t* AField) const {
    const std::int32_t at = IndexOfField(AField);
    return at >= 0 ? V2Str(GetValueByIndex(at)) : String();
}

String TLinkDestination::GetName() const {
    return Text(u"NAME");
}
String TLinkDestination::GetSourceClassName() const {
    return Text(u"SCLS");
}
String TLinkDestination::GetDestinationClassName() const {
    return Text(u"TCLS");
}
String TLinkDestination::GetDestinationDetailClassName() const {
    return Text(u"TDCLS");
}
String TLinkDestination::GetDestinationFieldName() const {
    return Text(u"TFIELD");
}
String TLinkDestination::GetDestinationSearch() const {
    return Text(u"TSRC");
}

TLinkDestinations::TLinkDestinations(const TSessionHandle& ASession, TDataClass* ALinkClass,
                                     TDataClass* ASourceClass)
    : TDataRecords(ASession, ALinkClass, false), fSourceClass(ASourceClass) {}

// Passes the source class on, so the new list filters by the same class when it is opened.
Ref<TRecords> TLinkDestinations::CreateRecords() {
    return Ref<TRecords>(Make<TLinkDestinations>(SessionHandle(), DataClass(), fSourceClass).get());
}

Ref<TRecord> TLinkDestinations::CreateRecord() {
    return Ref<TRecord>(Make<TLinkDestination>(SessionHandle(), DataClass(), this).get());
}

void TLinkDestinations::BeforeOpen(const Ref<ICondition>& ACondition,
                                   const Ref<ISorting>& ASorting) {
    TDataRecords::BeforeOpen(ACondition, ASorting);
    if (fSourceClass && ACondition) {
        // Joins with And only when a term is already there: an empty condition becomes just the
        // SCLS test, one with a term becomes that term And the SCLS test.
        if (ACondition->Count() > 0) ACondition->And();
        ACondition->Where(u"SCLS", coEqual, Variant(fSourceClass->GetName()), false);
    }
    // Added after the base class has run, so any sorting it set takes precedence over NAME.
    if (ASorting) ASorting->Add(u"NAME", u"asc");
}

TLinkDestination* TLinkDestinations::GetByName(const String& AName) const {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Get(i)->GetName() == AName) return Get(i);
    return nullptr;
}

TLinkDestination* TLinkDestinations::GetBySourceClassName(const String& AClassName) const {
    for (std::int32_t i = 0; i < Count(); ++i) {
        TLinkDestination* rule = Get(i);
        if (AClassName.empty()) {
            // Reads the raw value because Text would make a missing SCLS field look like a Null
            // one; a rule without the field is skipped, not matched.
            const std::int32_t at = rule->IndexOfField(u"SCLS");
            if (at < 0) continue;
            const Variant value = rule->GetValueByIndex(at);
            if (value.IsNull() || value.IsEmpty()) return rule;
        } else if (rule->GetSourceClassName() == AClassName) {
            return rule;
        }
    }
    return nullptr;
}

}  // namespace qz
