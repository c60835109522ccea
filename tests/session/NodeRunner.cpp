/*
 * Finds a Node program at one of three fixed paths, turns text into script literals and runs
 * scripts from temporary files. RunNode writes the script out, runs it through a shell with popen
 * and removes the file once the process has ended. Its command is built from NodePath, so callers
 * must first check that this path is not empty.
 */
#include "tests/session/NodeRunner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>

namespace qz {
namespace testing_node {

const std::string& NodePath() {
    static const std::string path = [] {
        for (const char* candidate : {"/usr/bin/node", "/usr/bin/nodejs", "/usr/local/bin/node"})
            if (access(candidate, X_OK) == 0) return std::string(candidate);
        return std::string();
    }();
    return path;
}

String QuotedForScript(const String& AText) {
    String out = u"\"";
    for (char16_t c : AText) {
        if (c == u'\\' || c == u'"') {
            out += u'\\';
            out += c;
        } else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += u"\\u00";
            out += static_cast<char16_t>(hex[c >> 4]);
            out += static_cast<char16_t>(hex[c & 15]);
        } else {
            out += c;
        }
    }
    return out + u"\"";
}

NodeResult RunNode(const String& AText, const std::string& AExtension,
                   const std::string& AArguments) {
    static std::atomic<int> counter{0};
    const std::string file = ::testing::TempDir() + "qz_session_" + std::to_string(getpid()) + "_" +
                             std::to_string(counter++) + AExtension;
    {
        // The enclosing block closes the stream, so the text is flushed to the file before node
        // opens it.
        std::ofstream out(file, std::ios::binary);
        out << StringToUtf8(AText);
    }
    NodeResult result;
    const std::string command = NodePath() + " " + AArguments + " '" + file + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = pclose(pipe);
    // A process ended by a signal has no exit code and gives -1, the same value as when popen
    // fails.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::remove(file.c_str());
    return result;
}

}  // namespace testing_node
}  // namespace qz
