/*
 * Starts a search through the logged-in user, giving null when there is no such user.
 */
#include "Client/Records/ClientRecords.h"

#include "Client/Records/Grantee.h"
#include "Client/Records/Search.h"

namespace qz {

Ref<TSearch> TQzClient::CreateSearch() {
    auto* user = dynamic_cast<TUser*>(_session->GetLoggedUser().get());
    return user ? user->CreateSearch() : nullptr;
}

}  // namespace qz
