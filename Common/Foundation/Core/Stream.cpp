#include "Common/Foundation/Core/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <typeinfo>

#include "Common/Foundation/Core/Format.h"

namespace qz {

namespace {

std::string LastError() {
    return std::strerror(errno);
}

}  // namespace

// ---- TStream ----

std::int64_t TStream::Size() {
    const std::int64_t pos = Position();
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    std::int64_t done = 0;
    auto* p = static_cast<char*>(buffer);
    while (done < count) {
        const std::int64_t n = Read(p + done, count - done);
        if (n <= 0) throw EReadError("Stream read error");
        done += n;
    }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    std::int64_t done = 0;
    const auto* p = static_cast<const char*>(buffer);
    while (done < count) {
        const std::int64_t n = Write(p + done, count - done);
        if (n <= 0) throw EWriteError("Stream write error");
        done += n;
    }
}

std::string TStream::ReadBytes(std::int64_t count) {
    if (count < 0) throw EReadError("Stream read error");
    std::string s(static_cast<std::size_t>(count), '\0');
    ReadBuffer(s.data(), count);
    return s;
}

std::string TStream::ReadToEnd() {
    std::string s;
    char chunk[8192];
    for (;;) {
        const std::int64_t n = Read(chunk, sizeof chunk);
        if (n <= 0) break;
        s.append(chunk, static_cast<std::size_t>(n));
    }
    return s;
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    if (count == 0) {
        source.Position(0);
        count = source.Size();
    }
    std::vector<char> chunk(static_cast<std::size_t>(std::min<std::int64_t>(count, 64 * 1024)));
    std::int64_t left = count;
    while (left > 0) {
        const std::int64_t n =
            std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size()));
        source.ReadBuffer(chunk.data(), n);
        WriteBuffer(chunk.data(), n);
        left -= n;
    }
    return count;
}

// ---- TMemoryStream ----

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
    const std::int64_t size = Size();
    if (count <= 0 || pos_ >= size) return 0;
    const std::int64_t n = std::min(count, size - pos_);
    std::memcpy(buffer, data_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    const char* bytes = static_cast<const char*>(buffer);
    const std::size_t size = data_.size();
    const std::size_t pos = static_cast<std::size_t>(pos_);
    // A position past the end leaves a gap of zeros, as SetSize would.
    if (pos > size) data_.resize(pos, '\0');
    // The part over existing bytes is copied in place; the rest is appended, which grows the
    // storage geometrically without filling it first.
    const std::size_t over = std::min(data_.size() - pos, static_cast<std::size_t>(count));
    if (over > 0) std::memcpy(data_.data() + pos, bytes, over);
    if (over < static_cast<std::size_t>(count))
        data_.append(bytes + over, static_cast<std::size_t>(count) - over);
    pos_ += count;
    return count;
}

void TMemoryStream::Reserve(std::int64_t capacity) {
    if (capacity > 0 && static_cast<std::size_t>(capacity) > data_.capacity())
        data_.reserve(static_cast<std::size_t>(capacity));
}

namespace {

#if defined(__GLIBCXX__) && _GLIBCXX_USE_CXX11_ABI
// libstdc++ sets a string's length, within its capacity, without touching the bytes, through a
// private member; an explicit instantiation may name it (access is not checked there), and the
// friend it defines hands the member out. Room() then grows the storage without filling it.
constexpr bool kUnfilledGrowth = true;
using TSetLength = void (std::string::*)(std::string::size_type);
TSetLength SetLengthMember();
template <TSetLength Member>
struct TSetLengthAccess {
    friend TSetLength SetLengthMember() { return Member; }
};
template struct TSetLengthAccess<&std::string::_M_set_length>;
void SetLength(std::string& s, std::size_t size) {
    (s.*SetLengthMember())(size);
}
#else
constexpr bool kUnfilledGrowth = false;
void SetLength(std::string& s, std::size_t size) {
    s.resize(size);
}
#endif

}  // namespace

