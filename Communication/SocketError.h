// Errors of the transport. Each says what the caller can do about it, both as its class and
// as Kind(): a dropped connection can be reopened, a refused or failed one cannot be helped by
// retrying at once, and a time-out means the peer did not answer in time (the stream is out of
// step with the peer afterwards and must be closed).
#pragma once

#include "Common/Foundation/Core/Exception.h"

namespace qz {

enum class TSocketErrorKind {
    Disconnected,  // the peer closed the stream or the link broke: reconnect
    Failed,        // could not connect (refused, unknown host, unusable TLS setup): give up
    TimedOut,      // no progress within the time limit: close, then reconnect or give up
};

// Root of the transport errors.
class ESocketError : public Exception {
  public:
    ESocketError(TSocketErrorKind kind, String message);
    TSocketErrorKind Kind() const { return kind_; }
    String ClassName() const override { return u"ESocketError"; }

  private:
    TSocketErrorKind kind_;
};

// The stream ended or broke; reconnecting may help.
class ESocketDisconnected : public ESocketError {
  public:
    explicit ESocketDisconnected(String message)
        : ESocketError(TSocketErrorKind::Disconnected, std::move(message)) {}
    String ClassName() const override { return u"ESocketDisconnected"; }
};

// The connection could not be made (refused, unknown host, TLS setup); give up.
class ESocketFailed : public ESocketError {
  public:
    explicit ESocketFailed(String message)
        : ESocketError(TSocketErrorKind::Failed, std::move(message)) {}
    String ClassName() const override { return u"ESocketFailed"; }
};

// The server could not be trusted: its key is not the one remembered for it, or a server known to
// speak TLS did not. Nothing was sent to it; retrying does not help until the user has looked.
class EUntrustedServer : public ESocketError {
  public:
    explicit EUntrustedServer(String message)
        : ESocketError(TSocketErrorKind::Failed, std::move(message)) {}
    String ClassName() const override { return u"EUntrustedServer"; }
};

// A connect, read or write made no progress within its time limit.
class ESocketTimeout : public ESocketError {
  public:
    explicit ESocketTimeout(String message)
        : ESocketError(TSocketErrorKind::TimedOut, std::move(message)) {}
    String ClassName() const override { return u"ESocketTimeout"; }
};

// A frame broke the rules of the format (a negative or oversized block length, a JSON block that
// cannot be read, an attachment that could not be stored or sent whole) after some of its bytes
// had crossed. The stream is out of step with the peer: the caller must drop the connection
// (and may reconnect), which is why it reports itself as Disconnected.
class EFrameError : public ESocketError {
  public:
    explicit EFrameError(String message)
        : ESocketError(TSocketErrorKind::Disconnected, std::move(message)) {}
    String ClassName() const override { return u"EFrameError"; }
};

}  // namespace qz
