// The upload of a document's files with the owner's save: BeginFilesUpdate prepares every new or
// changed file (compress, encrypt, hash) and fills the transfer; EndFilesUpdate takes back what
// the server assigned; CancelFilesUpdate puts the prepared files back after a failed save.
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Client/Documents/DocumentFiles.h"
#include "Client/Documents/FilePipeline.h"
#include "Client/Documents/LocalFiles.h"
#include "Client/Documents/PreparedFilesUpdate.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecord.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Runtime/Cache.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Model/FileTransfer.h"
#include "Common/Model/FileTransferItem.h"

namespace qz {

namespace {

bool SameTime(TDateTime A, TDateTime B) {
    return LastWriteTimeMs(A) == LastWriteTimeMs(B);
}

void Remember(TPreparedFilesUpdate& AUpdate, TDocumentFile* AFile) {
    const TFileFieldPositions& p = AFile->Positions();
    TPreparedFile prepared;
    prepared.file = Ref<TDocumentFile>(AFile);
    prepared.size = AFile->GetValueByIndex(p.FSIZE);
    prepared.lastWriteTime = AFile->GetValueByIndex(p.LWT);
    prepared.hash = AFile->GetValueByIndex(p.FHASH);
    prepared.signedHash = AFile->GetValueByIndex(p.SHASH);
    prepared.flags = AFile->GetValueByIndex(p.FLAG);
    AUpdate.files.push_back(std::move(prepared));
}

// The values the file had before it was prepared; it stays new or modified.
void PutBack(const TPreparedFile& APrepared) {
    TDocumentFile* file = APrepared.file.get();
    const TFileFieldPositions& p = file->Positions();
    file->StoreValue(p.FSIZE, APrepared.size, false);
    file->StoreValue(p.LWT, APrepared.lastWriteTime, false);
    file->StoreValue(p.FHASH, APrepared.hash, false);
    file->StoreValue(p.SHASH, APrepared.signedHash, false);
    file->StoreValue(p.FLAG, APrepared.flags, false);
}

// What the prepare left in the file, for PutBackOwn.
void Prepared(TPreparedFile& APrepared) {
    TDocumentFile* file = APrepared.file.get();
    const TFileFieldPositions& p = file->Positions();
    APrepared.preparedLastWriteTime = file->GetValueByIndex(p.LWT);
    APrepared.preparedHash = file->GetValueByIndex(p.FHASH);
}

// PutBack after a failed save, unless a later save prepared the file again meanwhile: that
// save's values stand (its own failure puts back what it found, its success what the server
// took), so a failure never puts an older time back over a newer preparation.
void PutBackOwn(const TPreparedFile& APrepared) {
    TDocumentFile* file = APrepared.file.get();
    const TFileFieldPositions& p = file->Positions();
    if (!TVarUtils::IsSame(file->GetValueByIndex(p.LWT), APrepared.preparedLastWriteTime) ||
        !TVarUtils::IsSame(file->GetValueByIndex(p.FHASH), APrepared.preparedHash))
        return;
    PutBack(APrepared);
}

void DeleteAllTemporaries(TPreparedFilesUpdate& AUpdate) {
    for (TPreparedFile& prepared : AUpdate.files) {
        DeleteTemporaries(prepared.temporaries);
        prepared.temporaries.clear();
    }
}

}  // namespace

TDocumentFiles::~TDocumentFiles() {
    // Saves never ended: their prepared files go back and their temporaries go.
    while (!fPending.empty()) CancelFilesUpdate(fPending.back().transfer);
}

Ref<IFileTransfer> TDocumentFiles::BeginFilesUpdate() {
    auto transfer = Make<TFileTransfer>();
    auto update = std::make_unique<TPreparedFilesUpdate>();
    try {
        FillTransfer(*transfer, *update);
    } catch (...) {
        for (auto it = update->files.rbegin(); it != update->files.rend(); ++it) PutBack(*it);
        DeleteAllTemporaries(*update);
        throw;
    }
    Ref<IFileTransfer> answer(transfer.get());
    fPending.push_back(TPendingUpload{answer, std::move(update)});
    return answer;
}

std::unique_ptr<TPreparedFilesUpdate> TDocumentFiles::TakePending(
    const Ref<IFileTransfer>& ATransfer) {
    for (auto it = fPending.begin(); it != fPending.end(); ++it) {
        if (it->transfer.get() != ATransfer.get()) continue;
        std::unique_ptr<TPreparedFilesUpdate> update = std::move(it->update);
        fPending.erase(it);
        return update;
    }
    return nullptr;
}

void TDocumentFiles::AddDeletedEntries(TFileTransfer& ATransfer, TPreparedFilesUpdate& AUpdate) {
    for (std::int32_t i = 0; i < DeletedCount(); ++i) {
        TDocumentFile* file = GetDeleted(i);
        ATransfer.AddFile(file->GetID(), String(), String(), String(), 0, 0, file->ArchiveID(), 0,
                          file->VersionBuild(), u"delete", String(), TDocumentFileFlags(), String(),
                          String());
        if (file->GetIsFolder() && file->HasFiles())
            file->FilesIfAny()->AddDeletedEntries(ATransfer, AUpdate);
    }
}

void TDocumentFiles::FillTransfer(TFileTransfer& ATransfer, TPreparedFilesUpdate& AUpdate) {
    AddDeletedEntries(ATransfer, AUpdate);
    TDataClass* dataClass = nullptr;
    if (TDataRecord* record = RequestRecord()) dataClass = record->DataClass();
    const String temporary = Environment().TemporaryDir();
    for (std::int32_t i = 0; i < Count(); ++i) {
        TDocumentFile* file = Get(i);
        const TFileFieldPositions& p = file->Positions();
        const bool isNew = file->IsNew();
        if (isNew || file->IsModified()) {
            const String path = file->Path();
            const bool exists = LocalExists(path);
            const TDateTime localTime = exists ? LocalLastWriteTime(path) : NullDate;
            // A file's copy is judged by its content, a directory sent as one file's by the
            // content of every file in it; a folder's (a directory) by its time.
            const bool content =
                exists &&
                (isNew || (file->GetIsFolder()
                               ? LastWriteTimeMs(localTime) > LastWriteTimeMs(file->LastWriteTime())
                               : file->IsLocalCopyNewer()));
            // What an undone check-out gave up and the system would not remove, or could not
            // set aside, is no work of the user's to send: refused, with words true of which it
            // is, until the user moves or deletes it.
            switch (content ? LocalCopyGivenUp(StringToUtf8(path)) : TGivenUpMark::gmNone) {
                case TGivenUpMark::gmNone:
                    break;
                case TGivenUpMark::gmEdit:
                    throw EClientError(
                        u"TDocumentFiles", u"BeginFilesUpdate", -1, esError,
                        u"The local copy of \"%s\" holds an edit given up by an undone "
                        u"check-out, which the system would not remove: move or delete \"%s\", "
                        u"then save again.",
                        {file->GetName(), path});
                case TGivenUpMark::gmOlderEdit: {
                    const std::optional<TContentHash> base = RecordedLocalCopy(StringToUtf8(path));
                    throw EClientError(
                        u"TDocumentFiles", u"BeginFilesUpdate", -1, esError,
                        u"The local copy of \"%s\" holds an edit of the stored version \"%s\", "
                        u"which the system would not let an undone check-out set aside when the "
                        u"working version was given up: move or delete \"%s\", then save again.",
                        {file->GetName(), Utf8ToString(base ? base->version : std::string()),
                         path});
                }
            }
            // An edit made on a stored version older than the one the document lists now would
            // replace another user's content with what was based on less: refused before
            // anything of this file is prepared. A fetch keeps the edit beside the listed
            // version, to be merged by the user.
            // A directory as one copy (a folder sent as one file) is judged the same way.
            if (content && !isNew && !file->GetIsFolder() &&
                (LocalKind(path) == TLocalKind::lkFile ||
                 LocalKind(path) == TLocalKind::lkDirectory)) {
                const std::string based = StringToUtf8(path);
                TLocalCopyState state = LocalCopyState(based, StringToUtf8(file->ArchiveID()));
                // A directory at a file's place that was never recorded as one copy is no copy
                // the program can tell either.
                if (state == TLocalCopyState::lcsNone) state = TLocalCopyState::lcsUnknown;
                // A copy whose base cannot be told (its record lost by a kill inside a fetch or
                // a move, of an older program, a file of the user's at the file's place) may
                // hold any older version, whoever checked the document out since and wherever:
                // it never goes over a stored version. The fetch keeps it when it holds the
                // listed bytes, and sets it aside otherwise; a replace of the content makes it a
                // change to send.
                if (state == TLocalCopyState::lcsUnknown && !file->ArchiveID().empty())
                    throw EClientError(
                        u"TDocumentFiles", u"BeginFilesUpdate", -1, esError,
                        u"The local copy of \"%s\" holds content whose stored version cannot "
                        u"be told, and the stored version is \"%s\": fetch the file to keep the "
                        u"copy beside it, then save again.",
                        {file->GetName(), file->ArchiveID()});
                if (state == TLocalCopyState::lcsEditedOlder) {
                    const std::optional<TContentHash> base = RecordedLocalCopy(based);
                    throw EClientError(
                        u"TDocumentFiles", u"BeginFilesUpdate", -1, esError,
                        u"The local copy of \"%s\" is an edit of the stored version \"%s\", "
                        u"but the stored version is now \"%s\": fetch the file to keep the "
                        u"edit beside it, then save again.",
                        {file->GetName(), Utf8ToString(base ? base->version : std::string()),
                         file->ArchiveID()});
                }
            }
            Remember(AUpdate, file);
            TPreparedFile& prepared = AUpdate.files.back();
            String contentPath;
            if (content && file->GetIsFolder()) {
                file->StoreValue(p.LWT, Variant::FromDate(localTime), false);
                file->StoreValue(p.FHASH, Variant(kZeroHash), false);
            } else if (content && !file->IsLink()) {
                TDocumentFileFlags flags = file->GetFlags();
                TContentRules rules;
                rules.compress = flags.Contains(ffCompressed) || LocalIsDirectory(path) ||
                                 (dataClass && dataClass->IsFilesCompressed());
                rules.encrypt =
                    flags.Contains(ffEncrypted) || (dataClass && dataClass->IsFilesEncrypted());
                rules.integrity = dataClass && dataClass->HasFileIntegrity();
                // Hashed before the pipeline reads it: an edit made meanwhile then differs from
                // the recorded content, and the copy stays changed (a directory: every file).
                prepared.sentContent = LocalContentHash(StringToUtf8(path));
                TPreparedContent stored = PrepareContent(path, rules, temporary, file->GetName());
                prepared.temporaries = stored.temporaries;
                if (stored.compressed) flags.Include(ffCompressed);
                if (stored.encrypted) flags.Include(ffEncrypted);
                file->SetFlags(flags);
                file->StoreValue(p.FSIZE, Variant(stored.size), true);
                file->StoreValue(p.LWT, Variant::FromDate(localTime), false);
                file->StoreValue(p.FHASH, Variant(stored.hash), false);
                contentPath = stored.path;
                prepared.contentSent = true;
            }
            // A signature holds only for the content it was made for.
            if (!SameTime(file->SignTime(), file->LastWriteTime())) {
                TDocumentFileFlags flags = file->GetFlags();
                flags.Exclude(ffSigned);
                file->StoreValue(p.FLAG, Variant(static_cast<std::int32_t>(flags.Mask())), false);
            } else {
                file->StoreValue(p.SHASH, Variant(file->Hash()), true);
            }
            Prepared(prepared);
            TDocumentFileFlags sent = file->GetFlags();
            sent.Exclude(ffNonRetrievable);
            ATransfer.AddFile(file->GetID(), file->GetName(), file->Hash(), file->LastSignedHash(),
                              file->LastWriteTime(), file->SignTime(), file->ArchiveID(),
                              static_cast<std::uint32_t>(file->GetSize()), file->VersionBuild() + 1,
                              isNew ? u"insert" : u"update", contentPath, sent,
                              file->LinkClassName(), file->LinkID());
        }
        if (file->GetIsFolder() && file->HasFiles())
            file->FilesIfAny()->FillTransfer(ATransfer, AUpdate);
    }
}

void TDocumentFiles::EndFilesUpdate(const Ref<IFileTransfer>& ATransfer) {
    std::unique_ptr<TPreparedFilesUpdate> update = TakePending(ATransfer);
    if (!update) update = std::make_unique<TPreparedFilesUpdate>();
    TakeAnswer(ATransfer.get(), *update);
    DeleteAllTemporaries(*update);
    NoteDocumentPlaces();
}

void TDocumentFiles::TakeAnswer(IFileTransfer* ATransfer, TPreparedFilesUpdate& AUpdate) {
    if (DeletedCount() > 0) {
        // A file added under a deleted file's name (in this save, or an import's) has its local
        // path: that copy is the new file's, and an edit made in it while the request was on its
        // way is sent next. So a deleted file's copy goes only where no current file of the
        // document has its place, and only as far as the program proves it its own unedited
        // content; what it cannot prove stays, and so does a folder there the program did not
        // make (the user's, which a fetch put copies in).
        const std::set<std::string> current = DocumentLocalPaths();
        const TKeepPath keep = [&current](const std::string& APath) {
            return current.count(APath) > 0;
        };
        for (std::int32_t i = DeletedCount() - 1; i >= 0; --i) {
            const String path = GetDeleted(i)->TryPath();
            if (path.empty()) continue;
            try {
                if (Cache()
                        .RemoveOwnCopies(path, TOwnCopies::ocUnedited, keep, TOwnPath::opIfMade)
                        .failed)
                    Cache().AddWatch(path, true);
            } catch (const Exception&) {
                Cache().AddWatch(path, true);
            }
        }
    }
    ClearDeleted();
    for (std::int32_t i = 0; i < Count(); ++i) {
        TDocumentFile* file = Get(i);
        const TFileFieldPositions& p = file->Positions();
        TFileTransferItem* entry = ATransfer ? ATransfer->GetByFileID(file->GetID()) : nullptr;
        TPreparedFile* prepared = AUpdate.Find(file);
        if (prepared && prepared->contentSent && (!entry || entry->ArchiveID().empty())) {
            // The content did not reach the server: the file is prepared again next time.
            PutBack(*prepared);
            if (TSession* session = TSession::TryFrom(Session()))
                session->Error(2,
                               Format(u"The server did not store file \"%s\".", {file->GetName()}),
                               Variant(), 0);
        } else {
            if (entry && !entry->ArchiveID().empty()) {
                file->StoreValue(p.ARCHID, Variant(entry->ArchiveID()), false);
                file->StoreValue(p.BUILD, Variant(entry->Build()), false);
                file->ReleaseVersions();
            }
            try {
                const String path = file->TryPath();
                if (prepared && prepared->contentSent && prepared->sentContent) {
                    // What was sent is the stored version the answer named.
                    prepared->sentContent->version = StringToUtf8(file->ArchiveID());
                    // The server holds what this save read. A copy that still holds it takes the
                    // stored time; one written since (while the request was on its way) keeps
                    // its own, and the record of the sent content tells it apart as an edit,
                    // which the next save sends.
                    const std::optional<TContentHash> now = LocalContentHash(StringToUtf8(path));
                    if (now && now->hash == prepared->sentContent->hash &&
                        now->size == prepared->sentContent->size)
                        StampLocalCopy(path, file->LastWriteTime(), *prepared->sentContent);
                    else
                        RecordLocalCopy(StringToUtf8(path), *prepared->sentContent);
                } else if (prepared && prepared->contentSent) {
                    // What was sent could not be read whole before it went: the copy stays as
                    // it is, and unrecorded it counts as changed.
                    ForgetLocalCopy(StringToUtf8(path));
                } else {
                    // Nothing of the copy went: only the content the program last put there
                    // takes the stored time again.
                    StampLocalCopy(path, file->LastWriteTime(), file->ArchiveID());
                }
            } catch (const Exception&) {
                // The copy then only looks changed; the next save compares it again.
            }
            if (file->Status() != TRecordStatus::usUnmodified) file->SaveLocally();
        }
        if (file->GetIsFolder() && file->HasFiles())
            file->FilesIfAny()->TakeAnswer(ATransfer, AUpdate);
    }
}

void TDocumentFiles::CancelFilesUpdate(const Ref<IFileTransfer>& ATransfer) {
    std::unique_ptr<TPreparedFilesUpdate> update = TakePending(ATransfer);
    if (!update) return;
    for (auto it = update->files.rbegin(); it != update->files.rend(); ++it) PutBackOwn(*it);
    DeleteAllTemporaries(*update);
}

}  // namespace qz
