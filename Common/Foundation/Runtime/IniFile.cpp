/*
 * Holds an INI file in memory as its list of raw lines, each marked as a section header, a
 * key=value entry or neither. Lookups go through FindSection and FindKey, where the first match
 * wins, and writes replace, insert or erase lines in that list. Comments, blank lines and the
 * order of untouched lines therefore survive a load and save. Edits reach the disk only through
 * Save.
 */
#include "Common/Foundation/Runtime/IniFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace qz {

namespace {

// The result is a view into the argument's characters, so these must outlive it.
std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// A line break inside a value would split the entry in two when the file is read again, so "a\nb"
// is stored as "a b".
std::string OneLine(StringView value) {
    std::string out = StringToUtf8(value);
    for (char& c : out) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

}  // namespace

// Classifies one line and keeps its text unchanged in 'raw'. " [Main] x" is a header named "Main";
// a line that starts with '[' but has no ']' is neither header nor entry, even if it contains '='.
TIniFile::TLine TIniFile::ParseLine(std::string raw) {
    TLine line;
    const std::string_view t = Trim(raw);
    if (!t.empty() && t.front() == '[') {
        const auto close = t.find(']');
        if (close != std::string_view::npos) {
            line.isHeader = true;
            line.section = Utf8ToString(Trim(t.substr(1, close - 1)));
        }
    } else {
        // The first '=' separates, so "url=a=b" has the key "url". A line that starts with '=' has
        // no key and is no entry.
        const auto eq = t.find('=');
        // A comment line is an entry only when it has the key=value shape: "; text" is not.
        if (eq != std::string_view::npos && eq > 0) {
            line.isEntry = true;
            line.key = Utf8ToString(Trim(t.substr(0, eq)));
        }
    }
    // The move comes last because 't' is a view into 'raw'.
    line.raw = std::move(raw);
    return line;
}

TIniFile TIniFile::FromText(std::string_view utf8) {
    TIniFile ini;
    // A byte order mark left in place would hide a '[' at the start of the first line and lose
    // that header.
    if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
    std::size_t pos = 0;
    // A final line break adds no empty line: "a\nb\n" gives two lines, just like "a\nb".
    while (pos < utf8.size()) {
        std::size_t end = utf8.find('\n', pos);
        if (end == std::string_view::npos) end = utf8.size();
        std::string_view raw = utf8.substr(pos, end - pos);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        ini.lines_.push_back(ParseLine(std::string(raw)));
        pos = end + 1;
    }
    return ini;
}

bool TIniFile::Load(const std::string& path) {
    // Clearing first means that a failed load leaves the object empty, not with its earlier
    // content.
    lines_.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return false;
    *this = FromText(buf.str());
    return true;
}

// Each line ends with '\n', including the last, so CRLF files are written back with plain '\n'.
std::string TIniFile::Text() const {
    std::string out;
    for (const auto& l : lines_) {
        out += l.raw;
        out += '\n';
    }
    return out;
}

bool TIniFile::Save(const std::string& path) const {
    // The text goes to a file beside the target, and renaming it replaces the target in one step;
    // on failure the old file stays. The process id keeps two processes from writing to the same
    // temporary name.
    const std::string tmp = path + ".~" + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const std::string text = Text();
    std::size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        // write may take fewer bytes than asked, so 'done' advances by what was taken. An
        // interrupted call is simply repeated.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Some write errors are reported only on closing, so this result also decides whether the
    // target is replaced.
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(tmp.c_str(), path.c_str()) == 0) return true;
    ::unlink(tmp.c_str());
    return false;
}

std::ptrdiff_t TIniFile::FindSection(StringView section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].isHeader && SameText(lines_[i].section, section)) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

// Gives the index of the next header, or the number of lines when there is none, so the section's
// content is the range from header + 1 up to but not including the result.
std::size_t TIniFile::SectionEnd(std::size_t header) const {
    std::size_t i = header + 1;
    while (i < lines_.size() && !lines_[i].isHeader) ++i;
    return i;
}

