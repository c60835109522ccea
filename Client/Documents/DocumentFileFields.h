// The field sets of document files: the fields of the system class "SYS$DATA$F", read once per
// process from the definition file "files.fields" in the program folder, and the set of a file's
// stored versions (the same fields again, then MAJOR, MINOR and BUILD). Both are made on first
// use and shared by every file; DocumentsShutDown frees them.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/Text.h"
#include "Common/Model/ClassFields.h"

namespace qz {

// The definition file's name in the program folder.
inline constexpr const char16_t* kFileFieldsFile = u"files.fields";

// The fields of document files. Raises (the reader's error, naming the file) when the
// definition file cannot be read, and EClientError when it lacks one of the fields files use.
TClassFields* FileFields();
// The fields of a file's stored versions.
TClassFields* FileVersionFields();
// Frees both sets; the next use reads the file again. Main thread, when no file is left.
void FreeFileFields();

// Where each field lies in a set (-1 where absent). Lookups by name find the first of two
// fields of one name, so BUILD is the file set's in the version set too.
struct TFileFieldPositions {
    std::int32_t ID = -1, NAME = -1, VER = -1, ARCHID = -1, FLAG = -1, FSIZE = -1, FHASH = -1,
                 SHASH = -1, SDAT = -1, LWT = -1, LINKC = -1, LINKD = -1, BUILD = -1, MAJOR = -1,
                 MINOR = -1;
};
TFileFieldPositions FileFieldPositionsOf(const TClassFields* AFields);

}  // namespace qz
