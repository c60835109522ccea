// The socket session's document requests: saving a document record together with the upload of
// its files, deleting, checking in and out, finalizing and packing versions, reading versions
// and file lists, downloading one stored file, and the remarks of a record (SessionRequests.md).
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IAttributes.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "Common/Model/FileTransfer.h"
#include "Common/Model/FileTransferItem.h"
#include "Common/Model/IParameters.h"
#include "Communication/ClientSession.h"
#include "Communication/LargeData.h"
#include "Communication/LargeDataList.h"
#include "Communication/SessionArguments.h"
#include "Communication/SessionRequest.h"
#include "Communication/SocketRequestIds.h"

namespace qz {

namespace {

// A downloaded file is copied to its target in blocks of this size: 1 MiB.
constexpr std::int64_t kCopyBlockSize = 1024 * 1024;

// The bits of the defined file flags, ffFolder (0) to ffNonRetrievable (4): 0x1F.
constexpr std::uint64_t kKnownFileFlags = (std::uint64_t{1} << (ffNonRetrievable + 1)) - 1;

// Numbers the manifest's files among the request's attachments and appends one attachment per
// file whose bytes are sent, naming its local file: the frame writer reads the file while it
// sends, so a document is never held whole in memory. An entry whose bytes are not sent gets no
// attachment position at all, so an index left from an earlier save cannot make the server take
// another file's bytes for it.
void AttachFiles(TSessionRequest& request, const Ref<IFileTransfer>& AFileTransfer) {
    TLargeDataList* attachments = request.Request().GetData();
    std::vector<TFileTransferItem*> attached;
    if (auto* list = dynamic_cast<TFileTransfer*>(AFileTransfer->_obj())) {
        attached = list->NumberAttachments(attachments->Count());
    } else {
        for (std::int32_t i = 0; i < AFileTransfer->Count(); ++i) {
            TFileTransferItem* item = AFileTransfer->Get(i);
            if (item->SendsContent()) {
                item->LargeDataIndex(attachments->Count() +
                                     static_cast<std::int32_t>(attached.size()));
                attached.push_back(item);
            } else {
                item->LargeDataIndex(TFileTransferItem::kNoAttachment);
            }
        }
    }
    for (TFileTransferItem* item : attached) {
        attachments->AddFile(item->FilePath(), /*encoded=*/true, /*deleteFile=*/false);
    }
}

// After a successful save the manifest becomes the server's, which tells the caller what it
// assigned to each file; a response without it fails and leaves the caller's items alone.
void TakeServerManifest(const TSessionRequest& request, const Ref<IFileTransfer>& AFileTransfer) {
    const String text = V2Str(request.Result(u"files"));
    AFileTransfer->FromString(text);
}

void CreateFolderOf(const String& filePath) {
    const std::filesystem::path folder =
        std::filesystem::path(StringToUtf8(filePath)).parent_path();
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder)) {
        throw EFCreateError(Format("Cannot create folder \"%s\". %s",
                                   {Utf8ToString(folder.string()), Utf8ToString(ec.message())}));
    }
}

// Replaces the file with the download. A download received into a temporary file of its own is
// renamed into the target's place when both lie on one file system, which spares a pass over its
// bytes; otherwise (another file system, or the bytes in memory) it is copied from its first
// byte, one block at a time, into a file beside the target, renamed over it once complete. Either
// way the earlier file stays as it was until the new one is whole (and, unless it is scratch, on
// the disk), and a failure leaves no partial file behind.
void WriteFileFrom(TLargeData& download, const String& filePath, const TRenameCall& rename,
                   TFileDurability durability) {
    TFileReplacement target(filePath, durability);
    TStream& source = *download.GetStream();
    if (download.DeletesFile() && !download.GetFilePath().empty()) {
        if (auto* file = dynamic_cast<TFileStream*>(&source)) file->Flush();
        if (target.CommitByMoving(download.GetFilePath(), rename)) {
            download.ReleaseFile();
            return;
        }
    }
    target.CopyFrom(source, kCopyBlockSize);
    target.Commit();
}

}  // namespace

