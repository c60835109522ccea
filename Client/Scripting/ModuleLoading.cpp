// The module machinery behind the product object: "app:", "quorvane:" and "module:" specifiers
// become local files of server-stored applications (downloadModule), "class:" specifiers the
// generated module of a data class (downloadDataClass), and encoded ".mjs" copies their source
// (loadModule). ModuleLoading.md gives the rules and the choices.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "Client/Scripting/ProductObject.h"
#include "Client/Session/JSGenerate.h"
#include "Client/Session/ScriptHelpers.h"
#include "Client/Session/Session.h"
#include "Client/Session/SessionCacheRoots.h"
#include "Client/Session/SessionResources.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Crypto/Cipher.h"
#include "Common/Foundation/Runtime/Environment.h"

namespace qz {

namespace {

namespace fs = std::filesystem;

// What encoded module copies begin with.
constexpr StringView kModuleMarker = u"#encrypted.quor.vane.module#";

// The action offered with an unknown module: open the module manager and search for it.
// "${MODULE}" stands for the name as a script string literal.
constexpr StringView kAddModuleScript =
    u"async () => {\n"
    u"  const appName = \"SystemManagement.ModuleManager\";\n"
    u"  let manager = [...__app.__instances].find(a => a.name === appName);\n"
    u"  if (!manager) {\n"
    u"    const node = ui.navigation.find(appName);\n"
    u"    manager = await node.app.newInstanceAsync(new AppArguments());\n"
    u"    manager.run();\n"
    u"  }\n"
    u"  manager.search(${MODULE});\n"
    u"}";

// Generated data-class modules by their file, from their download until the loader reads them:
// the loader gets the text just made instead of deciphering the copy just written. Only the
// thread of the script engine downloads and loads.
std::map<String, String>& FreshClassModules() {
    static thread_local std::map<String, String> modules;
    return modules;
}

// The folders this process has written modules into (applications roots and classes folders,
// without trailing "/"), in the order first used. A login moves the process-wide root, but what
// was written under an earlier root stays there and imports on from there, also once the
// session whose login set that root has logged out. One entry per root a login can set.
std::mutex g_writtenRootsLock;
std::vector<String>& WrittenModuleRoots() {
    static std::vector<String> roots;
    return roots;
}

void NoteWrittenModuleRoot(const String& ARoot) {
    if (ARoot.empty()) return;
    std::lock_guard<std::mutex> guard(g_writtenRootsLock);
    auto& roots = WrittenModuleRoots();
    if (std::find(roots.begin(), roots.end(), ARoot) == roots.end()) roots.push_back(ARoot);
}

std::vector<String> WrittenModuleRootsCopy() {
    std::lock_guard<std::mutex> guard(g_writtenRootsLock);
    return WrittenModuleRoots();
}

fs::path Native(const String& APath) {
    return fs::path(StringToUtf8(APath));
}

bool FileExists(const String& APath) {
    std::error_code e;
    return !APath.empty() && fs::is_regular_file(Native(APath), e);
}

bool DirectoryExists(const String& APath) {
    std::error_code e;
    return !APath.empty() && fs::is_directory(Native(APath), e);
}

// The folder part of a path, with its trailing "/".
String FolderOf(const String& APath) {
    const std::size_t slash = APath.rfind(u'/');
    return slash == String::npos ? String() : APath.substr(0, slash + 1);
}

// Whether the last segment of the path has an extension.
bool HasExtension(const String& APath) {
    const std::size_t slash = APath.rfind(u'/');
    const std::size_t dot = APath.rfind(u'.');
    return dot != String::npos && (slash == String::npos || dot > slash);
}

String WithoutTrailingSlashes(String APath) {
    while (APath.size() > 1 && APath.back() == u'/') APath.pop_back();
    return APath;
}

// Script paths accept both separators.
String Slashes(String APath) {
    for (char16_t& c : APath)
        if (c == u'\\') c = u'/';
    return APath;
}

}  // namespace

// The extension completion: a path without extension gets ".js" when that file exists, else
// ".mjs" when that one does.
bool __jsWithNoExtExists(String& APath) {
    if (HasExtension(APath)) return false;
    for (const char16_t* ext : {u".js", u".mjs"})
        if (FileExists(APath + ext)) {
            APath += ext;
            return true;
        }
    return false;
}

// The folder completion: an existing folder without its trailing "/".
bool __jsIsFolderModule(String& APath) {
    if (!DirectoryExists(APath)) return false;
    APath = WithoutTrailingSlashes(APath);
    return true;
}

// ---- downloadModule
// ------------------------------------------------------------------------------

namespace {

void SetResult(const Ref<Tv8JsObject>& AResult, const String& APath, const String& AClass,
               const String& AID, const String& AName, const String& ALabel) {
    if (!AResult) return;
    AResult->Set<String>(u"__path", APath);
    AResult->Set<String>(u"__class", AClass);
    AResult->Set<String>(u"__id", AID);
    AResult->Set<String>(u"__name", AName);
    AResult->Set<String>(u"__label", ALabel);
}

bool DownloadRelative(const String& ASpecifier, const String& AReferrer,
                      const Ref<Tv8JsObject>& AResult) {
    String base = DirectoryExists(AReferrer) ? AReferrer : FolderOf(AReferrer);
    base = WithoutTrailingSlashes(base);
    String relative;
    if (ASpecifier.rfind(u"../", 0) == 0 || ASpecifier.rfind(u"..\\", 0) == 0) {
        relative = Slashes(ASpecifier);
    } else {
        std::size_t start = ASpecifier.find_first_not_of(u'.');
        relative = start == String::npos ? String() : ASpecifier.substr(start);
        start = relative.find_first_not_of(u"/\\");
        relative = start == String::npos ? String() : relative.substr(start);
        relative = Slashes(relative);
    }
    String path = relative.empty() ? base : base + u"/" + relative;
    const bool found = FileExists(path) || DirectoryExists(path) || __jsWithNoExtExists(path);
    if (found && AResult) AResult->Set<String>(u"__path", path);
    return found;
}

// Reports the unknown module with its action: the module manager searching for it.
void ReportUnknownModule(TSession& ASession, const String& AName) {
    const String message = Format(
        u"Cannot import %s. Module %s does not exist in the system. Double-click to find the "
        u"module in NPM registry.",
        {AName, AName});
    TErrorData error;
    error._kind = 2;
    error._error = message;
    try {
        const String script =
            ReplaceAllText(kAddModuleScript, u"${MODULE}", JsStringLiteral(AName));
        error._action_handler =
            ASession.JSEval<Variant>(Environment().GetAppsRootDir() + u"__addModule.js", script);
    } catch (...) {
        // Without its action the entry still tells what is missing.
    }
    ASession.Error(error);
}

}  // namespace

bool TQuorvaneJS::_download_module(Tv8Context* AContext, const String& ASpecifier,
                                   const String& AReferrer, const Ref<Tv8JsObject>& AResult) {
    if (!ASpecifier.empty() && ASpecifier[0] == u'.')
        return DownloadRelative(ASpecifier, Slashes(AReferrer), AResult);

    TSession& session = TSession::From(AContext->Session());
    TQzEnvironment& env = Environment();
    const String appsRoot = env.GetAppsRootDirNoTrailingDelimiter();
    const String referrer = Slashes(AReferrer);
    Ref<ISessionDataClasses> classes = session.GetDataClasses();
    const String classesRoot = classes ? WithoutTrailingSlashes(classes->CacheDir()) : String();
    auto within = [&](const String& root) {
        return !root.empty() && (referrer == root || referrer.rfind(root + u"/", 0) == 0);
    };
    // The process-wide root follows the last login: a second session's login moves it, while
    // the modules of the sessions logged in earlier still lie under the roots they set.
    auto withinLiveSession = [&] {
        for (const String& root : LiveSessionCacheRoots()) {
            const String base = WithoutTrailingSlashes(root);
            if (!base.empty() && (within(base + u"/Apps") || within(base + u"/Classes")))
                return true;
        }
        return false;
    };
    auto withinWritten = [&] {
        for (const String& root : WrittenModuleRootsCopy())
            if (within(root)) return true;
        return false;
    };
    if (!within(appsRoot) && !within(classesRoot) && !withinLiveSession() && !withinWritten())
        throw Exception(
            Format(u"Cannot import %s. Refferer is outside of the system bounds.", {ASpecifier}));

    // The application's name and the part inside it; dots of the name are folders.
    const std::size_t slash = ASpecifier.find(u'/');
    const String name = slash == String::npos ? ASpecifier : ASpecifier.substr(0, slash);
    const String inner = slash == String::npos ? String() : Slashes(ASpecifier.substr(slash + 1));
    const String outside =
        Format(u"Cannot import %s. Path is outside of the application's folder.", {ASpecifier});
    String nameFolder;
    for (const String& segment : SplitString(ReplaceAllText(name, u".", u"/"), u'/')) {
        if (!IsSafePathSegment(segment)) throw Exception(outside);
        nameFolder += (nameFolder.empty() ? String() : String(u"/")) + segment;
    }
    const String appFolder = appsRoot + u"/" + nameFolder;
    String path = appFolder;
    if (!inner.empty()) {
        path = NormalizePathLexically(appFolder + u"/" + inner);
        if (path != appFolder && path.rfind(appFolder + u"/", 0) != 0) throw Exception(outside);
    }

    ISessionApplicationCache* cache = session.GetApplicationCache();
    Ref<ISessionApplication> app = cache ? cache->Application(name) : nullptr;
    if (!app) {
        ReportUnknownModule(session, name);
        return false;
    }
    // Noted first: a retrieval that fails halfway has written modules too.
    NoteWrittenModuleRoot(appsRoot);
    app->RetrieveFiles();
    if (app->GetTypeCode() == u"M")
        path =
            ReplaceAllText(path + u"/", env.GetAppsRootDir(), env.GetAppsRootDir() + u"Modules/");
    path = WithoutTrailingSlashes(path);
    String appClass, appID, appName, appLabel;
    if (slash == String::npos) {
        appClass = app->GetAppClassName();
        appID = app->GetID();
        appName = app->GetName();
        appLabel = app->GetLabel();
        const String main = app->MainFilePath();
        path = main.empty() ? WithoutTrailingSlashes(app->FilesFolder()) : main;
    } else {
        appName = name;
    }
    const bool found = FileExists(path) || __jsWithNoExtExists(path) || __jsIsFolderModule(path);
    if (found) SetResult(AResult, path, appClass, appID, appName, appLabel);
    return found;
}

// ---- downloadDataClass
// ---------------------------------------------------------------------------

namespace {

// One static member per icon of the catalogue for the icon class; nothing for the others.
String _getExtraClassesScript(TSession& ASession, IDataClass& AClass) {
    if (AClass.GetName() != u"SYS$ICON") return String();
    auto* icons = dynamic_cast<ISessionIcons*>(ASession.GetIcons().get());
    if (!icons) return String();
    String text;
    for (std::int32_t i = 0; i < icons->Count(); ++i) {
        const String icon = icons->Name(i);
        text += u"  static " + AdjustForJavaScript(icon) + u" = " + JsStringLiteral(icon) + u";\n";
    }
    return text;
}

}  // namespace

bool TQuorvaneJS::_download_data_class(Tv8Context* AContext, const String& ASpecifier,
                                       const String&, const Ref<Tv8JsObject>& AResult) {
    TSession& session = TSession::From(AContext->Session());
    Ref<ISessionDataClasses> classes = session.GetDataClasses();
    Ref<IDataClass> dataClass;
    if (classes)
        for (const Ref<IDataClass>& c : classes->Items())
            if (c->GetJSName() == ASpecifier) {
                dataClass = c;
                break;
            }
    if (!dataClass)
        throw Exception(Format(u"Cannot import %s. Data class %s does not exist in the system",
                               {ASpecifier, ASpecifier}));
    const String folder = classes->ClassCacheDir(dataClass);
    const String path = folder + u"class.mjs";
    const String text = JSGenerate_Class(
        dataClass.get(), true, false, _getExtraClassesScript(session, *dataClass),
        [&session](std::int32_t ALevel, const String& AText, const Variant&, std::int32_t ADepth) {
            session.Error(ALevel, AText, Variant(), ADepth);
        });
    NoteWrittenModuleRoot(WithoutTrailingSlashes(classes->CacheDir()));
    std::error_code ignored;
    fs::create_directories(Native(folder), ignored);
    // Other runs on the same cache may be reading the module this very moment: it is replaced
    // whole, and only when it changed.
    WriteFileIfChanged(
        path, StringToUtf8(String(kModuleMarker) + Encrypt(text, cFileEncryptKey, cFileEncryptIV)));
    FreshClassModules()[path] = text;
    SetResult(AResult, path, dataClass->GetJSName(), dataClass->GetID(), dataClass->GetName(),
              dataClass->GetLabel());
    return true;
}

// ---- loadModule
// ----------------------------------------------------------------------------------

namespace {

// The source of a module file: deciphered when it is an encoded copy.
String ReadModuleSource(const String& APath) {
    // Read whole in one call: a class module is some kilobytes, read at every start.
    std::ifstream in(Native(APath), std::ios::binary | std::ios::ate);
    std::string bytes;
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        in.seekg(0);
        in.read(bytes.data(), size);
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
    String text = Utf8ToString(bytes);
    if (text.rfind(kModuleMarker, 0) == 0)
        text =
            Decrypt(StringView(text).substr(kModuleMarker.size()), cFileEncryptKey, cFileEncryptIV);
    return text;
}

}  // namespace

bool TQuorvaneJS::_load_module(Tv8Context*, const String& APath, const Ref<Tv8JsObject>& AModule) {
    const std::size_t n = APath.size();
    if (n < 4 || APath.compare(n - 4, 4, u".mjs") != 0 || !FileExists(APath)) return false;
    String text;
    auto fresh = FreshClassModules().find(APath);
    if (fresh != FreshClassModules().end()) {
        text = std::move(fresh->second);
        FreshClassModules().erase(fresh);
    } else {
        text = ReadModuleSource(APath);
    }
    if (AModule) {
        AModule->Set<String>(u"__format", u"module");
        AModule->Set<String>(u"__source", text);
    }
    return !text.empty();
}

}  // namespace qz
