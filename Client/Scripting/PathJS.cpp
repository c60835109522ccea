/*
 * Answers script questions about Linux paths by text work on slashes and dots, by stat-family
 * system calls and by lookups of known folders. Splitting a path looks only at its characters, so
 * it works for paths that do not exist, while listing, file times and the file-or-folder tests
 * raise a fixed message when the target cannot be reached. The class holds no data between calls.
 * Scripts enter through the table in DescribeScript, either straight at a static member or through
 * a small adapter that fills in optional arguments, gathers variadic ones or supplies the running
 * script's folder.
 */
#include "Client/Scripting/PathJS.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Scripting/ScriptRefusals.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "Common/Foundation/Runtime/Environment.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TPathJS, Tv8Object);

namespace {

constexpr const char16_t* kPathNotFound = u"The specified path was not found";
constexpr const char16_t* kFileNotFound = u"The specified file was not found";

// System calls take UTF-8 bytes, while script strings are UTF-16, so a path passes through here
// before it reaches the kernel.
std::string Native(const String& APath) {
    return StringToUtf8(APath);
}

// Also true for an empty string, since all_of holds for an empty range.
bool IsBlank(const String& s) {
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c == u' ' || c == u'\t'; });
}

// The part after the last "/".
String LastPart(const String& APath) {
    const auto slash = APath.rfind(u'/');
    return slash == String::npos ? APath : APath.substr(slash + 1);
}

// Where the last part's extension begins, or npos.
std::size_t ExtensionStart(const String& APath) {
    const auto slash = APath.rfind(u'/');
    const auto dot = APath.rfind(u'.');
    // A dot before the last slash belongs to a folder name: "/a.b/c" has no extension. A leading
    // dot does count, so for ".profile" the extension starts at 0 and covers the whole name.
    if (dot == String::npos || (slash != String::npos && dot < slash)) return String::npos;
    return dot;
}

// A known folder of xdg-user-dirs: the variable, then the user-dirs.dirs file, else
// $HOME/<AName>; a value that is the home folder itself means "disabled".
String UserDir(const char* AKey, const char* AName) {
    const char* homeVar = std::getenv("HOME");
    const std::string home = homeVar ? homeVar : "";
    // Turns a raw setting into an absolute folder, or "" when it must be ignored. With
    // HOME=/home/u, "$HOME/Pics/" becomes "/home/u/Pics", while "$HOME/" shrinks to the home
    // folder itself and is rejected, as is a relative value.
    const auto usable = [&](std::string value) -> std::string {
        // Only a leading $HOME is expanded, because no shell reads the value here; 5 is the length
        // of that prefix.
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        if (value.empty() || value[0] != '/' || value == home) return std::string();
        return value;
    };
    // An unusable variable does not end the search; the file is still consulted.
    if (const char* direct = std::getenv(AKey)) {
        std::string found = usable(direct);
        if (!found.empty()) return Utf8ToString(found);
    }
    const char* configVar = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config, as the XDG base directory
    // rules require.
    std::string config = configVar && configVar[0] == '/' ? configVar : home + "/.config";
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    const std::string key = std::string(AKey) + "=";
    // A file that could not be opened fails the first read, so the loop is skipped and the default
    // below applies. The first usable entry for the key wins; a rejected one lets the search go
    // on.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The key includes "=", so a longer variable name with the same beginning does not match,
        // and commented lines fail because the key must stand at position 0.
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        std::string found = usable(value);
        if (!found.empty()) return Utf8ToString(found);
    }
    // Also reached when the entries found were disabled or malformed. The folder is named without
    // checking that it exists.
    return Utf8ToString(home + "/" + AName);
}

// Follows symbolic links, so a dangling link counts as missing. Any stat failure, including a
// denied folder on the way, raises AMissing; the caller picks the wording.
struct stat StatOrRaise(const String& APath, const char16_t* AMissing) {
    struct stat st {};
    if (APath.empty() || ::stat(Native(APath).c_str(), &st) != 0) throw Exception(AMissing);
    return st;
}

TDateTime FromTimespec(std::int64_t ASeconds, std::int64_t ANanoseconds, bool AUtc) {
    // Whole milliseconds are kept and the rest is cut off: 1500 s and 250900000 ns give 1500000 +
    // 250 = 1500250 ms.
    const TDateTime utc = UnixMsToDateTime(ASeconds * 1000 + ANanoseconds / 1000000);
    return AUtc ? utc : UTCToLocal(utc);
}

}  // namespace