// ---- saving --------------------------------------------------------------------------------

void TClientSession::DocumentAdd(const Ref<ITransaction>& ATransaction,
                                 const Ref<IDataClass>& ADataClass, const String& AID,
                                 const Ref<IParameters>& AAttributes,
                                 const Ref<IFileTransfer>& AFileTransfer, bool ACheckIn,
                                 const Ref<ILogAttributes>& AChangeLog) {
    TSessionRequest add(*fSocketConnection, rqDocumentAdd, ATransaction);
    add.Param(u"CLS", DataClassName(ADataClass, u"DocumentAdd"))
        .Param(u"ID", AID)
        .Param(u"CHECKIN", Variant(ACheckIn))
        .Param(u"fields", Variant(AAttributes));
    if (AChangeLog) add.Param(u"changedFields", Variant(AChangeLog));
    if (AFileTransfer) {
        AttachFiles(add, AFileTransfer);
        add.Param(u"files", Variant(AFileTransfer));
    }
    add.Post();
    if (AFileTransfer) TakeServerManifest(add, AFileTransfer);
}

void TClientSession::DocumentEdit(const Ref<ITransaction>& ATransaction,
                                  const Ref<IDataClass>& ADataClass, const String& AID,
                                  const String& AVersionID, const Ref<IParameters>& AAttributes,
                                  const Ref<IFileTransfer>& AFileTransfer, bool ACheckIn,
                                  bool AUnlockRecord, const Ref<ILogAttributes>& AChangeLog) {
    TSessionRequest edit(*fSocketConnection, rqDocumentEdit, ATransaction);
    edit.Param(u"CLS", DataClassName(ADataClass, u"DocumentEdit"))
        .Param(u"ID", AID)
        .Param(u"fields", Variant(AAttributes))
        .Param(u"VER", AVersionID);
    if (AFileTransfer) {
        AttachFiles(edit, AFileTransfer);
        edit.Param(u"files", Variant(AFileTransfer));
    }
    edit.Param(u"CHECKIN", Variant(ACheckIn)).Param(u"unlock", Variant(AUnlockRecord));
    if (AChangeLog) edit.Param(u"changedFields", Variant(AChangeLog));
    edit.Post();
    if (AFileTransfer) TakeServerManifest(edit, AFileTransfer);
}

void TClientSession::DocumentDelete(const Ref<ITransaction>& ATransaction,
                                    const Ref<IDataClass>& ADataClass, const String& AID,
                                    bool AUnlockRecord, const Ref<ILogAttributes>& AChangeLog) {
    TSessionRequest del(*fSocketConnection, rqDocumentDelete, ATransaction);
    del.Param(u"CLS", DataClassName(ADataClass, u"DocumentDelete"))
        .Param(u"ID", AID)
        .Param(u"unlock", Variant(AUnlockRecord));
    if (AChangeLog) del.Param(u"changedFields", Variant(AChangeLog));
    del.Post();
}

// ---- versions ------------------------------------------------------------------------------

void TClientSession::DocumentCheckIn(const Ref<ITransaction>& ATransaction,
                                     const Ref<IDataClass>& ADataClass, const String& AID,
                                     const String& AWorkingVersionID, std::int32_t AVersionMajor,
                                     std::int32_t AVersionMinor, const String& AVersionComment) {
    TSessionRequest checkIn(*fSocketConnection, rqDocumentCheckin, ATransaction);
    checkIn.Param(u"CLS", DataClassName(ADataClass, u"DocumentCheckIn"))
        .Param(u"ID", AID)
        .Param(u"WVER", AWorkingVersionID)
        .Param(u"MAJOR", Variant(static_cast<int>(AVersionMajor)))
        .Param(u"MINOR", Variant(static_cast<int>(AVersionMinor)))
        .Param(u"CMNT", AVersionComment);
    checkIn.Post();
}

