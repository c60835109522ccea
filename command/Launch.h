// The run of the launcher application: after the login the program makes the engine and the
// context, reads the launcher record, makes an instance of its class with the switches as its
// arguments, runs it and waits for its result (CommandLine.md, "The launcher's run").
#pragma once

#include <vector>

#include "Common/Foundation/Core/Text.h"

namespace qz {

class TQzClient;

// The launcher record's identifier in "SYS$APP".
inline constexpr char16_t kLauncherID[] = u"00000000000000000000000000100000";

// The switches as the launcher's arguments, a script object literal: keys ignore case (written
// in lower case), the first value wins, an empty value is true.
String LaunchArguments(const std::vector<String>& params);

// Raises EClientError "Application name '%s' cannot be launched" (class "TApplication", method
// AMethod) for a name that cannot go into script text: "`", "${", "\" or a line break anywhere,
// or a class part (after the last ".") that is no script identifier.
void CheckLaunchableName(const String& AName, const char16_t* AMethod);

// Runs the launcher with the switches of `params` and answers its result as text (a string as it
// is, else its JSON form). Raises the run's error; the wait ends when the session is terminated.
String RunLauncher(TQzClient& client, const std::vector<String>& params);

}  // namespace qz