// Works on text alone: "a/b/" gives "a/b", because the trailing slash is the last one, and "/a//b"
// gives "/a" once the doubled slash is stripped. A bare file name gives "".
String TPathJS::Dir(const String& APath) {
    if (APath.empty() || IsBlank(APath)) throw Exception(u"File name is empty");
    const auto slash = APath.rfind(u'/');
    if (slash == String::npos) return String();
    // Without this case the cut at position 0 would give "", which callers read as having no
    // folder part.
    if (slash == 0) return u"/";
    String dir = APath.substr(0, slash);
    while (dir.size() > 1 && dir.back() == u'/') dir.pop_back();
    return dir;
}

String TPathJS::FileName(const String& APath, bool ANoExt) {
    String name = LastPart(APath);
    // Only the last extension goes: "dir/a.tar.gz" gives "a.tar". A name such as ".profile" is all
    // extension and becomes empty.
    if (ANoExt) {
        const auto dot = ExtensionStart(name);
        if (dot != String::npos) name.erase(dot);
    }
    return name;
}

String TPathJS::Root(const String& APath) {
    return IsAbsolute(APath) ? u"/" : u"";
}

String TPathJS::Ext(const String& APath) {
    const auto dot = ExtensionStart(APath);
    // A dot at the very end is not an extension here, so "name." gives "" rather than ".".
    if (dot == String::npos || dot + 1 == APath.size()) return String();
    return APath.substr(dot);
}

// AExt is added exactly as given, so the caller supplies its dot: "a/b.txt" with ".md" gives
// "a/b.md", with "md" it gives "a/bmd". Unlike in Ext, a final dot is replaced: "name." with ".md"
// gives "name.md".
String TPathJS::ChangeExt(const String& APath, const String& AExt) {
    const auto dot = ExtensionStart(APath);
    return (dot == String::npos ? APath : APath.substr(0, dot)) + AExt;
}

String TPathJS::Resolve(const String& APath, const String& AScriptDir) {
    // AScriptDir is not read for an absolute path, which lets ResolveJS pass an empty one.
    const String path = IsAbsolute(APath) ? APath : TPathHelper::SmartCombine(AScriptDir, APath);
    return NormalizePathLexically(path);
}

// Folds from the left: each part is combined with the result so far. The first part is taken as it
// is, so a single argument comes back unchanged.
String TPathJS::Join(const std::vector<String>& AParts) {
    String result;
    for (std::size_t i = 0; i < AParts.size(); ++i)
        result = i == 0 ? AParts[0] : TPathHelper::SmartCombine(result, AParts[i]);
    return result;
}

std::vector<String> TPathJS::ReadDir(const String& AFolder, const String& APattern) {
    const std::string pattern = APattern.empty() ? std::string("*") : Native(APattern);
    namespace fs = std::filesystem;
    std::error_code ec;
    // An empty folder lists the working directory, yet the results below are joined to the empty
    // AFolder as given, not to ".".
    fs::directory_iterator it(fs::path(AFolder.empty() ? "." : Native(AFolder)), ec);
    // Every failure to open the folder is reported as a missing path, including a denied one and a
    // path that is a file.
    if (ec) throw Exception(kPathNotFound);
    std::vector<String> files;
    for (const fs::directory_entry& entry : it) {
        std::error_code kind;
        // The test follows links, so a link to a folder is left out. When the type cannot be read
        // the answer is false, and the entry, such as a dangling link, is listed as a file.
        if (entry.is_directory(kind)) continue;
        const std::string name = entry.path().filename().string();
        // Without FNM_PERIOD a leading dot is nothing special, so "*" also returns hidden files.
        if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
        files.push_back(TPathHelper::SmartCombine(AFolder, Utf8ToString(name)));
    }
    // The iterator's order is unspecified, so sorting makes the result repeatable. The comparison
    // is by code unit, which puts "B.txt" before "a.txt".
    std::sort(files.begin(), files.end());
    return files;
}

bool TPathJS::IsAbsolute(const String& APath) {
    return !APath.empty() && APath[0] == u'/';
}

// Whatever exists and is not a folder counts as a file, devices and sockets included.
bool TPathJS::IsFile(const String& APath) {
    return !S_ISDIR(StatOrRaise(APath, kPathNotFound).st_mode);
}

bool TPathJS::IsDir(const String& APath) {
    return S_ISDIR(StatOrRaise(APath, kPathNotFound).st_mode);
}

// Files and folders both count, and this test answers false where IsFile and IsDir raise.
bool TPathJS::Exists(const String& APath) {
    struct stat st {};
    return !APath.empty() && ::stat(Native(APath).c_str(), &st) == 0;
}

