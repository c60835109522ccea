// Runs generated script text through Node.js (the system's `node`, Debian's Node 18) as an
// independent check: that a text parses, and what small scripts print when they use it.
#pragma once

#include <string>

#include "Common/Foundation/Core/Text.h"

namespace qz {
namespace testing_node {

struct NodeResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

// The path of the node program, empty when it is not installed.
const std::string& NodePath();

// AText as a double-quoted script string literal (backslash, quote and control characters
// escaped), to hand generated text to a probe script.
String QuotedForScript(const String& AText);

// Writes AText (UTF-8) to a fresh file with the extension (".js", ".mjs") and runs node with
// AArguments before the file name ("--check" only parses).
NodeResult RunNode(const String& AText, const std::string& AExtension,
                   const std::string& AArguments = std::string());

}  // namespace testing_node
}  // namespace qz
