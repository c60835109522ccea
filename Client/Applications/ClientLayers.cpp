#include "Client/Applications/ClientLayers.h"

#include "Client/Applications/ApplicationCache.h"
#include "Client/Applications/UIManager.h"
#include "Client/Records/RecordEventDispatcher.h"
#include "Client/Session/Session.h"
#include "Client/Session/SessionLayers.h"

namespace qz {

void InstallClientLayers() {
    TSessionLayers layers;
    layers.NewNotifier = [] { return std::unique_ptr<IClientNotifier>(new TQzClientNotifier()); };
    layers.NewUIManager = [](TSession& ASession) {
        return Ref<ISessionUIManager>(Make<TUIManager>(&ASession));
    };
    layers.NewApplicationCache = [](TSession& ASession) {
        return std::unique_ptr<ISessionApplicationCache>(new TApplicationCache(ASession));
    };
    InstallSessionLayers(std::move(layers));
}

}  // namespace qz
