// The session's application cache: one entry per full application name, created on demand,
// holding the application record last asked for under that name. Module loading asks it for the
// application of an "app:", "quorvane:" or "module:" specifier; the first ask reads the record
// from the server, later asks send nothing. Cleared when the session's script context goes.
// Running instances arrive with the launch road.
//
// Main thread only; owned by the session.
#pragma once

#include <map>
#include <memory>

#include "Client/Applications/Application.h"

namespace qz {

class TSession;

struct TApplicationCacheEntry {
    Ref<TApplication> Application;  // none until asked for
};

class TApplicationCache : public ISessionApplicationCache {
  public:
    // The session must outlive the cache (it owns it).
    explicit TApplicationCache(TSession& ASession) : fSession(ASession) {}

    // The entry of the full name, made and stored on first use. An empty name is the assertion
    // "Cannot query ApplicationCache with empty app name!".
    TApplicationCacheEntry& Get(const String& AName);
    // The entry's application; without one yet, the first record of "SYS$APP" whose NAME is the
    // name, read with record security off, becomes it. None when there is none (or the session
    // has no application class).
    Ref<ISessionApplication> Application(const String& AName) override;
    void Clear() override { fDict.clear(); }
    std::size_t Count() const { return fDict.size(); }

  private:
    TSession& fSession;
    // Names compare exactly.
    std::map<String, std::unique_ptr<TApplicationCacheEntry>> fDict;
};

}  // namespace qz
