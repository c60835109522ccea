// The download pipeline of a document file: fetch, hash check, decrypt, unpack, all in a work
// folder beside the local copy (TDownloadFolder), which is replaced only when every step
// succeeded.
#include <set>
#include <string>

#include "Client/Documents/DocumentFile.h"
#include "Client/Documents/DocumentFileHelper.h"
#include "Client/Documents/DocumentFiles.h"
#include "Client/Documents/FilePipeline.h"
#include "Client/Documents/LocalFiles.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecordVersion.h"
#include "Client/Records/DocumentFilesBase.h"
#include "Client/Records/RecordSession.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Crypto/Hash.h"
#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "Common/Foundation/Interfaces/ITransaction.h"

namespace qz {

bool TDocumentFile::ChecksHash() const {
    if (OwnerKind() != TFileOwnerKind::fokDocument) return false;
    TDataClass* dataClass = DocumentDataClass();
    return dataClass && dataClass->HasFileIntegrity();
}

void TDocumentFile::Fetch(const String& ATarget, TFileDurability ADurability) {
    TDataRecord* record = nullptr;
    switch (OwnerKind()) {
        case TFileOwnerKind::fokVersion:
            record = OwnerVersion()->Document();
            break;
        case TFileOwnerKind::fokDocument:
            record = OwnerRecord();
            break;
        case TFileOwnerKind::fokFile:
            record = TDocumentFileHelper::Document(OwnerFile());
            if (auto* version = dynamic_cast<TDataRecordVersion*>(record))
                record = version->Document();
            break;
        default:
            break;
    }
    if (!record)
        throw EClientError(ClassName(), u"Retrieve", -1, esError,
                           u"The file \"%s\" belongs to no document.", {GetName()});
    Ref<IDataClass> dataClass = record->GetDataClass();
    Ref<IStorage> storage = record->GetStorage();
    if (OwnerKind() == TFileOwnerKind::fokDocument && IsLink()) {
        // A link's content is that of the linked record's file.
        Ref<TDataClass> linked = LinkClass();
        dataClass = Ref<IDataClass>(linked.get());
        if (!dataClass)
            throw EClientError(ClassName(), u"Retrieve", -1, esError,
                               u"The data class \"%s\" of a linked file is not known.",
                               {LinkClassName()});
        storage = dataClass->GetPrimaryStorage();
    }
    String ext;
    TDocumentFileFlags flags;
    ClientSessionOf(Session()).FileRetrieve(record->GetTransaction(), dataClass, storage,
                                            ArchiveID(), ATarget, false, ext, false, flags,
                                            ADurability);
    // A missing attachment arrives as no bytes; that is right only for empty content.
    if (LocalFileSize(ATarget) <= 0 && GetSize() > 0)
        throw EClientError(ClassName(), u"Retrieve", -1, esError,
                           u"The server sent no content for a file of %d bytes.", {GetSize()});
}

void TDocumentFile::RetrieveRaw(const String& AToPath) {
    Fetch(AToPath, TFileDurability::fdDurable);
    if (ChecksHash() && GetFileHashString(AToPath) != Hash())
        throw EClientError(ClassName(), u"Retrieve", -1, esWarning,
                           u"Retrieved file hash does not match!\r\n" + AToPath);
}

void TDocumentFile::Retrieve(bool ALeaveEncoded, const String& AEncoderHeader) {
    // Content of a new file, or of a new document, exists only here.
    if (IsNew()) return;
    if (TDataRecord* owner = OwnerRecord(); owner && owner->IsNew()) return;
    // Refuses a name that would leave the cache before anything is touched.
    const String path = Path();
    if (path.empty()) return;
    const bool folder = GetIsFolder();
    // Two rows of one name (the server may send them) share one local copy: content fetched for
    // either would replace the other's, and the copy there may be the other's.
    if (!folder && OwnerKind() == TFileOwnerKind::fokDocument)
        if (TDocumentFiles* list = FileList())
            if (TDocumentFile* other = list->FindLocalClash(GetName(), this))
                throw EClientError(ClassName(), u"Retrieve", -1, esError,
                                   u"The file name \"%s\" would share the local copy of \"%s\"!",
                                   {GetName(), other->GetName()});
    // A stale local copy stays until its replacement is whole: other runs on the same cache may
    // be reading it (ReplaceIfChanged below).
    bool stale = false;
    const std::string version = StringToUtf8(ArchiveID());
    // A directory as a file's copy (a folder sent as one file) is one copy, judged like a file by
    // every entry in it. Only a whole document's folder (a module's files, which nobody edits)
    // that the program never recorded is judged by its time, as before records were kept.
    const TLocalKind there = LocalKind(path);
    const bool byTime = there == TLocalKind::lkDirectory && GetName().empty() &&
                        !RecordedLocalCopy(StringToUtf8(path));
    if ((there == TLocalKind::lkFile || there == TLocalKind::lkDirectory) && !folder && !byTime) {
        const bool working = IsDocumentCheckedOutByMe();
        if (working && LocalIsReadOnly(path)) SetLocalReadOnly(path, false);
        // The stored version the copy holds decides, never its time: the program's unedited
        // content of the listed version stays, and so does an edit of it (the save sends it).
        // The program's content of any other version is replaced. An edit of another version,
        // or a copy the program cannot tell, is fetched around: the new content is put in its
        // place and the copy set aside beside it (below), unless it holds the new content.
        switch (LocalCopyState(StringToUtf8(path), version)) {
            case TLocalCopyState::lcsCurrent:
            case TLocalCopyState::lcsEditedCurrent:
                return;
            default:
                stale = true;
        }
    } else if (byTime && !folder) {
        if (LastWriteTimeMs(LastWriteTime()) <= LastWriteTimeMs(LocalLastWriteTime(path))) return;
        stale = true;
    }
    String fetched, result;
    // The record removed before the copy was to change, and whose copy that was: put back when
    // the copy stays as it was after all.
    std::string forgottenPath;
    std::optional<TContentHash> forgotten;
    // A fetch that makes the record's folder notes its files' places there, as a list read
    // with the folder there does: a caption's move and the question without a list read them.
    TDocumentFiles* top = FileList() ? FileList()->TopList() : nullptr;
    const bool recordFolderThere = !top || top->RecordFolderIsThere();
    const auto notePlaces = [&] {
        if (!recordFolderThere) top->NoteDocumentPlaces();
    };
    try {
        if (folder) {
            CreateLocalFolders(path);
            notePlaces();
            return;
        }
        if (ArchiveID().empty()) {
            // Nothing stored: only the program's own content of another version goes.
            if (stale && (byTime || LocalCopyState(StringToUtf8(path), version) ==
                                        TLocalCopyState::lcsStale)) {
                if (byTime || ForgetLocalCopy(StringToUtf8(path))) DeleteLocal(path);
            }
            return;
        }
        const bool whole = GetName().empty();
        CreateLocalFolders(LocalFolderOf(path));
        TDownloadFolder work(path);
        fetched = work.Inside(u"content");
        TUnpackRules rules;
        rules.checkHash = ChecksHash();
        rules.expectedHash = Hash();
        rules.decrypt = GetIsEncrypted();
        rules.unzip = GetIsCompressed();
        rules.allEntries = whole;
        // Bytes that are deciphered or unpacked are read once into the result, which is synced,
        // and deleted: they need not reach the disk themselves. Bytes kept as they came are the
        // result.
        Fetch(fetched,
              UnpackRewrites(rules) ? TFileDurability::fdScratch : TFileDurability::fdDurable);
        result = UnpackContent(fetched, rules);
        fetched.clear();  // UnpackContent owns it now
        if (ALeaveEncoded && LocalKind(result) == TLocalKind::lkFile) {
            const String encoded = result + u".encoded";
            WriteEncodedCopy(result, encoded, AEncoderHeader);
            DeleteLocal(result);
            result = encoded;
        }
        // A module's content that is no archive stays beside its folder.
        const String target = whole && !rules.unzip ? path + u"~" : path;
        // The new copy takes its time and mode before it takes the old one's place: once the old
        // copy is gone nothing is left to fail.
        const bool readOnly = !(IsDocumentCheckedOutByMe() && !IsLink());
        // The content written here is recorded as the program's once it is in place.
        // A directory (a folder sent as one file) is recorded as one copy, by every file in it.
        std::optional<TContentHash> content = LocalContentHash(StringToUtf8(result));
        if (!content) throw Exception(Format(u"Cannot read \"%s\"", {result}));
        content->version = version;
        SetLocalLastWriteTime(result, LastWriteTime());
        if (LocalKind(result) == TLocalKind::lkFile) NoteLocalCopyStamp(result);
        SetLocalReadOnly(result, readOnly);
        // What stands at the copy's place is asked again just before it is replaced (it may
        // have been edited while this download was on its way). The program's own content of
        // another version gives way. An edit of the listed version stays, and the fetched
        // content goes with the work folder. Anything else the program cannot prove its own (an
        // edit of an older version, a file without a record) is set aside under a name that
        // says so, unless it holds the fetched content: no user's bytes are lost, and the
        // listed version takes the copy's place.
        std::string aside;
        const TLocalKind standing = LocalKind(target);
        if (standing == TLocalKind::lkFile ||
            (standing == TLocalKind::lkDirectory && !(byTime && target == path))) {
            const std::string targetPath = StringToUtf8(target);
            const TLocalCopyState now = LocalCopyState(targetPath, version);
            if (now == TLocalCopyState::lcsCurrent || now == TLocalCopyState::lcsEditedCurrent)
                return;
            if (now == TLocalCopyState::lcsUnknown && content) {
                // A record of an older program's form names no version. Where the content it
                // recorded is the listed version's, the edit was made on that version: it stays
                // as one, and its record now names the version.
                std::optional<TContentHash> base = RecordedLocalCopy(targetPath);
                if (base && base->version.empty() && base->hash == content->hash &&
                    base->size == content->size) {
                    base->version = version;
                    if (RecordLocalCopy(targetPath, *base, LocalCopyAside(targetPath))) return;
                }
            }
            bool keep = now == TLocalCopyState::lcsStale;
            if (!keep && content) {
                const std::optional<TContentHash> there = LocalContentHash(targetPath);
                keep = there && there->hash == content->hash && there->size == content->size;
            }
            // The old record goes before the copy changes: a record that cannot be written
            // then leaves "cannot tell", never a record of other content standing over the new.
            forgotten = RecordedLocalCopy(targetPath);
            forgottenPath = targetPath;
            if (!ForgetLocalCopy(targetPath))
                throw Exception(
                    Format(u"Cannot update the record of the local copy \"%s\"", {target}));
            if (!keep) {
                // Numbered past the places of the document's other files too: set aside onto
                // one, the edit would be taken for that file's copy and sent as its content.
                std::set<std::string> places;
                if (TDocumentFiles* list = FileList()) places = list->DocumentLocalPaths();
                aside = SetLocalCopyAside(targetPath, [&places](const std::string& APlace) {
                    return places.count(APlace) > 0;
                });
                if (aside.empty())
                    throw Exception(
                        Format(u"Cannot set aside the edited local copy \"%s\"", {target}));
                if (TSession* session = TSession::TryFrom(Session()))
                    session->Error(
                        2,
                        Format(u"The local copy of \"%s\" held content that is not the stored "
                               u"version \"%s\"; it was kept as \"%s\".",
                               {GetName(), ArchiveID(), Utf8ToString(aside)}),
                        Variant(), 0);
            }
        }
        const bool replaced = ReplaceIfChanged(result, target);
        result.clear();
        if (!replaced) {
            // The old copy held the same content and stays: it is current now.
            if (content)
                StampLocalCopy(target, LastWriteTime(), *content);
            else
                StampLocalCopy(target, LastWriteTime(), ArchiveID());
            SetLocalReadOnly(target, readOnly);
        } else if (content) {
            RecordLocalCopy(StringToUtf8(target), *content, aside);
        }
        notePlaces();
    } catch (const Exception& e) {
        // Only what this call made goes. A stale copy stays as it was, stale, for the runs that
        // still read it, and the next call fetches again.
        // The copy was not replaced (the result is still apart from it): its record comes back,
        // so an edit stays an edit of its version and the program's content stays its own.
        if (forgotten && !result.empty()) RecordLocalCopy(forgottenPath, *forgotten);
        if (!fetched.empty()) DeleteLocal(fetched);
        if (!result.empty()) DeleteLocal(result);
        TDocumentFileFlags flags = GetFlags();
        flags.Include(ffNonRetrievable);
        SetFlags(flags);
        if (dynamic_cast<const EContentHashMismatch*>(&e))
            throw EClientError(ClassName(), u"Retrieve", -1, esWarning,
                               u"Retrieved file hash does not match!\r\n" + path);
        throw EClientError(ClassName(), u"Retrieve", -1, esError, e.Message() + u"\r\n" + path);
    }
}

}  // namespace qz
