// The files of one document save: what to insert, update or delete on the server, and which
// request attachment carries each file's bytes.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Core/Interfaces.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

class TFileTransferItem;

// The list answers its entries as plain objects; they stay owned by the list and must not be
// used after it is cleared, reloaded or freed.
class IFileTransfer : public virtual IBaseInterface {
  public:
    virtual std::int32_t Count() = 0;
    // Raises EArgumentOutOfRange for a position outside 0 .. Count - 1.
    virtual TFileTransferItem* Get(std::int32_t AIndex) = 0;
    // The first entry whose file identifier is exactly AFileID, or null.
    virtual TFileTransferItem* GetByFileID(const String& AFileID) = 0;
    // Replaces the entries with those of the JSON text.
    virtual void FromString(const String& s) = 0;
    virtual String ToString() = 0;
    // Appends an entry with the given fields, no attachment (largeDataIndex -1) and no data.
    virtual TFileTransferItem* AddFile(const String& AID, const String& AName, const String& AHash,
                                       const String& ASignedHash, TDateTime ALastWriteTime,
                                       TDateTime ASignTime, const String& AArchiveID,
                                       std::uint32_t ASize, std::int32_t ABuild,
                                       const String& AAction, const String& AFilePath,
                                       TDocumentFileFlags AFlags, const String& ALinkClass,
                                       const String& ALinkID) = 0;
};

}  // namespace qz
