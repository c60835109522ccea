// One open TCP connection, optionally carrying TLS, with its input buffer. Made by
// TSocketClient (client side) or by Accept (server side).
#pragma once

#include <memory>

#include "Common/Foundation/Core/InterfacedObject.h"
#include "Communication/ByteChannel.h"

namespace qz {

class TTlsServerContext;

class TSocketStream : public TObjectImplements, public IByteChannel {
  public:
    struct Impl;  // socket, TLS session and buffers; defined in the sources only

    // Default idle limit of a write: the peer must take some bytes within this time.
    static constexpr TTimeout kDefaultWriteTimeout{300000};

    // Takes over the accepted socket `fd` (closed on failure too). With `tls` set, completes
    // the server side of a TLS 1.3 handshake within `handshakeTimeout`; raises ESocketFailed
    // when the handshake fails and ESocketTimeout when it does not finish in time.
    static std::unique_ptr<TSocketStream> Accept(int fd, const TTlsServerContext* tls,
                                                 TTimeout handshakeTimeout);

    explicit TSocketStream(std::unique_ptr<Impl> impl);
    ~TSocketStream() override;  // closes the stream

    // IByteChannel
    void ReadExact(void* dst, std::size_t count, TTimeout timeout) override;
    Bytes ReadAvailable(TTimeout timeout) override;
    bool HasBufferedInput() override;
    void WriteAll(std::string_view bytes) override;
    bool Connected() override;

    // True once a read or write has found the stream ended (closed by the peer, broken, closed
    // or aborted here). Does no I/O: an end the peer announced after the last read is not seen
    // until Connected() or a read fetches it.
    bool Ended() const;

    // Idle limit of WriteAll (kWaitForever: none).
    void SetWriteTimeout(TTimeout timeout);
    TTimeout WriteTimeout() const;

    // True when the stream carries TLS.
    bool Encrypted() const;
    // The negotiated protocol ("TLSv1.3"), empty for plain TCP.
    String TlsVersion() const;

    // Closes the stream: a TLS stream tells the peer (close_notify, without waiting for its
    // answer), then the socket is closed. Later reads and writes raise ESocketDisconnected;
    // bytes still buffered stay readable. Closing twice does nothing.
    void Close();

    // Breaks the connection in both directions without closing the socket, so that another
    // thread blocked in a read or write on this stream returns with ESocketDisconnected. The
    // only method that may be called from another thread while the stream is in use.
    void Abort() noexcept;

    Impl& impl() { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qz
