// The static-only script class "__path": splits, joins and resolves Linux paths, tests and lists
// the file system, reads file times, sets the write bits, and names the temporary and known
// folders. Paths use "/" ("\" is turned into "/" only where paths are joined). A relative path
// given to a file-system member is taken against the working directory; only `resolve` works
// relative to the running script.
//
// Main thread only (every member is a plain function of its arguments).
#pragma once

#include <cstdint>
#include <vector>

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/DateTimeType.h"

namespace qz {

class TPathJS : public Tv8BoundObject {
    QZ_CLASSINFO(TPathJS)
  public:
    // The folder part without a trailing "/" ("/" for a file directly under the root); raises
    // "File name is empty" for an empty or blank path.
    static String Dir(const String& APath);
    // The part after the last "/"; with ANoExt, without its last extension.
    static String FileName(const String& APath, bool ANoExt);
    // "/" for an absolute path, else "".
    static String Root(const String& APath);
    // The last part's extension with its ".", or "".
    static String Ext(const String& APath);
    // The path with its extension replaced by AExt (appended when it has none).
    static String ChangeExt(const String& APath, const String& AExt);
    // An absolute path is kept, a relative one is joined to AScriptDir; then "." and ".." are
    // removed.
    static String Resolve(const String& APath, const String& AScriptDir);
    // The smart combine rule over every argument; none gives "".
    static String Join(const std::vector<String>& AParts);
    // The files (never folders) directly inside AFolder whose names match APattern (fnmatch,
    // ignoring case; an empty pattern is "*"), each joined to the folder, sorted by name.
    static std::vector<String> ReadDir(const String& AFolder, const String& APattern);
    static bool IsAbsolute(const String& APath);
    // Raise "The specified path was not found" for a path that does not exist.
    static bool IsFile(const String& APath);
    static bool IsDir(const String& APath);
    static bool Exists(const String& APath);
    // ReadOnly (0) among the attributes clears every write bit; without it the owner's write
    // bit is set. The other attributes have no Linux counterpart and are ignored.
    static void Chmod(const String& APath, const std::vector<std::int32_t>& AAttributes);
    // File times as local date-times, or with AUtc the UTC clock reading. `ctime` is the birth
    // time where the file system keeps one, else the change time.
    static TDateTime ATime(const String& APath, bool AUtc);
    static TDateTime MTime(const String& APath, bool AUtc);
    static TDateTime CTime(const String& APath, bool AUtc);

    // The known folders shared with Environment (no trailing "/"), and the temporary ones.
    static String PicturesDirectory();
    static String MusicDirectory();
    static String VideosDirectory();
    static String DocumentsDirectory();
    static String DownloadsDirectory();
    static String DesktopDirectory();
    // The program's temporary folder, ending in "/".
    static String TempDirectory();
    // A new temporary file name there: ".~tmp" for an empty extension, "." added when missing.
    static String TempFile(const String& AExt);

    // The folder of the running script (raises "File name is empty" when it has none).
    static String ScriptDir(Tv8Context* AContext);

    static void DescribeScript(TClassTemplateT<TPathJS>& c);
};

}  // namespace qz