void TPathJS::Chmod(const String& APath, const std::vector<std::int32_t>& AAttributes) {
    struct stat st {};
    if (APath.empty() || ::stat(Native(APath).c_str(), &st) != 0) {
        // A missing folder on the way reads as a missing path, a missing last part as a file.
        const auto slash = APath.rfind(u'/');
        // For "a/b" the folder tested is "a", for "/b" it is "/". A bare name, or an empty path,
        // is tested against ".", so it normally reads as a missing file.
        const String folder =
            slash == String::npos ? u"." : (slash == 0 ? u"/" : APath.substr(0, slash));
        struct stat dir {};
        throw Exception(::stat(Native(folder).c_str(), &dir) == 0 ? kFileNotFound : kPathNotFound);
    }
    // Only the low byte of each attribute is compared, so 0 and 256 both mean read-only. One such
    // value decides, whatever else is listed; an empty list makes the file writable.
    bool readOnly = false;
    for (std::int32_t a : AAttributes)
        if ((a & 0xFF) == 0) readOnly = true;
    // Drops the file type bits but keeps set-id and sticky bits, so the call below does not clear
    // them.
    mode_t mode = st.st_mode & 07777;
    // The two directions are not inverses: 0664 becomes 0444 when read-only, and 0444 then becomes
    // 0644, as only the owner regains writing.
    mode = readOnly ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    ::chmod(Native(APath).c_str(), mode);
}

TDateTime TPathJS::ATime(const String& APath, bool AUtc) {
    const struct stat st = StatOrRaise(APath, kFileNotFound);
    return FromTimespec(st.st_atim.tv_sec, st.st_atim.tv_nsec, AUtc);
}

TDateTime TPathJS::MTime(const String& APath, bool AUtc) {
    const struct stat st = StatOrRaise(APath, kFileNotFound);
    return FromTimespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec, AUtc);
}

// The first stat raises for a missing file and also holds the fallback time, so the statx call may
// fail quietly.
TDateTime TPathJS::CTime(const String& APath, bool AUtc) {
    const struct stat st = StatOrRaise(APath, kFileNotFound);
    // statx can succeed without a birth time on file systems that keep none, hence the check of
    // stx_mask besides the return value.
    struct statx sx {};
    if (::statx(AT_FDCWD, Native(APath).c_str(), 0, STATX_BTIME, &sx) == 0 &&
        (sx.stx_mask & STATX_BTIME))
        return FromTimespec(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec, AUtc);
    return FromTimespec(st.st_ctim.tv_sec, st.st_ctim.tv_nsec, AUtc);
}

// These lookups read the environment and user-dirs.dirs anew on each call, so a changed setting
// shows at once.
String TPathJS::PicturesDirectory() {
    return UserDir("XDG_PICTURES_DIR", "Pictures");
}
String TPathJS::MusicDirectory() {
    return UserDir("XDG_MUSIC_DIR", "Music");
}
String TPathJS::VideosDirectory() {
    return UserDir("XDG_VIDEOS_DIR", "Videos");
}
// The variable is singular while the default folder name is plural.
String TPathJS::DownloadsDirectory() {
    return UserDir("XDG_DOWNLOAD_DIR", "Downloads");
}
String TPathJS::DesktopDirectory() {
    return UserDir("XDG_DESKTOP_DIR", "Desktop");
}
// Unlike its neighbours this does not go through UserDir, so scripts and the rest of the program
// agree on one folder.
String TPathJS::DocumentsDirectory() {
    // The documents folder the environment already chose, without its trailing "/".
    String folder = Environment().MyDocuments();
    while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
    return folder;
}

String TPathJS::TempDirectory() {
    return Environment().TemporaryDir();
}

String TPathJS::TempFile(const String& AExt) {
    return Environment().TemporaryFile(AExt);
}

String TPathJS::ScriptDir(Tv8Context* AContext) {
    return Dir(AContext->CurrentScriptPath());
}

namespace {

// The absolute case comes first because ScriptDir raises when no script path is known; an absolute
// path must still resolve then.
String ResolveJS(Tv8Context* AContext, const String& APath) {
    if (TPathJS::IsAbsolute(APath)) return TPathJS::Resolve(APath, String());
    return TPathJS::Resolve(APath, TPathJS::ScriptDir(AContext));
}

String JoinJS(const TOpenArray<String>& AParts) {
    return TPathJS::Join(AParts.items);
}

// An empty or null pattern becomes "", which ReadDir reads as "*". Other types are converted to
// text.
std::vector<String> ReadDirJS(const String& AFolder, const Variant& APattern) {
    return TPathJS::ReadDir(
        AFolder, APattern.IsEmpty() || APattern.IsNull() ? String() : APattern.AsString());
}

bool IsRelativeJS(const String& APath) {
    return !TPathJS::IsAbsolute(APath);
}

// An absent or null extension is passed on as "", which selects the default extension.
String TempFileJS(const Variant& AExt) {
    return TPathJS::TempFile(AExt.IsEmpty() || AExt.IsNull() ? String() : AExt.AsString());
}

}  // namespace

