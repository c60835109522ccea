// The saves completed inside a transaction that somebody else ends (a script's transaction
// scope, the owner of a record's or list's own transaction), kept until it ends, so that a
// rollback leaves the records it undid reading changed again instead of saved.
#include <algorithm>
#include <exception>
#include <vector>

#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecords.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Interfaces/ITransaction.h"
#include "Common/Foundation/Runtime/MainThread.h"

namespace qz {

namespace {

struct TWriteInTransaction {
    enum class TKind : std::uint8_t { Save, DetailDeletion, OwnDeletion, CheckOut };
    TKind kind = TKind::Save;
    TTransactionLink link;
    Ref<TDataRecord> record;
    TDataRecordState before;      // a save: the record before it
    Ref<TDataRecords> deletedBy;  // a detail's deletion: the list that let it go
    // A record's own deletion: its status before, and the list it was in, with its place.
    TRecordStatus previous = TRecordStatus::usUnmodified;
    Ref<TRecords> listedIn;
    std::int32_t place = -1;
};

// Main thread only. Never destroyed: records may be let go from static destructors at the
// program's end.
std::vector<TWriteInTransaction>& Writes() {
    static auto* writes = new std::vector<TWriteInTransaction>();
    return *writes;
}

// The transaction no longer counts for the write: ended by somebody who did not say so (a scope
// the collector ended), or its opening has ended.
bool Over(const TTransactionLink& ALink) {
    if (ALink.ForOpening) return ALink.Opening.expired();
    return !ALink.Transaction->InTransaction();
}

void ForgetOver() {
    std::vector<TWriteInTransaction>& writes = Writes();
    // Moved out first: releasing a record may run code that remembers a write.
    std::vector<TWriteInTransaction> over;
    auto keep = std::stable_partition(writes.begin(), writes.end(),
                                      [](const TWriteInTransaction& w) { return !Over(w.link); });
    std::move(keep, writes.end(), std::back_inserter(over));
    writes.erase(keep, writes.end());
}

bool SameTransaction(const TTransactionLink& A, const TTransactionLink& B) {
    if (A.Transaction != B.Transaction || A.ForOpening != B.ForOpening) return false;
    return !A.ForOpening ||
           (!A.Opening.owner_before(B.Opening) && !B.Opening.owner_before(A.Opening));
}

}  // namespace

void TDataRecord::RememberSave(const TTransactionLink& ALink, TDataRecord* ARecord,
                               const TDataRecordState& ABefore) {
    QZ_ASSERT(IsMainThread(), u"Saves are completed on the main thread only");
    if (!ALink.Transaction || Over(ALink)) return;
    ForgetOver();
    std::vector<TWriteInTransaction>& writes = Writes();
    // The first save in the transaction knows what the server holds again after a rollback.
    for (const TWriteInTransaction& w : writes)
        if (w.kind == TWriteInTransaction::TKind::Save && w.record.get() == ARecord &&
            SameTransaction(w.link, ALink))
            return;
    TWriteInTransaction write;
    write.link = ALink;
    write.record = Ref<TDataRecord>(ARecord);
    write.before = ABefore;
    writes.push_back(std::move(write));
}

namespace {

// A write of AKind of ARecord, kept for the end of the link's transaction unless that
// transaction no longer counts.
TWriteInTransaction* Keep(const TTransactionLink& ALink, TWriteInTransaction::TKind AKind,
                          TDataRecord* ARecord) {
    QZ_ASSERT(IsMainThread(), u"Writes are completed on the main thread only");
    if (!ALink.Transaction || Over(ALink)) return nullptr;
    ForgetOver();
    TWriteInTransaction write;
    write.kind = AKind;
    write.link = ALink;
    write.record = Ref<TDataRecord>(ARecord);
    Writes().push_back(std::move(write));
    return &Writes().back();
}

}  // namespace

void TDataRecord::RememberDeletion(const TTransactionLink& ALink, TDataRecord* ARecord,
                                   TDataRecords* AList) {
    if (!AList) return;
    if (TWriteInTransaction* write =
            Keep(ALink, TWriteInTransaction::TKind::DetailDeletion, ARecord))
        write->deletedBy = Ref<TDataRecords>(AList);
}

void TDataRecord::RememberOwnDeletion(const TTransactionLink& ALink, TDataRecord* ARecord,
                                      TRecordStatus APrevious) {
    if (TWriteInTransaction* write =
            Keep(ALink, TWriteInTransaction::TKind::OwnDeletion, ARecord)) {
        write->previous = APrevious;
        // Still in its list: the deletion takes it out once the server has served it.
        write->listedIn = Ref<TRecords>(ARecord->Records());
        write->place = ARecord->GetRecordIndex();
    }
}

void TDataRecord::RememberCheckOut(const TTransactionLink& ALink, TDataRecord* ARecord) {
    Keep(ALink, TWriteInTransaction::TKind::CheckOut, ARecord);
}

void TDataRecord::TransactionEnded(const ITransaction* ATransaction, bool ARolledBack) {
    // Records are put back on the main thread only; writes of a transaction ended elsewhere are
    // forgotten by the next save that remembers one, as those of a scope the collector ended.
    if (!ATransaction || !IsMainThread()) return;
    // An inner level ended: the outermost end decides.
    if (const_cast<ITransaction*>(ATransaction)->InTransaction()) return;
    std::vector<TWriteInTransaction>& writes = Writes();
    std::vector<TWriteInTransaction> ended;
    for (auto it = writes.begin(); it != writes.end();) {
        // Writes of an earlier opening of the same transaction object were over already.
        const bool mine = it->link.Transaction.get() == ATransaction &&
                          !(it->link.ForOpening && it->link.Opening.expired());
        if (!mine) {
            ++it;
            continue;
        }
        ended.push_back(std::move(*it));
        it = writes.erase(it);
    }
    ForgetOver();
    if (!ARolledBack) return;
    std::exception_ptr failure;
    // Last first: a master's details (saved after it) are put back before it, so that it finds
    // them changed again.
    for (auto it = ended.rbegin(); it != ended.rend(); ++it) {
        TDataRecord* record = it->record.get();
        if (it->kind == TWriteInTransaction::TKind::CheckOut) {
            // The server holds the document checked in again. Its versions and files are read
            // again; a failure there leaves the other records put back first, then is raised.
            if (record->IsCheckedOutByMe()) {
                try {
                    record->ForgetCheckOut();
                } catch (...) {
                    if (!failure) failure = std::current_exception();
                }
            }
            continue;
        }
        if (it->kind == TWriteInTransaction::TKind::OwnDeletion) {
            // The server holds the record again: it reads stored, as before its deletion, and
            // takes its place in its list again unless it went elsewhere meanwhile.
            if (record->fStatus != TRecordStatus::usDeleted || record->Records()) continue;
            record->fStatus = it->previous;
            record->fDeleteNotified = false;
            if (it->listedIn && it->listedIn->IndexOf(record) < 0)
                it->listedIn->Insert(it->place, Ref<TRecord>(record), false, true);
            continue;
        }
        if (it->deletedBy) {
            // The server has the detail again: its deletion is sent by the master's next save.
            if (record->Records() || !record->IsDeleted()) continue;
            it->deletedBy->AddDeleted(record);
            record->MarkMasterModified(it->deletedBy.get());
            continue;
        }
        // Every value the record holds now stays; each differs from what the server has again
        // wherever the save (or an edit since) changed it.
        record->RestoreState(it->before, &it->before.Values);
        // Whatever the values say, the server no longer holds this save: a record that is not
        // new again reads modified, so that its next save sends it.
        if (record->fStatus == TRecordStatus::usUnmodified)
            record->fStatus = TRecordStatus::usModified;
    }
    // A detail whose add was undone and that has been deleted since (in the transaction or
    // after its save) is new again: the server does not hold it, so it has no deletion to wait
    // for among its list's deleted records, as a new record deleted before its first save.
    for (const TWriteInTransaction& w : ended)
        if (w.record->fStatus == TRecordStatus::usNewDeleted)
            if (TRecords* list = w.record->Records())
                list->ReleaseDeleted({Ref<TRecord>(w.record.get())});
    if (failure) std::rethrow_exception(failure);
}

}  // namespace qz
