/*
 * Builds the complete quoted line in memory and hands it to stderr in one write, so that it's
 * becomes 'it''s' on a line of its own.
 */
#include "Common/Foundation/InternalTrace.h"

#include <cstdio>
#include <cstdlib>

namespace qz::internal {

void TraceText(StringView text) noexcept {
    const char* on = std::getenv("QZ_TRACE");
    if (!on || !*on) return;
    try {
        std::string line = "'";
        for (char ch : StringToUtf8(text)) {
            line += ch;
            // Comparing single bytes is enough, because UTF-8 never uses the quote's byte inside a
            // longer character.
            if (ch == '\'') line += '\'';
        }
        line += "'\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    } catch (...) {
        // Tracing is best effort only.
    }
}

}  // namespace qz::internal
