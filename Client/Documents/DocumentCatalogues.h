// The documents layer's catalogues in the session's slots (SessionCatalogues.h): certificates,
// signers, converters, file viewers, number generators, new-file templates and link destinations.
// Each list exists only when its system class does (the generators always); the session's machinery
// sets each up, opens it and keeps it until Logout. The getters below answer the session's list,
// made on first use, or none.
#pragma once

#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/Ref.h"

namespace qz {

class TSession;
class TCertificates;
class TFileViewers;
class TSystemGenerators;
class TNewFileTemplates;
class TLinkDestinations;
class TSigners;
class TConverters;

// Installs the makers into the layers the session will use. Main thread, at start-up.
void InstallDocumentCatalogues(TSessionLayers& ALayers);

Ref<TCertificates> SessionCertificates(TSession& ASession);
Ref<TFileViewers> SessionFileViewers(TSession& ASession);
Ref<TSystemGenerators> SessionGenerators(TSession& ASession);
Ref<TNewFileTemplates> SessionNewFileTemplates(TSession& ASession);
Ref<TLinkDestinations> SessionLinkDestinations(TSession& ASession);
Ref<TSigners> SessionSigners(TSession& ASession);
Ref<TConverters> SessionConverters(TSession& ASession);

}  // namespace qz
