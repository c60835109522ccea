// The documents layer's start-up and the seam through which it reaches the icon catalogue that
// the layers above it hold. DocumentsStartUp installs the makers of file lists and of remarks
// into the record layer (records reach their files and remarks only through them); the script host,
// which holds the session's catalogues, installs the icon catalogue. Without it files have no
// icons.
#pragma once

#include <functional>

#include "Common/Foundation/Core/Ref.h"
#include "Common/Foundation/Core/SessionHandle.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

class TIcons;

// Main thread, once at start-up (again after DocumentsShutDown), before records ask for files.
void DocumentsStartUp();
// Takes the makers out of the record layer and frees the shared field sets.
void DocumentsShutDown();

// The session's icon catalogue (TSession::GetIcons), none when the session has none.
using TIconCatalogueSource = std::function<Ref<TIcons>(const TSessionHandle& ASession)>;
void SetIconCatalogueSource(TIconCatalogueSource ASource);
Ref<TIcons> IconCatalogueOf(const TSessionHandle& ASession);

}  // namespace qz
