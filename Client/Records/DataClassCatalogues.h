// The session's catalogues of the record layer: the class of classes, the list of all data
// classes and the localized texts. Each is made on first use, kept in the session's catalogue
// slots (TSession::HoldCatalogue) and released by Logout.
//
// Main thread.
#pragma once

#include "Common/Foundation/Core/Ref.h"

namespace qz {

class TSession;
class TDataClass;
class TDataClasses;
class TLocalizations;

// The "SYS$CLASS" bootstrap of the session, made once from "$class.def" in the program folder.
// Raises the loader's error when the file does not load (nothing is kept then).
Ref<TDataClass> GetChickenEggDataClass(TSession& ASession);

// The list of all classes: made with security off and opened, then the incremental metadata
// fetch, then the folder of all class folders is excluded from the cache cleaning. A list whose
// opening fails is not kept (the next call tries again); a failing fetch raises once and the
// list stays (with the old mark).
Ref<TDataClasses> GetDataClasses(TSession& ASession);

// The list of all classes only when it is already loaded; never loads (the grantee lists made
// during login use it: loading there would ask for the logged-in user again).
Ref<TDataClasses> PeekDataClasses(TSession& ASession);

// The localized texts of the session's language: made with the condition LANG equal to it,
// sorted by TEXTOBJ, and opened; none while the session has no language. A list whose opening
// fails is not kept.
Ref<TLocalizations> GetLocalizations(TSession& ASession);

}  // namespace qz
