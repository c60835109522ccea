// The script class "__file": whole-file statics (move, copy, delete, measure, read, write) and
// instances that hold one open file with a position (bytes, text and lines).
//
// Linux forms: the flags map to open(2) access and creation; there are no share modes, so of the
// share options only the check that refuses contradictory ones remains. Text without a named
// encoding is UTF-8; named encodings go through iconv. An instance's members take its mutex, so
// asynchronous reads and writes that overlap on one instance do not tear the position.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/ClassInfo.h"

namespace qz {

// The options object of opening, read into plain values on the main thread.
struct TFileOptions {
    String flags;  // lower case
    bool overwrite = false;
    bool shareExclusive = false;
    bool shareRead = true;
    bool shareWrite = false;
    bool shareAll = false;
    String encoding;  // empty: UTF-8
    std::int64_t position = 0;

    // From a script value: a plain object gives its keys (a missing key reads as false, empty or
    // 0); anything else gives the defaults (shareRead only). Main thread only.
    static TFileOptions From(const Variant& AOptions);
};

// Text to bytes and back in a named encoding ("" or unknown: UTF-8); no byte-order mark added or
// removed.
std::string EncodeFileText(const String& AText, const String& AEncoding);
String DecodeFileText(const std::string& ABytes, const String& AEncoding);

class TFileJS : public Tv8BoundObject {
    QZ_CLASSINFO(TFileJS)
  public:
    ~TFileJS() override;

    // Opens APath with the options. Raises "File %s already exists and cannot be opened with
    // flags %s", "Cannot open file "%s". %s" or "Cannot create file "%s". %s". (A file made with
    // data is written by OpenWhole.)
    void Open(const String& APath, const TFileOptions& AOptions);

    // From APosition (> 0: clamped to the size) or the current position, to the end or ALength
    // bytes (> 0). "Stream read error" when fewer remain. A file without positions (a FIFO) is
    // read to its end of file (the writer's close), or ALength bytes at most. More bytes than a
    // byte value may hold (ByteValueLimit.h) raise EByteValueTooLarge before anything is allocated
    // or read.
    std::string Read(std::int64_t APosition, std::int64_t ALength);
    String ReadText(std::int64_t APosition, std::int64_t ALength);
    // One line (CR, LF or CR LF ends it), read through a 4096-byte buffer from APosition (> 0)
    // or the current position; a UTF-8 byte-order mark where reading starts is skipped.
    String ReadLine(std::int64_t APosition);
    // ALength <= 0: all bytes, else the first min(ALength, size) bytes, at APosition (> 0) or
    // the current position. More bytes than a byte value may hold raise EByteValueTooLarge
    // before any is written.
    void Write(std::string_view ABytes, std::int64_t APosition, std::int64_t ALength);
    // The text as UTF-8 and a line break.
    void WriteLine(const String& AText, std::int64_t APosition);
    // Open with data, Write and WriteLine raise "Cannot write file "%s". %s" (the file and the
    // system's reason: "No space left on device" for a full disk) when the bytes cannot all be
    // written; those written before stay.
    void Close();

    String Name() const;
    String Path() const;
    // -1 after Close.
    std::int64_t Size() const;
    const String& Encoding() const { return fEncoding; }

    // A whole-file write (the static `write` and `writeAsync` when they create or empty the
    // file): the file ends up holding AData from AOptions' position on (zeros before it; no data:
    // an empty file). A file that is there (whatever it is: a regular file, a FIFO, a device, a
    // link to one) is written in place, so it stays the file it was (owner, group, mode, access
    // control list, attributes, other names, the handles others hold) and the system refuses it
    // to a user who may not write it. A regular file's size limit and room are made sure of
    // before its old content is touched, and the rest cut last (RewriteRegularFile,
    // InPlaceWrite.h): a full disk or the limit leaves it as it was; only a kill cuts it. A FIFO
    // is written once a reader opened it (the open waits, as the engine hosts' writes do). A file
    // that is not there, or the end of a link that leads nowhere, is written into a hidden file
    // beside its name (TFileReplacement, FileUtils.h) and takes the name when whole, never
    // replacing a file that took it meanwhile (that one is then written in place, a symbolic
    // link refused; under "x" refused), so that a reader, a signal or a kill finds no name or
    // the whole file. Raises "File %s already exists and
    // cannot be opened with flags %s" under "x", "Cannot create file "%s". %s" when the system
    // refuses the file or its folder, "Cannot write file "%s". %s" (the target and the system's
    // reason) when the bytes cannot all be written; a new file is then not there.
    static void WriteWhole(const String& APath, const TFileOptions& AOptions,
                           std::string_view AData);
    // The constructor with data: the whole-file write of WriteWhole, after which the instance
    // holds the file it wrote, opened once, for reading and writing (a FIFO too: such an open
    // never waits for a reader), at the end of the data.
    void OpenWhole(const String& APath, const TFileOptions& AOptions, std::string_view AData);

    // The statics `copy` and `move` (CopyWholeFile and MoveWholeFile, FileUtils.h): an existing
    // target is never replaced, and one that fails (a full disk) leaves the target's name as it
    // was and the source in place, naming the cause. "Path is empty" for an empty path.
    static void Copy(const String& AFrom, const String& ATo);
    static void Move(const String& AFrom, const String& ATo);

    static void DescribeScript(TClassTemplateT<TFileJS>& c);

  private:
    // WriteWhole's work; answers the written file, open (for reading and writing with
    // AReadWrite, else for writing at least) at the end of the data. The caller owns it.
    static int WriteWholeInto(const String& APath, const TFileOptions& AOptions,
                              std::string_view AData, bool AReadWrite);
    // A file without positions (a FIFO, a socket, a character device): its bytes up to its end
    // of file, or ALength (> 0) bytes at most.
    std::string ReadToEndLocked(std::int64_t ALength);
    std::int64_t SizeLocked() const;
    void CheckOpen() const;
    void SeekLocked(std::int64_t APosition);
    void WriteLocked(std::string_view ABytes, std::int64_t APosition, std::int64_t ALength);

    mutable std::mutex fLock;
    int fFile = -1;  // guarded by fLock
    String fPath;    // guarded by fLock
    String fEncoding;
};

}  // namespace qz
