// Byte streams: the abstract TStream with position and size, a memory stream, a file stream
// that buffers 32 KB, and a text stream. Read() may deliver fewer bytes than asked and answers
// how many it gave; ReadBuffer() needs all of them and raises EReadError otherwise, so no
// caller sees a short read silently.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Object.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

class EStreamError : public Exception {
  public:
    using Exception::Exception;
    String ClassName() const override { return u"EStreamError"; }
};

// "Stream read error": fewer bytes than needed were available.
class EReadError : public EStreamError {
  public:
    using EStreamError::EStreamError;
    String ClassName() const override { return u"EReadError"; }
};

// "Stream write error": the bytes could not all be written.
class EWriteError : public EStreamError {
  public:
    using EStreamError::EStreamError;
    String ClassName() const override { return u"EWriteError"; }
};

// "Cannot open file "%s". %s" / "Cannot create file "%s". %s" with the system's reason.
class EFOpenError : public EStreamError {
  public:
    using EStreamError::EStreamError;
    String ClassName() const override { return u"EFOpenError"; }
};
class EFCreateError : public EStreamError {
  public:
    using EStreamError::EStreamError;
    String ClassName() const override { return u"EFCreateError"; }
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
  public:
    // Copies up to count bytes to buffer from the position and advances it; answers how many
    // were copied (less only at the end of the data; 0 there).
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    // Writes count bytes at the position and advances it; answers how many were written.
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // Moves the position and answers the new one; raises EStreamError for a negative result.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    // Cuts or extends (with zeros) the data; the position stays unless it lies past the end.
    virtual void SetSize(std::int64_t size) = 0;
    virtual std::int64_t Size();

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void Position(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

    // All count bytes or EReadError "Stream read error" (the position then stands after what
    // could be read).
    void ReadBuffer(void* buffer, std::int64_t count);
    // All count bytes or EWriteError "Stream write error".
    void WriteBuffer(const void* buffer, std::int64_t count);
    // count bytes as a byte string (EReadError when fewer remain).
    std::string ReadBytes(std::int64_t count);
    // Everything from the position to the end.
    std::string ReadToEnd();
    void WriteBytes(std::string_view bytes) {
        WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }
    // Copies count bytes from source's position; count 0 copies the whole source from its
    // start. Raises EReadError when the source has fewer. Answers the bytes copied.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// Bytes in memory, growing as written. Writes at the end append, so the storage grows
// geometrically and is never zero-filled first; Reserve() sets room aside for a known size.
class TMemoryStream : public TStream {
  public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string bytes) : data_(std::move(bytes)) {}

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t size) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }

    // The stored bytes (valid until the next write or resize).
    const char* Memory() const { return data_.data(); }
    // Room for `capacity` bytes in all, so that writes up to it do not move the bytes.
    void Reserve(std::int64_t capacity);
    std::int64_t Capacity() const { return static_cast<std::int64_t>(data_.capacity()); }

    // Non-virtual access for the form readers and writers that work on the bytes themselves
    // (see PlainMemoryStream): the position, and a write at the position.
    std::int64_t Offset() const { return pos_; }
    void SetOffset(std::int64_t pos) { pos_ = pos; }
    std::int64_t Length() const { return static_cast<std::int64_t>(data_.size()); }
    void Put(const void* buffer, std::size_t count) {
        if (static_cast<std::size_t>(pos_) == data_.size()) {
            data_.append(static_cast<const char*>(buffer), count);
            pos_ += static_cast<std::int64_t>(count);
        } else {
            TMemoryStream::Write(buffer, static_cast<std::int64_t>(count));
        }
    }
    // Room for a writer that fills bytes in place (a cipher or an inflater writing straight
    // into the stream): `count` writable bytes at the position. Filled() then moves the position
    // over the first `count` of them, which the size grows to cover; the room past them is not
    // part of the stream (room past the end is not zero-filled first, so a fresh page is first
    // touched by the filler's own write). Between the two calls the stream takes no other call.
    char* Room(std::size_t count);
    void Filled(std::size_t count);
    const std::string& Bytes() const { return data_; }
    // Hands the stored bytes over, leaving the stream empty at position 0.
    std::string ReleaseBytes();
    void Clear();
    // Replaces the content with the whole of source (from its start); position 0.
    void LoadFromStream(TStream& source);
    void SaveToStream(TStream& target) { target.WriteBytes(data_); }
    void LoadFromFile(const String& fileName);
    void SaveToFile(const String& fileName);

  protected:
    std::string data_;
    std::int64_t pos_ = 0;

  private:
    std::size_t roomEnd_ = 0;  // the size before the last Room()
};

