/*
 * Works out, once at construction, the names, folders and language the program runs with, taking
 * each from environment variables, the system or a fallback. The constructor runs a fixed order of
 * steps that pass results on: the program name found early names the temporary and data folders,
 * and the data folder serves the log step. A failing step is traced and the next one still runs.
 * Afterwards the language and cache root change under the object's mutex, while the process-wide
 * language hook and the single shared instance each have a lock of their own.
 */
#include "Common/Foundation/Runtime/Environment.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Trace.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Runtime/TemporaryFiles.h"

namespace qz {

namespace fs = std::filesystem;

namespace {

using VariableFn = std::function<std::optional<std::string>(const std::string&)>;

// Unset and empty variables look the same to the callers, so an empty TMPDIR takes the same
// fallback as a missing one.
std::string Var(const VariableFn& variable, const std::string& name) {
    const auto v = variable(name);
    return v ? *v : std::string();
}

// An empty path becomes "/", and a path that already ends in '/' is left as it is.
std::string WithDelimiter(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

bool IsAbsolute(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

// Creates the folder with its parents; true when it exists as a folder afterwards.
bool EnsureFolder(const std::string& path) {
    std::error_code ec;
    // The result is not used because it is false for a folder that already exists; the check below
    // decides. The error_code overloads keep a file system error from being thrown.
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
}

bool IsWritableFolder(const std::string& path) {
    std::error_code ec;
    // Creating a file in a folder takes both write and search permission, hence the two flags.
    return fs::is_directory(path, ec) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

// True when 'path' is 'root' or lies below it (whole path components only).
bool IsUnder(const std::string& path, const std::string& root) {
    // The added '/' keeps a mere name prefix from matching: "/optical/bin" is not under "/opt",
    // but "/opt/bin" is.
    return path == root || path.rfind(root + "/", 0) == 0;
}

// The password database's name, or the login variable when the database has no entry.
String SystemUserName() {
    String user = GetLocalUserName();
    if (!user.empty()) return user;
    const char* variable = std::getenv("USER");
    return variable ? Utf8ToString(variable) : String();
}

// A relative HOME is ignored like a missing one, and the password database is asked for the
// effective user. The call can return 0 with no entry found, so 'found' is tested as well.
std::string HomeFolder(const VariableFn& variable) {
    std::string home = Var(variable, "HOME");
    if (IsAbsolute(home)) return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir) {
        // The name points into 'buf', so it must be copied into the returned string before the
        // buffer goes away.
        return found->pw_dir;
    }
    throw Exception("The home folder is unknown (HOME is not set)");
}

// The documents folder of xdg-user-dirs: the variable, then the user-dirs.dirs file, whose
// values are "$HOME/..." or absolute; a value that is the home folder itself means "disabled".
std::string DocumentsFolder(const VariableFn& variable, const std::string& home) {
    const auto usable = [&](std::string value) -> std::string {
        // Drops the five characters of "$HOME", so "$HOME/Papers" with home "/home/u" becomes
        // "/home/u/Papers". The trailing slashes go next, or "$HOME/" would not compare equal to
        // the home folder below.
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        if (!IsAbsolute(value) || value == home) return std::string();
        return value;
    };
    std::string direct = usable(Var(variable, "XDG_DOCUMENTS_DIR"));
    if (!direct.empty()) return direct;

    std::string config = Var(variable, "XDG_CONFIG_HOME");
    if (!IsAbsolute(config)) config = home + "/.config";
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    // A missing file ends this loop at once. Otherwise the first line with a usable value wins,
    // and lines with an unusable one are passed over.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        static const std::string key = "XDG_DOCUMENTS_DIR=";
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        std::string found = usable(value);
        if (!found.empty()) return found;
    }
    return home + "/Documents";
}

// The temporary folder is shared by every user of the machine, so one that is not a folder of
// ours (another user's, or a planted link) is not used: ours then carries the user id.
std::string TemporaryFolder(const VariableFn& variable, const std::string& program) {
    std::string base = Var(variable, "TMPDIR");
    if (!IsAbsolute(base)) base = "/tmp";
    base = WithDelimiter(base);
    // Tries to create the folder, then judges whatever is there, since mkdir also fails for a
    // folder left by an earlier run. The path must come without a trailing '/': with one, lstat
    // would follow a link instead of reporting it.
    const auto ours = [](const std::string& path) {
        ::mkdir(path.c_str(), 0700);
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
               ::access(path.c_str(), W_OK | X_OK) == 0;
    };
    EnsureFolder(base);
    // For program "tool" and user id 1000 the candidates are "/tmp/tool" and then
    // "/tmp/tool-1000"; when neither is usable the step fails.
    std::string path = base + program;
    if (ours(path)) return WithDelimiter(path);
    path += "-" + std::to_string(::geteuid());
    if (ours(path)) return WithDelimiter(path);
    throw Exception("The temporary folder " + path + " cannot be used");
}

std::string ProgramPath(const std::string& given) {
    if (!given.empty()) {
        std::error_code ec;
        // A given path is made absolute against the current folder, and "." and ".." are resolved
        // in the text alone. If that fails, the path is used as given.
        const fs::path abs = fs::absolute(given, ec);
        return ec ? given : abs.lexically_normal().string();
    }
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw Exception("The program's path cannot be read: " + ec.message());
    return self.string();
}

// Searches PATH in order for an executable named "code" and returns the first hit, or an empty
// string. Relative and empty entries are skipped, so the current folder is not searched through
// them.
std::string CodeEditor(const VariableFn& variable) {
    const std::string path = Var(variable, "PATH");
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find(':', pos);
        if (end == std::string::npos) end = path.size();
        const std::string dir = path.substr(pos, end - pos);
        if (IsAbsolute(dir)) {
            const std::string candidate = WithDelimiter(dir) + "code";
            struct stat st {};
            // stat follows links, so a link to the program counts. The regular-file test is needed
            // because folders commonly carry the execute bit too.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        pos = end + 1;
    }
    return std::string();
}

std::mutex& HookLock() {
    static std::mutex m;
    return m;
}
// Hold HookLock while using this reference. Being a local static, the hook is built on first use,
// whatever the order in which other static objects are initialised.
std::function<void(const String&)>& LanguageHook() {
    static std::function<void(const String&)> hook;
    return hook;
}

}  // namespace

TEnvironmentInputs TEnvironmentInputs::FromVariables(std::map<std::string, std::string> variables) {
    TEnvironmentInputs in;
    // The lambda owns the map, so the inputs stay valid after this call. A name not in the map
    // counts as unset and is not looked up in the process.
    in.variable =
        [vars = std::move(variables)](const std::string& name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
    return in;
}

String PreferredLanguage(const VariableFn& variable) {
    // Turns one entry into a tag, or into an empty string when it names no language. "PT_br.UTF-8"
    // is cut to "PT_br", split at '_' and recased to "pt-BR". The language part must be two or
    // three letters, so "english" is rejected.
    const auto tag = [](std::string value) -> std::string {
        value = value.substr(0, value.find_first_of(".@"));
        if (value.empty() || value == "C" || value == "POSIX") return std::string();
        const auto sep = value.find_first_of("_-");
        std::string lang = value.substr(0, sep);
        std::string region = sep == std::string::npos ? std::string() : value.substr(sep + 1);
        if (lang.size() < 2 || lang.size() > 3) return std::string();
        for (char& c : lang) {
            if (!std::isalpha(static_cast<unsigned char>(c))) return std::string();
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        for (char& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return region.empty() ? lang : lang + "-" + region;
    };
    for (const char* name : {"LANGUAGE", "LC_ALL", "LANG"}) {
        const std::string value = Var(variable, name);
        std::size_t pos = 0;
        // With '<=' an empty value still makes one pass, which yields nothing; after the last
        // entry 'pos' is one past the size and the loop ends.
        while (pos <= value.size()) {
            std::size_t end = value.find(':', pos);
            if (end == std::string::npos) end = value.size();
            const std::string found = tag(value.substr(pos, end - pos));
            if (!found.empty()) return Ascii(found);
            pos = end + 1;
        }
    }
    return u"en-US";
}

TQzEnvironment::TQzEnvironment(TEnvironmentInputs inputs) {
    VariableFn variable = inputs.variable;
    // Without a lookup function the process's own variables are read, and each value is copied out
    // of the storage getenv points to.
    if (!variable) {
        variable = [](const std::string& name) -> std::optional<std::string> {
            const char* v = std::getenv(name.c_str());
            if (!v) return std::nullopt;
            return std::string(v);
        };
    }
    // Each step may fail on its own; what it could not set stays empty and the rest goes on
    // where it can.
    const auto step = [](const char* what, const auto& body) {
        try {
            body();
        } catch (const std::exception& e) {
            Trace(Utf8ToString(std::string("Environment: ") + what + ": " + e.what()));
        }
    };
    std::string home;
    step("user", [&] {
        fSystemUser = SystemUserName();
        fComputer = GetLocalComputerName();
    });
    step("language", [&] { fApplicationLanguage = PreferredLanguage(variable); });
    // Both stay empty when the program step fails; the later steps test for that before building
    // paths from them.
    std::string program;
    std::string appDir;
    step("program", [&] {
        const std::string path = ProgramPath(inputs.programPath);
        const fs::path p(path);
        // The stem drops the folder and the last extension: "/srv/app/tool.bin" gives "tool".
        program = p.stem().string();
        appDir = WithDelimiter(p.parent_path().string());
        fApplicationFileName = Utf8ToString(path);
        fApplicationName = Utf8ToString(program);
        fAppDir = Utf8ToString(appDir);
    });
    step("temporary folder", [&] {
        if (program.empty()) throw Exception("no program name");
        fTempDir = Utf8ToString(TemporaryFolder(variable, program));
    });
    std::string userData;
    step("data folders", [&] {
        if (program.empty()) throw Exception("no program name");
        home = HomeFolder(variable);
        std::string base = Var(variable, "XDG_DATA_HOME");
        if (!IsAbsolute(base)) base = home + "/.local/share";
        userData = WithDelimiter(base) + "Quorvane/" + program + "/";
        // Throwing before the fields are set leaves both data folders empty.
        if (!EnsureFolder(userData)) throw Exception("cannot create " + userData);
        fAppDataDir = Utf8ToString(userData);
        // The machine-wide folder needs rights most users lack; they share their own instead.
        const std::string common = WithDelimiter(inputs.allUsersRoot) + "Quorvane/" + program + "/";
        // Existing is not enough: the folder may have been created by another user, so write
        // access is checked too.
        fCommonAppDataDir =
            Utf8ToString(EnsureFolder(common) && IsWritableFolder(common) ? common : userData);
    });
    step("log folder", [&] {
        // A program installed with the system's packages must not write beside itself.
        const std::string dir = appDir.empty() ? appDir : appDir.substr(0, appDir.size() - 1);
        const bool system = IsUnder(dir, "/usr") || IsUnder(dir, "/opt");
        fLogDir = !appDir.empty() && !system && IsWritableFolder(appDir) ? fAppDir : fAppDataDir;
    });
    step("documents", [&] {
        // The data step stops before looking up the home folder when there is no program name, so
        // it may still have to be found here.
        if (home.empty()) home = HomeFolder(variable);
        // Without the empty check, a missing data folder would give the relative path "debugger/".
        // The folder itself is not created here.
        fDebuggerDataDir = fAppDataDir.empty() ? String() : fAppDataDir + u"debugger/";
        const std::string docs = WithDelimiter(DocumentsFolder(variable, home));
        fMyDocuments = Utf8ToString(docs);
        const std::string templates = docs + "New File Templates/";
        if (!EnsureFolder(templates)) throw Exception("cannot create " + templates);
        fNewFileTemplatePath = Utf8ToString(templates);
        fCacheRootDirDefault = fMyDocuments;
        // The default is the documents folder, and the initial cache root is a subfolder of it.
        // Both stay empty if the templates folder above could not be created.
        fCacheRootDir = fCacheRootDirDefault + u"Brisen Lumo/";
    });
    step("code editor", [&] { fVSCodePath = Utf8ToString(CodeEditor(variable)); });
}

String TQzEnvironment::ApplicationLanguage() const {
    std::lock_guard<std::mutex> lock(mutable_);
    return fApplicationLanguage;
}

// The hook runs with no lock held, so it may itself call ApplicationLanguage or
// SetLanguageChangedHook without blocking on this thread's own locks.
void TQzEnvironment::SetApplicationLanguage(const String& language) {
    {
        std::lock_guard<std::mutex> lock(mutable_);
        if (fApplicationLanguage == language) return;
        fApplicationLanguage = language;
    }
    std::function<void(const String&)> hook;
    {
        std::lock_guard<std::mutex> lock(HookLock());
        hook = LanguageHook();
    }
    if (hook) hook(language);
}

// Returns a copy, since a reference would be read after the lock is released.
String TQzEnvironment::CacheRootDir() const {
    std::lock_guard<std::mutex> lock(mutable_);
    return fCacheRootDir;
}

// The folder must end with '/', because the getters append to it directly: "/c/" leads to
// "/c/Apps/", but "/c" would lead to "/cApps/".
void TQzEnvironment::SetCacheRootDir(const String& folder) {
    std::lock_guard<std::mutex> lock(mutable_);
    fCacheRootDir = folder;
}

String TQzEnvironment::TemporaryFile(StringView prefix, StringView extension) const {
    // The identifier names this process, so that a later run can remove what a killed one left.
    String name = fTempDir + String(prefix) + NewTemporaryFileId();
    // Returning here for an empty extension is what makes reading extension[0] below valid.
    if (extension.empty()) return name + u".~tmp";
    if (extension[0] != u'.') name += u'.';
    return name + String(extension);
}

// Replaces the previous hook; an empty function removes it. A language change that has already
// copied the old hook still calls that one.
void TQzEnvironment::SetLanguageChangedHook(std::function<void(const String&)> hook) {
    std::lock_guard<std::mutex> lock(HookLock());
    LanguageHook() = std::move(hook);
}

namespace {
std::mutex& SingletonLock() {
    static std::mutex m;
    return m;
}
std::unique_ptr<TQzEnvironment>& Singleton() {
    static std::unique_ptr<TQzEnvironment> env;
    return env;
}
}  // namespace

// The lock covers the construction, so threads racing on the first call get the same object. Code
// run by the constructor must not call this function, as it would wait for the lock its own thread
// holds.
TQzEnvironment& Environment() {
    std::lock_guard<std::mutex> lock(SingletonLock());
    auto& env = Singleton();
    if (!env) env = std::make_unique<TQzEnvironment>();
    return *env;
}

// References obtained from Environment() dangle after this, so their users must have finished.
void EnvironmentShutDown() {
    std::lock_guard<std::mutex> lock(SingletonLock());
    Singleton().reset();
}

}  // namespace qz
