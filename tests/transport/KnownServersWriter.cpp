// A program that adds one server to a file of known servers, for the tests of programs that do
// so at the same moment: it waits until its standard input ends (the test ends the input of all
// of them together), then adds its line. Arguments: the file, the endpoint, the fingerprint.
// Prints "added" or "known"; exit code 0, or 1 with the error's message.
#include <unistd.h>

#include <cstdio>

#include "Common/Foundation/Core/Exception.h"
#include "Communication/KnownServers.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FILE ENDPOINT FINGERPRINT\n", argv[0]);
        return 2;
    }
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    try {
        qz::TKnownServers known(qz::Utf8ToString(argv[1]));
        const auto written =
            known.RememberIfNew(qz::Utf8ToString(argv[2]), qz::Utf8ToString(argv[3]));
        std::printf("%s\n", written.second ? "added" : "known");
        return 0;
    } catch (const qz::Exception& e) {
        std::printf("%s\n", qz::StringToUtf8(e.Message()).c_str());
        return 1;
    }
}
