// What the session's SQL execution for scripts needs of the upper layers: the logged-in user's
// right "sql", and the read-only record list of a temporary data class for a result set.
// Installed by InstallScriptingLayers (SessionLayers.h: CheckSqlRight, SqlResultList).
#pragma once

#include "Common/Foundation/Core/InterfacedObject.h"

namespace qz {

class IData;
class TSession;

// Raises EAccessDenied unless the logged-in user holds the right "sql": a user record checks
// its rights (unknown rights ignored); a login user without one passes only as administrator.
void CheckSqlRight(TSession& ASession);

// On the main thread: the collection pass of the temporary classes, a temporary class
// "__anonymous_<number>" based on "SYS$CLASS" with the result set's columns as fields, its
// script class generated and evaluated under the classes folder + its name (a script error in it
// raises nothing), and a read-only, opened list of the class loaded with the rows.
Ref<TInterfacedObject> SqlResultList(TSession& ASession, const Ref<IData>& AData);

}  // namespace qz