// Only the first section of that name is searched; a key that stands in a later section of the
// same name is not found.
std::ptrdiff_t TIniFile::FindKey(StringView section, StringView key) const {
    const std::ptrdiff_t h = FindSection(section);
    if (h < 0) return -1;
    const std::size_t end = SectionEnd(static_cast<std::size_t>(h));
    for (std::size_t i = static_cast<std::size_t>(h) + 1; i < end; ++i) {
        if (lines_[i].isEntry && SameKey(lines_[i].key, key))
            return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

bool TIniFile::SectionExists(StringView section) const {
    return FindSection(section) >= 0;
}

bool TIniFile::ValueExists(StringView section, StringView key) const {
    return FindKey(section, key) >= 0;
}

std::vector<String> TIniFile::ReadSection(StringView section) const {
    std::vector<String> keys;
    const std::ptrdiff_t h = FindSection(section);
    if (h < 0) return keys;
    const std::size_t end = SectionEnd(static_cast<std::size_t>(h));
    for (std::size_t i = static_cast<std::size_t>(h) + 1; i < end; ++i) {
        const auto& l = lines_[i];
        // A commented-out entry such as ";Port=1" is parsed as an entry with the key ";Port", so
        // it is left out of the list here. The key has a first character because ParseLine needs
        // text before the '='.
        if (l.isEntry && l.key[0] != u';' && l.key[0] != u'#') keys.push_back(l.key);
    }
    return keys;
}

std::vector<String> TIniFile::ReadSections() const {
    std::vector<String> names;
    for (const auto& l : lines_) {
        if (l.isHeader) names.push_back(l.section);
    }
    return names;
}

String TIniFile::ReadString(StringView section, StringView key, StringView defaultValue) const {
    const std::ptrdiff_t i = FindKey(section, key);
    if (i < 0) return String(defaultValue);
    const std::string& raw = lines_[static_cast<std::size_t>(i)].raw;
    // The value is cut from the raw line after the first '=', so "Port = 80" reads as "80". A key
    // with nothing after the '=' gives an empty string, not the default.
    return Utf8ToString(Trim(std::string_view(raw).substr(raw.find('=') + 1)));
}

// Accepts a sign, then decimal digits or hexadecimal ones after "0x" or '$'. "-0x1F" sets 'neg',
// then 'v' goes to 1 and to 1 * 16 + 15 = 31, and the result is -31. A missing key reads as empty
// text and gives the default, as does any character that is not a digit of the base.
std::int64_t TIniFile::ReadInteger(StringView section, StringView key,
                                   std::int64_t defaultValue) const {
    const std::string text = StringToUtf8(ReadString(section, key, u""));
    std::string_view s = text;
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.size() > 1 && s[0] == '$') {
        base = 16;
        s.remove_prefix(1);
    }
    if (s.empty() || s.size() > 18) return defaultValue;
    std::int64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            return defaultValue;
        }
        v = v * base + d;
    }
    return neg ? -v : v;
}

bool TIniFile::ReadBool(StringView section, StringView key, bool defaultValue) const {
    // The sentinel marks a missing or non-numeric value. "2" is therefore true, while "yes" gives
    // the default.
    const std::int64_t sentinel = INT64_MIN;
    const std::int64_t v = ReadInteger(section, key, sentinel);
    return v == sentinel ? defaultValue : v != 0;
}

void TIniFile::WriteString(StringView section, StringView key, StringView value) {
    const std::string entry = StringToUtf8(key) + "=" + OneLine(value);
    const std::ptrdiff_t k = FindKey(section, key);
    if (k >= 0) {
        // The line is rebuilt in place, with the caller's spelling of the key and without any
        // blanks that stood around the '='.
        lines_[static_cast<std::size_t>(k)] = ParseLine(entry);
        return;
    }
    std::ptrdiff_t h = FindSection(section);
    if (h < 0) {
        // A new section goes to the end of the file, set off by a blank line unless the file is
        // empty or already ends with one.
        if (!lines_.empty() && !Trim(lines_.back().raw).empty()) lines_.push_back(ParseLine(""));
        lines_.push_back(ParseLine("[" + StringToUtf8(section) + "]"));
        lines_.push_back(ParseLine(entry));
        return;
    }
    // After the section's last non-blank line, so blank lines that separate sections stay put.
    std::size_t at = SectionEnd(static_cast<std::size_t>(h));
    while (at > static_cast<std::size_t>(h) + 1 && Trim(lines_[at - 1].raw).empty()) --at;
    // With the header at 0, entries at 1 and 2, a blank line at 3 and the next header at 4, 'at'
    // goes from 4 to 3 and the entry lands before the blank line.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), ParseLine(entry));
}

void TIniFile::WriteInteger(StringView section, StringView key, std::int64_t value) {
    WriteString(section, key, Ascii(std::to_string(value)));
}

void TIniFile::WriteBool(StringView section, StringView key, bool value) {
    WriteString(section, key, value ? u"1" : u"0");
}

// Removes the first match only; if the section holds the key twice, later reads find the second
// one.
void TIniFile::DeleteKey(StringView section, StringView key) {
    const std::ptrdiff_t k = FindKey(section, key);
    if (k >= 0) lines_.erase(lines_.begin() + k);
}

// Takes the header and everything up to the next header, comments and blank lines included.
void TIniFile::EraseSection(StringView section) {
    const std::ptrdiff_t h = FindSection(section);
    if (h < 0) return;
    const std::size_t end = SectionEnd(static_cast<std::size_t>(h));
    lines_.erase(lines_.begin() + h, lines_.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace qz
