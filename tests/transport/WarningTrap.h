// Collects the transport's warnings and notices for the life of the object, and gives back the
// hooks that were set before. The hooks can be called from a connection's reader thread, so the
// lists are guarded and handed out as copies.
#pragma once

#include <mutex>
#include <vector>

#include "Common/Foundation/Core/Text.h"
#include "Communication/TransportWarning.h"

namespace qz::test {

class WarningTrap {
  public:
    WarningTrap() {
        previousWarning_ = SetTransportWarningHook([this](const String& m) { Keep(warnings_, m); });
        previousNotice_ = SetTransportNoticeHook([this](const String& m) { Keep(notices_, m); });
    }
    ~WarningTrap() {
        SetTransportWarningHook(previousWarning_);
        SetTransportNoticeHook(previousNotice_);
    }
    WarningTrap(const WarningTrap&) = delete;
    WarningTrap& operator=(const WarningTrap&) = delete;

    std::vector<String> Warnings() const {
        std::lock_guard<std::mutex> guard(lock_);
        return warnings_;
    }
    std::vector<String> Notices() const {
        std::lock_guard<std::mutex> guard(lock_);
        return notices_;
    }

  private:
    void Keep(std::vector<String>& list, const String& message) {
        std::lock_guard<std::mutex> guard(lock_);
        list.push_back(message);
    }

    mutable std::mutex lock_;
    std::vector<String> warnings_;
    std::vector<String> notices_;
    TTransportWarningHook previousWarning_;
    TTransportWarningHook previousNotice_;
};

}  // namespace qz::test
