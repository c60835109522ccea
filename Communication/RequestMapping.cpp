/*
 * Keeps one process-wide table in three forms: the pairs in their given order, a hash map from
 * identifier to path and an ordered map from path to identifier. InitMappings fills all three
 * together, so the lookups in both directions agree.
 */
#include "Communication/RequestMapping.h"

#include <map>
#include <unordered_map>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"

namespace qz {

namespace {

struct TMappings {
    std::vector<TRequestPair> map;
    std::unordered_map<std::int32_t, String> requestToPath;
    // The transparent comparator lets PathToRequest search with a StringView without building a
    // String.
    std::map<String, std::int32_t, std::less<>> pathToRequest;  // exact comparison
};

TMappings& Mappings() {
    static TMappings mappings;
    return mappings;
}

}  // namespace

void TRequestMapping::InitMappings(std::vector<TRequestPair> map) {
    // The new table is built aside and replaces the current one only after the last pair has
    // passed the checks.
    TMappings fresh;
    for (const TRequestPair& pair : map) {
        QZ_ASSERT(pair.Request != 0 && pair.Request != -1,
                  Format(u"Request identifier %d is reserved", {pair.Request}));
        QZ_ASSERT(fresh.requestToPath.emplace(pair.Request, pair.Path).second,
                  Format(u"Duplicate request identifier %d", {pair.Request}));
        QZ_ASSERT(fresh.pathToRequest.emplace(pair.Path, pair.Request).second,
                  Format(u"Duplicate request path %s", {pair.Path}));
    }
    fresh.map = std::move(map);
    Mappings() = std::move(fresh);
}

void TRequestMapping::ClearMappings() {
    Mappings() = TMappings();
}

const std::vector<TRequestPair>& TRequestMapping::Map() {
    return Mappings().map;
}

// The reference points into the map, so it must not be kept across InitMappings or ClearMappings.
const String& TRequestMapping::RequestToPath(std::int32_t request) {
    const auto& paths = Mappings().requestToPath;
    auto it = paths.find(request);
    if (it == paths.end()) throw Exception(String(kUnrecognizedRequestMessage));
    return it->second;
}

std::optional<String> TRequestMapping::TryRequestToPath(std::int32_t request) {
    const auto& paths = Mappings().requestToPath;
    auto it = paths.find(request);
    if (it == paths.end()) return std::nullopt;
    return it->second;
}

std::int32_t TRequestMapping::PathToRequest(StringView path) {
    const auto& requests = Mappings().pathToRequest;
    auto it = requests.find(path);
    return it == requests.end() ? -1 : it->second;
}

}  // namespace qz
