/*
 * Reads and changes stored applications through named fields of their data records, and derives
 * from those fields an icon, a base, a parent, children and a local folder. Lookups that cost a
 * query or a search are kept in the record, so a setter that changes the field behind one must
 * also drop or replace the kept object. NAME drives most of the rest: its dotted parts become
 * folders, and its last part becomes the class name in the launch text. Names are checked before
 * they reach the file system or a script, and a failed check throws. Lists create the records,
 * fill them on load and translate some of their labels.
 */
#include "Client/Applications/Application.h"

#include <chrono>
#include <filesystem>

#include "Client/Applications/ApplicationCache.h"
#include "Client/Engine/Binding/EvaluateAndWait.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecordsOptions.h"
#include "Client/Records/DocumentFilesBase.h"
#include "Client/Records/Localizations.h"
#include "Client/Session/Session.h"
#include "Client/Session/SessionResources.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/Log.h"
#include "Common/Model/ICondition.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TApplication, TDataRecord);
QZ_DEFINE_CLASSINFO(TApplications, TDataRecords);

// Each step may come back empty, so a closed session, a session without data classes or a class of
// another type all give null. The pointer is not counted: it stays valid only while something else
// holds the class.
TDataClass* ApplicationDataClass(const TSessionHandle& ASession) {
    TSession* session = TSession::TryFrom(ASession);
    Ref<ISessionDataClasses> classes = session ? session->GetDataClasses() : nullptr;
    return classes ? dynamic_cast<TDataClass*>(classes->GetByName(u"SYS$APP").get()) : nullptr;
}

namespace {

// Used in the constructors' initializer lists, before the base class exists, so it works from the
// session handle passed in and not from a member.
TDataClass* OrApplicationClass(const TSessionHandle& ASession, TDataClass* AClass) {
    return AClass ? AClass : ApplicationDataClass(ASession);
}

}  // namespace

// ---- the record
// ------------------------------------------------------------------------------------

namespace {

// The cast to 32 bits wraps after 2^32 ms, about 49.7 days. Unsigned subtraction of two ticks
// still gives the right distance across one wrap, while comparing them with "<" does not. The
// steady clock is unaffected by changes of the system time.
std::uint32_t SteadyTicks() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

TApplication::TTickSource gTickSource = &SteadyTicks;

// The launch and compile texts; "{APPCLASS}" is filled in before "{APP}".
constexpr char16_t kLaunchTemplate[] =
    u"async(args)=>{\n  const {{APPCLASS}} = await import(`quorvane:{APP}`);\n  return new "
    u"{APPCLASS}(args);\n}";

// Works on single UTF-16 units: everything above 0x7F passes without a look at its Unicode
// category, so both halves of a surrogate pair are accepted too.
bool IsIdentifierStart(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$' ||
           c > 0x7F;
}

// The empty check comes first because text[0] is read next. "Order2" passes, "2Order" fails on its
// first character, and an empty class part, as in "Sales.", fails at once.
bool IsIdentifier(const String& text) {
    if (text.empty() || !IsIdentifierStart(text[0])) return false;
    for (char16_t c : text)
        if (!IsIdentifierStart(c) && !(c >= u'0' && c <= u'9')) return false;
    // The reserved words of the language: none of them can name a destructured binding.
    static const char16_t* const kReserved[] = {
        u"await",    u"break",    u"case",      u"catch",  u"class",      u"const",
        u"continue", u"debugger", u"default",   u"delete", u"do",         u"else",
        u"enum",     u"export",   u"extends",   u"false",  u"finally",    u"for",
        u"function", u"if",       u"import",    u"in",     u"instanceof", u"new",
        u"null",     u"return",   u"super",     u"switch", u"this",       u"throw",
        u"true",     u"try",      u"typeof",    u"var",    u"void",       u"while",
        u"with",     u"yield",    u"let",       u"static", u"implements", u"interface",
        u"package",  u"private",  u"protected", u"public", u"arguments",  u"eval"};
    // The comparison is exact, as the script language is case-sensitive: "class" is refused and
    // "Class" passes.
    for (const char16_t* word : kReserved)
        if (text == word) return false;
    return true;
}

// Matches the type code exactly, including case. Null means the type has no row here, which
// GetIcon treats differently from an empty type.
const char16_t* DefaultIconName(const String& AType) {
    static const std::pair<const char16_t*, const char16_t*> kIcons[] = {
        {u"A", u"application"}, {u"C", u"folder"},
        {u"M", u"module"},      {u"W", u"web"},
        {u"U", u"control"},     {u"T", u"control-template"},
        {u"D", u"dialog"},      {u"P", u"application-template"},
        {u"F", u"template"}};
    for (const auto& row : kIcons)
        if (AType == row.first) return row.second;
    return nullptr;
}

// Searches the catalogue from the start and answers the first name that matches. A missing
// session, an empty name, a list of another type and an unknown name all give null, so callers can
// chain fallbacks without checks of their own.
Ref<IIcon> CatalogueIcon(TSession* ASession, const String& AName) {
    if (!ASession || AName.empty()) return nullptr;
    Ref<ICatalogueList> icons = ASession->GetIcons();
    auto* list = dynamic_cast<ISessionIcons*>(icons.get());
    if (!list) return nullptr;
    for (std::int32_t i = 0; i < list->Count(); ++i)
        if (SameText(list->Name(i), AName)) return list->Icon(i);
    return nullptr;
}

}  // namespace

