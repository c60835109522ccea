// Two connected in-memory byte channels, like a socket pair: what one end writes the other
// reads. Lets frames and protocol code be tested without sockets, with the same failure kinds.
#pragma once

#include <memory>
#include <utility>

#include "Common/Foundation/Core/InterfacedObject.h"
#include "Communication/ByteChannel.h"

namespace qz {

class TMemoryChannel : public TObjectImplements, public IByteChannel {
  public:
    struct Shared;  // both directions with their lock

    // A connected pair. Each end may be used by a different thread.
    static std::pair<std::unique_ptr<TMemoryChannel>, std::unique_ptr<TMemoryChannel>> MakePair();

    TMemoryChannel(std::shared_ptr<Shared> shared, int side);
    ~TMemoryChannel() override;  // closes this end

    // IByteChannel. A write fails with ESocketDisconnected once either end is closed; reads
    // drain what was written before the peer closed, then raise ESocketDisconnected.
    void ReadExact(void* dst, std::size_t count, TTimeout timeout) override;
    Bytes ReadAvailable(TTimeout timeout) override;
    bool HasBufferedInput() override;
    void WriteAll(std::string_view bytes) override;
    bool Connected() override;

    // Closes this end: the peer reads what is left, then sees the end of the stream.
    void Close();

    // Total bytes this end has written (for tests of how much went out).
    std::size_t BytesWritten() const;

  private:
    std::shared_ptr<Shared> shared_;
    int side_;
};

}  // namespace qz
