// Texts written into layout scripts as string literals. Every character a script would read
// differently is escaped (backslash, the enclosing quote, line breaks, and "${" inside
// backticks; single quotes always), so what is written reads back as the same text.
#pragma once

#include "Common/Foundation/Core/Text.h"

namespace qz {

// 'text' (quote u'\''), or `text` (quote u'`').
String JsQuoted(StringView text, char16_t quote = u'\'');

}  // namespace qz
