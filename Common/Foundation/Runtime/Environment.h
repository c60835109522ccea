// The process-wide environment: where the program lives and where it keeps its files (temporary,
// per-user and all-users data, log, documents, new-file templates, local caches), plus the user,
// computer and user-interface language. Everything that stores a file locally asks it.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Common/Foundation/Core/Text.h"

namespace qz {

// What the environment reads from the process. The defaults are the process's own; tests replace
// them to put every folder under a temporary HOME.
struct TEnvironmentInputs {
    // Looks up an environment variable (HOME, TMPDIR, XDG_*, LANGUAGE, LC_ALL, LANG, PATH); an
    // empty result means unset. Null: the process's variables.
    std::function<std::optional<std::string>(const std::string&)> variable;
    // Full path of the running program. Empty: the path of /proc/self/exe.
    std::string programPath;
    // Parent of the all-users data folders.
    std::string allUsersRoot = "/var/lib";

    // Inputs whose variables are exactly 'variables' (nothing from the process).
    static TEnvironmentInputs FromVariables(std::map<std::string, std::string> variables);
};

// Folder values end with '/', except where said otherwise. The constructor never raises: a step
// that fails is traced and leaves its fields (and those of later steps that need them) empty.
// Folders are created at construction: temporary, user data, all-users data (when it can be),
// new-file templates. After construction only the language and the cache root change; the
// getters may be called from any thread.
class TQzEnvironment {
  public:
    explicit TQzEnvironment(TEnvironmentInputs inputs = {});
    TQzEnvironment(const TQzEnvironment&) = delete;
    TQzEnvironment& operator=(const TQzEnvironment&) = delete;

    const String& SystemUser() const { return fSystemUser; }
    const String& Computer() const { return fComputer; }
    const String& ApplicationName() const { return fApplicationName; }
    const String& ApplicationDir() const { return fAppDir; }
    const String& ApplicationFileName() const { return fApplicationFileName; }
    String ApplicationPluginPath() const { return GetAppPluginPath(); }
    String ApplicationHelpPath() const { return GetApplicationHelpPath(); }
    String StorageDriverDir() const { return GetStorageDriverDir(); }
    const String& MyDocuments() const { return fMyDocuments; }
    const String& TemporaryDir() const { return fTempDir; }
    const String& CommonApplicationDataDir() const { return fCommonAppDataDir; }
    const String& ApplicationDataDir() const { return fAppDataDir; }
    const String& NewFileTemplatePath() const { return fNewFileTemplatePath; }
    const String& DebuggerDataDir() const { return fDebuggerDataDir; }
    const String& LogDir() const { return fLogDir; }
    const String& VSCodePath() const { return fVSCodePath; }
    const String& CacheRootDirDefault() const { return fCacheRootDirDefault; }

    // The user-interface language ("en-US").
    String ApplicationLanguage() const;
    // Stores a different language and tells the language hook (see SetLanguageChangedHook); the
    // language already set (compared exactly) changes nothing.
    void SetApplicationLanguage(const String& language);

    // The root of the local caches; the session replaces it at login.
    String CacheRootDir() const;
    void SetCacheRootDir(const String& folder);

    String GetApplicationHelpPath() const { return fAppDir + u"help/"; }
    String GetAppPluginPath() const { return fAppDir + u"plugins/"; }
    String GetStorageDriverDir() const { return fAppDir + u"drivers/"; }
    // Computed from the current cache root at each call, so they follow SetCacheRootDir.
    String GetAppsRootDirNoTrailingDelimiter() const { return CacheRootDir() + u"Apps"; }
    String GetAppsRootDir() const { return GetAppsRootDirNoTrailingDelimiter() + u"/"; }
    String GetClassRootDir() const { return CacheRootDir() + u"Classes"; }  // no trailing '/'
    String ClassRootDir() const { return GetClassRootDir(); }
    String AppsRootDir() const { return GetAppsRootDir(); }
    String AppsRootDirNoTrailingDelimiter() const { return GetAppsRootDirNoTrailingDelimiter(); }

    // A new, unused temporary file name in TemporaryDir (nothing is created): prefix, 32
    // hexadecimal digits (NewTemporaryFileId: the first 8 are this process's id), then the
    // extension (".~tmp" when empty; a '.' is added when missing).
    String TemporaryFile(StringView extension) const { return TemporaryFile(u"", extension); }
    String TemporaryFile(StringView prefix, StringView extension) const;

    // Called with the new language whenever SetApplicationLanguage changes it; the conversion
    // hooks and format settings follow the language through it. Process-wide; may be empty.
    static void SetLanguageChangedHook(std::function<void(const String&)> hook);

  private:
    String fSystemUser;
    String fComputer;
    String fAppDir;
    String fTempDir;
    String fLogDir;
    String fCommonAppDataDir;
    String fAppDataDir;
    String fNewFileTemplatePath;
    String fDebuggerDataDir;
    String fMyDocuments;
    String fApplicationFileName;
    String fApplicationName;
    String fApplicationLanguage;  // guarded by mutable_
    String fCacheRootDir;         // guarded by mutable_
    String fCacheRootDirDefault;
    String fVSCodePath;

    mutable std::mutex mutable_;
};

// The process-wide environment, created from the process's own inputs on first use.
TQzEnvironment& Environment();
// Frees the process-wide environment (foundation shut-down); a later Environment() makes a new one.
void EnvironmentShutDown();

// The first of the user's preferred languages in LANGUAGE (a ':' list), LC_ALL, LANG, written as
// "xx-YY" ("de_DE.UTF-8@euro" gives "de-DE", a bare "de" stays "de"); "C", "POSIX" and empty
// values are passed over; "en-US" when none is left.
String PreferredLanguage(
    const std::function<std::optional<std::string>(const std::string&)>& variable);

}  // namespace qz
