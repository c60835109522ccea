/*
 * Gives scripts a static view of their surroundings: the session and its user, run modes, folders,
 * languages, logged-in users, record locks, certificates and command-line switches. No instance is
 * ever made, since the constructor throws; the members are static and take what they need from the
 * calling context's session or from the process environment. List properties are built anew on
 * each read, so a script holds a snapshot. The entries of the lock list carry a function that
 * leads back into unlockRecord, which ties that list to the member registered at the end.
 */
#include "Client/Scripting/EnvJS.h"

#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <filesystem>

#include "Client/Applications/ApplicationArguments.h"
#include "Client/Documents/Certificates.h"
#include "Client/Documents/DocumentCatalogues.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Records/Grantee.h"
#include "Client/Scripting/OSJS.h"
#include "Client/Scripting/PathJS.h"
#include "Client/Scripting/ScriptRefusals.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Crypto/LoginToken.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Model/ILoggedUsers.h"
#include "Common/Model/IRecordLockInfos.h"
#include "Common/Model/RecordLockInfos.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TEnvJS, Tv8Object);

namespace {

// The length is passed explicitly because an ICU buffer need not end with a zero character.
String FromIcu(const icu::UnicodeString& AText) {
    return String(reinterpret_cast<const char16_t*>(AText.getBuffer()),
                  static_cast<std::size_t>(AText.length()));
}

TSession& SessionOf(Tv8Context* AContext) {
    return TSession::From(AContext->Session());
}

// Without a logged-in user the name is empty, so callers need no null test.
String UserName(TSession& ASession) {
    Ref<ISessionUser> user = ASession.GetLoggedUser();
    return user ? user->GetName() : String();
}

// Guarantees a closing slash without doubling it: "/a" becomes "/a/", "/a/" stays as it is, and an
// empty folder becomes "/".
String WithSlash(String AFolder) {
    if (AFolder.empty() || AFolder.back() != u'/') AFolder += u'/';
    return AFolder;
}

// The theme setting: without a settings store (no graphical host) it reads as empty, light.
String Style(Tv8Context*) {
    return String();
}

String ScriptPath(Tv8Context* AContext) {
    return AContext->CurrentScriptPath();
}

// The extension is optional in scripts. Undefined and null are both mapped to an empty text before
// the conversion, leaving the choice of extension to TPathJS.
String TempFile(const Variant& AExt) {
    return TPathJS::TempFile(AExt.IsEmpty() || AExt.IsNull() ? String() : AExt.AsString());
}

std::vector<Variant> Languages(Tv8Context* AContext) {
    // The names are written in the session's language, or in the application's when the session
    // has none. The codes do not depend on this choice.
    String display = SessionOf(AContext).GetLanguage();
    if (display.empty()) display = Environment().ApplicationLanguage();
    std::vector<Variant> list;
    for (const TLocaleName& locale : TEnvJS::Locales(display)) {
        Ref<Tv8JsObject> object = Tv8JsObject::New(AContext);
        object->Set<String>(u"code", locale.code);
        object->Set<String>(u"name", locale.name);
        list.push_back(object->AsVariant());
    }
    return list;
}

std::vector<Variant> LoggedUsers(Tv8Context* AContext) {
    std::vector<Variant> list;
    Ref<ILoggedUsers> users = SessionOf(AContext).GetLoggedUsers();
    // A session that offers no user list gives an empty array, so scripts can loop over the result
    // without a test.
    if (!users) return list;
    for (std::int32_t i = 0; i < users->Count(); ++i) {
        Ref<ILoggedUserStatistics> u = users->Get(i);
        Ref<Tv8JsObject> object = Tv8JsObject::New(AContext);
        object->Set<std::int64_t>(u"sid", u->GetSID());
        object->Set<String>(u"id", u->GetID());
        object->Set<String>(u"name", u->GetUserName());
        object->Set<String>(u"label", u->GetLabel());
        object->Set<String>(u"computer", u->GetComputer());
        object->Set<String>(u"ipAddress", u->GetIPAddress());
        object->Set<TDateTime>(u"lastLoginAt", u->GetLastLoginAt());
        object->Set<TDateTime>(u"lastRequestAt", u->GetLastRequestAt());
        object->Set<std::int32_t>(u"bytesSent", static_cast<std::int32_t>(u->GetBytesSent()));
        object->Set<std::int32_t>(u"bytesReceived",
                                  static_cast<std::int32_t>(u->GetBytesReceived()));
        list.push_back(object->AsVariant());
    }
    return list;
}

void UnlockRecord(Tv8Context* AContext, const String& AID) {
    TSession& session = SessionOf(AContext);
    // The right is tested here, at the moment of unlocking, so it also covers the unlock functions
    // handed out with the lock list. No user counts as not being an administrator.
    Ref<ISessionUser> user = session.GetLoggedUser();
    if (!user || !user->IsAdministrator())
        throw Exception(u"Forced unlocking of records is reserved for administrators only!");
    // The session unlocks by list, so a list with one entry is made, in which only the record
    // identifier is set.
    auto locks = Make<TRecordLockInfos>();
    locks->Add()->SetID(AID);
    session.RecordsUnlock(true, Ref<IRecordLockInfos>(locks.get()));
}

// The lock's user as "name (label)" when the session's user list knows the name, else as given.
String LockUser(TSession& ASession, const String& AName) {
    // Both steps may come to nothing: the session's list may be absent or of another type, and the
    // name may be unknown. A known user "admin" labelled "Administrator" reads "admin
    // (Administrator)"; an unknown "admin" stays "admin".
    auto* users = dynamic_cast<TUsers*>(ASession.GetUsers().get());
    TUser* user = users ? users->GetByName(AName) : nullptr;
    return user ? Format(u"%s (%s)", {user->GetName(), user->GetLabel()}) : AName;
}

// A function that unlocks one record: a fixed factory evaluated once per list and called with
// the identifier as a value, so no identifier ever becomes script text.
std::vector<Variant> LockedRecords(Tv8Context* AContext) {
    std::vector<Variant> list;
    TSession& session = SessionOf(AContext);
    Ref<IRecordLockInfos> locks = session.GetLockedRecords();
    // Leaves before the factory is evaluated, so reading the property with no locks runs no
    // script.
    if (!locks || locks->Count() == 0) return list;
    // The outer function takes the identifier and returns the one the script will call. That inner
    // function looks up Environment.unlockRecord only when called, so the member must stay
    // registered under this name.
    const Variant factory =
        AContext->Eval<Variant>(Environment().GetAppsRootDir() + u"__unlockRecord.js",
                                u"(id) => () => Environment.unlockRecord(id)");
    Tv8Callable* make = TTypeHelper::VariantAsObject<Tv8Callable>(factory);
    for (std::int32_t i = 0; i < locks->Count(); ++i) {
        Ref<IRecordLockInfo> lock = locks->Get(i);
        Ref<Tv8JsObject> object = Tv8JsObject::New(AContext);
        object->Set<String>(u"dataclass", lock->GetCls());
        object->Set<String>(u"id", lock->GetID());
        object->Set<String>(u"lockUser", LockUser(session, lock->GetUser()));
        object->Set<String>(u"lockComputer", lock->GetComp());
        object->Set<String>(u"lockIP", lock->GetIPAddress());
        // The lock time is given as formatted text, unlike the times of logged users, which are
        // passed as date values.
        object->Set<String>(u"lockTime", DateTimeToStr(lock->GetLockDate()));
        // Each call of the factory gives a separate function bound to its own record. If the
        // factory is not callable, the entries are still listed, just without "unlock".
        if (make)
            object->Set<Variant>(u"unlock", make->CallAsFunction<Variant>(nullptr, lock->GetID()));
        list.push_back(object->AsVariant());
    }
    return list;
}

// Without the certificate class ("SYS$CERT") the session has no certificate list.
// The session's certificate records in list order; none when the system has no certificate
// class (the session then keeps no list).
std::vector<Variant> Certificates(Tv8Context* AContext) {
    std::vector<Variant> out;
    Ref<TCertificates> list = SessionCertificates(SessionOf(AContext));
    if (!list) return out;
    for (std::int32_t i = 0; i < list->Count(); ++i)
        out.push_back(Variant(Ref<IInterface>(static_cast<IInvokable*>(list->Get(i)))));
    return out;
}

}  // namespace

