#include "Client/Records/RecordFolders.h"

#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Runtime/Environment.h"

namespace qz {

String FolderOfDisplayText(StringView AText, StringView AFallback) {
    const String adjusted = AdjustForFileSystem(AText);
    String out;
    for (String segment : SplitString(adjusted, u'/')) {
        if (segment.empty()) continue;
        if (segment == u"." || segment == u"..") segment = u"_";
        for (char16_t& c : segment)
            if (c == u'\0') c = u'_';
        if (!IsSafePathSegment(segment)) continue;
        if (!out.empty()) out += u'/';
        out += segment;
    }
    if (out.empty()) return String(AFallback);
    return out;
}

String RecordFolderName(StringView ACaption, StringView AID) {
    const String caption = FolderOfDisplayText(ACaption, StringView());
    if (caption.empty()) return String(AID);
    return caption + u"_" + String(AID);
}

String FolderOfName(StringView AName, StringView AClassName, StringView AMethod) {
    if (!IsSafePathSegment(AName))
        throw EClientError(String(AClassName), String(AMethod), -1, esError,
                           u"Name '%s' cannot be used as a folder name", {String(AName)});
    return String(AName);
}

String FolderUnderRoot(StringView ARoot, StringView APath, StringView AClassName,
                       StringView AMethod) {
    String root(ARoot);
    if (!root.empty() && root.back() != u'/') root += u'/';
    const String path =
        !APath.empty() && APath.front() == u'/' ? String(APath) : root + String(APath);
    if (root.empty() || !IsPathUnderRoot(root, path, false))
        throw EClientError(String(AClassName), String(AMethod), -1, esError,
                           u"Folder '%s' lies outside of the cache folder %s", {path, root});
    return path;
}

String CacheRootFolder() {
    String root = Environment().CacheRootDir();
    if (!root.empty() && root.back() != u'/') root += u'/';
    return root;
}

String ClassCacheFolder(StringView ALabel, StringView AID, StringView AClassName,
                        StringView AMethod) {
    const String id = FolderOfDisplayText(AID, u"_");
    return FolderUnderRoot(CacheRootFolder(), FolderOfDisplayText(ALabel, id) + u"/", AClassName,
                           AMethod);
}

}  // namespace qz
