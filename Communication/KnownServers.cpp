#include "Communication/KnownServers.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Crypto/Hash.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Communication/SocketError.h"

namespace qz {
namespace {

constexpr char kFileName[] = "known_servers";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The first two words of a line; false for a blank line or a comment.
bool SplitLine(const std::string& line, std::string& endpoint, std::string& fingerprint) {
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size() || line[i] == '#') return false;
    std::size_t end = i;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    endpoint = line.substr(i, end - i);
    i = end;
    while (i < line.size() && IsBlank(line[i])) ++i;
    end = i;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    fingerprint = line.substr(i, end - i);
    return true;
}

// Every line of the file, without their line feeds; nothing when the file does not exist.
std::vector<std::string> ReadLines(const String& path) {
    std::vector<std::string> lines;
    const std::string name = StringToUtf8(path);
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) return lines;
        throw ESocketFailed(Format("The file of known servers \"%s\" cannot be read: %s",
                                   {path, Utf8ToString(std::strerror(errno))}));
    }
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    if (in.bad()) {
        throw ESocketFailed(Format("The file of known servers \"%s\" cannot be read", {path}));
    }
    return lines;
}

}  // namespace

TKnownServers::TKnownServers(String path) : fPath(std::move(path)) {}

std::optional<TKnownServer> TKnownServers::Find(const String& endpoint) const {
    const std::string wanted = StringToUtf8(endpoint);
    const std::vector<std::string> lines = ReadLines(fPath);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string name, fingerprint;
        if (!SplitLine(lines[i], name, fingerprint) || name != wanted) continue;
        return TKnownServer{endpoint, Utf8ToString(fingerprint), static_cast<int>(i + 1)};
    }
    return std::nullopt;
}

void TKnownServers::Remember(const String& endpoint, const String& fingerprint) {
    const std::string wanted = StringToUtf8(endpoint);
    std::vector<std::string> lines = ReadLines(fPath);
    const std::string entry = wanted + " " + StringToUtf8(fingerprint);
    bool replaced = false;
    for (std::string& line : lines) {
        std::string name, old;
        if (SplitLine(line, name, old) && name == wanted) {
            line = entry;
            replaced = true;
            break;
        }
    }
    if (!replaced) lines.push_back(entry);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    TFileReplacement file(fPath);
    file.Stream().WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    file.Commit();
}

String KnownServerEndpoint(const String& host, int port) {
    String name = LowerCase(host);
    if (name.find(u':') != String::npos && (name.empty() || name.front() != u'[')) {
        name = u"[" + name + u"]";
    }
    return Format("%s:%d", {name, port});
}

String DefaultKnownServersPath() {
    const String& folder = Environment().ApplicationDataDir();
    return folder.empty() ? String() : folder + Ascii(kFileName);
}

String KeyFingerprint(std::string_view publicKeyDer) {
    return u"SHA256:" + HashDigestAsString(GetHashBytes(publicKeyDer));
}

}  // namespace qz