// The stream as a memory stream whose Read and Write are the plain ones (a TMemoryStream or a
// TStringStream, not a class that filters what is written), so that its bytes may be read and
// written directly; null for any other stream.
TMemoryStream* PlainMemoryStream(TStream& stream);

// The bytes from the position to the end when the stream is a memory stream (of any class) and
// its position is inside its bytes, for readers that parse a text where it lies; empty otherwise.
std::string_view MemoryBytesFromPosition(TStream& stream);

// File open modes.
enum class TFileMode {
    fmCreate,          // create or truncate, read and write
    fmOpenRead,        // existing file, read only
    fmOpenWrite,       // existing file, write only
    fmOpenReadWrite,   // existing file, read and write
    fmCreateNoFollow,  // as fmCreate, but a symbolic link at the name is refused, not followed
};

// A file read and written through one 32 KB buffer. Buffered writes reach the file on Flush(),
// on a seek, resize or size query, and on destruction; errors surface as EWriteError from
// Flush() (the destructor cannot report them, so writers that must know call Flush()).
class TFileStream : public TStream {
  public:
    static constexpr std::size_t kBufferSize = 32 * 1024;

    // Raises EFCreateError / EFOpenError with the system's reason.
    TFileStream(const String& fileName, TFileMode mode);
    // Takes over the open descriptor `fd` (closed with the stream), named `fileName` in messages:
    // for a file opened relative to a folder's descriptor, whose path text may lead elsewhere.
    TFileStream(int fd, const String& fileName);
    ~TFileStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t size) override;
    std::int64_t Size() override;
    void Flush();
    // For a file that will be synced to disk once complete: after every `step` bytes that reach
    // the file, the system is asked to start writing them to the disk, and a thread of the
    // stream's own flushes what the file holds so far out of the disk's cache (fdatasync), so
    // that the disk works while the rest is produced and the final sync waits only for the last
    // piece. 0 (the default) leaves the writing to the system. A request the system refuses is
    // not an error: the final sync still writes everything. `flush`, when given, is called in
    // the place of fdatasync(2) (a test's, to act out a disk that fails).
    void SetWriteBehind(std::int64_t step, int (*flush)(int fd) = nullptr) {
        writeBehind_ = step;
        behindFlush_ = flush;
    }
    // Waits until the file written so far is flushed, if a step asked for it, and ends the
    // write-behind. Answers false when one of its flushes failed: bytes may be lost even though a
    // later sync, through another descriptor of the file, has no failure left to report. A file
    // system that cannot sync is no failure.
    bool FinishWriteBehind();

    const String& FileName() const { return fileName_; }
    // The open descriptor, valid while the stream lives (what is buffered is not yet in it).
    int Handle() const { return fd_; }

  private:
    class TBackgroundFlush;

    void DropBuffer();
    // Bytes up to file offset `end` have been written.
    void Written(std::int64_t end);

    String fileName_;
    int fd_ = -1;
    std::vector<char> buffer_;
    std::int64_t bufStart_ = 0;  // file offset of buffer_[0]
    std::size_t bufLen_ = 0;     // bytes of the buffer that are valid
    std::size_t bufPos_ = 0;     // the position within the buffer
    bool dirty_ = false;         // buffer_[0..bufLen_) not yet written
    std::int64_t writeBehind_ = 0;
    std::int64_t behindMark_ = 0;                // where the last range handed to the disk ended
    int (*behindFlush_)(int fd) = nullptr;       // null: fdatasync
    std::unique_ptr<TBackgroundFlush> flusher_;  // from the first step on
    bool behindFailed_ = false;                  // a finished flusher's flush failed
};

// How TStringStream turns text into bytes.
enum class TTextEncoding { UTF8, Ansi, UTF16LE };

// A memory stream over the bytes of a text.
class TStringStream : public TMemoryStream {
  public:
    explicit TStringStream(StringView text = StringView(),
                           TTextEncoding encoding = TTextEncoding::UTF8);
    // Bytes already in the encoding, taken as they are (for reading back as text).
    TStringStream(TTextEncoding encoding, std::string bytes)
        : TMemoryStream(std::move(bytes)), encoding_(encoding) {}

    // The whole content decoded as text.
    String DataString() const;
    void WriteString(StringView text);
    TTextEncoding Encoding() const { return encoding_; }

  private:
    TTextEncoding encoding_;
};

// The bytes of a text in an encoding, and back.
std::string EncodeText(StringView text, TTextEncoding encoding);
String DecodeText(std::string_view bytes, TTextEncoding encoding);

}  // namespace qz
