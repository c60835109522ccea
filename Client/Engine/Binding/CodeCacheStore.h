// The compiled code of scripts and modules, kept in the local cache between runs: one file per
// text, named by the text's key (see CodeCache.md).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "Common/Foundation/Core/Text.h"

namespace qz {

class TCodeCacheStore {
  public:
    // `folder` names the folder at each call (the local cache moves with the login); an empty
    // name keeps nothing. At most `maxEntries` files are kept: a store that grows past it drops
    // the files used least recently first.
    explicit TCodeCacheStore(std::function<String()> folder, std::size_t maxEntries = 256);

    // The code stored under `key`; false when there is none, or when the file is not whole
    // (its own digest does not match), or holds another key.
    bool Get(std::string_view key, std::string& code) const;
    // Stores `code` under `key`, replacing the file whole. Failures are ignored: the code is
    // then compiled again next time.
    void Put(std::string_view key, std::string_view code) const;

    // The store as the engine takes it (v8_code_cache_set).
    static void Install(std::function<String()> folder);

  private:
    std::string FileOf(std::string_view key) const;
    void Prune(const std::string& folder) const;

    std::function<String()> folder_;
    std::size_t maxEntries_;
};

}  // namespace qz