char* TMemoryStream::Room(std::size_t count) {
    roomEnd_ = data_.size();
    const std::size_t pos = static_cast<std::size_t>(pos_);
    // A position past the end leaves a gap of zeros, as Write does.
    if (pos > data_.size()) data_.resize(pos, '\0');
    if (pos + count > data_.size()) {
        // The room past the end: capacity (grown geometrically by reserve) the filler writes
        // first, so that a fresh page is faulted in by the filler's own write, not by a fill.
        if (kUnfilledGrowth)
            data_.reserve(pos + count);
        else
            data_.resize(pos + count, '\0');
    }
    return data_.data() + pos;
}

void TMemoryStream::Filled(std::size_t count) {
    if (count == 0) {
        // A room left empty adds nothing, not even the gap before a position past the end.
        if (data_.size() > roomEnd_) data_.resize(roomEnd_);
        return;
    }
    pos_ += static_cast<std::int64_t>(count);
    const std::size_t end = static_cast<std::size_t>(pos_);
    if (end > data_.size())
        SetLength(data_, end);
    else if (!kUnfilledGrowth && data_.size() > std::max(roomEnd_, end))
        data_.resize(std::max(roomEnd_, end));
}

std::string_view MemoryBytesFromPosition(TStream& stream) {
    auto* memory = dynamic_cast<TMemoryStream*>(&stream);
    if (!memory) return {};
    const std::string& bytes = memory->Bytes();
    const std::int64_t position = memory->Position();
    if (position < 0 || position >= static_cast<std::int64_t>(bytes.size())) return {};
    return std::string_view(bytes).substr(static_cast<std::size_t>(position));
}

TMemoryStream* PlainMemoryStream(TStream& stream) {
    const std::type_info& type = typeid(stream);
    if (type == typeid(TMemoryStream) || type == typeid(TStringStream))
        return static_cast<TMemoryStream*>(&stream);
    return nullptr;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                              : origin == TSeekOrigin::soCurrent ? pos_
                                                                 : Size();
    const std::int64_t pos = base + offset;
    if (pos < 0) throw EStreamError("Invalid stream position");
    pos_ = pos;
    return pos_;
}

void TMemoryStream::SetSize(std::int64_t size) {
    if (size < 0) throw EStreamError("Invalid stream size");
    data_.resize(static_cast<std::size_t>(size), '\0');
    if (pos_ > size) pos_ = size;
}

std::string TMemoryStream::ReleaseBytes() {
    std::string bytes = std::move(data_);
    Clear();
    return bytes;
}

void TMemoryStream::Clear() {
    data_.clear();
    pos_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.Position(0);
    std::string bytes = source.ReadToEnd();
    data_ = std::move(bytes);
    pos_ = 0;
}

void TMemoryStream::LoadFromFile(const String& fileName) {
    TFileStream f(fileName, TFileMode::fmOpenRead);
    LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const String& fileName) {
    TFileStream f(fileName, TFileMode::fmCreate);
    SaveToStream(f);
    f.Flush();
}

// ---- TFileStream ----

TFileStream::TFileStream(const String& fileName, TFileMode mode)
    : fileName_(fileName), buffer_(kBufferSize) {
    const std::string path = StringToUtf8(fileName);
    int flags = O_CLOEXEC;
    switch (mode) {
        case TFileMode::fmCreate:
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
        case TFileMode::fmCreateNoFollow:
            flags |= O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW;
            break;
        case TFileMode::fmOpenRead:
            flags |= O_RDONLY;
            break;
        case TFileMode::fmOpenWrite:
            flags |= O_WRONLY;
            break;
        case TFileMode::fmOpenReadWrite:
            flags |= O_RDWR;
            break;
    }
    fd_ = ::open(path.c_str(), flags, 0666);
    if (fd_ < 0) {
        const String reason = Utf8ToString(LastError());
        if (mode == TFileMode::fmCreate || mode == TFileMode::fmCreateNoFollow)
            throw EFCreateError(Format("Cannot create file \"%s\". %s", {fileName, reason}));
        throw EFOpenError(Format("Cannot open file \"%s\". %s", {fileName, reason}));
    }
}

