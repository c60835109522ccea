/*
 * Keeps ini text in memory as an ordered list of sections, each holding an ordered list of
 * entries, both searched linearly. Load reads the whole file and hands it to SetText, which
 * rebuilds the list; Save turns the list back into text through Text and renames it into place.
 * Edits in between touch only memory, so they reach the disk only through Save. Section names are
 * compared with SameText and keys with SameKey, in parsing as in lookup. Nothing here locks, so
 * threads sharing a store must serialise their calls.
 */
#include "Common/Foundation/IniFile.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <unistd.h>

#include "Common/Foundation/Exception.h"

namespace qz {
namespace {

// Strips spaces and tabs only. The result is a view into the caller's text and must not outlive
// it.
StringView Trim(StringView s) {
    const auto isSpace = [](char16_t c) { return c == u' ' || c == u'\t'; };
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

bool HasLineBreak(StringView s) {
    return s.find_first_of(u"\r\n") != StringView::npos;
}

}  // namespace

TIniFile::TIniFile(String fileName, bool caseSensitiveKeys)
    : fileName_(std::move(fileName)), caseSensitiveKeys_(caseSensitiveKeys) {}

// The case setting applies to keys alone: with it on, "Path" and "path" are two entries, otherwise
// one.
bool TIniFile::SameKey(StringView a, StringView b) const {
    return caseSensitiveKeys_ ? a == b : SameText(a, b);
}

// The pointer leads into sections_, so adding or erasing a section can leave it dangling. Null
// means no such section.
const TIniFile::TSection* TIniFile::FindSection(StringView name) const {
    for (const TSection& s : sections_)
        if (SameText(s.name, name)) return &s;
    return nullptr;
}

TIniFile::TSection* TIniFile::FindSection(StringView name) {
    return const_cast<TSection*>(static_cast<const TIniFile*>(this)->FindSection(name));
}

void TIniFile::Load() {
    const std::filesystem::path path(StringToUtf8(fileName_));
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        // Only a file known to be missing counts as empty. If the existence check itself fails, ec
        // is set and the exception below is raised, with the old content still in place.
        if (!std::filesystem::exists(path, ec) && !ec) {
            sections_.clear();
            return;
        }
        throw Exception("Cannot open \"" + StringToUtf8(fileName_) + "\"");
    }
    std::ostringstream content;
    // An empty file inserts no characters, which sets failbit on content, yet str() still gives an
    // empty string.
    content << in.rdbuf();
    if (in.bad()) throw Exception("Cannot read \"" + StringToUtf8(fileName_) + "\"");
    SetText(content.str());
}

void TIniFile::SetText(std::string_view utf8) {
    // Left in place, the byte order mark would stick to the first line, and a "[A]" there would
    // not be seen as a header.
    if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
    sections_.clear();
    const String text = Utf8ToString(utf8);
    TSection* current = nullptr;
    std::size_t pos = 0;
    // The last line may lack a line feed: for "a=1", end is 3 and pos becomes 4, past the size of
    // 3, which ends the loop.
    while (pos <= text.size()) {
        std::size_t end = text.find(u'\n', pos);
        if (end == String::npos) end = text.size();
        StringView line(text.data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
        line = Trim(line);
        if (line.empty() || line.front() == u';' || line.front() == u'#') continue;
        if (line.front() == u'[' && line.back() == u']') {
            const StringView name = Trim(line.substr(1, line.size() - 2));
            // A repeated header continues the earlier section, so "[A]" and a later "[a]" fill one
            // section under the first spelling.
            current = FindSection(name);
            if (!current) {
                sections_.push_back(TSection{String(name), {}});
                current = &sections_.back();
            }
            continue;
        }
        // The first '=' splits the line: "a=b=c" gives key "a" and value "b=c". Without one, the
        // whole line is a key with an empty value.
        const std::size_t eq = line.find(u'=');
        const StringView key = Trim(line.substr(0, eq));
        const StringView value = eq == StringView::npos ? StringView() : Trim(line.substr(eq + 1));
        if (!current) {
            // Lines before the first header belong to the unnamed section.
            current = FindSection(u"");
            if (!current) {
                sections_.insert(sections_.begin(), TSection{String(), {}});
                current = &sections_.front();
            }
        }
        // A duplicate key keeps its first position but takes the last value: a=1, b=2, a=3 is
        // stored as a=3, b=2.
        bool replaced = false;
        for (TEntry& e : current->entries)
            if (SameKey(e.key, key)) {
                e.value = String(value);
                replaced = true;
                break;
            }
        if (!replaced) current->entries.push_back(TEntry{String(key), String(value)});
    }
}

std::string TIniFile::Text() const {
    String out;
    bool first = true;
    for (const TSection& s : sections_) {
        if (s.name.empty() && s.entries.empty()) continue;
        // A blank line goes between sections, not after the last: A with k=1 and an empty B give
        // "[A]\nk=1\n\n[B]\n".
        if (!first) out += u"\n";
        first = false;
        if (!s.name.empty()) out += u"[" + s.name + u"]\n";
        for (const TEntry& e : s.entries) out += e.key + u"=" + e.value + u"\n";
    }
    return StringToUtf8(out);
}

void TIniFile::Save() const {
    const std::filesystem::path path(StringToUtf8(fileName_));
    std::error_code ec;
    // ec is not examined here; a folder that could not be made shows up as the failed write below.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    std::filesystem::path temp = path;
    static std::atomic<unsigned> counter{0};
    // The process id and the counter keep concurrent saves on separate temporary files, such as
    // "a.ini.tmp4711-1".
    temp += ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        const std::string text = Text();
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Flushing pushes buffered bytes out first, so the test below sees late write errors as
        // well as a failed open.
        out.flush();
        if (!out) {
            out.close();
            std::filesystem::remove(temp, ec);
            throw Exception("Cannot write \"" + StringToUtf8(fileName_) + "\"");
        }
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        // A second error code keeps the cleanup from overwriting ec, whose message goes into the
        // exception.
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        throw Exception("Cannot write \"" + StringToUtf8(fileName_) + "\": " + ec.message());
    }
}

// A key stored with an empty value answers that empty string, not the default; ValueExists tells
// the two cases apart.
String TIniFile::ReadString(StringView section, StringView key, StringView defaultValue) const {
    if (const TSection* s = FindSection(section))
        for (const TEntry& e : s->entries)
            if (SameKey(e.key, key)) return e.value;
    return String(defaultValue);
}

void TIniFile::WriteString(StringView section, StringView key, StringView value) {
    // Checked before anything changes, so a rejected call leaves the store as it was. A key "a=b"
    // with value "c" would be read back as key "a" with value "b=c".
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
        key.find(u'=') != StringView::npos || Trim(key).empty())
        throw EArgumentOutOfRange("Ini key or value cannot be stored: \"" + StringToUtf8(key) +
                                  "\"");
    TSection* s = FindSection(section);
    if (!s) {
        sections_.push_back(TSection{String(section), {}});
        s = &sections_.back();
    }
    for (TEntry& e : s->entries)
        if (SameKey(e.key, key)) {
            e.value = String(value);
            return;
        }
    s->entries.push_back(TEntry{String(key), String(value)});
}

