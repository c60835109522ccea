/*
 * Keeps the list of a save's files, owned by fList. AddFile and _Add each create an item, move it
 * into the list and answer a plain pointer to it. NumberAttachments must run before ToString when
 * content is sent, because the text carries the indexes it sets.
 */
#include "Common/Model/FileTransfer.h"
#include "Common/Foundation/Serialization/ObjectText.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TFileTransfer, TInterfacedObject);

TFileTransferItem* TFileTransfer::GetByFileID(const String& AFileID) {
    return fList.Find([&AFileID](TFileTransferItem* item) { return item->FileID() == AFileID; });
}

// Adds without a look-up, so the same identifier given twice makes two entries. The attachment
// index stays at kNoAttachment until NumberAttachments runs.
TFileTransferItem* TFileTransfer::AddFile(const String& AID, const String& AName,
                                          const String& AHash, const String& ASignedHash,
                                          TDateTime ALastWriteTime, TDateTime ASignTime,
                                          const String& AArchiveID, std::uint32_t ASize,
                                          std::int32_t ABuild, const String& AAction,
                                          const String& AFilePath, TDocumentFileFlags AFlags,
                                          const String& ALinkClass, const String& ALinkID) {
    std::unique_ptr<TFileTransferItem> item = Make<TFileTransferItem>();
    item->FileID(AID);
    item->FileName(AName);
    item->Hash(AHash);
    item->SignedHash(ASignedHash);
    item->LastWriteTime(ALastWriteTime);
    item->SignTime(ASignTime);
    item->ArchiveID(AArchiveID);
    item->Build(ABuild);
    item->Size(ASize);
    item->Action(AAction);
    item->FilePath(AFilePath);
    item->Flags(AFlags);
    item->LinkClass(ALinkClass);
    item->LinkID(ALinkID);
    // The pointer is taken before the move, which leaves item null.
    TFileTransferItem* result = item.get();
    fList.Add(std::move(item));
    return result;
}

TObject* TFileTransfer::_Add() {
    std::unique_ptr<TFileTransferItem> item = Make<TFileTransferItem>();
    TFileTransferItem* result = item.get();
    fList.Add(std::move(item));
    return result;
}

std::vector<TFileTransferItem*> TFileTransfer::NumberAttachments(std::int32_t AAttachmentCount) {
    std::vector<TFileTransferItem*> attached;
    for (TFileTransferItem* item : fList) {
        if (item->SendsContent()) {
            // The size is read before the push, so it counts the earlier senders only. With
            // AAttachmentCount 2 and the actions insert, delete, update, all with paths, the
            // indexes become 2, -1, 3.
            item->LargeDataIndex(AAttachmentCount + static_cast<std::int32_t>(attached.size()));
            attached.push_back(item);
        } else {
            item->LargeDataIndex(TFileTransferItem::kNoAttachment);
        }
    }
    return attached;
}

String TFileTransfer::ToString() {
    return ObjectToString(this, soWriteText);
}

void TFileTransfer::FromString(const String& s) {
    _Clear();
    StringToObject(s, this, soReadText);
}

}  // namespace qz
