// The download pipeline of a document file: fetch, hash check, decrypt, unpack, all in a work
// folder beside the local copy (TDownloadFolder), which is replaced only when every step
// succeeded.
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
    bool unrecorded = false;  // a stale read-only copy of the program's without a record
    if (LocalExists(path) && !folder) {
        const bool working = IsDocumentCheckedOutByMe();
        const bool readOnly = LocalIsReadOnly(path);
        if (working && readOnly) SetLocalReadOnly(path, false);
        // A copy that holds anything but the content the program last put there (an edit,
        // whatever its times say) is kept, and so is one the program cannot tell, unless it is
        // a read-only copy of a document the user does not work on (the program's own, made
        // before it kept records): that one, like every copy of the program's content, is
        // kept while it is at least as new as the stored content.
        TLocalCopyContent content = LocalCopyContent(StringToUtf8(path));
        // A directory as the copy (a folder sent as one file) that was never recorded: the
        // program cannot tell what it holds.
        if (content == TLocalCopyContent::lccNone) content = TLocalCopyContent::lccUnknown;
        if (content == TLocalCopyContent::lccEdited ||
            (content == TLocalCopyContent::lccUnknown && (working || !readOnly)) ||
            LastWriteTimeMs(LastWriteTime()) <= LastWriteTimeMs(LocalLastWriteTime(path)))
            return;
        stale = true;
        unrecorded = content == TLocalCopyContent::lccUnknown;
    }
    String fetched, result;
    try {
        if (folder) {
            CreateLocalFolders(path);
            return;
        }
        if (ArchiveID().empty()) {
            if (stale) DeleteLocal(path);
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
        SetLocalLastWriteTime(result, LastWriteTime());
        if (LocalKind(result) == TLocalKind::lkFile) NoteLocalCopyStamp(result);
        SetLocalReadOnly(result, readOnly);
        // Whatever was written at the copy's place while this download was on its way (an edit
        // of the stale copy, a file put where none was) is the user's: it stays, and the
        // fetched content goes with the work folder.
        if (LocalExists(target)) {
            TLocalCopyContent now = LocalCopyContent(StringToUtf8(target));
            if (now == TLocalCopyContent::lccNone) now = TLocalCopyContent::lccUnknown;
            if (now == TLocalCopyContent::lccEdited ||
                (now == TLocalCopyContent::lccUnknown && !unrecorded))
                return;
        }
        const bool replaced = ReplaceIfChanged(result, target);
        result.clear();
        if (!replaced) {
            // The old copy held the same content and stays: it is current now.
            if (content)
                StampLocalCopy(target, LastWriteTime(), *content);
            else
                StampLocalCopy(target, LastWriteTime());
            SetLocalReadOnly(target, readOnly);
        } else if (content) {
            RecordLocalCopy(StringToUtf8(target), *content);
        }
    } catch (const Exception& e) {
        // Only what this call made goes. A stale copy stays as it was, stale, for the runs that
        // still read it, and the next call fetches again.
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
