/*
 * Wraps IByteChannel::ReadExact to return an owned block; zero bytes skips the channel.
 */
#include "Communication/ByteChannel.h"

namespace qz {

Bytes ReadBytes(IByteChannel& channel, std::size_t count, TTimeout timeout) {
    Bytes out(count, '\0');
    if (count > 0) channel.ReadExact(out.data(), count, timeout);
    return out;
}

}  // namespace qz
