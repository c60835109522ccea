#include "Common/Foundation/Core/Exception.h"

#include <string_view>

#include "Common/Foundation/Core/AssertSource.h"

namespace qz {

Exception::Exception(String message)
    : message_(std::move(message)), utf8_(StringToUtf8(message_)) {}

Exception::Exception(std::string_view message) : message_(Utf8ToString(message)), utf8_(message) {}

Exception::~Exception() = default;

void Exception::SetMessage(String message) {
    message_ = std::move(message);
    utf8_ = StringToUtf8(message_);
}

namespace {

// This file's own place in the tree: what comes before it in __FILE__ is the root folder as the
// compiler was given it.
constexpr std::string_view kThisSource = "Common/Foundation/Core/Exception.cpp";

bool StartsWith(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

// Drops leading "./" and "../" steps.
std::string_view WithoutUpSteps(std::string_view path) {
    for (;;) {
        if (StartsWith(path, "./"))
            path.remove_prefix(2);
        else if (StartsWith(path, "../"))
            path.remove_prefix(3);
        else
            return path;
    }
}

// The root folder with a trailing slash as this file was compiled (absolute, or relative with
// its up steps dropped); empty when __FILE__ does not end with this file's place.
std::string_view RootFolder() {
    const std::string_view self = __FILE__;
    if (self.size() < kThisSource.size() ||
        self.substr(self.size() - kThisSource.size()) != kThisSource)
        return {};
    return WithoutUpSteps(self.substr(0, self.size() - kThisSource.size()));
}

}  // namespace

const char* AssertSourceName(const char* path) {
    if (!path) return "";
    std::string_view rest = path;
    // A relative path (ccache's base folder hands the compiler those) climbs out of the build
    // folder first.
    if (!StartsWith(rest, "/")) rest = WithoutUpSteps(rest);
    const std::string_view root = RootFolder();
    if (!root.empty() && StartsWith(rest, root)) rest.remove_prefix(root.size());
    // Outside the tree as this file knows it: the file's own name only, never a folder of the
    // machine.
    if (StartsWith(rest, "/")) rest.remove_prefix(rest.rfind('/') + 1);
    return path + (std::string_view(path).size() - rest.size());
}

EAssertionFailed::EAssertionFailed(String message, const char* file, int line)
    : Exception(message + u" (" + Utf8ToString(AssertSourceName(file)) + u", line " +
                Ascii(std::to_string(line)) + u")"),
      file_(AssertSourceName(file)),
      line_(line) {}

void AssertFailed(const String& message, const char* file, int line) {
    throw EAssertionFailed(message, file, line);
}

}  // namespace qz
