/*
 * Keeps one entry per application name and answers three kinds of question from them: the record
 * for a name, the entry whose folder holds a path, and the listed instances in order of age. Get
 * is the one place that creates entries, and a new entry starts without a record. Application
 * fills that record from the server on demand, while Find and ApplicationInstances read only what
 * is already there.
 */
#include "Client/Applications/ApplicationCache.h"

#include <algorithm>

#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Model/ICondition.h"

namespace qz {

TApplicationCacheEntry::~TApplicationCacheEntry() {
    while (!fInstances.empty()) RemoveInstance(fInstances.back().get());
}

void TApplicationCacheEntry::AddInstance(const Ref<TApplication>& AInstance) {
    if (!AInstance) return;
    for (const Ref<TApplication>& listed : fInstances)
        if (listed.get() == AInstance.get()) return;
    fInstances.push_back(AInstance);
    if (AInstance->js_context()) AInstance->MakeStrong();
}

void TApplicationCacheEntry::RemoveInstance(TApplication* AInstance) {
    for (auto it = fInstances.begin(); it != fInstances.end(); ++it) {
        if (it->get() != AInstance) continue;
        // The list may hold the last reference, so this local one keeps the instance alive through
        // the erase and the MakeWeak call.
        Ref<TApplication> leaving = *it;
        fInstances.erase(it);
        if (leaving->js_context()) leaving->MakeWeak();
        return;
    }
}

Ref<ISessionApplication> TApplicationCacheEntry::EntryApplication() {
    return Application;
}

std::vector<Ref<ISessionApplication>> TApplicationCacheEntry::EntryInstances() {
    return {fInstances.begin(), fInstances.end()};
}

std::vector<Ref<ISessionApplication>> TApplicationCache::Instances() {
    const std::vector<Ref<TApplication>> all = ApplicationInstances();
    return {all.begin(), all.end()};
}

TApplicationCacheEntry* TApplicationCache::Find(const String& AReferrerPath) {
    TApplicationCacheEntry* best = nullptr;
    std::size_t bestLength = 0;
    for (auto& [name, entry] : fDict) {
        if (!entry->Application) continue;
        String folder;
        try {
            folder = entry->Application->CacheDir();
        } catch (const Exception&) {
            continue;  // a name that is no folder holds no file
        }
        // A folder must be longer than the best so far, so "a/b/" wins over "a/" for the path
        // "a/b/x.js" whichever comes first. An empty folder name never matches, since the best
        // length starts at 0.
        if (folder.size() <= bestLength || AReferrerPath.size() < folder.size()) continue;
        // Linux folders compare exactly: "a/b/" and "A/B/" are different folders.
        if (AReferrerPath.compare(0, folder.size(), folder) != 0) continue;
        best = entry.get();
        bestLength = folder.size();
    }
    return best;
}

std::vector<Ref<TApplication>> TApplicationCache::ApplicationInstances() const {
    std::vector<Ref<TApplication>> all;
    for (const auto& [name, entry] : fDict)
        for (const Ref<TApplication>& instance : entry->Instances()) all.push_back(instance);
    std::stable_sort(all.begin(), all.end(),
                     [](const Ref<TApplication>& a, const Ref<TApplication>& b) {
                         // With a created at tick 0xFFFFFFF0 and b at 0x00000010, the difference
                         // cast to 32 bits is -32, so a sorts first although its number is larger.
                         // This holds while the two ticks are less than 2^31 apart.
                         return static_cast<std::int32_t>(a->InstanceCreationTime() -
                                                          b->InstanceCreationTime()) < 0;
                     });
    return all;
}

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
    // When no record was found this is a null reference and the entry stays empty, so the next ask
    // for the name queries the server again.
    return Ref<ISessionApplication>(entry.Application.get());
}

}  // namespace qz
