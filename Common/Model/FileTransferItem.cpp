/*
 * Maps an item's fields to their names in the text and decides whether its bytes travel with the
 * request. The local path has no mapping, so it must be set in code before SendsContent can answer
 * true.
 */
#include "Common/Model/FileTransferItem.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TFileTransferItem, TObject);

void TFileTransferItem::Describe(ClassBuilder<TFileTransferItem>& b) {
    using T = TFileTransferItem;
    b.Prop("fileID", &T::fFileID);
    b.Prop("fileName", &T::fFileName);
    b.Prop("linkClass", &T::fLinkClass);
    b.Prop("linkID", &T::fLinkID);
    b.Prop("size", &T::fSize);
    b.Prop("archiveID", &T::fArchiveID);
    b.Prop("build", &T::fBuild);
    b.Prop("hash", &T::fHash);
    b.Prop("signedHash", &T::fSignedHash);
    b.Prop("signTime", &T::fSignTime).Type(TypeInfoDateTime());
    b.Prop("lastWriteTime", &T::fLastWriteTime).Type(TypeInfoDateTime());
    b.Prop("action", &T::fAction);
    b.Prop("flags", &T::fFlags);
    // Zero is a valid attachment position, so -1 has to be the default.
    b.Prop("largeDataIndex", &T::fLargeDataIndex).Default(kNoAttachment);
    b.Prop("data", &T::fData);
}

// The comparison is exact: "Insert" sends nothing.
bool TFileTransferItem::SendsContent() const {
    return !fFilePath.empty() && (fAction == u"insert" || fAction == u"update");
}

}  // namespace qz
