/*
 * Reads the change log of a record, or the detail entries of one log entry, as an ordinary record
 * list over the log class. Which of the two it is depends on the pointer the list was made with;
 * BeforeOpen turns that pointer into a condition on RID or MID when the list opens. An entry reads
 * its fields by name and builds its attributes and its detail list on first request, then keeps
 * them. The lists hold plain pointers to their record or entry, which must outlive them.
 */
#include "Client/Records/LogChanges.h"

#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecordsOptions.h"
#include "Client/Records/RecordSession.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/Attributes.h"
#include "Common/Model/Condition.h"
#include "Common/Model/ISorting.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TLogChange, TDataRecord);
QZ_DEFINE_CLASSINFO(TLogChanges, TDataRecords);

namespace {
// Applies to the lists of one record or one entry; the list over the whole log class sets no such
// limit.
constexpr std::int32_t kLogEntries = 15;
}

// ---- one entry ---------------------------------------------------------------------------------

Ref<TRecord> TLogChange::CreateRecord() {
    return Ref<TRecord>(Make<TLogChange>(SessionHandle(), DataClass(), fRecords));
}

String TLogChange::Text(const char16_t* AName) const {
    // Looked up with IndexOfField because GetValueByName raises an error for an unknown name; here
    // a log class without the field gives an empty text.
    const std::int32_t at = IndexOfField(AName);
    return at >= 0 ? V2Str(GetValueByIndex(at)) : String();
}

Ref<IGrantee> TLogChange::ChangedBy() {
    return FindUserByName(SessionHandle(), Text(u"USR"));
}

TDateTime TLogChange::ChangeTime() const {
    const std::int32_t at = IndexOfField(u"DAT");
    return at >= 0 ? V2DateTime(GetValueByIndex(at)) : NullDate;
}

String TLogChange::Label() const {
    return Text(u"LABEL");
}

String TLogChange::ChangeAction() const {
    return Text(u"ACTION");
}

String TLogChange::DataDataClass() const {
    return Text(u"RCLS");
}

String TLogChange::DataID() const {
    return Text(u"RID");
}

Ref<ILogAttributes> TLogChange::ChangedAttributes() {
    // Parsed on the first call only; later callers share the same attribute object.
    if (!fAttributes) {
        auto attributes = Make<TLogAttributes>();
        attributes->FromString(Text(u"RATTRS"), true);
        fAttributes = Ref<ILogAttributes>(attributes.get());
    }
    return fAttributes;
}

Ref<TLogChanges> TLogChange::DetailChanges() {
    if (!fDetailChanges) {
        // The details lie in the same log class as the entry itself. The list is opened before it
        // is handed out, so the caller finds the entries loaded.
        fDetailChanges = Make<TLogChanges>(SessionHandle(), DataClass(), this);
        fDetailChanges->Open();
    }
    return fDetailChanges;
}

// ---- the list ----------------------------------------------------------------------------------

TLogChanges::TLogChanges(const TSessionHandle& ASession, TDataClass* ALogClass,
                         TDataRecord* ARecord)
    : TDataRecords(ASession, ALogClass, false), fRecord(ARecord) {
    fOptions->SetMaxRecordCount(kLogEntries);
}

TLogChanges::TLogChanges(const TSessionHandle& ASession, TDataClass* ALogClass, TLogChange* AEntry)
    : TDataRecords(ASession, ALogClass, false), fLogChange(AEntry) {
    fOptions->SetMaxRecordCount(kLogEntries);
}

TLogChanges::TLogChanges(const TSessionHandle& ASession, TDataClass* ALogClass,
                         const TRights& ADenied, bool ASearchArchive)
    : TDataRecords(ASession, ALogClass, ADenied) {
    SetSearchArchive(ASearchArchive);
}

Ref<TRecords> TLogChanges::CreateRecords() {
    // A copy follows the same entry (or the same record), or is of the whole class again.
    if (!fLogChange && !fRecord)
        return Ref<TRecords>(
            Make<TLogChanges>(fSession, fDataClass, DataDenyRights(), SearchArchive()));
    // The member's type picks the constructor: a TLogChange is also a TDataRecord, and passing it
    // as one would select by RID instead of MID.
    if (fLogChange) return Ref<TRecords>(Make<TLogChanges>(fSession, fDataClass, fLogChange));
    return Ref<TRecords>(Make<TLogChanges>(fSession, fDataClass, fRecord));
}

Ref<TRecord> TLogChanges::CreateRecord() {
    return Ref<TRecord>(Make<TLogChange>(fSession, fDataClass, this));
}

void TLogChanges::BeforeOpen(const Ref<ICondition>& ACondition, const Ref<ISorting>& ASorting) {
    TDataRecords::BeforeOpen(ACondition, ASorting);
    if (fRecord) {
        // And() only joins to a condition already there. For a record with ID 42 an empty
        // condition becomes RID = 42, and a filled one becomes that condition and RID = 42.
        if (ACondition->Count() > 0) ACondition->And();
        ACondition->Where(u"RID", coEqual, Variant(fRecord->GetID()), false);
    } else if (fLogChange) {
        if (ACondition->Count() > 0) ACondition->And();
        ACondition->Where(u"MID", coEqual, Variant(fLogChange->GetID()), false);
    }
    // Together with the limit of 15 this decides which entries are seen: the newest ones rather
    // than an arbitrary 15.
    ASorting->Add(u"DAT", u"desc");
}

}  // namespace qz
