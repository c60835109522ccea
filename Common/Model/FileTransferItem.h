// One file of a document save: what happens to it on the server and, for a file whose bytes
// are sent, which request attachment carries them.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Core/Object.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

// A plain object owned by its TFileTransfer. The local path is not part of the text form.
class TFileTransferItem : public TObject {
    QZ_CLASSINFO(TFileTransferItem)
  public:
    // No attachment.
    static constexpr std::int32_t kNoAttachment = -1;

    // Published: fileID, fileName, linkClass, linkID, size, archiveID, build, hash, signedHash,
    // signTime, lastWriteTime, action, flags, largeDataIndex (declared default -1), data.
    static void Describe(ClassBuilder<TFileTransferItem>& b);

    const String& FileName() const { return fFileName; }
    void FileName(const String& v) { fFileName = v; }
    const String& FileID() const { return fFileID; }
    void FileID(const String& v) { fFileID = v; }
    std::int32_t Build() const { return fBuild; }
    void Build(std::int32_t v) { fBuild = v; }
    const String& Hash() const { return fHash; }
    void Hash(const String& v) { fHash = v; }
    const String& ArchiveID() const { return fArchiveID; }
    void ArchiveID(const String& v) { fArchiveID = v; }
    // "insert", "update" or "delete".
    const String& Action() const { return fAction; }
    void Action(const String& v) { fAction = v; }
    std::uint32_t Size() const { return fSize; }
    void Size(std::uint32_t v) { fSize = v; }
    TDateTime LastWriteTime() const { return fLastWriteTime; }
    void LastWriteTime(TDateTime v) { fLastWriteTime = v; }
    const String& SignedHash() const { return fSignedHash; }
    void SignedHash(const String& v) { fSignedHash = v; }
    TDocumentFileFlags Flags() const { return fFlags; }
    void Flags(TDocumentFileFlags v) { fFlags = v; }
    TDateTime SignTime() const { return fSignTime; }
    void SignTime(TDateTime v) { fSignTime = v; }
    // Position of the request attachment with the file's bytes; kNoAttachment when none.
    std::int32_t LargeDataIndex() const { return fLargeDataIndex; }
    void LargeDataIndex(std::int32_t v) { fLargeDataIndex = v; }
    // Local path of the file to send; empty when no bytes are sent.
    const String& FilePath() const { return fFilePath; }
    void FilePath(const String& v) { fFilePath = v; }
    const String& LinkClass() const { return fLinkClass; }
    void LinkClass(const String& v) { fLinkClass = v; }
    const String& LinkID() const { return fLinkID; }
    void LinkID(const String& v) { fLinkID = v; }
    // Text payload, carried and not interpreted.
    const String& Data() const { return fData; }
    void Data(const String& v) { fData = v; }

    // True when the entry's bytes are sent with the request: a local path and the action
    // "insert" or "update".
    bool SendsContent() const;

  private:
    String fFileName;
    String fFileID;
    std::int32_t fBuild = 0;
    String fHash;
    String fArchiveID;
    String fAction;
    std::uint32_t fSize = 0;
    TDateTime fLastWriteTime = 0;
    String fSignedHash;
    TDocumentFileFlags fFlags;
    TDateTime fSignTime = 0;
    std::int32_t fLargeDataIndex = kNoAttachment;
    String fFilePath;
    String fLinkClass;
    String fLinkID;
    String fData;
};

}  // namespace qz
