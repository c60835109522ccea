/*
 * Builds the text of an error: the message on one line, then the module with its position, then
 * one line per stack frame. The overloads that take no cache root fetch it from the environment,
 * and all of them end in the one that takes it, which does the formatting.
 */
#include "command/ErrorFormat.h"

#include <algorithm>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Runtime/Environment.h"

namespace qz {

namespace {

String ReplaceAll(String text, StringView what, StringView with) {
    // An empty pattern is found at every position, so with an empty replacement the loop would
    // never advance. An empty cache root therefore leaves paths as they are.
    if (what.empty()) return text;
    std::size_t at = 0;
    while ((at = text.find(what.data(), at, what.size())) != String::npos) {
        text.replace(at, what.size(), with.data(), with.size());
        // Resumes after the inserted text, so a replacement is not searched again.
        at += with.size();
    }
    return text;
}

}  // namespace

String CorrectModulePath(const String& path, const String& cacheRoot) {
    return ReplaceAll(SmartUrlToFilePath(path), cacheRoot, StringView());
}

String CorrectModulePath(const String& path) {
    return CorrectModulePath(path, Environment().CacheRootDir());
}

String FormatErrorMessage(const String& message, const String& module, std::int32_t line,
                          std::int32_t column, const std::vector<TStackFrameInfo>& frames,
                          std::int32_t count, const String& cacheRoot) {
    // CR LF goes first, so that a pair becomes one space; the other order would leave the CR
    // behind.
    String text = ReplaceAll(ReplaceAll(message, u"\r\n", u" "), u"\n", u" ");
    if (!module.empty()) text += u"\r\n\t>" + CorrectModulePath(module, cacheRoot);
    if (line != -1 && column != -1) text += Format("(%d:%d)", {line, column});
    // The sign is tested before the cast, since a negative count would turn into a huge unsigned
    // one.
    const std::size_t shown =
        count > 0 ? std::min(frames.size(), static_cast<std::size_t>(count)) : 0;
    try {
        for (std::size_t i = 0; i < shown; ++i) {
            const TStackFrameInfo& f = frames[i];
            // The whole line is built before it is appended, so a frame that raises leaves no
            // partial line.
            text +=
                u"\r\n\t>" + Format("%s(%d:%d): %s", {CorrectModulePath(f._source_url, cacheRoot),
                                                      f._line, f._column, f._source_line});
        }
    } catch (const Exception&) {
        // A frame that cannot be written ends the list; the message itself still goes out.
    }
    return text;
}

String FormatErrorMessage(const String& message, const String& module, std::int32_t line,
                          std::int32_t column, const std::vector<TStackFrameInfo>& frames,
                          std::int32_t count) {
    return FormatErrorMessage(message, module, line, column, frames, count,
                              Environment().CacheRootDir());
}

String FormatErrorMessage(const TErrorData& error) {
    return FormatErrorMessage(error._error, error._source_url, error._line, error._column,
                              error._call_stack, error._call_stack_size());
}

}  // namespace qz
