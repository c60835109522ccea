// The update status of a record, shared by records, lists and their events.
#pragma once

#include <cstdint>

namespace qz {

// Where a record stands against the server: unchanged, changed, new, deleted, or new and then
// deleted before it ever reached the server.
enum class TRecordStatus : std::uint8_t {
    usUnmodified = 0,
    usModified = 1,
    usNew = 2,
    usDeleted = 3,
    usNewDeleted = 4,
};

}  // namespace qz
