// The save road of data records in three stages, so that the requests can be sent away from the
// main thread while everything that touches records stays on it:
//
//   prepare   (main thread)  right checks, generated and system values, attribute bags, change-log
//                            headers and before-events, for the record and for each detail list it
//                            applies (deletions, then new and modified records, recursively);
//   exchange  (any thread)   the requests in order, in one transaction: the records' own or
//                            list's, or one the plan starts (and commits) itself; nothing but
//                            the requests (ServerRecordAdd, ServerRecordEdit, ServerRecordDelete);
//   complete  (main thread)  the server's answer about the files, what the records do after their
//                            own requests (ServerWriteDone: class lists, script context), then
//                            statuses, old values, change flags, ACSDAT, the deleted records the
//                            plan wrote, then the after-events.
//
// A document's files are prepared (compressed, encrypted, hashed into temporary files) in the
// prepare stage, travel with its add or edit request, and are taken back in the complete stage;
// an aborted plan puts every prepared file back, so that the next save prepares it again.
//
// A plan that fails (in prepare or exchange) is aborted: every record it touched gets back what it
// was (values, old values, flags, status, edit counter), and the deleted records stay where they
// were. TDataRecord::Save and TDataRecords::ApplyChanges run all three stages; asynchronous saves
// run Prepare and Complete on the main thread and only Exchange on a pool thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Client/Records/DataRecord.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Interfaces/IAttributes.h"
#include "Common/Model/IFileTransfer.h"
#include "Common/Model/IParameters.h"

namespace qz {

class TDataRecords;

enum class TSaveStepKind : std::uint8_t {
    Add,           // "add" request, then the completion of a saved record
    Edit,          // "edit" request, then the same
    Keep,          // no request (memory class, custom class without statements), completion only
    Delete,        // "delete" request of a deleted record
    ClearDeleted,  // after success: the list lets its deleted records go
};

// What an add or edit request sends besides its attribute bag, made in the prepare stage and
// carried by the save's own step. The exchange reads this and none of the record's members: a
// later save of the same record, prepared while this one is on its way, or this one's
// completion, changes nothing this request sends.
struct TPreparedWrite {
    Ref<IFileTransfer> FileTransfer;  // the record's files, when it sends any
    // A class record's definition (its stream form), attribute layout code and script.
    std::string Definition;
    String LayoutCode;
    String Script;
};

struct TSaveStep {
    TSaveStepKind Kind = TSaveStepKind::Keep;
    Ref<TDataRecord> Record;
    Ref<TDataRecords> List;  // ClearDeleted
    TRecordStatus PreviousStatus = TRecordStatus::usUnmodified;
    Ref<IParameters> Attributes;
    TPreparedWrite Write;  // Add, Edit
    Ref<ILogAttributes> ChangeLog;
    bool UnlockRecord = false;
    bool CheckIn = false;
    TDateTime Now = 0;
};

class TSavePlan {
  public:
    TSavePlan() = default;
    TSavePlan(const TSavePlan&) = delete;
    TSavePlan& operator=(const TSavePlan&) = delete;

    // ---- filled by prepare ----
    // Remembers the record's state the first time the plan touches it.
    void Touch(TDataRecord* ARecord);
    void Add(TSaveStep AStep) { fSteps.push_back(std::move(AStep)); }
    // Remembers a record whose files the prepare stage prepared into ATransfer (complete takes
    // the server's answer back, abort puts them back).
    void FilesPrepared(TDataRecord* ARecord, const Ref<IFileTransfer>& ATransfer);
    // The record or list whose own transaction the exchange starts and ends when it has none.
    void StartTransactionOn(TDataRecord* ARecord);
    void StartTransactionOn(TDataRecords* AList);
    const std::vector<TSaveStep>& Steps() const { return fSteps; }
    // The number of requests the exchange sends (transaction requests not counted).
    std::int32_t RequestCount() const;

    // ---- the stages ----
    // Sends the requests in order; a failure rolls back a transaction the plan started and
    // passes on. May run on a pool thread while the main thread waits for it.
    void Exchange();
    // Main thread, after a successful exchange.
    void Complete();
    // Main thread, after a failed prepare or exchange: puts every touched record back.
    void Abort();

  private:
    std::vector<TSaveStep> fSteps;
    std::vector<std::pair<Ref<TDataRecord>, TDataRecordState>> fTouched;
    std::vector<std::pair<Ref<TDataRecord>, Ref<IFileTransfer>>> fFilesPrepared;
    Ref<TDataRecord> fTransactionRecord;
    Ref<TDataRecords> fTransactionList;
    bool fTransactionStarted = false;
};

}  // namespace qz
