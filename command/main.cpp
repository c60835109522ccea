// quorvane: the command-line host. Starts the libraries in their fixed order, hands the session
// the upper layers' pieces, runs the program on the main thread and ends with its exit code.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>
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
#include "Communication/LogOutAside.h"
#include "Communication/TransportStartUp.h"
#include "command/Interrupts.h"
#include "command/Program.h"

namespace {

// A standard stream the caller closed (`quorvane ... >&-`) would be the number of the first file
// or connection the run opens, and the log's echo would write into it: it is /dev/null instead.
void OpenClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    OpenClosedStandardStreams();
    // A closed output pipe (`quorvane ... | head -c 0`) must fail the write, not end the run:
    // the log's echo then stops on that stream and the run goes on. A caller's own choice of
    // a handler for it is kept.
    struct sigaction brokenPipe {};
    if (::sigaction(SIGPIPE, nullptr, &brokenPipe) == 0 && brokenPipe.sa_handler == SIG_DFL)
        ::signal(SIGPIPE, SIG_IGN);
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
    // SIGINT, SIGTERM and SIGHUP during the run log out and end it as interrupted.
    qz::TInterruptWatch::TOptions watchOptions;
    // A forced end ends the server session too, on a connection of its own.
    watchOptions.logOut = [](std::chrono::milliseconds limit) { qz::LogOutSessionsAside(limit); };
    // A signal never waits for the console: from the first one, output that finds no room in
    // a stream's queue is dropped (and counted), and the end waits for the console 0.5 s at most.
    watchOptions.signalled = [] { qz::HurryConsole(); };
    // What is still queued goes out as the stream takes it, within that bound; the log file has
    // every line, and the count of the lines each stream did not get. A signal after the run
    // ends the process here too, with the run's code, once that count is written.
    watchOptions.exit = [](int code) {
        qz::FinishConsoleEcho();
        ::_exit(code);
    };
    qz::TInterruptWatch interrupts(std::move(watchOptions));
    qz::TProgramOptions options;
    options.interrupts = &interrupts;
    // The run settles its outcome before it disarms the watch: a signal during the shut-down
    // ends the process with the code that agrees with the run's files, as soon as the end of
    // the console, hurried, has counted what the streams did not get.
    const int rc = qz::RunProgram(params, options);
    // A file a write left on its way is rewriting in place is whole before the process ends.
    qz::FinishInPlaceWrites();

    qz::InstallSessionLayers({});
    qz::DocumentsShutDown();
    qz::RecordsShutDown();
    qz::TransportShutDown();
    qz::ModelShutDown();
    qz::FoundationShutDown();
    // Ends here, without returning: the watch is not destroyed, so its handlers stay to the very
    // end of the process and a signal that comes now (the second of two sent milliseconds apart)
    // still ends it with `rc`, never by the signal's default action. std::exit still runs the
    // static destructors and flushes the standard streams.
    std::exit(rc);
}
