/*
 * Reads, edits and writes a package: a folder with a manifest, two name lists, one sub-folder per
 * class, and a JSON file plus a folder per application. Load fixes the mode, reads the manifest
 * and lists, and makes the entries; in install mode an entry is tied to the class or application
 * already on the system where there is one. Save writes the same layout back from the entries.
 * Names become folder names, so they pass CheckName before a path is built from them. Entries
 * point back to their package, and that pointer is cleared when the package drops them.
 */
#include "Client/Applications/Package.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "Client/Applications/Application.h"
#include "Client/Applications/UIManager.h"
#include "Client/Applications/UINavigation.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataClassCatalogues.h"
#include "Client/Records/DataClasses.h"
#include "Client/Records/DocumentFilesBase.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/StringList.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Model/DataClassPersistence.h"
#include "Common/Model/ICondition.h"

namespace qz {

namespace fs = std::filesystem;

namespace {

// The UTF-8 byte-order mark: WriteText puts it in front on request, and ReadText drops it.
const char kBom[] = "\xEF\xBB\xBF";

// The manifest template; every line but the last is padded to 61 characters before the values
// go in (Package.md).
const char16_t* const kTemplate[] = {
    u"{",
    u"  \"name\": \"${NAME}\",",
    u"  \"description\": \"${DESC}\",",
    u"  \"version\": \"${VERSION}\",",
    u"  \"author\": \"Quorvane\",",
    u"  \"links\": {",
    u"      \"npm\": \"${URL}\"",
    u"  },",
    u"  \"origin\": {",
    u"      \"name\": \"${ORIGIN.NAME}\",",
    u"      \"id\": \"${ORIGIN.ID}\"",
    u"  },",
    u"  \"engine\": [",
    u"      \"node >=0.1.90\"",
    u"  ]",
    u"}",
};

// The contents of a JSON string: quote, backslash and control characters escaped, everything
// else as it is.
String JsonContents(const String& AValue) {
    String out;
    for (char16_t c : AValue) {
        switch (c) {
            case u'"':
                out += u"\\\"";
                break;
            case u'\\':
                out += u"\\\\";
                break;
            case u'\n':
                out += u"\\n";
                break;
            case u'\r':
                out += u"\\r";
                break;
            case u'\t':
                out += u"\\t";
                break;
            case u'\b':
                out += u"\\b";
                break;
            case u'\f':
                out += u"\\f";
                break;
            default:
                if (c < 0x20) {
                    const char16_t* digits = u"0123456789abcdef";
                    out += u"\\u00";
                    out += digits[c >> 4];
                    out += digits[c & 15];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// Does not return, so callers can use it as the last step of a test. The error names CheckName as
// its source whichever function refused the name.
[[noreturn]] void InvalidName(const String& AName) {
    throw EClientError(u"TPackage", u"CheckName", -1, esError,
                       Format(u"Invalid name in package: %s", {AName}));
}

// Binary mode keeps line ends as they are in the file. A file that cannot be opened throws rather
// than reading as empty.
std::string ReadBytes(const fs::path& APath) {
    std::ifstream in(APath, std::ios::binary);
    if (!in) throw Exception(Format(u"Cannot open file \"%s\".", {Utf8ToString(APath.string())}));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's text; a leading byte-order mark is dropped.
String ReadText(const fs::path& APath) {
    std::string bytes = ReadBytes(APath);
    // A text shorter than three bytes simply compares unequal, so empty files pass through here
    // unharmed.
    if (bytes.compare(0, 3, kBom) == 0) bytes.erase(0, 3);
    return Utf8ToString(bytes);
}

// Replaces the whole file. The manifest and the class files are written with the mark, the two
// name lists without it.
void WriteText(const fs::path& APath, const String& AText, bool ABom) {
    std::ofstream out(APath, std::ios::binary | std::ios::trunc);
    if (!out)
        throw Exception(Format(u"Cannot create file \"%s\".", {Utf8ToString(APath.string())}));
    if (ABom) out << kBom;
    out << StringToUtf8(AText);
}

// A folder under the package folder, or refused.
fs::path Under(const String& AFolder, std::initializer_list<StringView> ASegments) {
    // An empty result from JoinUnderRoot means the path was refused. The error then shows the last
    // segment, which is the name at the end of the path.
    const String joined = JoinUnderRoot(AFolder, ASegments);
    if (joined.empty()) InvalidName(String(ASegments.size() ? *(std::end(ASegments) - 1) : u""));
    return fs::path(StringToUtf8(joined));
}

String Member(const rapidjson::Value& AObject, const char* AName, bool ARequired) {
    auto it = AObject.FindMember(AName);
    // A member of another type is treated like a missing one: a number or null under a required
    // name throws as well. A string that is present but empty is accepted.
    if (it == AObject.MemberEnd() || !it->value.IsString()) {
        if (ARequired)
            throw Exception(Format(u"JSON member \"%s\" not found.", {Utf8ToString(AName)}));
        return String();
    }
    // The length is passed along, so a string with an escaped zero character is not cut short.
    return Utf8ToString(std::string_view(it->value.GetString(), it->value.GetStringLength()));
}

// An application read from a package: its local copy is the package's staging folder, one
// folder per part of its NAME, so that nothing of an installed application is touched before
// the package is installed.
class TPackageApplication : public TApplication {
  public:
    // The package name is kept as a copy, so the folder can still be worked out after the package
    // itself is gone.
    TPackageApplication(const TSessionHandle& ASession, String APackageName)
        : TApplication(ASession, nullptr, nullptr), fPackageName(std::move(APackageName)) {}
    // Works from the current NAME, so the application must have been read from its stream before
    // this is called. Both names are checked on every call because both end up as folders.
    String CacheDir() override {
        const String name = GetName();
        TPackage::CheckName(fPackageName);
        TPackage::CheckName(name, true);
        String folder = TPackage::StagingRoot() + u"/" + fPackageName;
        std::size_t start = 0;
        // Turns each dot into a folder step. Package P with application A.B.C gives the staging
        // root followed by /P/A/B/C, and the return adds the closing slash.
        while (true) {
            const std::size_t dot = name.find(u'.', start);
            folder += u"/" + name.substr(start, dot == String::npos ? String::npos : dot - start);
            if (dot == String::npos) break;
            start = dot + 1;
        }
        // A second test on the finished path, after the names have been checked one by one.
        if (!IsPathUnderRoot(TPackage::StagingRoot(), folder)) InvalidName(name);
        return folder + u"/";
    }

  private:
    String fPackageName;
};

// Copies a local file or folder to ATarget, replacing what is there.
void CopyLocalCopy(const fs::path& ASource, const fs::path& ATarget) {
    // A folder is merged into the target: files of the same name are overwritten, while others
    // already there stay.
    if (fs::is_directory(ASource)) {
        fs::copy(ASource, ATarget,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        return;
    }
    if (fs::exists(ATarget)) {
        // A read-only file cannot be removed on Windows, so write permission is added first.
        fs::permissions(ATarget, fs::perms::owner_write, fs::perm_options::add);
        fs::remove(ATarget);
    }
    fs::copy_file(ASource, ATarget);
    // The copy takes over the source's permissions. Without this a read-only source would leave a
    // read-only file in the target.
    fs::permissions(ATarget, fs::perms::owner_write, fs::perm_options::add);
}

// Writes a file list into AFolder: folders as sub-folders, files retrieved and copied.
void WriteFiles(TDocumentFilesBase* AFiles, const fs::path& AFolder) {
    // Calls itself for sub-folders, so names are checked at every depth before they are joined to
    // a path.
    for (std::int32_t i = 0; i < AFiles->Count(); ++i) {
        TRecord* file = AFiles->Get(i);
        const String name = AFiles->FileShortName(file);
        // A file with an empty NAME stands for the whole folder (a module's one archive).
        if (!name.empty() && !IsSafePathSegment(name)) InvalidName(name);
        const fs::path target = name.empty() ? AFolder : AFolder / StringToUtf8(name);
        if (AFiles->IsFolderFile(file)) {
            // Only a file may go without a name. An unnamed folder would have its contents land in
            // AFolder itself.
            if (name.empty()) InvalidName(name);
            fs::create_directories(target);
            if (TDocumentFilesBase* inner = AFiles->FolderFiles(file)) WriteFiles(inner, target);
            continue;
        }
        // A file never downloaded has no local copy yet.
        AFiles->RetrieveFile(file, false, String());
        // LocalPath is asked only after RetrieveFile, which puts the local copy in place.
        const fs::path source(StringToUtf8(AFiles->LocalPath(file)));
        // An unnamed entry is copied onto AFolder, which is a folder, so its source has to be one
        // too.
        if (name.empty() && !fs::is_directory(source)) InvalidName(name);
        CopyLocalCopy(source, target);
    }
}

// Adds the files of AFolder to a file list, then its sub-folders as folder entries, each
// walked the same way.
void ReadFiles(TDocumentFilesBase* AFiles, const fs::path& AFolder) {
    std::vector<fs::path> files, folders;
    // The order of a directory iterator is unspecified. Splitting and sorting gives the same list
    // on each run, with files ahead of folders.
    for (const auto& entry : fs::directory_iterator(AFolder))
        (entry.is_directory() ? folders : files).push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    for (const fs::path& file : files)
        AFiles->AddFile(Utf8ToString(file.filename().string()), Utf8ToString(file.string()), false);
    for (const fs::path& folder : folders) {
        // The folder entry is added first with no source path, because the inner list that takes
        // its contents hangs on that entry.
        TRecord* entry = AFiles->AddFile(Utf8ToString(folder.filename().string()), String(), true);
        if (TDocumentFilesBase* inner = AFiles->FolderFiles(entry)) ReadFiles(inner, folder);
    }
}

}  // namespace

// ---- class entries ----

TPackageClass::TPackageClass(TPackage* APackage, String AListedName)
    : Tv8Object(APackage ? APackage->fSession : TSessionHandle()),
      fPackage(APackage),
      fListedName(std::move(AListedName)) {}

// Null when no class is set, and also when the object behind the interface is not a TDataClass.
// Callers have to test the result.
TDataClass* TPackageClass::DataClass() {
    return fDataClass ? dynamic_cast<TDataClass*>(fDataClass->_obj()) : nullptr;
}

// Once a class is attached its own NAME counts, even if the package listed the entry under another
// one.
String TPackageClass::Name() {
    return fDataClass ? fDataClass->GetName() : fListedName;
}

// Expects the entry's folder. Without class.xml nothing is read, so layout, script and data files
// alone do not make a class.
void TPackageClass::Load(const String& AFolder) {
    const fs::path folder(StringToUtf8(AFolder));
    if (!fs::is_regular_file(folder / "class.xml")) return;
    // Without a session no class can be made: the entry keeps its listed name only.
    TSession* session = fPackage ? TSession::TryFrom(fPackage->fSession) : nullptr;
    if (!session) return;
    TDataClassPersistence persistence;
    persistence.FromString(ReadText(folder / "class.xml"));
    Ref<TDataClass> made =
        Make<TDataClass>(fPackage->fSession, GetChickenEggDataClass(*session).get(), nullptr);
    // Defaults go in before the metadata, so that what the package states is laid over them and
    // not the other way round.
    made->InitDefaultValues();
    made->ImportMetadata(&persistence);
    // A missing layout or script file is read as empty text, the counterpart of Save, which writes
    // no file for an empty one.
    made->SetAttributesLayoutCode(
        fs::is_regular_file(folder / "layout.js") ? ReadText(folder / "layout.js") : String());
    made->SetScript(fs::is_regular_file(folder / "script.js") ? ReadText(folder / "script.js")
                                                              : String());
    // Must be set before LoadData, which takes the class from this field and returns at once
    // without it.
    fDataClass = Ref<IDataClass>(made.get());
    LoadData(AFolder);
}

void TPackageClass::LoadData(const String& AFolder) {
    // Old records are dropped first, so an early return leaves the entry without data and not with
    // the records of an earlier load.
    fData = nullptr;
    const fs::path folder = fs::path(StringToUtf8(AFolder)) / "data";
    TDataClass* cls = DataClass();
    if (!cls || !fs::is_directory(folder)) return;
    Ref<TDataRecords> records =
        Make<TDataRecords>(fPackage ? fPackage->fSession : cls->SessionHandle(), cls);
    // Attached before the import, so that records already read stay with the entry when the import
    // ends in an EClientError. Other exceptions go on to the caller.
    fData = records;
    try {
        records->ImportData(Utf8ToString(folder.string()), true, true);
    } catch (const EClientError&) {
        // The refused records were rolled back one by one; the rest are in.
    }
}

// An entry with only a listed name writes nothing and leaves the folder as it is.
void TPackageClass::Save(const String& AFolder) {
    TDataClass* cls = DataClass();
    if (!cls) return;
    const fs::path folder(StringToUtf8(AFolder));
    fs::create_directories(folder);
    WriteText(folder / "class.xml", cls->ExportMetadata()->ToString(), true);
    const std::pair<const char*, String> files[] = {{"layout.js", cls->GetAttributesLayoutCode()},
                                                    {"script.js", cls->GetScript()}};
    // An empty text removes the file, otherwise Load would bring back the layout or script of an
    // earlier save.
    for (const auto& [file, text] : files) {
        if (text.empty())
            fs::remove(folder / file);
        else
            WriteText(folder / file, text, true);
    }
    // Records go out with their document files, without their detail records.
    fs::remove_all(folder / "data");
    if (fData)
        fData->ExportData(Utf8ToString((folder / "data").string()),
                          {TDataRecordExportOption::dreoExportFiles});
}

// ---- application entries ----

TPackageApp::TPackageApp(TPackage* APackage, String AListedName)
    : Tv8Object(APackage ? APackage->fSession : TSessionHandle()),
      fPackage(APackage),
      fListedName(std::move(AListedName)) {}

// As for classes: the application's own NAME comes before the listed one.
String TPackageApp::Name() {
    return fApp ? fApp->GetName() : fListedName;
}

// APath has no extension. For apps/Shop the description goes to apps/Shop.json and the files to
// the folder apps/Shop beside it.
void TPackageApp::Save(const String& APath) {
    if (!fApp) return;
    const fs::path folder(StringToUtf8(APath));
    // Cleared first, since WriteFiles only adds and overwrites; a file dropped from the
    // application would otherwise stay in the package.
    if (fs::exists(folder)) fs::remove_all(folder);
    fs::create_directories(folder);
    {
        TFileStream out(APath + u".json", TFileMode::fmCreate);
        fApp->SaveToStream(out, dsfJS, false, {TClassFieldAttribute::faValue});
    }
    if (TDocumentFilesBase* files = fApp->Files()) WriteFiles(files, folder);
}

void TPackageApp::Load(const String& APath) {
    const fs::path folder(StringToUtf8(APath));
    // Both halves are needed; with either the JSON file or the folder missing, the entry keeps
    // just its listed name.
    if (!fs::is_regular_file(StringToUtf8(APath + u".json")) || !fs::is_directory(folder)) return;
    // An entry its package has let go of has no staging folder to read into.
    if (!fPackage) return;
    const String packageName = fPackage->fInfo.Name;
    TPackage::CheckName(packageName);
    Ref<TPackageApplication> app = Make<TPackageApplication>(fPackage->fSession, packageName);
    {
        TFileStream in(APath + u".json", TFileMode::fmOpenRead);
        // Has to come before CacheDir, which builds the staging path from the NAME read here.
        app->LoadFromStream(in, dsfJS);
    }
    const fs::path staging(StringToUtf8(app->CacheDir()));
    // Clears what an earlier load left in staging, so old files do not mix with those of this
    // package.
    if (fs::exists(staging)) fs::remove_all(staging);
    if (TDocumentFilesBase* files = app->Files()) {
        if (app->GetTypeCode() == u"M") {
            // A module travels as one compressed archive of its whole folder.
            TRecord* file = files->AddFile(String(), Utf8ToString(folder.string()), false);
            // The entry has an empty name and the whole folder as its source, the same shape
            // WriteFiles accepts on the way out.
            files->SetFileCompressed(file, true);
        } else {
            ReadFiles(files, folder);
        }
    }
    // Set last, so if reading throws, the entry does not hold a half-read application.
    fApp = app;
}

// ---- the package ----

Ref<IDataClass> TPackage::InstalledClass(const String& AName) {
    // Looks in the session's own class list first and queries the system only when that has no
    // match. Null means the class is not installed or there is no session, and Load then takes the
    // class from the package.
    TSession* session = TSession::TryFrom(fSession);
    if (!session) return nullptr;
    Ref<ISessionDataClasses> classes = session->GetDataClasses();
    if (Ref<IDataClass> found = classes ? classes->GetByName(AName) : nullptr) return found;
    // A class the user's list does not show may still be on the system.
    if (!GetChickenEggDataClass(*session)) return nullptr;
    Ref<TDataClasses> list = Make<TDataClasses>(fSession, true);
    // The condition narrows the query; the exact comparison in the loop below has the final say on
    // which record is taken.
    list->GetCondition()->Where(u"NAME", coEqual, Variant(AName), false);
    list->Open();
    for (std::int32_t i = 0; i < list->Count(); ++i)
        if (auto* found = dynamic_cast<TDataClass*>(list->Get(i));
            found && found->GetName() == AName)
            return Ref<IDataClass>(found);
    return nullptr;
}

Ref<TApplication> TPackage::InstalledApp(const String& AName) {
    // An application the navigation tree already shows is the one the package replaces; the
    // tree is searched only when it has been loaded.
    if (TSession* session = TSession::TryFrom(fSession))
        if (auto* ui = dynamic_cast<TUIManager*>(session->GetUIManager().get()))
            if (Ref<TUINavigationNode> node = ui->Navigation()->FindApp(AName))
                return Ref<TApplication>(node->App());
    // Without the class that describes applications there is nothing to query, so the application
    // counts as not installed.
    TDataClass* appClass = ApplicationDataClass(fSession);
    if (!appClass) return nullptr;
    Ref<TApplications> list = Make<TApplications>(fSession, appClass, false);
    // The package installs for the system, whatever the user may see.
    list->SetDisableSecurity(true);
    list->GetCondition()->Where(u"NAME", coEqual, Variant(AName), false);
    list->Open();
    for (std::int32_t i = 0; i < list->Count(); ++i) {
        TApplication* app = list->Get(i);
        // Compared once more exactly, as in InstalledClass. The new Ref keeps the application
        // alive after the list is gone.
        if (app->GetName() == AName) return Ref<TApplication>(app);
    }
    return nullptr;
}

String TPackage::StagingRoot() {
    // The folder is appended without a separator, so the root directory must end with one.
    return Environment().GetAppsRootDir() + u"Modules/$installing";
}

TPackage::TPackage(TSessionHandle ASession, String ASystemId, String ASystemName)
    : Tv8Object(ASession),
      fSession(std::move(ASession)),
      fSystemId(std::move(ASystemId)),
      fSystemName(std::move(ASystemName)) {}

TPackage::~TPackage() {
    // Entries a caller still holds outlive the package: they must not reach back into it.
    for (const Ref<TPackageClass>& c : fClasses) c->fPackage = nullptr;
    for (const Ref<TPackageApp>& a : fApps) a->fPackage = nullptr;
}

// Throws on a bad name and otherwise changes nothing. Control characters, including 0x7F, are
// refused here before the general path test.
void TPackage::CheckName(const String& AName, bool AApplication) {
    for (char16_t c : AName)
        if (c < 0x20 || c == 0x7F) InvalidName(AName);
    if (!IsSafePathSegment(AName)) InvalidName(AName);
    if (AApplication) {
        // The application's staging folder has one folder per "." part of its NAME.
        std::size_t start = 0;
        // A.B.C is tested as A, then B, then C, the same split CacheDir makes, so a name that
        // passes here gives a valid folder at each step.
        while (true) {
            const std::size_t dot = AName.find(u'.', start);
            const String part =
                AName.substr(start, dot == String::npos ? String::npos : dot - start);
            if (!IsSafePathSegment(part)) InvalidName(AName);
            if (dot == String::npos) break;
            start = dot + 1;
        }
    }
}

// Renames the staging folder along with the package. The new name is stored at the very end, so a
// refused name or a failed rename leaves the old one in place.
void TPackage::SetName(const String& AName, const String& AStagingRoot) {
    if (!AName.empty()) CheckName(AName);
    if (!fInfo.Name.empty() && !AStagingRoot.empty()) {
        CheckName(fInfo.Name);
        const fs::path from = Under(AStagingRoot, {fInfo.Name});
        // An empty new name clears the name but leaves the staging folder where it is.
        if (!AName.empty() && fs::is_directory(from)) {
            const fs::path to = Under(AStagingRoot, {AName});
            // A folder already under the new name is replaced. If only the case differs, nothing
            // is removed: on a file system that ignores case, both paths are the same folder and
            // the removal would delete the one about to be renamed.
            if (!SameText(fInfo.Name, AName) && fs::exists(to)) fs::remove_all(to);
            fs::rename(from, to);
        }
    }
    fInfo.Name = AName;
}

namespace {

// Refuses negative indexes as well as those past the end. It returns a Ref of its own, which
// DeleteClass and DeleteApp rely on to keep the entry alive after it leaves the list.
template <class T>
Ref<T> EntryAt(const std::vector<Ref<T>>& AList, std::int32_t AIndex) {
    if (AIndex < 0 || AIndex >= static_cast<std::int32_t>(AList.size()))
        throw Exception(Format(u"List index out of bounds (%d)", {AIndex}));
    return AList[static_cast<std::size_t>(AIndex)];
}

}  // namespace

Ref<IPackageClass> TPackage::Class(std::int32_t AIndex) {
    return EntryAt(fClasses, AIndex);
}

// Finds only entries with a class attached, by exact name; an entry that has just a listed name is
// not found. Null when nothing matches.
Ref<IPackageClass> TPackage::Class(const String& AName) {
    for (const Ref<TPackageClass>& c : fClasses)
        if (c->fDataClass && c->fDataClass->GetName() == AName) return c;
    return nullptr;
}

// The new entry has no class yet. It exists in memory only until Save writes it.
Ref<IPackageClass> TPackage::AddClass() {
    fClasses.push_back(Make<TPackageClass>(this));
    return fClasses.back();
}

void TPackage::DeleteClass(std::int32_t AIndex) {
    Ref<TPackageClass> entry = EntryAt(fClasses, AIndex);
    // With no path the package was not loaded from a folder, so there is nothing on disk to
    // delete. The disk part runs first: if the name is refused, the list is unchanged.
    if (!fPath.empty()) {
        const String name = entry->Name();
        CheckName(name);
        const fs::path folder = Under(fPath, {u"classes", name});
        if (fs::is_directory(folder)) fs::remove_all(folder);
    }
    fClasses.erase(fClasses.begin() + AIndex);
    // A caller may still hold the entry, so its pointer to the package is cut as in the
    // destructor.
    entry->fPackage = nullptr;
}

// Ignores case and also matches listed names, unlike the lookup by name. It stops after the first
// match, because the erase shifts the indexes; no match is not an error.
void TPackage::DeleteClass(const String& AName) {
    for (std::size_t i = 0; i < fClasses.size(); ++i)
        if (SameText(fClasses[i]->Name(), AName)) {
            DeleteClass(static_cast<std::int32_t>(i));
            return;
        }
}

// Removes the records in memory and the data sub-folder on disk. The entry and its class
// definition, layout and script stay.
void TPackage::DeleteClassData(const String& AName) {
    for (const Ref<TPackageClass>& c : fClasses) {
        const String name = c->Name();
        if (!SameText(name, AName)) continue;
        c->SetData(nullptr);
        if (!fPath.empty()) {
            CheckName(name);
            const fs::path folder = Under(fPath, {u"classes", name, u"data"});
            if (fs::is_directory(folder)) fs::remove_all(folder);
        }
        return;
    }
}

Ref<IPackageApp> TPackage::App(std::int32_t AIndex) {
    return EntryAt(fApps, AIndex);
}

// Exact match on an attached application; entries with only a listed name are passed over.
Ref<IPackageApp> TPackage::App(const String& AName) {
    for (const Ref<TPackageApp>& a : fApps)
        if (a->fApp && a->fApp->GetName() == AName) return a;
    return nullptr;
}

Ref<IPackageApp> TPackage::AddApp() {
    fApps.push_back(Make<TPackageApp>(this));
    return fApps.back();
}

// An application has two parts on disk, and both are removed. Each is tested first, since an entry
// may have been listed without them.
void TPackage::DeleteApp(std::int32_t AIndex) {
    Ref<TPackageApp> entry = EntryAt(fApps, AIndex);
    if (!fPath.empty()) {
        const String name = entry->Name();
        CheckName(name, true);
        const fs::path file = Under(fPath, {u"apps", name + u".json"});
        const fs::path folder = Under(fPath, {u"apps", name});
        if (fs::is_regular_file(file)) fs::remove(file);
        if (fs::is_directory(folder)) fs::remove_all(folder);
    }
    fApps.erase(fApps.begin() + AIndex);
    entry->fPackage = nullptr;
}

// Compares exactly, where the class counterpart ignores case.
void TPackage::DeleteApp(const String& AName) {
    for (std::size_t i = 0; i < fApps.size(); ++i)
        if (fApps[i]->Name() == AName) {
            DeleteApp(static_cast<std::int32_t>(i));
            return;
        }
}

// ---- texts ----

String TPackage::ManifestText() const {
    // The placeholders include their closing brace, so at any position at most one of them can
    // match.
    const std::pair<const char16_t*, String> values[] = {
        {u"${NAME}", fInfo.Name}, {u"${VERSION}", fInfo.Version}, {u"${DESC}", fInfo.Description},
        {u"${URL}", fInfo.Url},   {u"${ORIGIN.ID}", fSystemId},   {u"${ORIGIN.NAME}", fSystemName}};
    String text;
    const std::size_t lines = std::size(kTemplate);
    for (std::size_t i = 0; i < lines; ++i) {
        String line = kTemplate[i];
        // Padding comes before filling, so the final width varies. The name line has 20 characters
        // and gets 41 blanks; when the 7-character placeholder becomes Shop, the line ends up 58
        // long.
        if (i + 1 < lines && line.size() < 61) line.append(61 - line.size(), u' ');
        // One pass: a value that holds a placeholder is not replaced again.
        String filled;
        for (std::size_t at = 0; at < line.size();) {
            bool replaced = false;
            if (line[at] == u'$')
                for (const auto& [key, value] : values) {
                    const StringView k(key);
                    if (line.compare(at, k.size(), k) == 0) {
                        filled += JsonContents(value);
                        at += k.size();
                        replaced = true;
                        break;
                    }
                }
            // A dollar sign that starts no known placeholder is copied like any other character.
            if (!replaced) filled += line[at++];
        }
        // Breaks go between lines only, so the text ends with the closing brace and no line break.
        if (i) text += u'\n';
        text += filled;
    }
    return text;
}

// Name and version may be missing. The description must be there, and so must the members of
// origin and links whenever those objects are present. Other members are ignored.
TPackageInfo TPackage::ReadManifest(const String& AText) {
    rapidjson::Document doc;
    const std::string utf8 = StringToUtf8(AText);
    doc.Parse(utf8.c_str(), utf8.size());
    if (doc.HasParseError() || !doc.IsObject())
        throw Exception(u"The package manifest is not a JSON object.");
    TPackageInfo info;
    info.Name = Member(doc, "name", false);
    info.Version = Member(doc, "version", false);
    info.Description = Member(doc, "description", true);
    if (doc.HasMember("origin") && doc["origin"].IsObject()) {
        info.SystemId = Member(doc["origin"], "id", true);
        info.SystemName = Member(doc["origin"], "name", true);
    }
    if (doc.HasMember("links") && doc["links"].IsObject())
        info.Url = Member(doc["links"], "npm", true);
    // Covers both a missing version and an empty one.
    if (info.Version.empty()) info.Version = u"0.0.1";
    return info;
}

// Wraps the list's comma text in brackets; ReadNameList takes them off again and splits the rest.
String TPackage::NameListText(const std::vector<String>& ANames) {
    TStringList list;
    for (const String& name : ANames) list.Add(name);
    String comma = list.CommaText();
    while (!comma.empty() && comma.back() == u' ') comma.pop_back();
    return u"[" + comma + u"]";
}

std::vector<String> TPackage::ReadNameList(const String& AText) {
    // Trims brackets, blanks and line breaks from both ends in any mix, so "[A,B]" followed by a
    // line break leaves A,B. For "[]" the first loop runs to the end and the second stops at once,
    // which leaves an empty range.
    std::size_t first = 0, last = AText.size();
    while (first < last && (AText[first] == u'[' || AText[first] == u']' || AText[first] == u' ' ||
                            AText[first] == u'\r' || AText[first] == u'\n'))
        ++first;
    while (last > first &&
           (AText[last - 1] == u'[' || AText[last - 1] == u']' || AText[last - 1] == u' ' ||
            AText[last - 1] == u'\r' || AText[last - 1] == u'\n'))
        --last;
    TStringList list;
    list.CommaText(StringView(AText).substr(first, last - first));
    std::vector<String> names;
    for (std::int32_t i = 0; i < list.Count(); ++i) names.push_back(list[i]);
    return names;
}

// ---- folder ----

void TPackage::Load(const String& AFolder, std::int32_t AMode) {
    // Refused before anything is changed, so the package keeps its earlier contents.
    if (AMode == pmNone)
        throw Exception(u"Cannot load package before setting the mode to Install or Create.");
    fMode = AMode;
    // Entries of an earlier load may still be held by a caller, so they are detached before the
    // lists are cleared.
    for (const Ref<TPackageClass>& c : fClasses) c->fPackage = nullptr;
    for (const Ref<TPackageApp>& a : fApps) a->fPackage = nullptr;
    fClasses.clear();
    fApps.clear();
    fPath = AFolder;
    const fs::path root(StringToUtf8(AFolder));
    fInfo = TPackageInfo();
    fInfo.Version = String();
    if (fs::is_regular_file(root / "package.json"))
        fInfo = ReadManifest(ReadText(root / "package.json"));
    // Needed for a folder without a manifest, where ReadManifest did not get to set its own
    // default.
    if (fInfo.Version.empty()) fInfo.Version = u"0.0.1";
    // A package without a name stays empty: its class and application lists are not even read.
    if (fInfo.Name.empty()) return;
    CheckName(fInfo.Name);

    std::vector<String> classes, apps;
    if (fs::is_regular_file(root / "classes.json"))
        classes = ReadNameList(ReadText(root / "classes.json"));
    if (fs::is_regular_file(root / "apps.json")) apps = ReadNameList(ReadText(root / "apps.json"));
    // Every name is checked before any entry is made.
    for (const String& name : classes) CheckName(name);
    for (const String& name : apps) CheckName(name, true);
    for (const String& name : classes) {
        fClasses.push_back(Make<TPackageClass>(this, name));
        TPackageClass& added = *fClasses.back();
        const String folder = Utf8ToString(Under(fPath, {u"classes", name}).string());
        // In install mode a class found on the system is used as it is, and the package's
        // definition, layout and script are not read. In create mode, or when the class is not
        // installed, the following Load reads everything from the package.
        if (AMode == pmInstall) {
            // The system's class is kept; only the package's records go in.
            added.fDataClass = InstalledClass(name);
            if (added.fDataClass) added.LoadData(folder);
        }
        if (!added.fDataClass || AMode != pmInstall) added.Load(folder);
    }
    for (const String& name : apps) {
        fApps.push_back(Make<TPackageApp>(this, name));
        TPackageApp& added = *fApps.back();
        // An installed application is only attached. Its package files are read when none was
        // found or in create mode.
        if (AMode == pmInstall) added.fApp = InstalledApp(name);
        if (!added.fApp || AMode != pmInstall)
            added.Load(Utf8ToString(Under(fPath, {u"apps", name}).string()));
    }
}

void TPackage::Save(const String& AFolder) {
    // Tested before anything is written, so a refused save leaves the folder untouched.
    if (fMode != pmInstall) throw Exception(u"Cannot save a package in `create` mode.");
    std::vector<String> classes, apps;
    // Both lists keep the order of the entries, because the loops below pair entry i with name i.
    // Every name is checked before the first file is written.
    for (const Ref<TPackageClass>& c : fClasses) classes.push_back(c->Name());
    for (const Ref<TPackageApp>& a : fApps) apps.push_back(a->Name());
    for (const String& name : classes) CheckName(name);
    for (const String& name : apps) CheckName(name, true);
    const fs::path root(StringToUtf8(AFolder));
    fs::create_directories(root);
    WriteText(root / "package.json", ManifestText(), true);

    for (std::size_t i = 0; i < fClasses.size(); ++i)
        fClasses[i]->Save(Utf8ToString(Under(AFolder, {u"classes", classes[i]}).string()));
    // An empty list is stored as no file at all, which Load reads as no classes. Removing a file
    // that does not exist is not an error.
    if (classes.empty())
        fs::remove(root / "classes.json");
    else
        WriteText(root / "classes.json", NameListText(classes), false);

    // Each application clears and rewrites its own folder, and the list of names follows once all
    // of them are written.
    for (std::size_t i = 0; i < fApps.size(); ++i)
        fApps[i]->Save(Utf8ToString(Under(AFolder, {u"apps", apps[i]}).string()));
    if (apps.empty())
        fs::remove(root / "apps.json");
    else
        WriteText(root / "apps.json", NameListText(apps), false);
}

}  // namespace qz
