#include "Client/Scripting/ScriptingLayers.h"

#include "Client/Applications/ClientLayers.h"
#include "Client/Scripting/ExportTable.h"
#include "Client/Scripting/TimerJS.h"
#include "Client/Session/SessionLayers.h"

namespace qz {

void InstallScriptingLayers() {
    InstallClientLayers();
    TSessionLayers layers = SessionLayers();
    layers.ExportClasses = [](TSession&, Tv8Engine& AEngine) { ExportClasses(AEngine); };
    layers.EnableScriptTimers = [] { TTimerJS::EnableAll(); };
    layers.DisableScriptTimers = [] {
        TTimerJS::ShowPendingTimersWarning(true);
        TTimerJS::DisableAll();
    };
    InstallSessionLayers(std::move(layers));
}

}  // namespace qz
