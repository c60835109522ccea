#include "Client/Session/PreludeScripts.h"

#include "Client/Session/JSGenerate.h"
#include "Client/Session/SessionResources.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Utils.h"

namespace qz {

namespace {

constexpr std::string_view kPrelude = "script/Prelude.tmpl";

const String& Section(std::string_view AName) {
    return ScriptTemplate(kPrelude, AName);
}

// Scripts 3 and 6: an asynchronous function called at once, with one block per system class.
// Every class is checked for its JSName first, system class or not, so a broken class list
// stops the context before any script depends on it.
String SystemClassesScript(const TPreludeDataClasses& AClasses, std::string_view ABlock,
                           StringView APlaceholder) {
    String js = Section("AsyncOpen");
    for (const Ref<IDataClass>& dataClass : AClasses) {
        const String jsName = dataClass->GetJSName();
        QZ_ASSERT(!jsName.empty(),
                  u"Data class doesn't have JSName defined: " + dataClass->GetName());
        if (!dataClass->IsSystemClass()) continue;
        js += ReplaceAllText(Section(ABlock), APlaceholder, jsName);
    }
    js += Section("AsyncClose");
    return js;
}

struct TListHelpers {
    const char16_t* listClass;
    const char16_t* children;
    const char16_t* secondChildren;
};

// The native list classes that scripts iterate and search like arrays.
const TListHelpers kListHelpers[] = {
    {u"__grantees", u"", u""},     {u"__records", u"", u""},
    {u"__apps", u"children", u""}, {u"DocumentFiles", u"files", u""},
    {u"Storages", u"", u""},       {u"Attributes", u"attributes", u"subattributes"},
};

}  // namespace

String PreludeScript_ClassesBase() {
    String js;
    JSGenerate_BaseTypes(js);
    js.reserve(64 * 1024);  // the list helpers of six classes: some 55,000 units
    js += Section("ClassesBase");
    for (const TListHelpers& helpers : kListHelpers) {
        js += JSGenerate_ClassArrayManipulationMethods(helpers.listClass, helpers.children,
                                                       helpers.secondChildren, {});
        js += u'\n';
    }
    js += Section("Registrations");
    return js;
}

const String& PreludeScript_Aliases() {
    return Section("Aliases");
}

String PreludeScript_ClassesInit(const TPreludeDataClasses& AClasses) {
    return SystemClassesScript(AClasses, "ClassInit", u"{CLASS}");
}

const String& PreludeScript_ConverterAndSigner() {
    return Section("ConverterAndSigner");
}

const String& PreludeScript_Container() {
    return Section("Container");
}

String PreludeScript_PostInit(const TPreludeDataClasses& AClasses) {
    return SystemClassesScript(AClasses, "PostInit", u"{JSCLASS}");
}

String CleanupScript(const TPreludeDataClasses& AClasses) {
    String js;
    for (const String& line : SplitString(Section("CleanupHead"), u'\n'))
        if (!line.empty()) js += line + u"\r\n";
    for (auto it = AClasses.rbegin(); it != AClasses.rend(); ++it) {
        if (!(*it)->IsSystemClass()) continue;
        js += ReplaceAllText(Section("CleanupClass"), u"{JSCLASS}", (*it)->GetJSName()) + u"\r\n";
    }
    return js;
}

void RunPreludeScripts(const TScriptFolders& AFolders, const TPreludeDataClasses& AClasses,
                       IGenerators* ASystemGenerators, const TPreludeEvaluator& AEvaluate,
                       const TPreludeEvaluator& AEvaluateForgiven) {
    AEvaluate(AFolders.appsRoot + u"$classesBase.mjs", PreludeScript_ClassesBase());
    AEvaluate(AFolders.appsRoot + u"__classesBase2.js", PreludeScript_Aliases());
    AEvaluate(AFolders.classesRoot + u"/$classesInit.js", PreludeScript_ClassesInit(AClasses));
    AEvaluate(AFolders.appsRoot + u"__classesBase3.js", PreludeScript_ConverterAndSigner());
    AEvaluate(AFolders.appsRoot + u"classesBase4.js", PreludeScript_Container());
    AEvaluate(AFolders.cacheRoot + u"__classesPostInit.js", PreludeScript_PostInit(AClasses));
    // The number generators are a convenience: a context whose generators script fails is
    // still usable, so its evaluation may not end the prelude. Generating it may.
    const String generators = JSGenerate_Generators(ASystemGenerators);
    try {
        (AEvaluateForgiven ? AEvaluateForgiven : AEvaluate)(AFolders.appsRoot + u"$generators.js",
                                                            generators);
    } catch (...) {
    }
}

void RunCleanupScript(const TScriptFolders& AFolders, const TPreludeDataClasses& AClasses,
                      const TPreludeEvaluator& AEvaluate) {
    AEvaluate(AFolders.cacheRoot + u"__classesBase.cleanup.js", CleanupScript(AClasses));
}

}  // namespace qz
