// A plain script-visible array of data records: no fields, no status handling, no events. Slots
// may be empty; each filled slot holds a counted reference.
#pragma once

#include <cstdint>
#include <vector>

#include "Client/Records/Record.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/V8Object.h"

namespace qz {

// The slots take any record; data records are the ones scripts put there.
class TDataRecordsArray : public Tv8Object {
    QZ_CLASSINFO(TDataRecordsArray)
  public:
    // A reserve above 0 gives that many empty slots.
    explicit TDataRecordsArray(std::int32_t AReserve = 0);

    void Append(const Ref<TRecord>& ARecord);
    // A position outside 0..Count-1 does nothing.
    void Delete(std::int32_t AIndex);
    // Takes out every slot holding the record.
    void Remove(TRecord* ARecord);
    void Clear() { fArray.clear(); }
    std::int32_t Count() const { return static_cast<std::int32_t>(fArray.size()); }
    // Empty for a position outside the array or an empty slot.
    Ref<TRecord> Get(std::int32_t AIndex) const;
    // A negative position, or one beyond Count, does nothing; Count appends a slot.
    void Set(std::int32_t AIndex, const Ref<TRecord>& ARecord);

  private:
    std::vector<Ref<TRecord>> fArray;
};

}  // namespace qz
