// The one guard between names that come from the server or a script and the file system. A name
// becomes a path segment only when it is one safe segment, and a joined path is used only when it
// lies under its root, reached without following a symbolic link. Callers decide whether a name
// that fails is refused or mapped to a safe one; the tests here are the same for all of them.
#pragma once

#include "Common/Foundation/Core/Text.h"

namespace qz {

// True when the name can stand as one path segment: not empty, not "." or "..", and holding no
// "/", "\" or NUL (so it is neither rooted nor several segments).
bool IsSafePathSegment(StringView name);

// For callers that map rather than refuse: the name with every "/" and "\" turned into
// `replacement`, when that gives a safe segment; an empty text when it still does not (empty,
// ".", "..", or holding NUL).
String MapToPathSegment(StringView name, char16_t replacement = u'_');

// The path with "." segments, empty segments and "name/.." pairs removed, without touching the
// file system. A ".." that would climb above the start of a relative path is kept; one above "/"
// is dropped. A trailing "/" is kept only for "/" itself.
String NormalizePathLexically(StringView path);

// True when path, normalised lexically, is root itself (allowRoot) or lies below root, and no
// existing entry between root and path is a symbolic link (checked with lstat, nothing followed).
// The root must be absolute; a relative path is read against it. Symbolic links inside the root
// folder itself are not examined: the root is the caller's choice.
bool IsPathUnderRoot(StringView root, StringView path, bool allowRoot = false);

// root + "/" + each segment, when every segment is safe and the result passes IsPathUnderRoot;
// an empty text otherwise. Nothing is created.
String JoinUnderRoot(StringView root, std::initializer_list<StringView> segments);

}  // namespace qz
