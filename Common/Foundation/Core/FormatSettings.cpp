/*
 * Holds one process-wide pointer to the format settings, loaded and swapped atomically, which the
 * scope guard saves and later puts back.
 */
#include "Common/Foundation/Core/FormatSettings.h"

#include <atomic>

namespace qz {

namespace {
std::shared_ptr<const TFormatSettings>& CurrentSlot() {
    // Set on first use, so static initialisers elsewhere can already call in.
    static std::shared_ptr<const TFormatSettings> current = DefaultFormatSettings();
    return current;
}
}  // namespace

std::shared_ptr<const TFormatSettings> DefaultFormatSettings() {
    static const std::shared_ptr<const TFormatSettings> defaults =
        std::make_shared<const TFormatSettings>();
    return defaults;
}

std::shared_ptr<const TFormatSettings> GetFormatSettings() {
    return std::atomic_load(&CurrentSlot());
}

void SetFormatSettings(std::shared_ptr<const TFormatSettings> settings) {
    // Keeps the slot from ever holding null.
    if (!settings) settings = DefaultFormatSettings();
    std::atomic_store(&CurrentSlot(), std::move(settings));
}

TFormatSettingsScope::TFormatSettingsScope(std::shared_ptr<const TFormatSettings> settings)
    : previous_(GetFormatSettings()) {
    SetFormatSettings(std::move(settings));
}

TFormatSettingsScope::~TFormatSettingsScope() {
    // Overwrites whatever was published during the scope, so overlapping guards must end in
    // reverse order.
    SetFormatSettings(std::move(previous_));
}

}  // namespace qz
