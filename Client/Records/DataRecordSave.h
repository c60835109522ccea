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
//
// Saves of one record take effect in the order they were made: an asynchronous save is lined up
// behind the record's earlier ones (TLinedSave) and prepared only when the one before it has
// completed or been undone, so that it sends what the record holds then, and every other road
// that writes the record first runs the lined-up saves to their end.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Client/Records/DataRecord.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Interfaces/IAttributes.h"
#include "Common/Foundation/Interfaces/ITransaction.h"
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
    // The transaction the request goes in, taken on the main thread when the plan is prepared
    // (the plan's own when it starts one): the request never looks it up through the record's
    // list or master, which the main thread may change while it is on its way.
    Ref<ITransaction> Transaction;
    // The script scope opening the transaction counts for, when the record joined it in a
    // scope (TTransactionLink): a rollback of that opening undoes the write's completion.
    std::weak_ptr<const TScopeOpening> Opening;
    bool ForOpening = false;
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
    // ClearDeleted: the deleted records the plan found, which leave the list after success.
    // Records deleted while the requests are on their way stay for the next save.
    std::vector<Ref<TRecord>> Deleted;
    TRecordStatus PreviousStatus = TRecordStatus::usUnmodified;
    Ref<IParameters> Attributes;
    TPreparedWrite Write;  // Add, Edit, Delete (for a deletion its transaction only)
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
    // Before TakeTransactions.
    void StartTransactionOn(TDataRecord* ARecord);
    void StartTransactionOn(TDataRecords* AList);
    // Main thread, once the steps are planned: gives every request its transaction, the one
    // its record is in now or, where the record would take it from the record or list the plan
    // starts one on, the plan's own (made here, started by the exchange). Prepared calls it;
    // the exchange calls it on the main thread when nobody did.
    void TakeTransactions();
    // Main thread, in the prepare stage, once the record's bag is built and before its generic
    // before-save event: remembers the state the record sends (its values, old values, change
    // flags, status). A field changed after this (in that event, or while the requests are on
    // their way) is an edit the save did not send: Complete and Abort leave it changed.
    void NoteSent(TDataRecord* ARecord);
    // Main thread, once the prepare stage is done: remembers what every touched record not
    // noted yet sends, and tells each record that this save is on its way (a cancel goes back to
    // what it sends; a deletion of a record it adds keeps the record for the next save) until
    // Complete or Abort.
    void Prepared();
    const std::vector<TSaveStep>& Steps() const { return fSteps; }
    // The number of requests the exchange sends (transaction requests not counted).
    std::int32_t RequestCount() const;

    // ---- the stages ----
    // Sends the requests in order; a failure rolls back a transaction the plan started and
    // passes on. May run on a pool thread while the main thread waits for it.
    void Exchange();
    // Main thread, after a successful exchange.
    void Complete();
    // Main thread, after a failed prepare or exchange: puts every touched record back. After
    // an exchange refused part-way, the requests served before the refusal stand where they
    // went (a transaction the plan did not start, or none): their records complete as written
    // there and only the others are put back.
    // AFailure, when given, is what the touched records' next lined-up save with nothing of its
    // own to send settles with.
    void Abort(std::exception_ptr AFailure = nullptr);
    ~TSavePlan();

  private:
    struct TTouched {
        Ref<TDataRecord> record;
        TDataRecordState before;
        std::shared_ptr<TDataRecordState> sent;  // none until NoteSent or Prepared
    };
    const std::vector<Variant>* SentBy(const TDataRecord* ARecord) const;
    // Complete (of the first ACount steps): the writes that went in a transaction the plan did
    // not start, still open, are remembered with the records' state before the save, for a
    // rollback of that transaction to undo (TDataRecord::TransactionEnded).
    void RememberWritesInOpenTransactions(std::size_t ACount) const;
    // Abort, after a failure part-way through requests that stand (AStep < fWritten, in a
    // transaction the plan did not start or in none): the steps written complete as they
    // would have, the others are put back.
    bool Kept(std::size_t AStep) const;
    // What the records do after their own requests (ServerWriteDone), for the first ACount
    // steps (only those kept, with AKeptOnly); answers the first failure.
    std::exception_ptr WritesDone(std::size_t ACount, bool AKeptOnly);
    // A saved record's state after its add, edit or kept step (TDataRecord::CompleteSaveState).
    void CompleteState(const TSaveStep& AStep) const;
    void AbortKeepingWritten();
    // The records no longer count this save as on its way.
    void Settled();

    std::vector<TSaveStep> fSteps;
    std::vector<TTouched> fTouched;
    std::vector<std::pair<Ref<TDataRecord>, Ref<IFileTransfer>>> fFilesPrepared;
    Ref<TDataRecord> fTransactionRecord;
    Ref<TDataRecords> fTransactionList;
    // The plan's own transaction: started and ended by the exchange, never set on the record
    // or list it is started on, so that no other thread reads or writes their link meanwhile.
    Ref<ITransaction> fTransaction;
    // The steps whose requests the server served, first to last (set by the exchange, read on
    // the main thread once it has ended).
    std::size_t fWritten = 0;
    bool fExchangeFailed = false;
    bool fTransactionsTaken = false;
    bool fTransactionStarted = false;
    bool fOnItsWay = false;  // between Prepared and Complete or Abort
};

