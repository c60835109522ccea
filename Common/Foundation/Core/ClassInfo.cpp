/*
 * Finds properties and ancestors of a class and keeps a mutex-guarded map from class name to
 * ClassInfo, whose bare pointers must stay valid.
 */
#include "Common/Foundation/Core/ClassInfo.h"

#include <mutex>
#include <unordered_map>

namespace qz {

const PropInfo* ClassInfo::FindProp(StringView name) const {
    for (const PropInfo& p : Props)
        if (SameText(p.Name, name)) return &p;
    return nullptr;
}

bool ClassInfo::InheritsFrom(const ClassInfo* other) const {
    for (const ClassInfo* c = this; c; c = c->Parent)
        if (c == other) return true;
    return false;
}

namespace {
struct Registry {
    std::mutex lock;
    std::unordered_map<String, const ClassInfo*, TextHash, TextEqual> byName;
};
// Made on first use, so static initialisers in other source files can register classes in any
// order.
Registry& TheRegistry() {
    static Registry r;
    return r;
}
}  // namespace

void RegisterClassInfo(const ClassInfo* info) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    // emplace leaves the first entry in place when the name is already registered.
    r.byName.emplace(info->Name, info);
}

const ClassInfo* GetClass(StringView name) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.byName.find(String(name));
    return it == r.byName.end() ? nullptr : it->second;
}

}  // namespace qz
