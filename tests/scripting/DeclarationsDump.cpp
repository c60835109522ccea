// Writes the script class registry as a TypeScript declaration file (argument 1) and, per line of
// it, the member the line declares (argument 2: "line<TAB>Class.member" lines), for the check of
// the label "declarations" (check_declarations.py).
#include <cstdio>
#include <fstream>
#include <map>

#include "Client/Scripting/ExportTable.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "tests/scripting/RegistryDump.h"

int main(int argc, char** argv) {
    using namespace qz;
    if (argc != 3) {
        std::fprintf(stderr, "usage: declarations_dump DECLARATIONS.d.ts LINES.txt\n");
        return 2;
    }
    SetMainThread();
    auto engine = Make<Tv8Engine>();
    ExportClasses(*engine);
    std::map<int, String> owners;
    const String text = test::Declarations(*engine, owners);
    std::ofstream(argv[1], std::ios::binary) << StringToUtf8(text);
    std::ofstream lines(argv[2], std::ios::binary);
    for (const auto& [line, owner] : owners) lines << line << '\t' << StringToUtf8(owner) << '\n';
    return 0;
}
