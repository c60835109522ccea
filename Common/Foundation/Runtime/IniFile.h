// Settings files in ini form: "[Section]" headers, "key=value" lines, comment lines starting with
// ';' or '#', blank lines. The file is held in memory line by line so that rewriting it changes
// only the entries that were set and keeps comments, order and unknown entries as they were.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Foundation/Core/Text.h"

namespace qz {

// Section and key names compare ignoring the case of A-Z; values keep their case. A key that
// itself starts with ';' (a commented-out example entry) is stored and found like any other key
// but is left out of ReadSection. Files are UTF-8 (a leading byte-order mark is skipped); CR LF
// and LF line ends are both read, LF is written. Not thread-safe: one owner at a time.
class TIniFile {
  public:
    TIniFile() = default;
    // With caseSensitiveKeys, keys compare exactly (keys that are file paths).
    explicit TIniFile(bool caseSensitiveKeys) : caseSensitiveKeys_(caseSensitiveKeys) {}

    // Parses ini text; never fails (lines that fit no form are kept and ignored).
    static TIniFile FromText(std::string_view utf8);

    // Replaces the contents with the file's. A missing or unreadable file leaves the object empty
    // and answers false.
    bool Load(const std::string& path);
    // Writes the contents to a temporary file beside 'path' and renames it over 'path', so a
    // reader never sees half a file. Answers false (and leaves 'path' as it was) on failure.
    bool Save(const std::string& path) const;
    // The contents as they would be written.
    std::string Text() const;

    bool SectionExists(StringView section) const;
    bool ValueExists(StringView section, StringView key) const;
    // Key names of a section in file order, comment entries excluded.
    std::vector<String> ReadSection(StringView section) const;
    std::vector<String> ReadSections() const;

    String ReadString(StringView section, StringView key, StringView defaultValue) const;
    // Decimal or "0x"/"$" hexadecimal; text that is not a number gives the default.
    std::int64_t ReadInteger(StringView section, StringView key, std::int64_t defaultValue) const;
    // Stored as an integer, non-zero meaning true; anything else gives the default.
    bool ReadBool(StringView section, StringView key, bool defaultValue) const;

    // Replaces the value of an existing key in place, or adds the key at the end of its section
    // (and the section at the end of the file when it is missing). Line breaks in 'value' are
    // written as blanks: an ini value is one line.
    void WriteString(StringView section, StringView key, StringView value);
    void WriteInteger(StringView section, StringView key, std::int64_t value);
    void WriteBool(StringView section, StringView key, bool value);

    void DeleteKey(StringView section, StringView key);
    void EraseSection(StringView section);

  private:
    struct TLine {
        std::string raw;  // the line as written, without its line end
        String section;   // header lines: the section name
        String key;       // entry lines: the trimmed key
        bool isHeader = false;
        bool isEntry = false;
    };
    // Index of the header of 'section', or -1.
    std::ptrdiff_t FindSection(StringView section) const;
    // Index of the entry 'key' of 'section', or -1.
    std::ptrdiff_t FindKey(StringView section, StringView key) const;
    // One past the last line that belongs to the section starting at 'header'.
    std::size_t SectionEnd(std::size_t header) const;
    static TLine ParseLine(std::string raw);

    bool SameKey(StringView a, StringView b) const {
        return caseSensitiveKeys_ ? a == b : SameText(a, b);
    }

    std::vector<TLine> lines_;
    bool caseSensitiveKeys_ = false;
};

}  // namespace qz
