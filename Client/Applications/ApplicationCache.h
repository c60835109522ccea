// The session's application cache: one entry per full application name, created on demand,
// holding the application record last asked for under that name. Module loading asks it for the
// application of an "app:", "quorvane:" or "module:" specifier; the first ask reads the record
// from the server, later asks send nothing. Cleared when the session's script context goes.
// Each entry also lists the instances of its application that hold a top-most view: the list
// makes an instance strong when it is added and weak when it leaves (also when the entry goes).
//
// Main thread only; owned by the session.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "Client/Applications/Application.h"

namespace qz {

class TSession;

struct TApplicationCacheEntry : public ISessionApplicationCacheEntry {
    TApplicationCacheEntry() = default;
    TApplicationCacheEntry(const TApplicationCacheEntry&) = delete;
    TApplicationCacheEntry& operator=(const TApplicationCacheEntry&) = delete;
    // Every listed instance leaves the list, and becomes weak.
    ~TApplicationCacheEntry() override;

    // The record last launched, compiled or asked for under the name; none until then.
    Ref<TApplication> Application;

    // The live instances with a top-most view, in the order they were added.
    const std::vector<Ref<TApplication>>& Instances() const { return fInstances; }
    // Adds the instance (made strong); removes it (made weak). Adding twice lists it once.
    void AddInstance(const Ref<TApplication>& AInstance);
    void RemoveInstance(TApplication* AInstance);

    Ref<ISessionApplication> EntryApplication() override;
    std::vector<Ref<ISessionApplication>> EntryInstances() override;

  private:
    std::vector<Ref<TApplication>> fInstances;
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
    // The entry whose application's local copy folder holds the path (compared exactly, as
    // Linux folders are; the longest folder wins, the first visited of equal ones); none when
    // no folder matches.
    TApplicationCacheEntry* Find(const String& AReferrerPath);
    // Every listed instance of every entry, oldest first by creation tick (the difference of two
    // ticks taken as a signed 32-bit number, so the order holds across the tick's wrap).
    std::vector<Ref<TApplication>> ApplicationInstances() const;
    ISessionApplicationCacheEntry* Entry(const String& AName) override { return &Get(AName); }
    std::vector<Ref<ISessionApplication>> Instances() override;
    // Frees every entry: each listed instance becomes weak.
    void Clear() override { fDict.clear(); }
    std::size_t Count() const { return fDict.size(); }

  private:
    TSession& fSession;
    // Names compare exactly.
    std::map<String, std::unique_ptr<TApplicationCacheEntry>> fDict;
};

}  // namespace qz
