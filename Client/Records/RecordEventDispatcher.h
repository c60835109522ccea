// The dispatchers of record and list events, of data-record and document-file events, and the
// client's notifier. Each operation raises one event; see TEventDispatcher for the visit order.
#pragma once

#include "Client/Records/EventDispatcher.h"
#include "Client/Records/RecordEvents.h"
#include "Client/Session/SessionLayers.h"

namespace qz {

// Events of records and record lists. Ordinary events visit GetCount() subscribers (none while
// locked); the status change visits every registered subscriber, and forced clear and close do
// too. Destroy events run last to first.
class TRecordEventDispatcher : public TEventDispatcher {
  public:
    using TEventDispatcher::TEventDispatcher;

    void DoOpen(TRecords* ARecords);
    void DoClose(TRecords* ARecords, bool AForce);
    void DoOnBeforeSave(TRecord* ARecord);
    void DoOnAfterSave(TRecord* ARecord);
    void DoBeforeDelete(TRecord* ARecord);
    void DoAfterDelete(TRecord* ARecord);
    void DoBeforeInsert(TRecords* ARecords);
    void DoAfterInsert(TRecords* ARecords, TRecord* ARecord);
    void DoBeforeEdit(TRecord* ARecord);
    void DoAfterEdit(TRecord* ARecord);
    void DoBeforeCancel(TRecord* ARecord);
    void DoAfterCancel(TRecord* ARecord);
    void DoBeforeSort(TRecords* ARecords);
    void DoAfterSort(TRecords* ARecords);
    void DoClear(TRecords* ARecords, bool AForce);
    void DoCalcFields(TRecord* ARecord);
    void DoBeforeChange(TRecord* ARecord, std::int32_t AFieldIndex, const String& AFieldName);
    void DoAfterChange(TRecord* ARecord, std::int32_t AFieldIndex, const String& AFieldName);
    void DoUpdateStatusChanged(TRecord* ARecord, TRecordStatus APrevious, TRecordStatus ANew);
    void DoDestroy(TRecord* ARecord);
    void DoDestroy(TRecords* ARecords);
};

// Adds the server-side and document events of data records, all first to last.
class TDataRecordEventDispatcher : public TRecordEventDispatcher {
  public:
    using TRecordEventDispatcher::TRecordEventDispatcher;

    void DoOnBeforePermanentAdd(TDataRecord* ARecord);
    void DoOnAfterPermanentAdd(TDataRecord* ARecord);
    void DoOnBeforePermanentChange(TDataRecord* ARecord);
    void DoOnAfterPermanentChange(TDataRecord* ARecord);
    void DoOnBeforePermanentDelete(TDataRecord* ARecord);
    void DoOnAfterPermanentDelete(TDataRecord* ARecord);
    // The operation code is the data record's; it is passed on uninterpreted.
    void DoOnBeforeCheckOut(TDataRecord* ARecord, std::uint16_t AOperation);
    void DoOnAfterCheckOut(TDataRecord* ARecord, std::uint16_t AOperation);
    void DoOnFilesOpen(TDataRecord* ARecord, TDocumentFiles* AFiles);
    void DoOnFilesAdd(TDataRecord* ARecord, TDocumentFiles* AFiles, TDocumentFile* AFile);
    void DoOnFilesDelete(TDataRecord* ARecord, TDocumentFiles* AFiles, TDocumentFile* AFile);
    void DoOnFilesClear(TDataRecord* ARecord, TDocumentFiles* AFiles);
    void OnUserAccessChanged(TDataRecord* ARecord, std::uint16_t APrevious, std::uint16_t ANew);
};

// The client's connection and pushed-message notifications; it has no owner, so only its own
// counter locks it. The session makes it through the maker the records layer installs.
class TQzClientNotifier : public TEventDispatcher, public IClientNotifier {
  public:
    TQzClientNotifier() : TEventDispatcher(nullptr) {}

    void Subscribe(const Ref<IBaseInterface>& ASubscriber, bool AHighPriority = false) override {
        TEventDispatcher::Subscribe(ASubscriber, AHighPriority);
    }
    void Unsubscribe(const Ref<IBaseInterface>& ASubscriber) override {
        TEventDispatcher::Unsubscribe(ASubscriber);
    }
    void DoClientConnectionTerminated(TQzClient* AClient, const String& AMessage) override;
    void DoServerMessageNotification(TQzClient* AClient, const String& AMessage,
                                     IParameters* AParams) override;
};

}  // namespace qz
