// The fields of storage records ("SYS$STORAGE"), read from the definition file "storages.fields"
// in the program folder: a list of plain storages reads its own copy each time one is made; the
// lists of class storages share one copy with the four attachment fields appended (CLS, STATE,
// VERIFY, ACTV), made on first use and kept until FreeClassStorageFields.
#pragma once

#include <memory>

#include "Common/Foundation/Core/Text.h"
#include "Common/Model/ClassFields.h"

namespace qz {

// The definition file's name in the program folder.
inline constexpr const char16_t* kStorageFieldsFile = u"storages.fields";

// A fresh copy of the storage fields. Raises the reader's error when the file cannot be read,
// and EClientError when it lacks one of the fields storages read and write.
std::unique_ptr<TClassFields> ReadStorageFields();
// The shared fields of class storages: the storage fields, then CLS, STATE (with its four
// static items), VERIFY and ACTV. Main thread.
TClassFields* ClassStorageFields();
// Frees the shared fields; the next use reads the file again. Main thread, no list left.
void FreeClassStorageFields();

}  // namespace qz