// The enumerator is the index, so the names must stay in the order of TApplicationEvent and a new
// event needs a new row. There is no range check: a value cast from an integer must be below
// kApplicationEventCount.
const char16_t* ApplicationEventName(TApplicationEvent AEvent) {
    static const char16_t* const kNames[kApplicationEventCount] = {
        u"keyDown", u"click", u"doubleClick", u"contextMenu", u"activate", u"close"};
    return kNames[static_cast<std::size_t>(AEvent)];
}

// The whole name lands inside a template literal, while only its class part is used as an
// identifier, hence two kinds of test. "Sales.Order" passes with class "Order"; "Sales.new" is
// refused because "new" cannot name a binding.
void CheckLaunchableName(const String& AName, const char16_t* AMethod) {
    const std::size_t dot = AName.rfind(u'.');
    const String cls = dot == String::npos ? AName : AName.substr(dot + 1);
    const bool bad = AName.find(u'`') != String::npos || AName.find(u"${") != String::npos ||
                     AName.find(u'\\') != String::npos || AName.find(u'\n') != String::npos ||
                     AName.find(u'\r') != String::npos || AName.find(u'\u2028') != String::npos ||
                     AName.find(u'\u2029') != String::npos || !IsIdentifier(cls);
    if (bad)
        throw EClientError(u"TApplication", AMethod, -1, esError,
                           u"Application name '%s' cannot be launched", {AName});
}

namespace {

// For "Sales.Order" the text holds "const {Order} = await import(`quorvane:Sales.Order`)": only
// the inner braces of "{{APPCLASS}}" belong to the placeholder, and the outer pair stays as the
// destructuring pattern. The full name goes in last, so text in it that looks like the class
// placeholder is not replaced. It checks nothing itself; the caller must have run
// CheckLaunchableName.
String FillIn(const char16_t* ATemplate, const String& AName) {
    const std::size_t dot = AName.rfind(u'.');
    const String cls = dot == String::npos ? AName : AName.substr(dot + 1);
    return ReplaceAllText(ReplaceAllText(ATemplate, u"{APPCLASS}", cls), u"{APP}", AName);
}

}  // namespace

String ApplicationLaunchText(const String& AName, const char16_t* AMethod) {
    CheckLaunchableName(AName, AMethod);
    return FillIn(kLaunchTemplate, AName);
}

// None restores the steady clock, so the source can always be called. A test can pass the answer
// back in to undo its replacement.
TApplication::TTickSource TApplication::SetTickSource(TTickSource ASource) {
    TTickSource previous = gTickSource;
    gTickSource = ASource ? ASource : &SteadyTicks;
    return previous;
}

TApplication::TApplication(const TSessionHandle& ASession, TDataClass* ADataClass, TRecords* AList)
    : TDataRecord(ASession, OrApplicationClass(ASession, ADataClass), AList) {}