void TPathJS::DescribeScript(TClassTemplateT<TPathJS>& c) {
    // Creating an instance always raises, with the class name put into the message; the class is
    // used through its static members.
    c.NewWith<>([](Tv8Context*, const String& AClassName, Tv8Handle) -> Ref<TPathJS> {
        throw Exception(Format(RefusalOf(u"__path"), {AClassName}));
    });
    const String tmpFile = u"static getTmpFile( ext?: string | \".~tmp\" ): string";
    // Some members are bound under two or three names, such as readdir and readDir; the names
    // share one function, so a change to it reaches them all.
    c.StaticFunction(u"dir", &TPathJS::Dir, u"static dir(path: string): string")
        .StaticFunction(u"fileName", &TPathJS::FileName,
                        u"static fileName(path: string, noext?: boolean | false ): string")
        .StaticFunction(u"root", &TPathJS::Root, u"static root(path: string): string")
        .StaticFunction(u"ext", &TPathJS::Ext, u"static ext(path: string): string")
        .StaticFunction(u"changeext", &TPathJS::ChangeExt,
                        u"static changeext(path: string, ext: string): string")
        .StaticFunction(u"resolve", &ResolveJS, u"static resolve(path: string): string")
        .StaticFunction(u"join", &JoinJS, u"static join(...args: string[]): string")
        .StaticFunction(u"readdir", &ReadDirJS,
                        u"static readdir(path: string, searchPattern?: string | '*' )")
        .StaticFunction(u"readDir", &ReadDirJS,
                        u"static readDir(path: string, searchPattern?: string | '*' )")
        .StaticFunction(u"isAbsolute", &TPathJS::IsAbsolute,
                        u"static isAbsolute(path: string): boolean")
        .StaticFunction(u"isRelative", &IsRelativeJS, u"static isRelative(path: string): boolean")
        .StaticFunction(u"isFile", &TPathJS::IsFile, u"static isFile(path: string): boolean")
        .StaticFunction(u"isDir", &TPathJS::IsDir, u"static isDir(path: string): boolean")
        .StaticFunction(u"exists", &TPathJS::Exists, u"static exists(path: string): boolean")
        .StaticFunction(u"chmod", &TPathJS::Chmod,
                        u"static chmod(path: string, attrs: FileAttribute[]): void")
        .StaticFunction(u"atime", &TPathJS::ATime,
                        u"static atime( path: string, utcTime?: boolean | false ): Date")
        .StaticFunction(u"mtime", &TPathJS::MTime,
                        u"static mtime( path: string, utcTime?: boolean | false ): Date")
        .StaticFunction(u"ctime", &TPathJS::CTime,
                        u"static ctime( path: string, utcTime?: boolean | false ): Date")
        .StaticProperty(u"tmpdir", &TPathJS::TempDirectory, u"static readonly tmpdir: string")
        .StaticProperty(u"tempDirectory", &TPathJS::TempDirectory,
                        u"static readonly tempDirectory: string")
        .StaticFunction(u"tmpfile", &TempFileJS, tmpFile)
        .StaticFunction(u"getTmpFile", &TempFileJS, tmpFile)
        .StaticFunction(u"getTempFile", &TempFileJS,
                        u"static getTempFile( ext?: string | \".~tmp\" ): string")
        .StaticProperty(u"picturesDirectory", &TPathJS::PicturesDirectory,
                        u"static readonly picturesDirectory: string")
        .StaticProperty(u"musicDirectory", &TPathJS::MusicDirectory,
                        u"static readonly musicDirectory: string")
        .StaticProperty(u"videosDirectory", &TPathJS::VideosDirectory,
                        u"static readonly videosDirectory: string")
        .StaticProperty(u"documentsDirectory", &TPathJS::DocumentsDirectory,
                        u"static readonly documentsDirectory: string")
        .StaticProperty(u"downloadsDirectory", &TPathJS::DownloadsDirectory,
                        u"static readonly downloadsDirectory: string");
    // Linux paths: a list delimiter ":", a folder separator "/".
    c.Const(u"delimiter", u":").TypeDefine(u"static readonly delimiter: string");
    c.Const(u"separator", u"/").TypeDefine(u"static readonly separator: string");
}

}  // namespace qz
