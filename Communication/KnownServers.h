// The servers this user has met over TLS, each with the fingerprint of its certificate's public
// key: trust on first use. The first TLS connection to a host and port is taken as it comes and
// its key remembered; later connections must present the same key, and a server once met over
// TLS must speak TLS again. The file and its rules: KnownServers.md.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Common/Foundation/Core/Text.h"

namespace qz {

// One remembered server.
struct TKnownServer {
    String endpoint;     // "host:port", the host in lower case ("[::1]:port" for IPv6)
    String fingerprint;  // "SHA256:" and 64 upper-case hexadecimal digits
    int line = 0;        // its line in the file, counted from 1
};

// The file of known servers. Each call reads (or rewrites) the file itself, so that several
// programs of the user share what each has learnt. Not safe against two writers at the same
// moment: one of the two new lines may be lost, which only makes that server new again.
class TKnownServers {
  public:
    // The file at `path`, which need not exist yet.
    explicit TKnownServers(String path);

    const String& Path() const { return fPath; }

    // The entry of `endpoint`, or nothing when the file (or the line) does not exist. Raises
    // ESocketFailed when the file exists but cannot be read: a check that cannot be made must
    // not pass.
    std::optional<TKnownServer> Find(const String& endpoint) const;

    // Adds the line of `endpoint` (replacing one it may have), writing the file whole into a
    // new file renamed over the old one, so that a reader sees the old file or the new one.
    // Raises EFCreateError / EWriteError when the folder cannot be written.
    void Remember(const String& endpoint, const String& fingerprint);

  private:
    String fPath;
};

// "host:port" as the file names it: the host in lower case, an IPv6 address in brackets.
String KnownServerEndpoint(const String& host, int port);

// The file "known_servers" in the user's data folder; empty when the environment has none.
String DefaultKnownServersPath();

// "SHA256:" and the upper-case hexadecimal digest of `publicKeyDer` (a SubjectPublicKeyInfo).
String KeyFingerprint(std::string_view publicKeyDer);

}  // namespace qz