// Only this constructor creates the handler map and takes a tick. A record made by the other one
// has a null _events and a creation time of 0, so code that touches the map must allow for null.
// An object of class "App" itself gets a map but does not count as an instance.
TApplication::TApplication(const TSessionHandle& ASession, TDataClass* ADataClass,
                           const String& AScriptClass)
    : TDataRecord(ASession, OrApplicationClass(ASession, ADataClass), nullptr),
      _isAppInstance(AScriptClass != u"App"),
      _instanceCreationTime(gTickSource()),
      _events(std::make_unique<std::map<String, Ref<Tv8Callable>>>()) {}

// The child list is counted and may outlive this record, but its parent pointer is not; without
// this reset it would dangle.
TApplication::~TApplication() {
    if (_children) _children->SetParent(nullptr);
}

// The new record joins the same list as this one and is a plain record, even when this one is an
// instance.
Ref<TRecord> TApplication::CreateRecord() {
    return Ref<TRecord>(Make<TApplication>(SessionHandle(), DataClass(), fRecords));
}

// A field the record does not have reads as empty text, so callers cannot tell it from an empty
// value.
String TApplication::Text(const char16_t* AField) const {
    const std::int32_t at = IndexOfField(AField);
    return at >= 0 ? V2Str(GetValueByIndex(at)) : String();
}

void TApplication::SetText(const char16_t* AField, const String& AValue) {
    SetValueByName(AField, Variant(AValue));
}

String TApplication::GetName() {
    return Text(u"NAME");
}

String TApplication::GetLabel() {
    return Text(u"LABEL");
}

String TApplication::GetTypeCode() {
    return Text(u"TYP");
}

String TApplication::GetAppClassName() {
    const String name = GetName();
    const std::size_t dot = name.rfind(u'.');
    return dot == String::npos ? name : name.substr(dot + 1);
}

namespace {

// The local copy folder of a NAME and type (ends with "/"); refuses, with EClientError of
// AClassName and AMethod, a NAME that is no safe folder under the applications root.
String ApplicationFolder(const String& AName, const String& AType, const String& AClassName,
                         const char16_t* AMethod) {
    // The root comes without a trailing delimiter because every later piece brings its own "/".
    // With type "M", "Sales.Order" gives root + "/Modules/Sales/Order/".
    const String root = Environment().GetAppsRootDirNoTrailingDelimiter();
    String folder = AType == u"M" ? root + u"/Modules" : root;
    // A record without a name yet has no folder of its own.
    if (AName.empty()) return folder + u"/";
    // Every part of the name is one folder; the name comes from the server, so a part that is
    // no safe folder name is refused, never mapped: "A.B" and "A..B" never share a folder.
    for (const String& part :
         SplitString(AdjustForFileSystem(ReplaceAllText(AName, u".", u"/")), u'/')) {
        // "A..B" has become "A//B" by now, so its middle part is empty and is refused here instead
        // of collapsing into the folder of "A.B".
        if (!IsSafePathSegment(part))
            throw EClientError(AClassName, AMethod, -1, esError,
                               u"The application name '%s' cannot be a folder", {AName});
        folder += u"/" + part;
    }
    // A second check on the finished path: the loop judges parts one by one, this one judges where
    // they lead together.
    if (!IsPathUnderRoot(root, folder))
        throw EClientError(AClassName, AMethod, -1, esError,
                           u"The application name '%s' cannot be a folder", {AName});
    return folder + u"/";
}

}  // namespace

// Computed anew on each call from the current NAME and TYP. Changing the type to or from "M"
// therefore changes the answer, but SetType moves no files.
String TApplication::CacheDir() {
    return ApplicationFolder(GetName(), GetTypeCode(), ClassName(), u"CacheDir");
}