// Flushes the file out of the disk's cache on a thread of its own each time it is asked, so that
// the flushes of the pieces written so far overlap the production of the rest. Requests that come
// while a flush runs are served by one more flush. The descriptor must stay open until the object
// is destroyed, which serves the last request.
class TFileStream::TBackgroundFlush {
  public:
    // Raises std::system_error when no thread can be started.
    TBackgroundFlush(int fd, int (*flush)(int fd))
        : fd_(fd), flush_(flush ? flush : ::fdatasync), thread_([this] { Run(); }) {}
    ~TBackgroundFlush() { Stop(); }
    TBackgroundFlush(const TBackgroundFlush&) = delete;
    TBackgroundFlush& operator=(const TBackgroundFlush&) = delete;

    void Request() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requested_ = true;
        }
        wake_.notify_one();
    }
    // Serves the request that waits, if any, and ends the thread.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    // Whether a flush failed.
    bool Failed() const { return failed_.load(std::memory_order_acquire); }

  private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return requested_ || stopping_; });
            if (!requested_) return;  // stopping, with nothing left to flush
            requested_ = false;
            lock.unlock();
            if (flush_(fd_) != 0 && errno != EINVAL) failed_.store(true, std::memory_order_release);
            lock.lock();
        }
    }

    const int fd_;
    int (*const flush_)(int fd);
    std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;  // guarded by mutex_
    bool stopping_ = false;   // guarded by mutex_
    std::atomic<bool> failed_{false};
    std::thread thread_;  // last: it starts once the members above are made
};

TFileStream::TFileStream(int fd, const String& fileName)
    : fileName_(fileName), fd_(fd), buffer_(kBufferSize) {}

TFileStream::~TFileStream() {
    try {
        Flush();
    } catch (const Exception&) {
        // Nowhere to report it; callers that must know call Flush() first.
    }
    flusher_.reset();
    if (fd_ >= 0) ::close(fd_);
}

bool TFileStream::FinishWriteBehind() {
    writeBehind_ = 0;
    if (flusher_) {
        flusher_->Stop();
        behindFailed_ = behindFailed_ || flusher_->Failed();
        flusher_.reset();
    }
    return !behindFailed_;
}