// Pairs the language tag of each locale ICU knows with its name in the display language: for
// display language "en-US", the German locale of Germany gives "de-DE" and "German (Germany)". The
// order is that of ICU's list.
std::vector<TLocaleName> TEnvJS::Locales(const String& ADisplayLanguage) {
    std::vector<TLocaleName> list;
    // ICU functions do nothing when the status they receive already holds a failure, so it has to
    // start as U_ZERO_ERROR.
    UErrorCode parsed = U_ZERO_ERROR;
    icu::Locale display = icu::Locale::forLanguageTag(StringToUtf8(ADisplayLanguage), parsed);
    // A display language that cannot be parsed does not fail the call; the names then come out in
    // US English.
    if (U_FAILURE(parsed)) display = icu::Locale::getUS();
    std::int32_t count = 0;
    // The array belongs to ICU and must not be freed.
    const icu::Locale* locales = icu::Locale::getAvailableLocales(count);
    for (std::int32_t i = 0; i < count; ++i) {
        // A new status for each locale. With one shared status, the first failure would make the
        // later conversions fail too, and the rest of the list would be skipped.
        UErrorCode status = U_ZERO_ERROR;
        const std::string tag = locales[i].toLanguageTag<std::string>(status);
        if (U_FAILURE(status) || tag.empty()) continue;
        icu::UnicodeString name;
        locales[i].getDisplayName(display, name);
        list.push_back({Utf8ToString(tag), FromIcu(name)});
    }
    return list;
}

