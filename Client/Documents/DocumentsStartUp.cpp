#include "Client/Documents/DocumentsStartUp.h"

#include "Client/Documents/DocumentFileFields.h"
#include "Client/Documents/DocumentFiles.h"
#include "Client/Documents/Icons.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/DocumentFilesBase.h"
#include "Common/Foundation/Interfaces/IDataClass.h"

namespace qz {

namespace {

// Set at start-up on the main thread and read there afterwards.
TIconCatalogueSource& IconSource() {
    static TIconCatalogueSource source;
    return source;
}

TDataClassFinder& ClassFinder() {
    static TDataClassFinder finder;
    return finder;
}

}  // namespace

void DocumentsStartUp() {
    SetDocumentFilesMaker([](TDataRecord* AOwner) -> Ref<TDocumentFilesBase> {
        if (!AOwner) return nullptr;
        return Ref<TDocumentFilesBase>(
            Make<TDocumentFiles>(AOwner->SessionHandle(), AOwner, nullptr).get());
    });
}

void DocumentsShutDown() {
    SetDocumentFilesMaker(nullptr);
    SetIconCatalogueSource(nullptr);
    SetDataClassFinder(nullptr);
    FreeFileFields();
}

void SetIconCatalogueSource(TIconCatalogueSource ASource) {
    IconSource() = std::move(ASource);
}

Ref<TIcons> IconCatalogueOf(const TSessionHandle& ASession) {
    const TIconCatalogueSource& source = IconSource();
    return source ? source(ASession) : Ref<TIcons>();
}

void SetDataClassFinder(TDataClassFinder AFinder) {
    ClassFinder() = std::move(AFinder);
}

Ref<IDataClass> FindDataClass(const TSessionHandle& ASession, const String& AName) {
    const TDataClassFinder& finder = ClassFinder();
    return finder ? finder(ASession, AName) : Ref<IDataClass>();
}

}  // namespace qz
