// Texts written into layout scripts as string literals. Every character a script would read
// differently is escaped (backslash, the enclosing quote, line breaks, and "${" inside
// backticks; single quotes always), so what is written reads back as the same text.
#pragma once

#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

// 'text' (quote u'\''), or `text` (quote u'`').
String JsQuoted(StringView text, char16_t quote = u'\'');

// A plain value as a script literal that evaluates back to the same value: texts quoted as by
// JsQuoted, Booleans true/false, numbers in their shortest round-trip form with "." (whatever
// the format settings say), date-times as `new Date(y, m0, d[, h, n, s[, ms]])`, null and
// empty as null.
String JsValue(const Variant& value);

}  // namespace qz
