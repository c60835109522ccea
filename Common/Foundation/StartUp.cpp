#include "Common/Foundation/StartUp.h"

#include "Common/Foundation/BackgroundError.h"
#include "Common/Foundation/Cache.h"
#include "Common/Foundation/Environment.h"
#include "Common/Foundation/ErrorRegistry.h"
#include "Common/Foundation/Log.h"
#include "Common/Foundation/TaskPool.h"
#include "Common/Foundation/VarUtils.h"

namespace qz {

void FoundationStartUp() {
    // Each facility registers itself here, in start-up order.
    RegisterErrorClasses();
    InitLog();  // creates the environment on the way: the settings sit beside the program
    // Errors of timers, the task pool and the cache cleaner happen off any caller's stack.
    LogBackgroundErrors();
    // The settings in force now are the platform's own; a language set later (at login)
    // switches every conversion to its locale.
    TVarUtils::Init();
    TQzEnvironment::SetLanguageChangedHook([](const String& language) {
        TVarUtils::SetLocale(TVarUtils::LocaleFromLanguage(language));
    });
}

void FoundationShutDown() {
    // Reverse order of FoundationStartUp.
    TQzEnvironment::SetLanguageChangedHook(nullptr);
    TVarUtils::RestoreLocale();
    FreeCache();
    FreeTaskPool();
    SetBackgroundErrorHandler(nullptr);
    LogShutDown();
    ClearErrorClasses();
    EnvironmentShutDown();
}

}  // namespace qz
