#include "Client/Records/DocumentFilesBase.h"

namespace qz {

namespace {

// Set once at start-up on the main thread and read there afterwards.
TDocumentFilesMaker& Maker() {
    static TDocumentFilesMaker maker;
    return maker;
}

}  // namespace

void SetDocumentFilesMaker(TDocumentFilesMaker AMaker) {
    Maker() = std::move(AMaker);
}

Ref<TDocumentFilesBase> MakeDocumentFiles(TDataRecord* AOwner) {
    const TDocumentFilesMaker& maker = Maker();
    return maker ? maker(AOwner) : Ref<TDocumentFilesBase>();
}

}  // namespace qz
