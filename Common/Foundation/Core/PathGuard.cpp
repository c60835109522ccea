/*
 * Checks names and paths before they are used below a root folder. Paths are first reduced as
 * text, then compared with the root, and only then is the disk asked about symbolic links.
 * JoinUnderRoot runs the whole chain: it vets each segment, joins them and puts the result through
 * IsPathUnderRoot, answering an empty string on refusal.
 */
#include "Common/Foundation/Core/PathGuard.h"

#include <sys/stat.h>

#include <vector>

namespace qz {

namespace {

std::vector<String> Segments(StringView path) {
    std::vector<String> out;
    std::size_t start = 0;
    // With <= a trailing slash still yields a last, empty segment: "/a/" gives "", "a", "".
    while (start <= path.size()) {
        std::size_t end = path.find(u'/', start);
        if (end == StringView::npos) end = path.size();
        out.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool IsSymLink(const String& path) {
    struct stat info {};
    if (::lstat(StringToUtf8(path).c_str(), &info) != 0) return false;  // not there yet
    return S_ISLNK(info.st_mode);
}

}  // namespace

bool IsSafePathSegment(StringView name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t c : name) {
        if (c == u'/' || c == u'\\' || c == u'\0') return false;
    }
    return true;
}

String MapToPathSegment(StringView name, char16_t replacement) {
    String mapped(name);
    for (char16_t& c : mapped)
        if (c == u'/' || c == u'\\') c = replacement;
    return IsSafePathSegment(mapped) ? mapped : String();
}

String NormalizePathLexically(StringView path) {
    const bool absolute = !path.empty() && path.front() == u'/';
    std::vector<String> kept;
    for (String& part : Segments(path)) {
        if (part.empty() || part == u".") continue;
        if (part == u"..") {
            // A ".." that cannot cancel a name is dropped at the top of an absolute path,
            // "/a/../../b" giving "/b", but kept in a relative one.
            if (!kept.empty() && kept.back() != u"..") {
                kept.pop_back();
            } else if (!absolute) {
                kept.push_back(std::move(part));
            }
            continue;
        }
        kept.push_back(std::move(part));
    }
    String out = absolute ? String(u"/") : String();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += u'/';
        out += kept[i];
    }
    if (out.empty()) out = u".";
    return out;
}

bool IsPathUnderRoot(StringView root, StringView path, bool allowRoot) {
    if (root.empty() || root.front() != u'/') return false;
    const String base = NormalizePathLexically(root);
    String full =
        !path.empty() && path.front() == u'/' ? String(path) : String(root) + u"/" + String(path);
    full = NormalizePathLexically(full);
    if (full == base) return allowRoot;
    // The closing slash keeps "/srv/database" from passing as a path under "/srv/data".
    const String prefix = base == u"/" ? base : base + u"/";
    if (full.compare(0, prefix.size(), prefix) != 0) return false;
    // Every entry from the first segment below the root down to the path itself: a link on the
    // way could point anywhere.
    std::size_t pos = prefix.size();
    // For root "/srv" and path "/srv/a/b" this tests "/srv/a", then "/srv/a/b".
    while (pos <= full.size()) {
        std::size_t end = full.find(u'/', pos);
        if (end == String::npos) end = full.size();
        if (IsSymLink(full.substr(0, end))) return false;
        pos = end + 1;
    }
    return true;
}

String JoinUnderRoot(StringView root, std::initializer_list<StringView> segments) {
    String out(root);
    while (out.size() > 1 && out.back() == u'/') out.pop_back();
    for (StringView segment : segments) {
        // Refused before joining, since normalizing would quietly fold "x", "..", "y" into "y".
        if (!IsSafePathSegment(segment)) return String();
        if (out != u"/") out += u'/';
        out += segment;
    }
    return IsPathUnderRoot(root, out) ? out : String();
}

}  // namespace qz
