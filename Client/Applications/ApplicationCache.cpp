#include "Client/Applications/ApplicationCache.h"

#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Model/ICondition.h"

namespace qz {

TApplicationCacheEntry& TApplicationCache::Get(const String& AName) {
    QZ_ASSERT(!AName.empty(), u"Cannot query ApplicationCache with empty app name!");
    std::unique_ptr<TApplicationCacheEntry>& entry = fDict[AName];
    if (!entry) entry = std::make_unique<TApplicationCacheEntry>();
    return *entry;
}

Ref<ISessionApplication> TApplicationCache::Application(const String& AName) {
    TApplicationCacheEntry& entry = Get(AName);
    if (!entry.Application) {
        const TSessionHandle session(&fSession);
        TDataClass* appClass = ApplicationDataClass(session);
        if (!appClass) return nullptr;
        Ref<TApplications> list = Make<TApplications>(session, appClass, false);
        list->GetCondition()->Where(u"NAME", coEqual, Variant(AName), false);
        list->SetDisableSecurity(true);
        list->Open();
        // The record of that very name: the server's condition chose it.
        if (TApplication* app = list->GetByName(AName)) entry.Application = Ref<TApplication>(app);
    }
    return Ref<ISessionApplication>(entry.Application.get());
}

}  // namespace qz
