/*
 * Hooks the record layer into the error-class registry and the session layers. Start-up registers
 * the access-denied error once, guarded by a flag that shut-down clears, so the pair can run
 * repeatedly. Installing the layers does not depend on that flag: it only fills callbacks and
 * catalogue makers into the struct it is given, replacing what those slots held.
 */
#include "Client/Records/RecordsStartUp.h"

#include "Client/Records/AccessDenied.h"
#include "Client/Records/DataClassStorage.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/Grantee.h"
#include "Client/Records/StorageFields.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/ErrorRegistry.h"

namespace qz {

namespace {
bool started = false;  // start-up and shut-down run on the main thread only
}

void RecordsStartUp() {
    if (started) return;
    started = true;
    // The registry can still hold the class when the flag has been cleared, since shut-down here
    // does not unregister it; registering is then skipped so that the name is not entered twice.
    for (const String& name : RegisteredErrorClasses())
        if (name == EAccessDenied::kClassName) return;
    RegisterException<EAccessDenied>();
}

void RecordsShutDown() {
    started = false;
    // The shared fields of class storages live until the program ends.
    FreeClassStorageFields();
}

void InstallRecordLayers(TSessionLayers& ALayers) {
    ALayers.NewUser = [](TSession& ASession) { return NewRecordUser(ASession); };
    ALayers.FinishSavesIn = [](const ITransaction* ATransaction) {
        TDataRecord::FinishLinedSavesIn(ATransaction);
    };
    ALayers.TransactionEnded = [](const ITransaction* ATransaction, bool ARolledBack) {
        TDataRecord::TransactionEnded(ATransaction, ARolledBack);
    };
    ALayers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::Users)] = &MakeUsersCatalogue;
    ALayers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::Groups)] = &MakeGroupsCatalogue;
    ALayers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::Grantees)] = &MakeGranteesCatalogue;
    ALayers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::Storages)] = &MakeStoragesCatalogue;
    ALayers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::DataClassStorages)] =
        &MakeDataClassStoragesCatalogue;
}

}  // namespace qz
