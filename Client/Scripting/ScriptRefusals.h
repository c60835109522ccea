// Rows of the export table whose members arrive with later parts of the script library. Such a
// class is registered under its script name, in its place, with the name of its native class and
// its base, so that the table keeps its order and indexes and the prelude finds every global:
// a static-only or server-made class refuses `new` with its message, any other refuses with
// "%s is not available yet" until its members arrive; declaration lines and constants that the
// table itself fixes (collection declarations, the path and folder separators) are registered.
//
// When a class's members arrive, its row becomes ExportClass<T> of its native class.
#pragma once

#include "Client/Scripting/ExportTable.h"

namespace qz {

// Stands behind the script instances of a waiting class; never made (every constructor refuses).
class TWaitingScriptObject : public Tv8BoundObject {
    QZ_CLASSINFO(TWaitingScriptObject)
  public:
    static void DescribeScript(TClassTemplateT<TWaitingScriptObject>& c);
};

// The row of the waiting class `scriptName` (its native class name and constructor come from
// the table of waiting classes in WaitingScriptClasses.cpp; an unknown name fails an assertion).
TExportClass ExportWaiting(const char16_t* scriptName, const char16_t* base = nullptr);

// The refusal of a static-only or server-made class, or null for a class that creates.
const char16_t* RefusalOf(const String& scriptName);

}  // namespace qz