Ref<IData> TClientSession::DocumentCheckOut(const Ref<ITransaction>& ATransaction,
                                            const Ref<IDataClass>& ADataClass, const String& AID,
                                            const String& AVersionID,
                                            const String& AWorkingVersionID,
                                            const String& ADisplayLabel) {
    TSessionRequest checkOut(*fSocketConnection, rqDocumentCheckout, ATransaction);
    checkOut.Param(u"CLS", DataClassName(ADataClass, u"DocumentCheckOut"))
        .Param(u"ID", AID)
        .Param(u"VER", AVersionID)
        .Param(u"WVER", AWorkingVersionID)
        .Param(u"CAPT", ADisplayLabel);
    checkOut.Post();
    if (checkOut.Response().GetData()->Count() == 0) return nullptr;
    return checkOut.ResultSetOrEmpty(0);
}

void TClientSession::DocumentUndoCheckOut(const Ref<ITransaction>& ATransaction,
                                          const Ref<IDataClass>& ADataClass, const String& AID,
                                          const String& AWorkingVersionID) {
    TSessionRequest undo(*fSocketConnection, rqDocumentUndocheckout, ATransaction);
    undo.Param(u"CLS", DataClassName(ADataClass, u"DocumentUndoCheckOut"))
        .Param(u"ID", AID)
        .Param(u"WVER", AWorkingVersionID);
    undo.Post();
}

void TClientSession::DocumentFinalize(const Ref<ITransaction>& ATransaction,
                                      const Ref<IDataClass>& ADataClass, const String& AID,
                                      const TStringArray& AVersionIDs) {
    TSessionRequest finalize(*fSocketConnection, rqDocumentFinalize, ATransaction);
    finalize.Param(u"CLS", DataClassName(ADataClass, u"DocumentFinalize"))
        .Param(u"ID", AID)
        .Param(u"VERS", LinesText(AVersionIDs));
    finalize.Post();
}

void TClientSession::DocumentPack(const Ref<ITransaction>& ATransaction,
                                  const Ref<IDataClass>& ADataClass, const String& AID,
                                  const TStringArray& AVersionIDs) {
    TSessionRequest pack(*fSocketConnection, rqDocumentPack, ATransaction);
    pack.Param(u"CLS", DataClassName(ADataClass, u"DocumentPack"))
        .Param(u"ID", AID)
        .Param(u"VERS", LinesText(AVersionIDs));
    pack.Post();
}

TDataArray TClientSession::DocumentVersionsRead(const Ref<ITransaction>& ATransaction,
                                                const Ref<IDataClass>& ADataClass,
                                                const Ref<IStorage>& AStorage, const String& AID) {
    TSessionRequest read(*fSocketConnection, rqDocumentVersions, ATransaction);
    read.Param(u"CLS", DataClassName(ADataClass, u"DocumentVersionsRead"));
    if (AStorage) read.Param(u"storage", AStorage->GetName());
    read.Param(u"ID", AID);
    read.Post();
    return read.ResultSets();
}

// ---- files ---------------------------------------------------------------------------------

Ref<IData> TClientSession::FilesRead(const Ref<ITransaction>& ATransaction,
                                     const Ref<IDataClass>& ADataClass,
                                     const Ref<IStorage>& AStorage, const String& AVersionID) {
    TSessionRequest read(*fSocketConnection, rqDocumentFiles, ATransaction);
    read.Param(u"CLS", DataClassName(ADataClass, u"FilesRead"));
    if (AStorage) read.Param(u"STORAGE", AStorage->GetName());
    read.Param(u"VER", AVersionID);
    read.Post();
    return read.ResultSetOrEmpty(0);
}