// Setting the name the record already has returns before the system check, so that is harmless
// even for a system application.
void TApplication::SetName(const String& AValue) {
    const String current = GetName();
    if (AValue == current) return;
    if (IsSystemApplication())
        throw EClientError(ClassName(), u"SetName", -1, esWarning,
                           u"You cannot rename system application %s because it is necessary "
                           u"for the proper functioning of the system.",
                           {current});
    // Both folders pass the path guard before anything moves or is deleted. A name cleared
    // has no folder to move to: the applications root itself is never a target.
    const String target = ApplicationFolder(AValue, GetTypeCode(), ClassName(), u"SetName");
    // An empty name on either side maps to the shared root or its "Modules" folder, so moving it
    // would take other applications' files along. In that case only the field changes.
    if (!current.empty() && !AValue.empty()) {
        const String source = ApplicationFolder(current, GetTypeCode(), ClassName(), u"SetName");
        namespace fs = std::filesystem;
        // With an error code the file system calls report failure here instead of throwing. Each
        // call overwrites it, so the test further down sees the result of the rename alone.
        std::error_code ec;
        const fs::path from(StringToUtf8(source)), to(StringToUtf8(target));
        // Without a local copy there is nothing to move, and a folder already standing at the
        // target is left alone.
        if (source != target && fs::is_directory(from, ec)) {
            // Whatever stands at the target is deleted with its contents, to make room for the
            // moved folder.
            if (fs::exists(to, ec)) fs::remove_all(to, ec);
            // The path ends in "/", so the first parent_path only strips that and the second gives
            // the real parent: "root/Sales/Order/" leads to "root/Sales". A rename does not create
            // missing parents, so they are made first.
            fs::create_directories(to.parent_path().parent_path(), ec);
            // A failed move is not reported: the name changes all the same.
            fs::rename(from.parent_path() / from.filename(), to, ec);
            // The first attempt used paths with a trailing separator; this one repeats the move
            // with the last character cut off both.
            if (ec)
                fs::rename(fs::path(StringToUtf8(source.substr(0, source.size() - 1))),
                           fs::path(StringToUtf8(target.substr(0, target.size() - 1))), ec);
        }
    }
    SetText(u"NAME", AValue);
}

// A missing field, an empty value and a value that does not convert all read as 0, so a caller
// sees no flags set in each case.
std::int32_t TApplication::GetFlags() {
    const std::int32_t at = IndexOfField(u"FLAGS");
    if (at < 0 || IsValueEmpty(at)) return 0;
    return static_cast<std::int32_t>(V2Int(GetValueByIndex(at), 0));
}

void TApplication::SetFlags(std::int32_t AValue) {
    SetValueByName(u"FLAGS", Variant(AValue));
}

// Tries the icon named by ICON, then the type's default, then "application". If the catalogue has
// none of them, _icon stays null and the next call searches again, repeating the warning for an
// unknown type. A kept icon is not refreshed when TYP changes.
Ref<IIcon> TApplication::GetIcon() {
    if (_icon) return _icon;
    TSession* session = TSession::TryFrom(Session());
    Ref<IIcon> icon = CatalogueIcon(session, GetIconName());
    if (!icon) {
        const String type = GetTypeCode();
        const char16_t* fallback = DefaultIconName(type);
        // A type without an icon of its own must not break every view that lists the record.
        if (!fallback && !type.empty())
            Warning(Format(u"Application %s (%s) has the type '%s', which has no icon; the "
                           u"icon \"application\" is shown.",
                           {GetName(), GetID(), type}),
                    0);
        if (fallback) icon = CatalogueIcon(session, fallback);
        if (!icon) icon = CatalogueIcon(session, u"application");
    }
    _icon = icon;
    return _icon;
}

// Passing none stores Null in ICON, so the next GetIcon falls back to the default for the type.
void TApplication::SetIcon(const Ref<IIcon>& AValue) {
    _icon = AValue;
    SetValueByName(u"ICON", AValue ? Variant(AValue->Name()) : Variant());
}

void TApplication::SetIconFromCatalogue(const String& AName) {
    SetIcon(CatalogueIcon(TSession::TryFrom(Session()), AName));
}

// The kept icon must go first, or GetIcon would go on answering the old one.
void TApplication::SetIconName(const String& AValue) {
    _icon = nullptr;
    SetValueByName(u"ICON", AValue.empty() ? Variant() : Variant(AValue));
}