bool TIniFile::ValueExists(StringView section, StringView key) const {
    if (const TSection* s = FindSection(section))
        for (const TEntry& e : s->entries)
            if (SameKey(e.key, key)) return true;
    return false;
}

bool TIniFile::SectionExists(StringView section) const {
    return FindSection(section) != nullptr;
}

// One erase is enough, because SetText and WriteString keep keys unique within a section. The
// section stays even when its last key goes.
void TIniFile::DeleteKey(StringView section, StringView key) {
    if (TSection* s = FindSection(section))
        for (auto it = s->entries.begin(); it != s->entries.end(); ++it)
            if (SameKey(it->key, key)) {
                s->entries.erase(it);
                return;
            }
}

void TIniFile::EraseSection(StringView section) {
    for (auto it = sections_.begin(); it != sections_.end(); ++it)
        if (SameText(it->name, section)) {
            sections_.erase(it);
            return;
        }
}

// A missing section and one without entries both give an empty list; SectionExists distinguishes
// them.
std::vector<String> TIniFile::ReadSection(StringView section) const {
    std::vector<String> keys;
    if (const TSection* s = FindSection(section))
        for (const TEntry& e : s->entries) keys.push_back(e.key);
    return keys;
}

std::vector<String> TIniFile::ReadSections() const {
    std::vector<String> names;
    for (const TSection& s : sections_) names.push_back(s.name);
    return names;
}

}  // namespace qz
