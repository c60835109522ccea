#include "Client/Scripting/OSJS.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Scripting/PathJS.h"
#include "Client/Scripting/ScriptRefusals.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/InPlaceWrite.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Trace.h"
#include "Common/Foundation/Interfaces/ISession.h"
#include "Common/Foundation/Runtime/MainThread.h"

extern char** environ;

namespace qz {

QZ_DEFINE_CLASSINFO(TOSJS, Tv8Object);

namespace {

bool IsExecutableFile(const std::string& APath) {
    struct stat st {};
    return ::stat(APath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(APath.c_str(), X_OK) == 0;
}

// Starts argv[0] (searched on PATH) detached: an intermediate child spawns it and ends at once,
// so the started program is adopted by init and never becomes our zombie. Answers the spawn's
// error number (0 on success).
int SpawnDetached(const std::vector<std::string>& AArgv) {
    // Everything the children use is made before the fork.
    std::vector<char*> argv;
    for (const std::string& a : AArgv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return errno;
    if (child == 0) {
        pid_t grandchild = 0;
        const int rc = ::posix_spawnp(&grandchild, argv[0], nullptr, nullptr, argv.data(), environ);
        ::_exit(rc & 0xFF);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : ECHILD;
}

// A Desktop Entry "Exec" argument: quoted when it holds a reserved character, with '"', '`',
// '$' and '\' escaped inside the quotes; "%" is doubled (field codes).
String QuoteExecArgument(const String& AArg) {
    String escaped;
    bool quote = AArg.empty();
    for (char16_t ch : AArg) {
        if (ch == u'%') {
            escaped += u"%%";
            continue;
        }
        if (String(u" \t\n\"'\\><~|&;$*?#()`").find(ch) != String::npos) quote = true;
        if (ch == u'"' || ch == u'`' || ch == u'$' || ch == u'\\') escaped += u'\\';
        escaped += ch;
    }
    return quote ? u"\"" + escaped + u"\"" : escaped;
}

// Inside a Desktop Entry string value, "\" must be escaped and line breaks written as \n.
String EscapeValue(const String& AText) {
    String out;
    for (char16_t ch : AText) {
        if (ch == u'\\')
            out += u"\\\\";
        else if (ch == u'\n')
            out += u"\\n";
        else if (ch == u'\r')
            out += u"\\r";
        else
            out += ch;
    }
    return out;
}

}  // namespace

String TOSJS::FindExecutable(const String& AProgram) {
    if (AProgram.empty()) return String();
    const std::string program = StringToUtf8(AProgram);
    if (program.find('/') != std::string::npos)
        return IsExecutableFile(program) ? AProgram : String();
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        std::string folder = list.substr(start, end - start);
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + program;
        if (IsExecutableFile(candidate)) return Utf8ToString(candidate);
        start = end + 1;
    }
    return String();
}

bool TOSJS::Exec(const String& AProgram, const std::vector<String>& AArgs) {
    std::vector<std::string> argv;
    const String executable = FindExecutable(AProgram);
    if (!executable.empty()) {
        argv.push_back(StringToUtf8(executable));
        for (const String& a : AArgs) argv.push_back(StringToUtf8(a));
    } else {
        argv = {"xdg-open", StringToUtf8(AProgram)};
    }
    const int rc = SpawnDetached(argv);
    if (rc != 0) {
        Trace(u"Warning: cannot start \"" + Utf8ToString(argv[0]) + u"\": " +
              Utf8ToString(std::strerror(rc)));
        return false;
    }
    return true;
}

String TOSJS::DesktopEntry(const String& AName, const String& APath, const String& AArgs) {
    String exec = QuoteExecArgument(APath);
    if (!AArgs.empty()) exec += u" " + AArgs;
    String folder = APath;
    const auto slash = folder.rfind(u'/');
    folder = slash == String::npos ? String() : (slash == 0 ? u"/" : folder.substr(0, slash));
    String text = u"[Desktop Entry]\nType=Application\nName=" + EscapeValue(AName) + u"\nExec=" +
                  EscapeValue(exec) + u"\n";
    if (!folder.empty()) text += u"Path=" + EscapeValue(folder) + u"\n";
    return text;
}

bool TOSJS::CreateShortcut(const String& ALocation, const String& AName, const String& APath,
                           const String& AArgs) {
    try {
        const String folder = ALocation.empty() ? TPathJS::DesktopDirectory() : ALocation;
        const String name = TPathJS::FileName(AName, false);
        if (name.empty()) return false;
        const String file =
            TPathHelper::SmartCombine(folder, TPathJS::ChangeExt(name, u".desktop"));
        const String label = TPathJS::FileName(AName, true);
        // A launcher that is there is written into and stays the file it was; a full disk or the
        // size limit leave it whole.
        const std::string entry = StringToUtf8(DesktopEntry(label, APath, AArgs));
        WriteFileKeepingIt(file, [&](TStream& AOut) { AOut.WriteBytes(entry); });
        struct stat st {};
        if (::stat(StringToUtf8(file).c_str(), &st) != 0) return false;
        // A launcher is trusted by desktops only when it is executable.
        ::chmod(StringToUtf8(file).c_str(), (st.st_mode & 07777) | S_IXUSR);
        return true;
    } catch (...) {
        return false;
    }
}

namespace {

void ExecJS(const String& AProgram, const TOpenArray<String>& AArgs) {
    TOSJS::Exec(AProgram, AArgs.items);
}

// Logs the transport session out once the running script call has returned; the session, its
// user and the context stay.
void HaltJS(Tv8Context* AContext) {
    Ref<ISession> op = TSession::From(AContext->Session()).GetOp();
    if (!op) return;
    Queue([op]() {
        try {
            op->GranteeLogOut();
        } catch (const Exception& e) {
            Trace(u"Warning: the log-out of halt failed: " + e.Message());
        }
    });
}

}  // namespace

void TOSJS::DescribeScript(TClassTemplateT<TOSJS>& c) {
    c.NewWith<>([](Tv8Context*, const String& AClassName, Tv8Handle) -> Ref<TOSJS> {
         throw Exception(Format(RefusalOf(u"OS"), {AClassName}));
     })
        .StaticFunction(u"exec", &ExecJS,
                        u"static exec( program: string, ...args: string[] ): void")
        .AsyncStaticFunction(u"execAsync", &ExecJS,
                             u"static execAsync( program: string, ...args: string[] ): "
                             u"Promise<void>")
        .StaticFunction(u"createShortcut", &TOSJS::CreateShortcut,
                        u"static createShortcut( location: string, name: string; path: string; "
                        u"args: string ): boolean")
        .StaticFunction(u"halt", &HaltJS, u"static halt(): void");
}

}  // namespace qz