void TApplication::SetBase(const String& AValue) {
    _baseApp = nullptr;
    SetText(u"BASE", AValue);
}

// Runs a query of its own for NAME equal to BASE and keeps the first record. The list is local and
// ends with the call; the counted reference keeps the record alive. A search that finds nothing is
// not remembered, so the next call queries again.
Ref<TApplication> TApplication::GetBaseApp() {
    if (_baseApp) return _baseApp;
    const String base = GetBase();
    if (base.empty() || base == u"App") return nullptr;
    Ref<TApplications> list = Make<TApplications>(Session(), DataClass(), false);
    list->GetCondition()->Where(u"NAME", coEqual, Variant(base), false);
    list->Open();
    _baseApp = Ref<TApplication>(list->First());
    return _baseApp;
}

// The comparison is with the kept object, not with the BASE field. Passing none while no base has
// been resolved therefore counts as no change and leaves BASE as it is; ClearBase writes Null in
// every case.
void TApplication::SetBaseApp(const Ref<TApplication>& AValue) {
    if (AValue.get() == _baseApp.get()) return;
    _baseApp = AValue;
    SetValueByName(u"BASE", AValue ? Variant(AValue->GetName()) : Variant::Null());
}

void TApplication::ClearBase() {
    _baseApp = nullptr;
    SetValueByName(u"BASE", Variant::Null());
}

// An empty PARENT returns before the lookup is made. A parent of another class throws instead of
// giving null, so null always means that there is no parent record to be had.
Ref<TApplication> TApplication::GetParentApp() {
    if (Text(u"PARENT").empty()) return nullptr;
    Ref<TDataRecord> parent = GetLookupValue(u"PARENT");
    if (!parent) return nullptr;
    auto* app = dynamic_cast<TApplication*>(parent.get());
    if (!app) throw Exception(parent->ClassName() + u" cannot be cast to TApplication");
    return Ref<TApplication>(app);
}

void TApplication::SetParentApp(TApplication* AValue) {
    SetLookupValue(u"PARENT", AValue);
}

// The list is kept only after Open has returned, so a query that throws leaves nothing behind and
// the next call tries again. Once kept it is not read again: children stored later do not appear
// by themselves. The pointer belongs to this record.
TApplications* TApplication::Children() {
    if (!_children) {
        Ref<TApplications> list = Make<TApplications>(Session(), DataClass(), false);
        list->SetParent(this);
        list->GetCondition()->Where(u"PARENT", coEqual, GetID(), false);
        list->Open();
        _children = list;
    }
    return _children.get();
}

void TApplication::BeforeDelete(bool& AAllow) {
    if (IsSystemApplication())
        throw EClientError(ClassName(), u"BeforeDelete", -1, esWarning,
                           u"You cannot delete system application %s because it is necessary "
                           u"for the proper functioning of the system.",
                           {GetName()});
    TDataRecord::BeforeDelete(AAllow);
}

// A null source fails the cast as well and is named "nil" in the message, so the base class is
// only ever given a real application.
void TApplication::Assign(TRecord* ASource) {
    if (!dynamic_cast<TApplication*>(ASource))
        throw Exception((ASource ? ASource->ClassName() : String(u"nil")) +
                        u" cannot be assigned to TApplication");
    TDataRecord::Assign(ASource);
}

// Like the two methods below, it drops the message silently when the session is gone, so it can be
// called late in a record's life.
void TApplication::Info(const String& AText, std::int32_t AFrames) {
    if (TSession* session = TSession::TryFrom(Session()))
        session->Error(0, AText, Variant(), AFrames);
}

void TApplication::Warning(const String& AText, std::int32_t AFrames) {
    if (TSession* session = TSession::TryFrom(Session()))
        session->Error(1, AText, Variant(), AFrames);
}

void TApplication::Error(const String& AText, std::int32_t AFrames) {
    if (TSession* session = TSession::TryFrom(Session()))
        session->Error(2, AText, Variant(), AFrames);
}

TRecord* TApplication::MainHtml() {
    TDocumentFilesBase* files = Files();
    return files ? files->FileByName(u"index.html") : nullptr;
}

