// quorvane: the command-line host. Starts the libraries in their fixed order, hands the session
// the upper layers' pieces, runs the program on the main thread and ends with its exit code.
#include <vector>

#include "Client/Documents/DocumentsStartUp.h"
#include "Client/Records/RecordsStartUp.h"
#include "Client/Scripting/ScriptingLayers.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Runtime/Log.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Foundation/Runtime/StartUp.h"
#include "Common/Model/ModelStartUp.h"
#include "Communication/TransportStartUp.h"
#include "command/Interrupts.h"
#include "command/Program.h"

int main(int argc, char** argv) {
    qz::SetMainThread();
    // A console process: every log line is echoed on standard output.
    qz::TLog::SetConsoleProcess(true);
    qz::FoundationStartUp();
    qz::ModelStartUp();
    qz::TransportStartUp();
    qz::RecordsStartUp();
    qz::DocumentsStartUp();
    qz::InstallScriptingLayers();

    std::vector<qz::String> params;
    for (int i = 1; i < argc; ++i) params.push_back(qz::Utf8ToString(argv[i]));
    // SIGINT and SIGTERM during the run log out and end it as interrupted.
    qz::TInterruptWatch interrupts;
    qz::TProgramOptions options;
    options.interrupts = &interrupts;
    // The run settles its outcome before it disarms the watch: a signal during the shut-down
    // ends the process at once, with the code that agrees with the run's files.
    const int rc = qz::RunProgram(params, options);

    qz::InstallSessionLayers({});
    qz::DocumentsShutDown();
    qz::RecordsShutDown();
    qz::TransportShutDown();
    qz::ModelShutDown();
    qz::FoundationShutDown();
    return rc;
}
