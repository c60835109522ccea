// Small routines every part uses: new identifiers and the next identifier, the command-line
// switches, text routines (splitting, trimming, case, characters that file names or script
// identifiers cannot hold, quoting for script source) and the names of the local computer and
// user. Variant routines are in VarUtils.h, file and path routines in FileUtils.h.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/ArrayUtils.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

// ---- identifiers ----
// A new random identifier (a version-4 UUID from the system's random source) as exactly 32
// upper-case hexadecimal digits: the canonical UUID text without braces and dashes.
String NewGuid();
// The same; temporary file names use this one.
String NewUnicodeGuid();
// The 32-digit hexadecimal number plus one, as 32 upper-case digits; a carry out of the first
// digit is dropped (32 "F" give 32 zeros). Raises Exception "Input must be a 32-character
// hexadecimal string." for a text of any other length and EConvertError for a pair that is not
// hexadecimal.
String IncrementHex(StringView text);

// ---- command line ----
using TCmdLineSwitch = std::pair<String, String>;  // name, value
using TCmdLineSwitches = std::vector<TCmdLineSwitch>;

// The switches of the parameters (without the program name): every parameter that begins with
// "-" gives one pair, in order; the name is the parameter without the "-", the value the
// parameter right after the first switch of that name (compared ignoring case), whatever it
// begins with, or "" when that switch is the last parameter. "/" starts no switch, so absolute
// paths can be values.
TCmdLineSwitches CmdLineSwitches(const std::vector<String>& params);
// The switches of this process's command line (/proc/self/cmdline).
TCmdLineSwitches CmdLineSwitches();

// ---- text ----
// Two 8-bit (Windows-1252) texts are equal ignoring the case of their letters.
bool AnsiSameText(std::string_view a, std::string_view b);
// With lowerRest the whole text is first lower-cased in its ASCII letters; then the first
// character is upper-cased (respectively lower-cased) by the Unicode case mapping.
String UpperCaseFirstChar(StringView text, bool lowerRest = false);
String LowerCaseFirstChar(StringView text, bool lowerRest = false);
// Every character of the text that occurs in set becomes newChar. Only characters up to 255
// count as members of the set (it stands for a set of 8-bit characters).
String StringReplaceChars(StringView text, char16_t newChar, StringView set);
// For folder names made from class, storage and application names: " * : < > ? | and the
// characters of extra become "_", every "\" becomes "/", then blanks and control characters
// at both ends are removed.
String AdjustForFileSystem(StringView text, StringView extra = StringView());
// For script identifiers made from names: every character that is not an ASCII letter, digit or
// "_" becomes "_", and so does a digit in the first position.
String AdjustForJavaScript(StringView text);
// The part before (after) the first occurrence of separator; the whole text when it does not
// occur.
String SeparateLeft(StringView text, StringView separator);
String SeparateRight(StringView text, StringView separator);
// The parts between occurrences of c, empty parts kept (n occurrences give n + 1 parts); an
// empty text gives no parts.
std::vector<String> SplitString(StringView text, char16_t c);
std::vector<std::string> SplitString(std::string_view text, char c);
// Removes from both ends every character that occurs in chars.
String TrimEx(StringView text, StringView chars);
std::string TrimEx(std::string_view text, std::string_view chars);
// The quoting routines escape nothing but the single quote: not backslashes, line breaks or
// the enclosing character.
// "text" (nothing escaped).
String DoubleQuotedStr(StringView text);
// 'text' with a backslash before each single quote.
String QuotedJsString(StringView text);
// `text` with a backslash before each single quote.
String QuotedJsLiterals(StringView text);
// text with a backslash before each single quote, not enclosed.
String JsEscapeQuotes(StringView text);
// A script string literal that evaluates to the text, whatever it holds: in double quotes, with
// "\", "\"" and the line terminators (LF, CR, U+2028, U+2029) escaped, and every other control
// character as \uXXXX. Safe wherever a script expression may stand.
String JsStringLiteral(StringView text);

inline int iff(bool condition, int a, int b) {
    return TUtils::iff<int>(condition, a, b);
}
inline const void* iff(bool condition, const void* a, const void* b) {
    return TUtils::iff<const void*>(condition, a, b);
}

// ---- the local machine ----
// The host name up to its first "." and at most 15 characters; "" when the system cannot say.
String GetLocalComputerName();
// The effective user's name from the password database (at most 256 characters); "" when it
// has none.
String GetLocalUserName();

}  // namespace qz
