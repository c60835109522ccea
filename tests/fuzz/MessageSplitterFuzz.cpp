// The splitter of unframed server messages: the input given whole and the same input in pieces
// (cut where its own bytes say) give the same objects and end the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Common/Foundation/Runtime/StartUp.h"
#include "Communication/JsonObjectSplitter.h"
#include "Communication/SocketError.h"

namespace {

struct TOutcome {
    std::vector<std::string> objects;
    std::string error;
    bool operator==(const TOutcome& o) const { return objects == o.objects && error == o.error; }
};

TOutcome Split(const std::string& input, const std::vector<std::size_t>& cuts) {
    TOutcome out;
    qz::TJsonObjectSplitter splitter;
    splitter.SetLimit(4096);
    std::size_t from = 0;
    try {
        for (std::size_t i = 0; i <= cuts.size(); ++i) {
            const std::size_t to = i < cuts.size() ? cuts[i] : input.size();
            splitter.Feed(std::string_view(input).substr(from, to - from));
            from = to;
            while (auto object = splitter.Next()) out.objects.push_back(*object);
        }
    } catch (const qz::EFrameError& e) {
        out.error = e.what();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qz::FoundationStartUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::size_t> cuts;
    std::size_t at = 0;
    for (std::size_t i = 0; i < size && cuts.size() < 64; ++i) {
        at += 1 + data[i] % 7;
        if (at >= size) break;
        cuts.push_back(at);
    }
    if (!(Split(input, {}) == Split(input, cuts))) std::abort();
    return 0;
}
