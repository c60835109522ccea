#include "command/Launch.h"

#include "Client/Applications/Application.h"
#include "Client/Applications/JsText.h"
#include "Client/Engine/Binding/EvaluateAndWait.h"
#include "Client/Records/SessionRecords.h"
#include "Client/Session/QzClient.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Runtime/Environment.h"

namespace qz {

namespace {

bool IsIdentifierStart(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$' ||
           c > 0x7F;
}

bool IsIdentifier(const String& text) {
    if (text.empty() || !IsIdentifierStart(text[0])) return false;
    for (char16_t c : text)
        if (!IsIdentifierStart(c) && !(c >= u'0' && c <= u'9')) return false;
    // Reserved words that a class name could plausibly be.
    static const char16_t* const kReserved[] = {
        u"class", u"function", u"new",    u"this",    u"return", u"var",    u"let",
        u"const", u"import",   u"export", u"default", u"super",  u"extends"};
    for (const char16_t* word : kReserved)
        if (text == word) return false;
    return true;
}

String Lower(const String& text) {
    String lower = text;
    for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return lower;
}

}  // namespace

String LaunchArguments(const std::vector<String>& params) {
    std::vector<std::pair<String, String>> seen;
    String text = u"{";
    for (const TCmdLineSwitch& s : CmdLineSwitches(params)) {
        const String key = Lower(s.first);
        bool known = false;
        for (const auto& k : seen) known = known || k.first == key;
        if (known) continue;
        seen.emplace_back(key, s.second);
        if (text.size() > 1) text += u", ";
        text += JsQuoted(key, u'"') + u": " +
                (s.second.empty() ? String(u"true") : JsQuoted(s.second, u'"'));
    }
    return text + u"}";
}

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

String RunLauncher(TQzClient& client, const std::vector<String>& params) {
    TSession& session = client.Session();
    TDataClass* appClass = ApplicationDataClass(TSessionHandle(&session));
    TSmartPointer<TApplication> launcher;
    if (appClass)
        launcher =
            session.Get<TApplication>(Ref<IDataClass>(appClass), false, kLauncherID, nullptr);
    if (!launcher.get())
        throw EClientError(u"TQzClient", u"Run", -1, esError,
                           u"The launcher application cannot be read.", {});
    const String name = launcher->GetName();
    CheckLaunchableName(name, u"NewAppInstance");
    const String cls = launcher->GetAppClassName();

    // The template: the application's module imported by name, an instance of its class made
    // with the arguments, run, and its settled result as text.
    const String code =
        u"(async () => {\n"
        u"  const m = await import(`quorvane:" +
        name +
        u"`);\n"
        u"  const app = new m." +
        cls + u"(" + LaunchArguments(params) +
        u");\n"
        u"  const result = await app.run();\n"
        u"  return typeof result === \"string\" ? result : JSON.stringify(result);\n"
        u"})()";
    TWaitLimits limits;
    limits.stop = [&client] { return client.Terminated(); };
    limits.stopMessage = u"Connection terminated by the server";
    return EvaluateAndWait<String>(session.GetJSContext(),
                                   Environment().GetAppsRootDir() + u"__launch.js", code, limits);
}

}  // namespace qz