String TEnvJS::ExeName() {
    std::error_code ec;
    // On Linux this link points to the running program's file. The error code overload reports
    // failure without throwing, and the configured application file name then stands in.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? Environment().ApplicationFileName() : Utf8ToString(self.string());
}

String TEnvJS::VSCode() {
    return TOSJS::FindExecutable(u"code");
}

void TEnvJS::DescribeScript(TClassTemplateT<TEnvJS>& c) {
    // Registered so that "new Environment()" ends in a clear message naming the class and not in
    // an object without use.
    c.NewWith<>([](Tv8Context*, const String& AClassName, Tv8Handle) -> Ref<TEnvJS> {
        throw Exception(Format(RefusalOf(u"Environment"), {AClassName}));
    });
    // Adds a static read-only text property with a matching declaration: "host" gives "static
    // readonly host: string". The getter receives just the context, as there is no object to read
    // from.
    const auto text = [&](const char16_t* name, String (*get)(Tv8Context*)) {
        c.AddStaticProperty<String>(name, get, {},
                                    String(u"static readonly ") + name + u": string");
    };
    const auto flag = [&](const char16_t* name, bool (*get)(Tv8Context*)) {
        c.AddStaticProperty<bool>(name, get, {}, String(u"static readonly ") + name + u": boolean");
    };
    text(u"host", [](Tv8Context* x) { return SessionOf(x).LoginHost(); });
    c.AddStaticProperty<Variant>(
        u"user",
        [](Tv8Context* x) {
            Ref<ISessionUser> user = SessionOf(x).GetLoggedUser();
            // With nobody logged in the script reads undefined, so it should test user before
            // using its members.
            return user ? Variant(Ref<IInterface>(user.get())) : Variant();
        },
        {}, u"static readonly user: Grantee");
    text(u"password", [](Tv8Context* x) { return SessionOf(x).LoginPassword(); });
    text(u"logintoken", [](Tv8Context* x) {
        TSession& s = SessionOf(x);
        return EncodeLoginToken(UserName(s), s.LoginPassword());
    });
    text(u"systemId", [](Tv8Context* x) { return SessionOf(x).GetSystemId(); });
    text(u"systemName", [](Tv8Context* x) { return SessionOf(x).GetSystemName(); });
    text(u"systemVersion", [](Tv8Context* x) { return SessionOf(x).GetSystemVersion(); });
    text(u"exeName", [](Tv8Context*) { return TEnvJS::ExeName(); });
    flag(u"isIDE", [](Tv8Context* x) { return SessionOf(x).IsIDEMode(); });
    flag(u"isCommandMode", [](Tv8Context* x) { return SessionOf(x).IsCommandMode(); });
    flag(u"isDeveloperMode", [](Tv8Context* x) { return SessionOf(x).IsDeveloperMode(); });
    flag(u"isDebuggerMode", [](Tv8Context* x) { return x->IsDebugging(); });
    text(u"VSCode", [](Tv8Context*) { return TEnvJS::VSCode(); });
    text(u"language", [](Tv8Context* x) { return SessionOf(x).GetLanguage(); });
    c.AddStaticProperty<std::vector<Variant>>(
        u"languages", &Languages, {},
        u"static readonly languages: { code: string, name: string }[]");
    // Light is the fallback: whatever is not "Dark" counts as light. The value "Auto" would
    // therefore make both isLightTheme and isSystemTheme true.
    flag(u"isLightTheme", [](Tv8Context* x) { return Style(x) != u"Dark"; });
    flag(u"isDarkTheme", [](Tv8Context* x) { return Style(x) == u"Dark"; });
    flag(u"isSystemTheme", [](Tv8Context* x) { return Style(x) == u"Auto"; });
    // The cache folder is given a closing slash here, so scripts can append a file name directly;
    // the two folders below are passed on as the environment returns them.
    text(u"rootDir", [](Tv8Context*) { return WithSlash(Environment().CacheRootDir()); });
    text(u"rootAppDir", [](Tv8Context*) { return Environment().GetAppsRootDir(); });
    text(u"rootClassDir", [](Tv8Context*) { return Environment().GetClassRootDir(); });
    // Some values have two names: scriptDir and dir, path and scriptPath, tmpdir and
    // tempDirectory. Both names of a pair call the same function and should be changed together.
    text(u"scriptDir", [](Tv8Context* x) { return TPathJS::ScriptDir(x); });
    text(u"dir", [](Tv8Context* x) { return TPathJS::ScriptDir(x); });
    text(u"path", &ScriptPath);
    text(u"scriptPath", &ScriptPath);
    text(u"tmpdir", [](Tv8Context*) { return TPathJS::TempDirectory(); });
    text(u"tempDirectory", [](Tv8Context*) { return TPathJS::TempDirectory(); });
    const String tmpFile = u"static getTmpFile( ext?: string | \".~tmp\" ): string";
    // The three spellings lead to the same function, so they treat a missing extension alike.
    c.StaticFunction(u"tmpfile", &TempFile, tmpFile)
        .StaticFunction(u"getTmpFile", &TempFile, tmpFile)
        .StaticFunction(u"getTempFile", &TempFile,
                        u"static getTempFile( ext?: string | \".~tmp\" ): string");
    text(u"picturesDirectory", [](Tv8Context*) { return TPathJS::PicturesDirectory(); });
    text(u"musicDirectory", [](Tv8Context*) { return TPathJS::MusicDirectory(); });
    text(u"videosDirectory", [](Tv8Context*) { return TPathJS::VideosDirectory(); });
    text(u"documentsDirectory", [](Tv8Context*) { return TPathJS::DocumentsDirectory(); });
    text(u"downloadsDirectory", [](Tv8Context*) { return TPathJS::DownloadsDirectory(); });
    c.AddStaticProperty<std::vector<Variant>>(u"loggedUsers", &LoggedUsers, {},
                                              u"static readonly loggedUsers: any[]");
    c.AddStaticProperty<std::vector<Variant>>(u"lockedRecords", &LockedRecords, {},
                                              u"static readonly lockedRecords: Attribute[]");
    // Besides direct use, this is the target of the functions created in LockedRecords; renaming
    // it means changing the script text there.
    c.StaticFunction(u"unlockRecord", &UnlockRecord);
    c.AddStaticProperty<std::vector<Variant>>(u"certificates", &Certificates, {},
                                              u"static readonly certificates: Certificate[]");
    c.AddStaticProperty<Ref<TApplicationArguments>>(
        u"args",
        [](Tv8Context* x) {
            // A new object on every read, from the process's switches.
            Ref<TApplicationArguments> args = Make<TApplicationArguments>(CmdLineSwitches());
            // The context is attached before the object is returned, so it is in place when the
            // script first uses the arguments.
            args->js_context(x);
            return args;
        },
        {}, u"static readonly args: AppArguments");
}

}  // namespace qz