Ref<IData> TClientSession::FileVersionsRead(const Ref<ITransaction>& ATransaction,
                                            const Ref<IDataClass>& ADataClass,
                                            const Ref<IStorage>& AStorage, const String& AFileID) {
    TSessionRequest read(*fSocketConnection, rqDocumentFileVersions, ATransaction);
    read.Param(u"CLS", DataClassName(ADataClass, u"FileVersionsRead"));
    if (AStorage) read.Param(u"STORAGE", AStorage->GetName());
    read.Param(u"ID", AFileID);
    read.Post();
    return read.ResultSetOrEmpty(0);
}

void TClientSession::FileRetrieve(const Ref<ITransaction>& ATransaction,
                                  const Ref<IDataClass>& ADataClass, const Ref<IStorage>& AStorage,
                                  const String& ArchiveID, const String& AFilePath,
                                  bool ARetrieveFileExt, String& AFileExt, bool ARetrieveFileFlags,
                                  TDocumentFileFlags& AFileFlags, TFileDurability ADurability) {
    if (AFilePath.empty()) {
        throw EArgumentException(u"TClientSession.FileRetrieve needs a file path");
    }
    TSessionRequest retrieve(*fSocketConnection, rqDocumentFile, ATransaction);
    retrieve.Param(u"CLS", DataClassName(ADataClass, u"FileRetrieve"));
    if (AStorage) retrieve.Param(u"STORAGE", AStorage->GetName());
    retrieve.Param(u"ARCHID", ArchiveID)
        .Param(u"GETEXT", Variant(ARetrieveFileExt))
        .Param(u"GETFLAGS", Variant(ARetrieveFileFlags));
    // The download waits in memory or in a temporary file until the response goes; the target
    // is written after the request lock has been let go.
    retrieve.Post();
    CreateFolderOf(AFilePath);
    WriteFileFrom(*retrieve.Response().GetData()->Get(0), AFilePath, fRename, ADurability);
    AFileExt = V2Str(retrieve.Result(u"EXT", Variant()));
    // The low byte is the flag set, bit n standing for the flag of ordinal n; bits above the
    // last flag name no flag and are dropped, so no caller meets a flag that does not exist.
    const std::int32_t flags = retrieve.Result(u"FLAG", Variant(0)).AsInt32();
    AFileFlags =
        TDocumentFileFlags::FromMask(static_cast<std::uint8_t>(flags & 0xFF) & kKnownFileFlags);
}

// ---- remarks -------------------------------------------------------------------------------

void TClientSession::RemarkAdd(const Ref<ITransaction>& ATransaction,
                               const Ref<IDataClass>& ADataClass, const String& ARecordID,
                               double ADate, const String& ARemarkText) {
    TSessionRequest add(*fSocketConnection, rqRecordRemarkAdd, ATransaction);
    add.Param(u"CLS", DataClassName(ADataClass, u"RemarkAdd"))
        .Param(u"ID", ARecordID)
        .Param(u"DAT", Variant::FromDate(ADate))
        .Param(u"NOTE", ARemarkText);
    add.Post();
}

void TClientSession::RemarkDelete(const Ref<ITransaction>& ATransaction,
                                  const Ref<IDataClass>& ADataClass, const String& ARecordID,
                                  double ADate) {
    TSessionRequest del(*fSocketConnection, rqRecordRemarkDelete, ATransaction);
    del.Param(u"CLS", DataClassName(ADataClass, u"RemarkDelete"))
        .Param(u"ID", ARecordID)
        .Param(u"DAT", Variant::FromDate(ADate));
    del.Post();
}

Ref<IData> TClientSession::RemarksRead(const Ref<ITransaction>& ATransaction,
                                       const Ref<IDataClass>& ADataClass,
                                       const Ref<IStorage>& AStorage, const String& ARecordID) {
    TSessionRequest read(*fSocketConnection, rqRecordRemarkRead, ATransaction);
    read.Param(u"CLS", DataClassName(ADataClass, u"RemarksRead"));
    if (AStorage) read.Param(u"storage", AStorage->GetName());
    read.Param(u"ID", ARecordID);
    read.Post();
    return read.ResultSetOrEmpty(0);
}

}  // namespace qz
