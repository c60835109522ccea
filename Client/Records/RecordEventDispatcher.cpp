/*
 * Turns events of records, lists, data records, document files and the client into calls on
 * subscriber interfaces. Each method picks an interface as template argument, passes a subscriber
 * count and a lambda with the event's arguments, and leaves the walk over the subscribers to the
 * base dispatcher. The count decides whether a lock silences the event: GetCount() obeys the lock,
 * GetRegisteredCount() ignores it. No state is kept here, and the order of a before/after pair is
 * up to the caller. TRecord::Raise calls such a method on the record's own dispatcher first and
 * then on its list's, so one event can make two separate visits.
 */
#include "Client/Records/RecordEventDispatcher.h"

namespace qz {

// The lambda captures the parameters by reference, here and in the methods below, so it must run
// before the method returns and must not be stored for later.
void TRecordEventDispatcher::DoOpen(TRecords* ARecords) {
    Dispatch<IOnRecordsOpen>(GetCount(), [&](IOnRecordsOpen& s) { s.OnRecordsOpen(ARecords); });
}

// AForce just selects the count. With 3 subscribers and events locked, an ordinary close visits 0
// and a forced one 3. OnRecordsClose receives the list alone, so a handler cannot tell the two
// apart.
void TRecordEventDispatcher::DoClose(TRecords* ARecords, bool AForce) {
    Dispatch<IOnRecordsClose>(AForce ? GetRegisteredCount() : GetCount(),
                              [&](IOnRecordsClose& s) { s.OnRecordsClose(ARecords); });
}

// Nothing comes back from the handlers to the caller. A save is refused through the AAllow
// argument of the TRecord::BeforeSave hook, not through this event.
void TRecordEventDispatcher::DoOnBeforeSave(TRecord* ARecord) {
    Dispatch<IOnRecordBeforeSave>(GetCount(),
                                  [&](IOnRecordBeforeSave& s) { s.OnRecordBeforeSave(ARecord); });
}

void TRecordEventDispatcher::DoOnAfterSave(TRecord* ARecord) {
    Dispatch<IOnRecordAfterSave>(GetCount(),
                                 [&](IOnRecordAfterSave& s) { s.OnRecordAfterSave(ARecord); });
}

void TRecordEventDispatcher::DoBeforeDelete(TRecord* ARecord) {
    Dispatch<IOnRecordBeforeDelete>(
        GetCount(), [&](IOnRecordBeforeDelete& s) { s.OnRecordBeforeDelete(ARecord); });
}

// When raised through TRecord::Raise, the list's dispatcher is looked up from the record's link at
// that moment. Once the record has been unlinked, the former list's subscribers are no longer
// reached that way.
void TRecordEventDispatcher::DoAfterDelete(TRecord* ARecord) {
    Dispatch<IOnRecordAfterDelete>(
        GetCount(), [&](IOnRecordAfterDelete& s) { s.OnRecordAfterDelete(ARecord); });
}

// Carries the list but no record; a handler that needs the inserted record has to use the
// after-insert event.
void TRecordEventDispatcher::DoBeforeInsert(TRecords* ARecords) {
    Dispatch<IOnRecordsBeforeInsert>(
        GetCount(), [&](IOnRecordsBeforeInsert& s) { s.OnRecordsBeforeInsert(ARecords); });
}

void TRecordEventDispatcher::DoAfterInsert(TRecords* ARecords, TRecord* ARecord) {
    Dispatch<IOnRecordsAfterInsert>(
        GetCount(), [&](IOnRecordsAfterInsert& s) { s.OnRecordsAfterInsert(ARecords, ARecord); });
}

void TRecordEventDispatcher::DoBeforeEdit(TRecord* ARecord) {
    Dispatch<IOnRecordBeforeEdit>(GetCount(),
                                  [&](IOnRecordBeforeEdit& s) { s.OnRecordBeforeEdit(ARecord); });
}

void TRecordEventDispatcher::DoAfterEdit(TRecord* ARecord) {
    Dispatch<IOnRecordAfterEdit>(GetCount(),
                                 [&](IOnRecordAfterEdit& s) { s.OnRecordAfterEdit(ARecord); });
}

void TRecordEventDispatcher::DoBeforeCancel(TRecord* ARecord) {
    Dispatch<IOnRecordBeforeCancel>(
        GetCount(), [&](IOnRecordBeforeCancel& s) { s.OnRecordBeforeCancel(ARecord); });
}

void TRecordEventDispatcher::DoAfterCancel(TRecord* ARecord) {
    Dispatch<IOnRecordAfterCancel>(
        GetCount(), [&](IOnRecordAfterCancel& s) { s.OnRecordAfterCancel(ARecord); });
}

// Both sort events go through the one interface IOnRecordsSort, so a subscriber implements the
// pair together, unlike the edit, save or cancel pairs, which have an interface for each half.
void TRecordEventDispatcher::DoBeforeSort(TRecords* ARecords) {
    Dispatch<IOnRecordsSort>(GetCount(),
                             [&](IOnRecordsSort& s) { s.OnRecordsBeforeSort(ARecords); });
}

void TRecordEventDispatcher::DoAfterSort(TRecords* ARecords) {
    Dispatch<IOnRecordsSort>(GetCount(),
                             [&](IOnRecordsSort& s) { s.OnRecordsAfterSort(ARecords); });
}

// Chooses its count as DoClose does: a forced clear gets through a lock, an ordinary one does not.
void TRecordEventDispatcher::DoClear(TRecords* ARecords, bool AForce) {
    Dispatch<IOnRecordsClear>(AForce ? GetRegisteredCount() : GetCount(),
                              [&](IOnRecordsClear& s) { s.OnRecordsClear(ARecords); });
}

void TRecordEventDispatcher::DoCalcFields(TRecord* ARecord) {
    Dispatch<IOnRecordCalcFields>(GetCount(),
                                  [&](IOnRecordCalcFields& s) { s.OnRecordCalcFields(ARecord); });
}

// The new value is not among the arguments. A handler gets the field's position and name and can
// read what the record holds through GetValueByIndex.
void TRecordEventDispatcher::DoBeforeChange(TRecord* ARecord, std::int32_t AFieldIndex,
                                            const String& AFieldName) {
    Dispatch<IOnRecordBeforeChange>(GetCount(), [&](IOnRecordBeforeChange& s) {
        s.OnRecordBeforeChange(ARecord, AFieldIndex, AFieldName);
    });
}

// A handler reads the result from the record. GetOldValueByIndex gives the value from before the
// edit, not from before this change: for a field going from 1 to 2 to 3 within one edit, the
// second event finds 3 as the value and 1 as the old value.
void TRecordEventDispatcher::DoAfterChange(TRecord* ARecord, std::int32_t AFieldIndex,
                                           const String& AFieldName) {
    Dispatch<IOnRecordAfterChange>(GetCount(), [&](IOnRecordAfterChange& s) {
        s.OnRecordAfterChange(ARecord, AFieldIndex, AFieldName);
    });
}

// Previous and new status have the same type, so swapped arguments would compile unnoticed; keep
// this order. The two are not compared here, so a caller that passes equal values still notifies.
void TRecordEventDispatcher::DoUpdateStatusChanged(TRecord* ARecord, TRecordStatus APrevious,
                                                   TRecordStatus ANew) {
    // The registered count lets status changes through while events are locked, so subscribers
    // that track the status do not fall behind. With GetCount() a change made under a lock would
    // be lost to them, as nothing here queues it.
    Dispatch<IOnRecordUpdateStatusChanged>(
        GetRegisteredCount(), [&](IOnRecordUpdateStatusChanged& s) {
            s.OnRecordUpdateStatusChanged(ARecord, APrevious, ANew);
        });
}

// Runs backward: subscribers A, B and C are visited as C, B, A, so one that builds on an earlier
// subscriber hears of the end first. The count obeys the lock, so a record destroyed while its
// events are locked gives no notice here.
void TRecordEventDispatcher::DoDestroy(TRecord* ARecord) {
    DispatchBackward<IOnRecordDestroy>(GetCount(),
                                       [&](IOnRecordDestroy& s) { s.OnRecordDestroy(ARecord); });
}

// The overload is chosen by the pointer's static type, and a bare nullptr would be ambiguous
// between the two.
void TRecordEventDispatcher::DoDestroy(TRecords* ARecords) {
    DispatchBackward<IOnRecordsDestroy>(
        GetCount(), [&](IOnRecordsDestroy& s) { s.OnRecordsDestroy(ARecords); });
}

// TRecord::Raise hands its callback a plain TRecordEventDispatcher, which lacks this and the
// following methods. A caller needs the derived type, which a record class can supply by
// overriding EventDispatcherClass.
void TDataRecordEventDispatcher::DoOnBeforePermanentAdd(TDataRecord* ARecord) {
    Dispatch<IOnRecordBeforePermanentAdd>(
        GetCount(), [&](IOnRecordBeforePermanentAdd& s) { s.OnRecordBeforePermanentAdd(ARecord); });
}

void TDataRecordEventDispatcher::DoOnAfterPermanentAdd(TDataRecord* ARecord) {
    Dispatch<IOnRecordAfterPermanentAdd>(
        GetCount(), [&](IOnRecordAfterPermanentAdd& s) { s.OnRecordAfterPermanentAdd(ARecord); });
}

void TDataRecordEventDispatcher::DoOnBeforePermanentChange(TDataRecord* ARecord) {
    Dispatch<IOnRecordBeforePermanentChange>(GetCount(), [&](IOnRecordBeforePermanentChange& s) {
        s.OnRecordBeforePermanentChange(ARecord);
    });
}

void TDataRecordEventDispatcher::DoOnAfterPermanentChange(TDataRecord* ARecord) {
    Dispatch<IOnRecordAfterPermanentChange>(GetCount(), [&](IOnRecordAfterPermanentChange& s) {
        s.OnRecordAfterPermanentChange(ARecord);
    });
}

void TDataRecordEventDispatcher::DoOnBeforePermanentDelete(TDataRecord* ARecord) {
    Dispatch<IOnRecordBeforePermanentDelete>(GetCount(), [&](IOnRecordBeforePermanentDelete& s) {
        s.OnRecordBeforePermanentDelete(ARecord);
    });
}

void TDataRecordEventDispatcher::DoOnAfterPermanentDelete(TDataRecord* ARecord) {
    Dispatch<IOnRecordAfterPermanentDelete>(GetCount(), [&](IOnRecordAfterPermanentDelete& s) {
        s.OnRecordAfterPermanentDelete(ARecord);
    });
}

void TDataRecordEventDispatcher::DoOnBeforeCheckOut(TDataRecord* ARecord,
                                                    std::uint16_t AOperation) {
    Dispatch<IOnDocumentBeforeCheckOut>(GetCount(), [&](IOnDocumentBeforeCheckOut& s) {
        s.OnDocumentBeforeCheckOut(ARecord, AOperation);
    });
}

void TDataRecordEventDispatcher::DoOnAfterCheckOut(TDataRecord* ARecord, std::uint16_t AOperation) {
    Dispatch<IOnDocumentAfterCheckOut>(GetCount(), [&](IOnDocumentAfterCheckOut& s) {
        s.OnDocumentAfterCheckOut(ARecord, AOperation);
    });
}

void TDataRecordEventDispatcher::DoOnFilesOpen(TDataRecord* ARecord, TDocumentFiles* AFiles) {
    Dispatch<IOnFilesOpen>(GetCount(), [&](IOnFilesOpen& s) { s.OnFilesOpen(ARecord, AFiles); });
}

// Hands over both the file collection and the single file concerned; the open and clear events
// carry the collection alone.
void TDataRecordEventDispatcher::DoOnFilesAdd(TDataRecord* ARecord, TDocumentFiles* AFiles,
                                              TDocumentFile* AFile) {
    Dispatch<IOnFilesAdd>(GetCount(),
                          [&](IOnFilesAdd& s) { s.OnFilesAdd(ARecord, AFiles, AFile); });
}

void TDataRecordEventDispatcher::DoOnFilesDelete(TDataRecord* ARecord, TDocumentFiles* AFiles,
                                                 TDocumentFile* AFile) {
    Dispatch<IOnFilesDelete>(GetCount(),
                             [&](IOnFilesDelete& s) { s.OnFilesDelete(ARecord, AFiles, AFile); });
}

void TDataRecordEventDispatcher::DoOnFilesClear(TDataRecord* ARecord, TDocumentFiles* AFiles) {
    Dispatch<IOnFilesClear>(GetCount(), [&](IOnFilesClear& s) { s.OnFilesClear(ARecord, AFiles); });
}

// Raises an event like the Do methods, despite its handler-like name. Unlike the status change it
// obeys the lock, so a change of access made under a lock is not reported later from here.
void TDataRecordEventDispatcher::OnUserAccessChanged(TDataRecord* ARecord, std::uint16_t APrevious,
                                                     std::uint16_t ANew) {
    Dispatch<IOnRecordUserAccessChanged>(GetCount(), [&](IOnRecordUserAccessChanged& s) {
        s.OnRecordUserAccessChanged(ARecord, APrevious, ANew);
    });
}

void TQzClientNotifier::DoClientConnectionTerminated(TQzClient* AClient, const String& AMessage) {
    Dispatch<IOnClientConnectionTerminated>(GetCount(), [&](IOnClientConnectionTerminated& s) {
        s.OnClientConnectionTerminated(AClient, AMessage);
    });
}

// Each subscriber visited gets the same AParams pointer, so what one handler changes in it is seen
// by the next. No reference is taken here.
void TQzClientNotifier::DoServerMessageNotification(TQzClient* AClient, const String& AMessage,
                                                    IParameters* AParams) {
    Dispatch<IOnServerMessageNotification>(GetCount(), [&](IOnServerMessageNotification& s) {
        s.OnServerMessageNotification(AClient, AMessage, AParams);
    });
}

}  // namespace qz
