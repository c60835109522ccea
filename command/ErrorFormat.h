// How the program writes script messages and run errors: into the log by level and, for a run
// error, into the error file.
#pragma once

#include <cstdint>
#include <vector>

#include "Common/Foundation/Core/ScriptError.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

// The path with every occurrence of the cache root removed (exact, case-sensitive). A file URL
// becomes a path first, so that the root inside "file:///R/Apps/x.mjs" is found too; other
// texts are taken as they are.
String CorrectModulePath(const String& path, const String& cacheRoot);
// The same with the environment's current cache root.
String CorrectModulePath(const String& path);

// The message with its line breaks (CR LF, then LF) turned into blanks; then, each on a new line
// (CR LF and a tab) starting with ">": the module when there is one, followed by "(line:column)"
// unless either is -1; then the first `count` frames as "url(line:column): source line". A count
// above the frames given formats the frames there are. `cacheRoot` is removed from the paths.
String FormatErrorMessage(const String& message, const String& module, std::int32_t line,
                          std::int32_t column, const std::vector<TStackFrameInfo>& frames,
                          std::int32_t count, const String& cacheRoot);
// The same with the environment's current cache root.
String FormatErrorMessage(const String& message, const String& module, std::int32_t line,
                          std::int32_t column, const std::vector<TStackFrameInfo>& frames,
                          std::int32_t count);
// The record's text: its message, source, position and call stack.
String FormatErrorMessage(const TErrorData& error);

}  // namespace qz
