// Constants and small text helpers shared across the system.
#pragma once

#include <vector>

#include "Common/Foundation/Core/DateTime.h"  // NullDate
#include "Common/Foundation/Core/Text.h"

namespace qz {

// The application type the command-line host sends at login.
struct EnvApplicationType {
    static constexpr const char16_t* ApplicationCommand = u"quor.vane.cmd";
};

// A dynamic array of texts.
using TStringArray = std::vector<String>;

struct TStringArrayHelper {
    // Appends text at the end, growing the array by one.
    static void Add(TStringArray& array, StringView text) { array.emplace_back(text); }
    static int Count(const TStringArray& array) { return static_cast<int>(array.size()); }
};

// The name of a storage type: "W" "Working", "A" "Archive", "B" "Backup" (exact case; only the
// first character of a longer code counts). Every other code, the empty one included, answers
// "W" - callers rely on that answer, so it stays.
String StorageTypeToStr(StringView code);

// Two identifier texts are equal ignoring the case of A to Z; braces and dashes are compared
// as characters.
bool IsGuidEqual(StringView a, StringView b);

}  // namespace qz
