/*
 * Each position is checked before the vector is touched, so a bad one is ignored or answered with
 * an empty reference instead of raising.
 */
#include "Client/Records/DataRecordsArray.h"

#include <algorithm>

namespace qz {

QZ_DEFINE_CLASSINFO(TDataRecordsArray, Tv8Object);

TDataRecordsArray::TDataRecordsArray(std::int32_t AReserve) {
    // The empty slots count at once: after a reserve of 3, Append puts its record at position 3,
    // not 0.
    if (AReserve > 0) fArray.resize(static_cast<std::size_t>(AReserve));
}

void TDataRecordsArray::Append(const Ref<TRecord>& ARecord) {
    fArray.push_back(ARecord);
}

void TDataRecordsArray::Delete(std::int32_t AIndex) {
    if (AIndex < 0 || AIndex >= Count()) return;
    fArray.erase(fArray.begin() + AIndex);
}

void TDataRecordsArray::Remove(TRecord* ARecord) {
    // A null would otherwise match the empty slots and erase them.
    if (!ARecord) return;
    fArray.erase(std::remove_if(fArray.begin(), fArray.end(),
                                [&](const Ref<TRecord>& r) { return r.get() == ARecord; }),
                 fArray.end());
}

Ref<TRecord> TDataRecordsArray::Get(std::int32_t AIndex) const {
    if (AIndex < 0 || AIndex >= Count()) return {};
    return fArray[static_cast<std::size_t>(AIndex)];
}

void TDataRecordsArray::Set(std::int32_t AIndex, const Ref<TRecord>& ARecord) {
    if (AIndex < 0 || AIndex > Count()) return;
    // With Count 3, position 3 adds a slot for the next line to fill; 4 was refused above.
    if (AIndex == Count()) fArray.emplace_back();
    fArray[static_cast<std::size_t>(AIndex)] = ARecord;
}

}  // namespace qz
