// Exclusive locks of data records: the set of records to lock (the record, its masters and, on
// request, its details) goes to the server in one request; a refusal becomes a message naming
// the record and the reason.
#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecordRelations.h"
#include "Client/Records/DataRecords.h"
#include "Client/Records/RecordResources.h"
#include "Client/Records/RecordSession.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Model/RecordLockInfos.h"

namespace qz {

namespace {

// The records of one lock request and their entries, in the order added.
struct TLockSet {
    Ref<TRecordLockInfos> entries = Make<TRecordLockInfos>();
    std::vector<Ref<TDataRecord>> records;
};

void TryToAddRecordToLock(TDataRecord* ARequesting, TDataRecord* ARecord, bool ALock,
                          const String& AUserName, TLockSet& ASet) {
    if (ARecord->IsFinalized())
        throw EClientError(ARequesting->ClassName(), u"InternalProtect", -1, esWarning,
                           resRecordLockedAndFinalized,
                           {ARecord->GetCaption(), ARecord->DataClass()->GetLabel()});
    // A record with unsaved values of its own keeps its lock (its details decide for themselves).
    if (!ALock && ARecord->TRecord::IsModified()) return;
    if (ALock && ARecord->IsExclusivelyLocked()) return;
    if (ARecord->IsNew() || ARecord->IsNewDeleted()) return;
    if (ARecord->DataClass()->IsMemoryClass()) return;
    Ref<IRecordLockInfo> entry = ASet.entries->Add();
    // Each entry names its own record's class: a master or detail is of another class.
    entry->SetCls(ARecord->DataClass()->GetName());
    entry->SetID(ARecord->GetID());
    entry->SetUser(AUserName);
    ASet.records.emplace_back(ARecord);
}

void TryToAddRecordDetailsToLock(TDataRecord* ARequesting, TDataRecord* ARecord, bool ALock,
                                 const String& AUserName, TLockSet& ASet) {
    if (!ARecord->GetDetailRelationsCreated()) return;
    TDataRecordDetailRelations* relations = ARecord->GetDetailRelations();
    for (std::int32_t i = 0; i < relations->Count(); ++i) {
        TDataRecordDetailRelation* relation = relations->Get(i);
        if (!relation->IsMasterDependent()) continue;
        TDataRecords* list = relation->RecordsIfAny();
        if (!list) continue;
        for (std::int32_t j = 0; j < list->Count(); ++j) {
            TDataRecord* detail = list->Get(j);
            TryToAddRecordToLock(ARequesting, detail, ALock, AUserName, ASet);
            TryToAddRecordDetailsToLock(ARequesting, detail, ALock, AUserName, ASet);
        }
    }
}

// "name (label)" of a known user, otherwise the text as the server gave it.
String UserLabel(const TSessionHandle& ASession, const String& AUser) {
    Ref<IGrantee> user = FindUserByID(ASession, AUser);
    if (!user) return AUser;
    return Format(u"%s (%s)", {user->GetName(), user->GetLabel()});
}

}  // namespace

bool TDataRecord::ExclusiveLock(bool ALockDetails) {
    return InternalExclusiveLock(ALockDetails, true, false);
}

void TDataRecord::ExclusiveUnlock() {
    InternalExclusiveLock(true, false, false);
}

bool TDataRecord::InternalExclusiveLock(bool ALockDetails, bool ALock, bool AForce) {
    QZ_ASSERT(IsMainThread(), u"Records are locked on the main thread only");
    Ref<ISessionUser> user = LoggedUserOf(fSession);
    const String userName = user ? user->GetName() : String();
    TLockSet set;
    TDataRecord* record = this;
    for (;;) {
        TryToAddRecordToLock(this, record, ALock, userName, set);
        if (!ALock || !record->GetIsMasterDependent()) break;
        TDataRecord* master = record->GetMasterRecord();
        if (!master) break;
        record = master;
    }
    if (ALockDetails) TryToAddRecordDetailsToLock(this, this, ALock, userName, set);

    TSession& session = ClientSession();
    Ref<IRecordLockInfos> entries(set.entries.get());
    const bool granted =
        ALock ? session.RecordsLock(entries) : session.RecordsUnlock(AForce, entries);
    if (granted) {
        for (const Ref<TDataRecord>& r : set.records) r->fExclusivelyLocked = ALock;
        return true;
    }
    for (std::int32_t i = 0; i < entries->Count(); ++i) {
        Ref<IRecordLockInfo> entry = entries->Get(i);
        TDataRecord* found = nullptr;
        for (const Ref<TDataRecord>& r : set.records)
            if (SameText(r->GetID(), entry->GetID())) {
                found = r.get();
                break;
            }
        // An entry of no record of the set is reported with its own identifier and class.
        const String caption = found ? found->GetCaption() : entry->GetID();
        const String label = found ? found->DataClass()->GetLabel() : entry->GetCls();
        const String status = entry->GetStatus();
        auto raise = [&](StringView AText, std::initializer_list<TFormatArg> AArgs) {
            throw EExclusivelyLockError(ClassName(), u"ExclusivelyLock", -1, esWarning, AText,
                                        AArgs);
        };
        if (status == u"locked") {
            const String who = UserLabel(fSession, entry->GetUser());
            const String when = DateTimeToStr(entry->GetLockDate());
            if (entry->GetUser() == userName)
                raise(resRecordLockedByMeInAnotherSession, {caption, label, who, when});
            raise(resRecordLockedByAnotherUser, {caption, label, who, when});
        } else if (status == u"modified") {
            raise(resRecordLockedAndModified,
                  {caption, label, UserLabel(fSession, entry->GetUser())});
        } else if (status == u"checked-out") {
            raise(resRecordLockedAndCheckedOutAnotherUser,
                  {caption, label, UserLabel(fSession, entry->GetUser())});
        } else if (status == u"finalized") {
            raise(resRecordLockedAndFinalized, {caption, label});
        }
    }
    return false;
}

}  // namespace qz
