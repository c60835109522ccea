// The prelude of every script context: seven scripts evaluated in a fixed order right after the
// context is made, and the clean-up script evaluated right before it goes. Literal parts come
// from resources/script/Prelude.tmpl; the rest from the script source generator (JSGenerate.h)
// and from the session's data classes. Layout of the texts: PreludeScripts.md.
#pragma once

#include <functional>
#include <vector>

#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Interfaces/IDataClass.h"

namespace qz {

class IGenerators;

// The folders the pseudo file names are made in, so that relative imports resolve there
// (TQzEnvironment's cache root, AppsRootDir and ClassRootDir).
struct TScriptFolders {
    String cacheRoot;    // the cache root, with its trailing '/'
    String appsRoot;     // the cache root followed by "Apps/"
    String classesRoot;  // the cache root followed by "Classes", no trailing '/'
};

// The session's data classes in list order; only the system classes get script lines.
using TPreludeDataClasses = std::vector<Ref<IDataClass>>;

// Evaluates AText in the session's context under the pseudo file name, with no completion
// callbacks (script errors stay in the script); native exceptions propagate.
using TPreludeEvaluator = std::function<void(const String& AFileName, const String& AText)>;

// Script 1: the base types, the script-facing base classes and global functions, the array
// helpers of six native list classes and the registration of the base classes.
String PreludeScript_ClassesBase();
// Script 2: global aliases of the native objects.
const String& PreludeScript_Aliases();
// Script 3: imports the module of every system data class and makes its record and list classes
// global. A class without JSName (system or not) is a failed assertion.
String PreludeScript_ClassesInit(const TPreludeDataClasses& AClasses);
// Script 4: the converter and signer application classes.
const String& PreludeScript_ConverterAndSigner();
// Script 5: imports the container application.
const String& PreludeScript_Container();
// Script 6: initializes every system data class, in list order.
String PreludeScript_PostInit(const TPreludeDataClasses& AClasses);
// The clean-up script: drops the storages and generators, then uninitializes the system data
// classes from the last to the first. Lines end with CR LF.
String CleanupScript(const TPreludeDataClasses& AClasses);

// Generates and evaluates the seven prelude scripts one after the other, each text made just
// before its evaluation. Exceptions of generation or evaluation propagate and end the prelude,
// except those raised while the generators script (the seventh) is evaluated, which are dropped.
// The generators script goes to `AEvaluateForgiven` when given (one that reports its failure
// rather than raising), else to `AEvaluate`.
void RunPreludeScripts(const TScriptFolders& AFolders, const TPreludeDataClasses& AClasses,
                       IGenerators* ASystemGenerators, const TPreludeEvaluator& AEvaluate,
                       const TPreludeEvaluator& AEvaluateForgiven = nullptr);

// Generates and evaluates the clean-up script under cache root + "__classesBase.cleanup.js".
void RunCleanupScript(const TScriptFolders& AFolders, const TPreludeDataClasses& AClasses,
                      const TPreludeEvaluator& AEvaluate);

}  // namespace qz
