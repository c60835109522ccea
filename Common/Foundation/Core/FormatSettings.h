// The process-wide format settings that every conversion between text and numbers, amounts,
// dates and booleans reads. The settings object is immutable once published; changing the
// locale means building a new object and swapping it in atomically (SetFormatSettings), so a
// conversion running on another thread sees either the old or the new settings, never a mix.
#pragma once

#include <memory>

#include "Common/Foundation/Core/Text.h"

namespace qz {

struct TFormatSettings {
    char16_t DecimalSeparator = u'.';
    char16_t ThousandSeparator = u',';
    char16_t DateSeparator = u'/';
    char16_t TimeSeparator = u':';
    char16_t ListSeparator = u',';
    // Date and time patterns: d dd m mm yyyy (m after h is minutes), h hh n nn s ss z zzz,
    // and AM/PM or "tt" for the 12-hour clock. "M" is the same as "m".
    String ShortDateFormat = u"M/d/yyyy";
    String LongDateFormat = u"dddd, MMMM d, yyyy";
    String ShortTimeFormat = u"h:mm AMPM";
    String LongTimeFormat = u"h:mm:ss AMPM";
    String TimeAMString = u"AM";
    String TimePMString = u"PM";
    String CurrencyString = u"$";
    // Texts of booleans; conversions from text also accept "True"/"False" in any case.
    String TrueBoolStr = u"True";
    String FalseBoolStr = u"False";
    // Two-digit years are placed in the century window ending this many years after now.
    int TwoDigitYearCenturyWindow = 50;
};

// The invariant en-US settings the process starts with (tests rely on them).
std::shared_ptr<const TFormatSettings> DefaultFormatSettings();

// The settings currently in force; the returned object stays valid while it is held.
std::shared_ptr<const TFormatSettings> GetFormatSettings();

// Publishes new settings for every thread; null restores the defaults.
void SetFormatSettings(std::shared_ptr<const TFormatSettings> settings);

// Installs settings for the lifetime of the guard and restores the previous ones after it.
class TFormatSettingsScope {
  public:
    explicit TFormatSettingsScope(std::shared_ptr<const TFormatSettings> settings);
    ~TFormatSettingsScope();
    TFormatSettingsScope(const TFormatSettingsScope&) = delete;
    TFormatSettingsScope& operator=(const TFormatSettingsScope&) = delete;

  private:
    std::shared_ptr<const TFormatSettings> previous_;
};

}  // namespace qz
