// The program's main sequence (CommandLine.md): reads the switches, logs in as the command
// host, logs out, and reports every outcome by exit code, log line and error file.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

// Exit codes.
enum TExitCode : int {
    ecDone = 0,          // logged in and out, or the usage text shown
    ecBadArguments = 1,  // relative -out, bad -host, a -logintoken that is no token
    ecLoginFailed = 2,   // connection, refusal, credentials, version check
    ecTerminated = 3,    // after a good login: no launcher, no instance, a run error, a native
                         // exception, or the server terminated the connection
    // Interrupted by a signal: 128 + its number (TInterruptWatch::ExitCode).
    ecInterruptedSigint = 130,
    ecInterruptedSigterm = 143,
};

class TInterruptWatch;

// What the program takes from its surroundings; the defaults are the process's.
struct TProgramOptions {
    // Makes the transport session; null: the socket session (TLS 1.3).
    TSessionCreator sessionCreator;
    // Receives the usage text; null: standard output.
    std::function<void(const std::string& text)> print;
    // Waits for the user after the usage text; null: reads one line of standard input (the end
    // of the input returns at once).
    std::function<void()> waitForEnter;
    // How often the -pausedebug watcher asks the debugger.
    std::chrono::milliseconds watcherInterval{30000};
    // The process's watch of SIGINT and SIGTERM, armed for the run (after the usage text);
    // null: signals are left alone. Not owned; it must outlive the call.
    TInterruptWatch* interrupts = nullptr;
};

// Runs the program with its parameters (without the program name) on the main thread and
// answers the exit code. The foundation, model and transport must be started, and the upper
// layers installed (InstallScriptingLayers). Never raises.
int RunProgram(const std::vector<String>& params, const TProgramOptions& options = {});

// The log line and error text when the server terminated the connection.
String TerminationText(const String& serverMessage);

}  // namespace qz
