#include "Communication/KnownServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Crypto/Hash.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Communication/SocketError.h"
#include "Communication/SocketInternals.h"

namespace qz {
namespace {

constexpr char kFileName[] = "known_servers";
constexpr char kLockSuffix[] = ".lock";
// How long a writer waits for the lock, and between its tries.
constexpr std::chrono::milliseconds kLockWait{10000};
constexpr std::chrono::milliseconds kLockRetry{5};
// Symbolic links followed at most, as the system's own limit (ELOOP).
constexpr int kMaxLinkHops = 40;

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

// An IPv6 address (a zone after "%" kept as written) in its one spelling, inet_ntop's: lower
// case, the longest run of zeros shortened. Empty when `host` is none.
std::string CanonicalIpv6(const std::string& host) {
    const std::size_t percent = host.find('%');
    const std::string address = host.substr(0, percent);
    in6_addr binary{};
    if (::inet_pton(AF_INET6, address.c_str(), &binary) != 1) return std::string();
    char text[INET6_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET6, &binary, text, sizeof text)) return std::string();
    if (percent == std::string::npos) return text;
    if (percent + 1 == host.size()) return std::string();  // "%" and no zone
    return text + host.substr(percent);
}

// A host as hosts compare: a name in lower case (letters A-Z; names are ASCII on the wire)
// without the trailing dot of a fully qualified name, an IPv6 address in its one spelling,
// with or without brackets. Empty when `host` names no host. Sets `ipv6` for an IPv6 address.
std::string CanonicalHost(std::string host, bool& ipv6) {
    ipv6 = false;
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) host = host.substr(1, host.size() - 2);
    if (host.find(':') != std::string::npos) {
        ipv6 = true;
        return CanonicalIpv6(host);
    }
    if (bracketed) return std::string();  // brackets hold IPv6 addresses only
    if (host.size() > 1 && host.back() == '.') host.pop_back();
    if (host.empty() || host == ".") return std::string();
    for (char& c : host) {
        if (c == '[' || c == ']' || c == '/' || c == '@' || static_cast<unsigned char>(c) < 0x21)
            return std::string();
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return host;
}

// "host:port" in the one spelling of KnownServerEndpoint, from the first word of a line (or an
// endpoint given): the port is the part after the last ":" (after "]" for a bracketed address),
// 1 to 65535. Empty when the word names no host and port.
std::string CanonicalEndpoint(const std::string& word) {
    std::size_t colon;
    if (!word.empty() && word.front() == '[') {
        colon = word.find(']');
        if (colon == std::string::npos) return std::string();
        ++colon;
        if (colon >= word.size() || word[colon] != ':') return std::string();
    } else {
        colon = word.rfind(':');
        if (colon == std::string::npos) return std::string();
    }
    const std::string digits = word.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return std::string();
    long port = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::string();
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::string();
    bool ipv6 = false;
    const std::string host = CanonicalHost(word.substr(0, colon), ipv6);
    if (host.empty()) return std::string();
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Whether a word is a fingerprint as the file holds them: "SHA256:" (either case) and 64
// hexadecimal digits.
bool IsFingerprint(const std::string& word) {
    static constexpr char kPrefix[] = "sha256:";
    constexpr std::size_t kPrefixSize = sizeof kPrefix - 1;
    if (word.size() != kPrefixSize + 64) return false;
    for (std::size_t i = 0; i < kPrefixSize; ++i)
        if (std::tolower(static_cast<unsigned char>(word[i])) != kPrefix[i]) return false;
    for (std::size_t i = kPrefixSize; i < word.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(word[i]))) return false;
    return true;
}

// Whether a line's first word `name` (`canonical` in the one spelling) names the endpoint asked
// for (`wanted` in the one spelling). An endpoint asked for that names no host and port (no
// connection reaches one) is compared as text, as it was written.
bool SameEndpoint(const std::string& name, const std::string& canonical, const String& endpoint,
                  const std::string& wanted) {
    if (wanted.empty()) return name == StringToUtf8(endpoint);
    return canonical == wanted;
}

[[noreturn]] void RaiseCannotRead(const String& path, int error) {
    throw ESocketFailed(Format("The file of known servers \"%s\" cannot be read: %s",
                               {path, Utf8ToString(std::strerror(error))}));
}

// Every line of `file` (the file of known servers `shown`), without their line feeds; nothing
// when the file does not exist. The file is opened without waiting (O_NONBLOCK) and must be a
// regular one: a FIFO put in its place would otherwise hold the run until a writer came.
std::vector<std::string> ReadLines(const std::string& file, const String& shown) {
    std::vector<std::string> lines;
    const socket_detail::FdGuard fd(
        ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT) return lines;
        RaiseCannotRead(shown, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) RaiseCannotRead(shown, errno);
    if (!S_ISREG(info.st_mode)) {
        throw ESocketFailed(Format(
            "The file of known servers \"%s\" cannot be read: it is not a regular file", {shown}));
    }
    std::string text;
    char block[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), block, sizeof block);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseCannotRead(shown, errno);
        }
        text.append(block, static_cast<std::size_t>(n));
    }
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// The file `path` stands for: a symbolic link is followed, link by link, to its final target
// (which need not exist yet), so that a rewrite replaces the target and leaves the link in
// place, as editors and dotfile managers expect.
std::string FinalTarget(const String& path) {
    std::string name = StringToUtf8(path);
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (::lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name;
        if (hops == kMaxLinkHops) RaiseCannotRead(path, ELOOP);
        std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
        const ssize_t n = ::readlink(name.c_str(), target.data(), target.size());
        if (n < 0) RaiseCannotRead(path, errno);
        if (n == 0 || static_cast<std::size_t>(n) >= target.size()) RaiseCannotRead(path, EINVAL);
        target.resize(static_cast<std::size_t>(n));
        if (target[0] != '/') {
            const std::size_t slash = name.rfind('/');
            if (slash != std::string::npos) target = name.substr(0, slash + 1) + target;
        }
        name = target;
    }
}

