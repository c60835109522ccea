// The files of one document save ("files"): sent with document and data-class inserts and
// edits, written in place in the request, and reloaded from the server's answer, which fills in
// archive identifiers and builds. The text form is described in ServerRecordsFormat.md.
#pragma once

#include <cstdint>
#include <vector>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/ObjectList.h"
#include "Common/Foundation/Serialization/Persistent.h"
#include "Common/Model/FileTransferItem.h"
#include "Common/Model/IFileTransfer.h"

namespace qz {

// Owns its entries: an entry pointer is valid until the list deletes, reloads or frees it. File
// identifiers compare exactly. Used on one thread at a time.
class TFileTransfer : public TInterfacedObject, public IListSerialization, public IFileTransfer {
    QZ_CLASSINFO(TFileTransfer)
  public:
    TFileTransfer() : fList(true) {}

    // ---- IFileTransfer ----
    std::int32_t Count() override { return fList.Count(); }
    TFileTransferItem* Get(std::int32_t AIndex) override { return fList.Get(AIndex); }
    TFileTransferItem* GetByFileID(const String& AFileID) override;
    // Empties the list, then reads the JSON array; an entry without "largeDataIndex" gets -1.
    void FromString(const String& s) override;
    // JSON array of entries, empty members and largeDataIndex -1 left out.
    String ToString() override;
    TFileTransferItem* AddFile(const String& AID, const String& AName, const String& AHash,
                               const String& ASignedHash, TDateTime ALastWriteTime,
                               TDateTime ASignTime, const String& AArchiveID, std::uint32_t ASize,
                               std::int32_t ABuild, const String& AAction, const String& AFilePath,
                               TDocumentFileFlags AFlags, const String& ALinkClass,
                               const String& ALinkID) override;

    // ---- IListSerialization ----
    TObject* _Add() override;
    TObject* _Items(std::int32_t index) override { return fList.Get(index); }
    std::int32_t _Count() override { return fList.Count(); }
    void _Clear() override { fList.Clear(); }
    bool _IsSimpleList() override { return true; }

    void Clear() { fList.Clear(); }

    // Numbers the request attachments before a save: every entry whose content is sent (a
    // local path and the action "insert" or "update"), in list order, gets the attachment
    // position AAttachmentCount, AAttachmentCount + 1, ... (AAttachmentCount being the number
    // of attachments the request already holds); every other entry gets -1, so no index left
    // from an earlier save points at a foreign attachment. Answers the numbered entries in
    // attachment order: the caller attaches the file at each one's path in that order.
    std::vector<TFileTransferItem*> NumberAttachments(std::int32_t AAttachmentCount);

  private:
    TObjectList<TFileTransferItem> fList;
};

}  // namespace qz
