// Text in memory is UTF-16 (`String`); files and the wire carry UTF-8. These are the edges
// between the two, plus the one fixed 8-bit code page and the one name comparison the
// system uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

using String = std::u16string;
using StringView = std::u16string_view;
using Bytes = std::string;  // raw octets; std::string keeps small-buffer copies cheap

// Decodes UTF-8. Malformed sequences, overlong forms, surrogates and code points above
// U+10FFFF each become one U+FFFD; decoding never fails.
String Utf8ToString(std::string_view utf8);
// Encodes UTF-16. An unpaired surrogate is written as U+FFFD.
std::string StringToUtf8(StringView text);

// Windows-1252, the fixed 8-bit code page of "AnsiString" values. The five bytes the code page
// leaves undefined (81, 8D, 8F, 90, 9D) map to the C1 controls of the same number.
String AnsiToString(std::string_view ansi);
// Characters without a Windows-1252 byte become '?'.
std::string StringToAnsi(StringView text);
// 8-bit text as the text forms write it: its bytes decoded as UTF-8 when they are valid UTF-8,
// else through Windows-1252, so that no byte is lost.
String Utf8OrAnsiToString(std::string_view bytes);

// Widens ASCII text (literals, numbers) without decoding.
String Ascii(std::string_view ascii);
// Length of the run of ASCII bytes (below 0x80) at the start of [p, end).
std::size_t AsciiRunLength(const char* p, const char* end);
// Appends the `count` ASCII bytes at `p` to `out`, each as one UTF-16 unit.
void AppendWidenedAscii(String& out, const char* p, std::size_t count);
// Writes the `count` ASCII bytes at `p` to `out` (room for `count` units), one unit each.
void WidenAscii(const char* p, std::size_t count, char16_t* out);

// Compares ignoring the case of A to Z only: names of fields, parameters, attributes and
// switches. Other letters compare exactly.
bool SameText(StringView a, StringView b);
int CompareText(StringView a, StringView b);
char16_t AsciiUpper(char16_t c);
char16_t AsciiLower(char16_t c);
String UpperCase(StringView s);      // A-Z only
String LowerCase(StringView s);      // A-Z only
std::size_t HashText(StringView s);  // consistent with SameText

struct TextLess {
    bool operator()(StringView a, StringView b) const { return CompareText(a, b) < 0; }
};
struct TextHash {
    std::size_t operator()(StringView s) const { return HashText(s); }
};
struct TextEqual {
    bool operator()(StringView a, StringView b) const { return SameText(a, b); }
};

}  // namespace qz
