// A small ini store: "[Section]" headers and "key=value" lines in a UTF-8 file, read whole and
// written back whole. Section names compare ignoring the case of A-Z; keys do too unless the
// store is made case-sensitive (file paths as keys). Comments (';' or '#') and blank lines are
// skipped on reading and not written back.
#pragma once

#include <vector>

#include "Common/Foundation/Text.h"

namespace qz {

class TIniFile {
  public:
    explicit TIniFile(String fileName, bool caseSensitiveKeys = false);

    const String& FileName() const { return fileName_; }

    // Replaces the content with the file's; a missing file gives an empty store. Raises Exception
    // when the file exists but cannot be read.
    void Load();
    // Writes the content to a new file beside the old one and renames it over it, so a reader
    // never sees half a file; missing parent folders are created. Raises Exception on failure.
    void Save() const;

    // The text form Load reads and Save writes.
    void SetText(std::string_view utf8);
    std::string Text() const;

    String ReadString(StringView section, StringView key, StringView defaultValue = {}) const;
    // Adds the key at the end of its section (the section at the end of the file) or replaces
    // its value. Keys and values must not hold line breaks, and keys no '='; raises
    // EArgumentOutOfRange otherwise.
    void WriteString(StringView section, StringView key, StringView value);
    bool ValueExists(StringView section, StringView key) const;
    bool SectionExists(StringView section) const;
    void DeleteKey(StringView section, StringView key);
    void EraseSection(StringView section);
    // The keys of a section in file order.
    std::vector<String> ReadSection(StringView section) const;
    std::vector<String> ReadSections() const;

  private:
    struct TEntry {
        String key;
        String value;
    };
    struct TSection {
        String name;
        std::vector<TEntry> entries;
    };

    const TSection* FindSection(StringView name) const;
    TSection* FindSection(StringView name);
    bool SameKey(StringView a, StringView b) const;

    String fileName_;
    bool caseSensitiveKeys_;
    std::vector<TSection> sections_;
};

}  // namespace qz