// The line of saves of one row: every save lined up by any record object of one data class and
// identifier in one session, first to last. It exists while it holds saves (main thread only);
// each save holds its line.
struct TSaveLine {
    // A list: a line mostly holds one save, and many lines hold saves at once; a deque would
    // give each line a block of its own for a few dozen saves.
    std::list<std::shared_ptr<TLinedSave>> saves;
    // Where the session's lines hold it: its row (the session; for a record without an
    // identifier the record itself, else one text of the data class in upper case and the
    // identifier the record had when the line began) and the row's hash, and its place in the
    // order the lines began, from 1 (0 once it left them). A line joins and leaves them at the
    // same cost however many lines hold saves at once.
    std::tuple<const void*, const void*, String> Row;
    std::size_t RowHash = 0;
    std::uint64_t Place = 0;
    // Serves the line's turns, and those of every line lined up meanwhile, through one loop: a
    // save let go inside a turn lets the next go after it returns.
    static void Advance(std::shared_ptr<TSaveLine> ALine);
    void Turn();
};

// One save of a record in the line of saves of its row (TDataRecord::LineUpSave): the save of
// "saveAsync". Its turn comes when every save lined up before it has settled; it is then
// prepared on the main thread, exchanged (any thread), and completed or undone on the main
// thread, after which the next save of the line takes its turn. A plain save, a deletion, a
// list's ApplyChanges or a check-in of the record runs the line's saves here and now
// (TDataRecord::FinishLinedSaves); each then keeps its outcome for its own Complete.
//
// A save is prepared once every save lined up before it has finished (completed or undone),
// even when their promises have not settled yet: after a plain save ran the line to its end, a
// "saveAsync" is prepared inside the call. Its exchange starts when it is first in line, so the
// saves still settle in their order. A save lined up behind another that finds nothing left to
// send when its turn comes (the record, its details and files unchanged: the saves before it
// carried its values) sends no request and settles with the outcome of the save before it.
//
// Letting a line go (every save abandoned at once, as when the engine drops the completions of
// a context that went) runs one save after the other from a loop, never one inside the other,
// however long the line.
class TLinedSave : public std::enable_shared_from_this<TLinedSave> {
  public:
    explicit TLinedSave(TDataRecord* ARecord);
    TLinedSave(const TLinedSave&) = delete;
    TLinedSave& operator=(const TLinedSave&) = delete;

    // Main thread: AGo is called (on the main thread) once this save is prepared and its turn
    // has come: at once when it is first in line. A failed prepare is kept for Complete.
    void WhenTurn(std::function<void()> AGo);
    // Any thread, after AGo: sends the requests unless they were sent already; a failure is
    // kept for Complete.
    void Exchange();
    // Main thread, after Exchange: completes the save, or undoes it when it failed, unless that
    // happened already; then the save leaves the line, the next one takes its turn, and the
    // save's failure (its prepare's, its requests', its completion's) is raised.
    void Complete();
    // Main thread: the save will never be completed (its caller has gone): it is undone unless
    // it was completed, and leaves the line. From another thread it is queued to the main one.
    void Abandon();

  private:
    friend class TDataRecord;
    friend struct TSaveLine;
    enum class TExchange : std::uint8_t { Waiting, Running, Done };
    bool First() const;
    // Every save lined up before this one has finished.
    bool Ready() const;
    void Prepare();
    // Main thread: prepares, exchanges and completes now, as far as not done yet.
    void RunHere();
    void Finish();
    void Leave();

    Ref<TDataRecord> fRecord;  // until the save leaves the line
    // The scope current where the save was lined up (TSession::ScopeChain): it is prepared in
    // that scope if it is still open then, whoever's code runs when its turn comes; a save lined
    // up with no scope current joins none that opens later.
    std::uint64_t fChain = 0;
    std::shared_ptr<TSaveLine> fLine;
    std::unique_ptr<TSavePlan> fPlan;
    std::function<void()> fGo;
    bool fPrepared = false;
    bool fBusy = false;      // in its prepare or completion on the main thread
    bool fFinished = false;  // completed or undone
    bool fLeft = false;
    bool fBehind = false;                      // lined up behind another save of the record
    TExchange fExchange = TExchange::Waiting;  // guarded by ExchangeLock
    std::exception_ptr fFailure;
    std::exception_ptr fExchangeFailure;  // guarded by ExchangeLock
};

}  // namespace qz