// The order of the names is the order of preference: with both "index.mjs" and "index.js" present,
// the first one wins.
TRecord* TApplication::Main() {
    TDocumentFilesBase* files = Files();
    if (!files) return nullptr;
    for (const char16_t* name : {u"index.mjs", u"index.js", u"package.json"})
        if (TRecord* file = files->FileByName(name)) return file;
    return nullptr;
}

String TApplication::MainFilePath() {
    TRecord* main = Main();
    // Files() needs no null check here, because Main found its record through it.
    return main ? Files()->LocalPath(main) : String();
}

void TApplication::RetrieveFiles() {
    TDocumentFilesBase* files = Files();
    if (!files) return;
    for (TRecord* file : files->AllFileRecords()) {
        const String name = V2Str(file->GetValueByName(u"NAME"));
        // The length test must come first: for a name shorter than four characters the unsigned
        // subtraction would wrap and substr would throw. "index.MJS" counts as a module too.
        const bool module = name.size() >= 4 && SameText(name.substr(name.size() - 4), u".mjs");
        files->RetrieveFile(file, module, module ? u"#encrypted.quor.vane.module#" : String());
    }
}

// rfind with position 0 can only match at the start, so both tests are prefix tests. 26 zeros
// followed by "1" make a system application; 26 zeros followed by "8" do not.
bool TApplication::IsSystemApplication() {
    const String id = TDataRecord::GetID();
    return id.rfind(u"00000000000000000000000000", 0) == 0 &&
           id.rfind(u"000000000000000000000000008", 0) != 0;
}

// ---- the list
// ------------------------------------------------------------------------------------

TApplications::TApplications(const TSessionHandle& ASession, TDataClass* ADataClass,
                             bool ASearchArchive)
    : TDataRecords(ASession, OrApplicationClass(ASession, ADataClass), ASearchArchive) {
    Options()->SetForceAllFieldsUpdate(true);
}

// The new list takes over the archive setting along with the session and class, so it searches the
// same data as this one.
Ref<TRecords> TApplications::CreateRecords() {
    return Ref<TRecords>(Make<TApplications>(SessionHandle(), DataClass(), SearchArchive()));
}

Ref<TRecord> TApplications::CreateRecord() {
    return Ref<TRecord>(Make<TApplication>(SessionHandle(), DataClass(), this));
}

String TApplications::CacheDir() {
    return Environment().GetAppsRootDir();
}

void TApplications::Assign(TRecords* ASource) {
    if (!dynamic_cast<TApplications*>(ASource))
        throw Exception((ASource ? ASource->ClassName() : String(u"nil")) +
                        u" cannot be assigned to TApplications");
    TDataRecords::Assign(ASource);
}

// The base class must load first, since the loop works on the records it creates. The label itself
// is the key of the translation, and the result replaces it, so from then on GetLabel answers the
// localized text. Without a data class or localization the labels stay as loaded.
void TApplications::Load(IData* AData) {
    TDataRecords::Load(AData);
    TObjectLocalization* localization = DataClass() ? DataClass()->Localization() : nullptr;
    if (!localization) return;
    for (std::int32_t i = 0; i < Count(); ++i) {
        TApplication* app = Get(i);
        if (!app) continue;
        const String type = app->GetTypeCode();
        if (type != u"A" && type != u"C" && type != u"W") continue;
        const std::int32_t at = app->IndexOfField(u"LABEL");
        if (at < 0) continue;
        // In place: a localized label is no change of the record.
        app->InternalSetValueByIndex(at, Variant(localization->Get(app->GetLabel())), false);
    }
}

// A linear search that skips positions without a TApplication. The comparison is exact, so an
// identifier in another notation or case is not found. The pointer is not counted; a caller who
// keeps it needs a Ref.
TApplication* TApplications::GetByID(const String& AID) const {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (TApplication* app = Get(i); app && app->TDataRecord::GetID() == AID) return app;
    return nullptr;
}

// Unlike the icon search, this one respects case. With duplicate names the one earliest in the
// list wins.
TApplication* TApplications::GetByName(const String& AName) const {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (TApplication* app = Get(i); app && app->GetName() == AName) return app;
    return nullptr;
}

}  // namespace qz
