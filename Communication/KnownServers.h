// The servers this user has met over TLS, each with the fingerprint of its certificate's public
// key: trust on first use. The first TLS connection to a host and port is taken as it comes and
// its key remembered; later connections must present the same key, and a server once met over
// TLS must speak TLS again. The file and its rules: KnownServers.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/Text.h"

namespace qz {

// One remembered server.
struct TKnownServer {
    String endpoint;     // "host:port", the host in lower case ("[::1]:port" for IPv6)
    String fingerprint;  // "SHA256:" and 64 upper-case hexadecimal digits
    int line = 0;        // its line in the file, counted from 1
};

// Which word of a line of the file cannot be read.
enum class TUnreadablePart : std::uint8_t {
    upEndpoint,     // the first: no host and port, so the line holds no server to a key
    upFingerprint,  // the second: no "SHA256:" and 64 hexadecimal digits, so its server is refused
};

// A line of the file (counted from 1) that the program cannot read.
struct TUnreadableLine {
    int line = 0;
    TUnreadablePart part = TUnreadablePart::upEndpoint;
};

// The file of known servers. Each call reads (or rewrites) the file itself, so that several
// programs of the user share what each has learnt. Writers take an advisory lock on the file
// "<file>.lock" beside it around their read, merge and replace, so that programs adding lines at
// the same moment lose none. A file that is a symbolic link is read and written through to its
// final target, which stays where the link puts it.
class TKnownServers {
  public:
    // The file at `path`, which need not exist yet.
    explicit TKnownServers(String path);

    const String& Path() const { return fPath; }

    // The entry of `endpoint`, or nothing when the file (or the line) does not exist. A line
    // names the server when its host and port compare equal as hosts do (letter case, the
    // trailing dot of a fully qualified name, an IPv6 address with or without brackets and in
    // any of its spellings); the first such line counts. With `unreadable`, every line whose
    // words cannot be read is added to it, in file order. Raises ESocketFailed when the file
    // exists but cannot be read, or is not a regular file (a FIFO or a device is never opened in
    // a way that could wait for a writer): a check that cannot be made must not pass.
    std::optional<TKnownServer> Find(const String& endpoint,
                                     std::vector<TUnreadableLine>* unreadable = nullptr) const;

    // Adds the line of `endpoint` (replacing one it may have), writing the file whole into a
    // new file renamed over the old one, so that a reader sees the old file or the new one.
    // Answers the entry as written. Raises EFCreateError / EWriteError when the folder cannot be
    // written, ESocketFailed as Find does.
    TKnownServer Remember(const String& endpoint, const String& fingerprint);

    // Adds the line of `endpoint` unless the file has one by now (another program may have met
    // the server since this one looked), in one step under the lock. Answers the entry the file
    // holds afterwards and whether it is the one added. Raises as Remember does.
    std::pair<TKnownServer, bool> RememberIfNew(const String& endpoint, const String& fingerprint);

  private:
    TKnownServer Write(const String& endpoint, const String& fingerprint, bool replace,
                       bool& added);

    String fPath;
};

// Whether two fingerprints name the same key: "SHA256:" and the digits, letters in either case
// (a line written by hand from a tool that prints lower case is the same key).
bool SameFingerprint(const String& a, const String& b);

// "host:port" as the file names it: a host name in lower case without a trailing dot, an IPv6
// address in brackets, in inet_ntop's spelling ("[::1]").
String KnownServerEndpoint(const String& host, int port);

// The file "known_servers" in the user's data folder; empty when the environment has none.
String DefaultKnownServersPath();

// "SHA256:" and the upper-case hexadecimal digest of `publicKeyDer` (a SubjectPublicKeyInfo).
String KeyFingerprint(std::string_view publicKeyDer);

}  // namespace qz
