// The static-only script class "OS": starts programs and documents, writes desktop launchers and
// logs the session out.
//
// Programs are started without a shell: an executable `program` (a path, or a name found on
// PATH) gets each script argument as exactly one argv element; anything else (a document, a
// folder, a URL) goes to xdg-open as its one argument. Nothing waits for the started process,
// and the process is reaped at once by a double fork, so SIGCHLD stays the engine's.
#pragma once

#include <vector>

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/ClassInfo.h"

namespace qz {

class TOSJS : public Tv8BoundObject {
    QZ_CLASSINFO(TOSJS)
  public:
    // Starts the program or opens the document. A failed start is traced as a warning and
    // answered false; scripts see nothing of it.
    static bool Exec(const String& AProgram, const std::vector<String>& AArgs);
    // The executable AProgram names (itself when it holds a "/", else the first match on PATH),
    // or "" when it names none.
    static String FindExecutable(const String& AProgram);
    // Writes "<folder>/<name with its extension replaced by .desktop>" (folder: ALocation, else
    // the desktop folder) as an application launcher of APath with AArgs; true when the file
    // exists afterwards. Every failure answers false.
    static bool CreateShortcut(const String& ALocation, const String& AName, const String& APath,
                               const String& AArgs);
    // The launcher's text: [Desktop Entry] with Type, Name, Exec (the target quoted by the
    // Desktop Entry rules, then the arguments) and Path (the target's folder).
    static String DesktopEntry(const String& AName, const String& APath, const String& AArgs);

    static void DescribeScript(TClassTemplateT<TOSJS>& c);
};

}  // namespace qz
