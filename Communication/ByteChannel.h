// The byte pipe that frames travel through. The socket stream implements it for the network;
// TMemoryChannel implements it in memory so that whatever is layered on top can be tested
// without sockets.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "Common/Foundation/Core/Interfaces.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

// Time limit of one wait for the peer. Zero means "do not wait at all".
using TTimeout = std::chrono::milliseconds;
// A wait without limit.
inline constexpr TTimeout kWaitForever{-1};

// A connected, ordered, reliable byte stream. Not safe for concurrent use by several threads,
// except where a method says so. Failures are raised as the ESocketError family
// (Communication/SocketError.h): ESocketDisconnected, ESocketTimeout, ESocketFailed.
class IByteChannel : public virtual IBaseInterface {
  public:
    // Reads exactly `count` bytes into `dst`. `timeout` limits every wait for further bytes
    // (an idle limit: a long block that keeps arriving never times out). Raises ESocketTimeout
    // when a wait runs out and ESocketDisconnected when the stream ends or breaks first. After
    // either failure the bytes already copied to `dst` are consumed: the stream is no longer
    // in step with the peer and the caller should close it.
    virtual void ReadExact(void* dst, std::size_t count, TTimeout timeout) = 0;

    // Takes every byte received so far. When none is waiting, first waits up to `timeout` for
    // some to arrive and returns an empty block if none did. Raises ESocketDisconnected when
    // nothing is waiting and the stream has ended.
    virtual Bytes ReadAvailable(TTimeout timeout) = 0;

    // True when received bytes are waiting to be read. Does no I/O; Connected() fetches what
    // the peer has sent so far.
    virtual bool HasBufferedInput() = 0;

    // Writes all of `bytes` or raises (ESocketDisconnected when the peer is gone,
    // ESocketTimeout when the peer stopped taking bytes for longer than the write limit).
    virtual void WriteAll(std::string_view bytes) = 0;

    // Fetches, without waiting, whatever the peer has sent so far into the input buffer, then
    // tells whether the stream is still open: false once the peer closed it or it broke.
    // Bytes received before the end stay readable.
    virtual bool Connected() = 0;
};

// Reads exactly `count` bytes and returns them (see IByteChannel::ReadExact).
Bytes ReadBytes(IByteChannel& channel, std::size_t count, TTimeout timeout);

}  // namespace qz
