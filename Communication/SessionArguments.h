// How the socket session's operations turn their object arguments into request parameter
// values: a data class and a storage travel by name. An argument that an operation cannot do
// without raises EArgumentException naming the operation instead of being dereferenced.
#pragma once

#include "Common/Foundation/Interfaces/SharedTypesFwd.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

// The data class's name; EArgumentException "TClientSession.<operation> needs a data class"
// when none is given.
String DataClassName(const Ref<IDataClass>& dataClass, const char16_t* operation);

// The storage's name; EArgumentException "TClientSession.<operation> needs a storage" when
// none is given.
String StorageName(const Ref<IStorage>& storage, const char16_t* operation);

// The identifiers as one text, each followed by a carriage return and a line feed (the form of
// a version identifier list on the wire).
String LinesText(const TStringArray& lines);

}  // namespace qz