// The advisory lock of the writers of one file, held on "<file>.lock" beside it (never on the
// file itself, which each writer replaces by a rename). A writer holds it for one read, merge
// and replace; one that cannot have it within kLockWait gives up, so a program that hangs
// holding it costs the others their new line, not their run. The lock file stays: removing it
// would let a writer lock a file that is no longer the one the next writer opens.
class TWriteLock {
  public:
    explicit TWriteLock(const std::string& file) : name_(file + kLockSuffix) {
        fd_.reset(
            ::open(name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
        if (fd_.get() < 0) Fail(errno);
        struct stat info {};
        if (::fstat(fd_.get(), &info) != 0) Fail(errno);
        if (!S_ISREG(info.st_mode)) Fail(EINVAL);
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) Fail(errno);
            std::this_thread::sleep_for(kLockRetry);
        }
    }
    TWriteLock(const TWriteLock&) = delete;
    TWriteLock& operator=(const TWriteLock&) = delete;

  private:
    [[noreturn]] void Fail(int error) {
        fd_.reset(-1);
        throw EFCreateError(Format("Cannot lock file \"%s\". %s",
                                   {Utf8ToString(name_), Utf8ToString(std::strerror(error))}));
    }

    std::string name_;
    socket_detail::FdGuard fd_;  // closing it lets the lock go
};

}  // namespace

TKnownServers::TKnownServers(String path) : fPath(std::move(path)) {}

std::optional<TKnownServer> TKnownServers::Find(const String& endpoint,
                                                std::vector<TUnreadableLine>* unreadable) const {
    const std::string wanted = CanonicalEndpoint(StringToUtf8(endpoint));
    const std::vector<std::string> lines = ReadLines(StringToUtf8(fPath), fPath);
    std::optional<TKnownServer> found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string name, fingerprint;
        if (!SplitLine(lines[i], name, fingerprint)) continue;
        const std::string canonical = CanonicalEndpoint(name);
        const int line = static_cast<int>(i + 1);
        if (unreadable) {
            if (canonical.empty())
                unreadable->push_back({line, TUnreadablePart::upEndpoint});
            else if (!IsFingerprint(fingerprint))
                unreadable->push_back({line, TUnreadablePart::upFingerprint});
        }
        if (found || !SameEndpoint(name, canonical, endpoint, wanted)) continue;
        found = TKnownServer{endpoint, Utf8ToString(fingerprint), line};
        if (!unreadable) break;
    }
    return found;
}

TKnownServer TKnownServers::Remember(const String& endpoint, const String& fingerprint) {
    bool added = false;
    return Write(endpoint, fingerprint, /*replace=*/true, added);
}

std::pair<TKnownServer, bool> TKnownServers::RememberIfNew(const String& endpoint,
                                                           const String& fingerprint) {
    bool added = false;
    TKnownServer entry = Write(endpoint, fingerprint, /*replace=*/false, added);
    return {std::move(entry), added};
}

TKnownServer TKnownServers::Write(const String& endpoint, const String& fingerprint, bool replace,
                                  bool& added) {
    const std::string file = FinalTarget(fPath);
    const TWriteLock lock(file);
    std::vector<std::string> lines = ReadLines(file, fPath);
    // A line spelt otherwise (written by hand) is the same server's when the hosts compare
    // equal: it is held to, or replaced, never doubled.
    const std::string wanted = CanonicalEndpoint(StringToUtf8(endpoint));
    const std::string entry = StringToUtf8(endpoint) + " " + StringToUtf8(fingerprint);
    std::size_t at = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string name, old;
        if (!SplitLine(lines[i], name, old) ||
            !SameEndpoint(name, CanonicalEndpoint(name), endpoint, wanted))
            continue;
        if (!replace) {
            added = false;
            return TKnownServer{endpoint, Utf8ToString(old), static_cast<int>(i + 1)};
        }
        at = i;
        break;
    }
    if (at == lines.size()) {
        lines.push_back(entry);
    } else {
        lines[at] = entry;
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    // The new file takes the old one's mode, so a file the user keeps private stays so.
    struct stat old {};
    const bool existed = ::stat(file.c_str(), &old) == 0;
    TFileReplacement out(Utf8ToString(file));
    out.Stream().WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    out.Commit([&](const String& temporary) {
        if (existed) ::chmod(StringToUtf8(temporary).c_str(), old.st_mode & 07777);
    });
    added = true;
    return TKnownServer{endpoint, fingerprint, static_cast<int>(at + 1)};
}

bool SameFingerprint(const String& a, const String& b) {
    return SameText(a, b);
}

String KnownServerEndpoint(const String& host, int port) {
    bool ipv6 = false;
    std::string name = CanonicalHost(StringToUtf8(host), ipv6);
    if (name.empty()) {
        // No host that compares (the connection will fail on it anyway): as it was given.
        name = StringToUtf8(LowerCase(host));
        ipv6 = name.find(':') != std::string::npos && (name.empty() || name.front() != '[');
    }
    return Format("%s:%d", {Utf8ToString(ipv6 ? "[" + name + "]" : name), port});
}

String DefaultKnownServersPath() {
    const String& folder = Environment().ApplicationDataDir();
    return folder.empty() ? String() : folder + Ascii(kFileName);
}

String KeyFingerprint(std::string_view publicKeyDer) {
    return u"SHA256:" + HashDigestAsString(GetHashBytes(publicKeyDer));
}

}  // namespace qz
