// The session's catalogues of the record layer: the class of classes, the list of all data
// classes and the localized texts. Each lives in its slot of the session's catalogues
// (SessionCatalogues.h): made by the maker below on first use (or by the installed one), set up
// and opened as the slot's row says, kept, and released by Logout.
//
// Main thread.
#pragma once

#include "Client/Session/SessionCatalogues.h"
#include "Common/Foundation/Core/Ref.h"

namespace qz {

class TSession;
class TDataClass;
class TDataClasses;
class TLocalizations;
class TCheckOutDocuments;

// The makers of the three slots (InstallClientLayers installs them for every session).
Ref<ICatalogueList> MakeChickenEggDataClassCatalogue(TSession& ASession);
Ref<ICatalogueList> MakeDataClassesCatalogue(TSession& ASession);
Ref<ICatalogueList> MakeLocalizationsCatalogue(TSession& ASession);
// The check-outs of every document ("SYS$CHECKOUT", security off); the slot raises without that
// class.
Ref<ICatalogueList> MakeCheckOutsCatalogue(TSession& ASession);
// The session's check-out list through its slot (opened there).
Ref<TCheckOutDocuments> GetCheckOuts(TSession& ASession);

// The "SYS$CLASS" bootstrap of the session, made once from "$class.def" in the program folder.
// Raises the loader's error when the file does not load (nothing is kept then).
Ref<TDataClass> GetChickenEggDataClass(TSession& ASession);

// The list of all classes: made with security off, stored and opened, then the incremental
// metadata fetch, then the folder of all class folders is excluded from the cache cleaning. A
// list whose opening fails is not kept (the next call tries again); a failing fetch raises once
// and the list stays (with the old mark), its folder excluded all the same.
Ref<TDataClasses> GetDataClasses(TSession& ASession);

// The list of all classes only when it is already loaded; never loads (the grantee lists made
// during login use it: loading there would ask for the logged-in user again).
Ref<TDataClasses> PeekDataClasses(TSession& ASession);

// Another list of classes (a user's) seen through the session's interface of class lists; none
// for none. The view holds the list.
Ref<ISessionDataClasses> DataClassesView(Ref<TDataClasses> AList);

// The localized texts of the session's language: made with the condition LANG equal to it,
// sorted by TEXTOBJ, and opened; none while the session has no language. A list whose opening
// fails is not kept. Scripts reach it through ISessionLocalizations.
Ref<TLocalizations> GetLocalizations(TSession& ASession);

}  // namespace qz
