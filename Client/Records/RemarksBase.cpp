#include "Client/Records/RemarksBase.h"

namespace qz {

namespace {

// Set once at start-up on the main thread and read there afterwards.
TRemarksMaker& Maker() {
    static TRemarksMaker maker;
    return maker;
}

}  // namespace

void SetRemarksMaker(TRemarksMaker AMaker) {
    Maker() = std::move(AMaker);
}

Ref<TRemarksBase> MakeRemarks(TDataRecord* ARecord) {
    const TRemarksMaker& maker = Maker();
    return maker ? maker(ARecord) : Ref<TRemarksBase>();
}

}  // namespace qz