void TFileStream::Flush() {
    if (!dirty_) return;
    std::size_t done = 0;
    while (done < bufLen_) {
        const ssize_t n = ::pwrite(fd_, buffer_.data() + done, bufLen_ - done,
                                   static_cast<off_t>(bufStart_ + static_cast<std::int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The unwritten bytes are dropped so that the next write does not repeat the fault.
            DropBuffer();
            throw EWriteError("Stream write error");
        }
        done += static_cast<std::size_t>(n);
    }
    dirty_ = false;  // the buffer now mirrors the file and stays valid for reading
    Written(bufStart_ + static_cast<std::int64_t>(bufLen_));
}

void TFileStream::Written(std::int64_t end) {
    if (writeBehind_ <= 0 || end < behindMark_ + writeBehind_) return;
    // Only a start: the call does not wait for the disk.
    ::sync_file_range(fd_, static_cast<off_t>(behindMark_), static_cast<off_t>(end - behindMark_),
                      SYNC_FILE_RANGE_WRITE);
    behindMark_ = end;
    // The disk's cache is flushed while the rest is written; without a thread of its own, the
    // final sync does it all.
    try {
        if (!flusher_) flusher_ = std::make_unique<TBackgroundFlush>(fd_, behindFlush_);
        flusher_->Request();
    } catch (const std::system_error&) {
    }
}

void TFileStream::DropBuffer() {
    bufStart_ += static_cast<std::int64_t>(bufPos_);
    bufLen_ = 0;
    bufPos_ = 0;
    dirty_ = false;
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
    auto* out = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        if (bufPos_ < bufLen_) {
            const std::size_t n =
                std::min<std::size_t>(bufLen_ - bufPos_, static_cast<std::size_t>(count - done));
            std::memcpy(out + done, buffer_.data() + bufPos_, n);
            bufPos_ += n;
            done += static_cast<std::int64_t>(n);
            continue;
        }
        Flush();
        DropBuffer();
        const std::int64_t left = count - done;
        if (left >= static_cast<std::int64_t>(kBufferSize)) {
            // Large reads go straight to the caller's memory.
            const ssize_t n = ::pread(fd_, out + done, static_cast<std::size_t>(left),
                                      static_cast<off_t>(bufStart_));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw EReadError("Stream read error");
            if (n == 0) break;
            bufStart_ += n;
            done += n;
            continue;
        }
        const ssize_t n = ::pread(fd_, buffer_.data(), kBufferSize, static_cast<off_t>(bufStart_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EReadError("Stream read error");
        if (n == 0) break;
        bufLen_ = static_cast<std::size_t>(n);
    }
    return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    const auto* in = static_cast<const char*>(buffer);
    if (!dirty_) DropBuffer();  // read-ahead data is not extended by writes
    std::int64_t done = 0;
    while (done < count) {
        if (bufPos_ == kBufferSize) {
            Flush();
            DropBuffer();
        }
        const std::int64_t left = count - done;
        if (bufLen_ == 0 && left >= static_cast<std::int64_t>(kBufferSize)) {
            const ssize_t n = ::pwrite(fd_, in + done, static_cast<std::size_t>(left),
                                       static_cast<off_t>(bufStart_));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bufStart_ += n;
            done += n;
            Written(bufStart_);
            continue;
        }
        const std::size_t n =
            std::min<std::size_t>(kBufferSize - bufPos_, static_cast<std::size_t>(left));
        std::memcpy(buffer_.data() + bufPos_, in + done, n);
        bufPos_ += n;
        bufLen_ = std::max(bufLen_, bufPos_);
        dirty_ = true;
        done += static_cast<std::int64_t>(n);
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const std::int64_t current = bufStart_ + static_cast<std::int64_t>(bufPos_);
    if (origin == TSeekOrigin::soCurrent && offset == 0) return current;
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) base = current;
    if (origin == TSeekOrigin::soEnd) base = Size();
    const std::int64_t pos = base + offset;
    if (pos < 0) throw EStreamError("Invalid stream position");
    if (!dirty_ && pos >= bufStart_ && pos <= bufStart_ + static_cast<std::int64_t>(bufLen_)) {
        bufPos_ = static_cast<std::size_t>(pos - bufStart_);  // still inside the read buffer
        return pos;
    }
    Flush();
    bufStart_ = pos;
    bufLen_ = 0;
    bufPos_ = 0;
    return pos;
}

std::int64_t TFileStream::Size() {
    Flush();
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw EStreamError("Stream size unknown: " + LastError());
    return static_cast<std::int64_t>(st.st_size);
}

void TFileStream::SetSize(std::int64_t size) {
    if (size < 0) throw EStreamError("Invalid stream size");
    const std::int64_t pos = Position();
    Flush();
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) throw EWriteError("Stream write error");
    bufStart_ = std::min(pos, size);
    bufLen_ = 0;
    bufPos_ = 0;
}

// ---- TStringStream ----

std::string EncodeText(StringView text, TTextEncoding encoding) {
    switch (encoding) {
        case TTextEncoding::UTF8:
            return StringToUtf8(text);
        case TTextEncoding::Ansi:
            return StringToAnsi(text);
        case TTextEncoding::UTF16LE: {
            std::string s;
            s.reserve(text.size() * 2);
            for (char16_t c : text) {
                s += static_cast<char>(c & 0xFF);
                s += static_cast<char>(c >> 8);
            }
            return s;
        }
    }
    return {};
}

String DecodeText(std::string_view bytes, TTextEncoding encoding) {
    switch (encoding) {
        case TTextEncoding::UTF8:
            return Utf8ToString(bytes);
        case TTextEncoding::Ansi:
            return AnsiToString(bytes);
        case TTextEncoding::UTF16LE: {
            String s;
            s.reserve(bytes.size() / 2);
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
                s += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8));
            return s;
        }
    }
    return {};
}

TStringStream::TStringStream(StringView text, TTextEncoding encoding)
    : TMemoryStream(EncodeText(text, encoding)), encoding_(encoding) {}

String TStringStream::DataString() const {
    return DecodeText(data_, encoding_);
}

void TStringStream::WriteString(StringView text) {
    WriteBytes(EncodeText(text, encoding_));
}

}  // namespace qz
