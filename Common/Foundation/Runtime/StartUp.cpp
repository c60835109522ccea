#include "Common/Foundation/Runtime/StartUp.h"

#include <unistd.h>

#include <string>

#include "Common/Foundation/Core/ErrorRegistry.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Runtime/BackgroundError.h"
#include "Common/Foundation/Runtime/Cache.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/Log.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Foundation/Runtime/TaskPool.h"
#include "Common/Foundation/Runtime/TemporaryFiles.h"

namespace qz {

void FoundationStartUp() {
    // Each facility registers itself here, in start-up order.
    RegisterErrorClasses();
    ServeMainQueue();
    InitLog();  // creates the environment on the way: the settings sit beside the program
    // Errors of timers, the task pool and the cache cleaner happen off any caller's stack.
    LogBackgroundErrors();
    // Temporary files (attachments, prepared uploads) of runs killed before they could delete
    // them; those of runs still going stay.
    // What this process makes beside other files is recorded in the temporary folder's "made/",
    // the proof that the same clean-up needs for what a killed run left there; each run holds
    // its run file in "runs/" for its life, which tells whether the maker of a temporary file
    // is alive.
    try {
        const String temporary = Environment().TemporaryDir();
        if (!temporary.empty()) {
            SetMadeFilesFolder(temporary + u"made/");
            SetRunsFolder(temporary + u"runs/");
        }
        RemoveOrphanedTemporaryFiles(temporary);
        RemoveOrphanedMadeFiles();
    } catch (const std::exception&) {
    }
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
    // A task of the pool that waits for the main thread would hold up the join for ever.
    StopServingMainQueue();
    FreeTaskPool();
    // Nothing makes a temporary file any more: this run's run file goes (unless a file of the
    // run is left for a later clean-up), and so do the runs' and the records' folders when
    // nothing else is in them, so that a normal end leaves nothing in the temporary folder.
    try {
        EndRun();
        const std::string made = StringToUtf8(MadeFilesFolder());
        if (!made.empty()) ::rmdir(made.c_str());
    } catch (const std::exception&) {
    }
    SetBackgroundErrorHandler(nullptr);
    LogShutDown();
    ClearErrorClasses();
    EnvironmentShutDown();
}

}  // namespace qz
