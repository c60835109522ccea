// One attachment of a frame: a block of bytes that travels after the frame's JSON part. Its
// descriptor (type, size, encoded) is part of the JSON; the bytes live in a stream that is
// either given by the sender, opened on a named file at send time, or made by the receiver in
// memory or in a temporary file.
#pragma once

#include <cstdint>
#include <memory>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Serialization/Persistent.h"

namespace qz {

class TLargeData : public TCollectionItem {
    QZ_CLASSINFO(TLargeData)
  public:
    // Attachments up to this many bytes are received into memory, larger ones into a temporary
    // file: 256 KiB.
    static constexpr std::int64_t kSwitchSize = 0x40000;  // 262,144

    explicit TLargeData(TCollection* collection = nullptr);
    // Frees the stream when the attachment owns it, then deletes the backing file when the
    // attachment deletes files. Never raises.
    ~TLargeData() override;

    // Published: "type", "size", "encoded".
    static void Describe(ClassBuilder<TLargeData>& b);

    // "memory", "file" or empty (any other text is accepted and treated like empty).
    const String& GetStreamType() const { return fStreamType; }
    void SetStreamType(String type) { fStreamType = std::move(type); }
    // The size of the stream when one exists (at most 2^31 - 1), else the announced size.
    std::int32_t GetStreamSize() const;
    void SetStreamSize(std::int32_t size) { fStreamSize = size; }
    // True for bytes that are not plain text (file contents); diagnostics show them in Base64.
    bool GetEncoded() const { return fEncoded; }
    void SetEncoded(bool encoded) { fEncoded = encoded; }
    static constexpr std::int64_t SwitchSize() { return kSwitchSize; }

    // The attachment's stream, created on the first call by the type and the announced size:
    // a received block that lies in a temporary file (CloseReceivedFile) that file opened for
    // reading; "memory" a memory buffer; "file" the named file opened for reading, or, without a
    // path, a new temporary file "<32 hex digits>.~tmp" in the environment's temporary folder
    // that is deleted with the attachment; empty or any other type a memory buffer up to
    // kSwitchSize announced bytes, else a temporary file. Raises the file system's error
    // (EFOpenError, EFCreateError) when the file cannot be opened or created.
    TStream* GetStream();
    // The stream to receive a block of `length` bytes into (receivers only): as GetStream, but
    // a block longer than kSwitchSize goes to a temporary file whatever the descriptor says, so
    // a peer cannot make the client hold a large block in memory by announcing it small. Without
    // `inMemory` (the frame's attachments in memory have reached their bound) every block goes
    // to a temporary file.
    TStream* StreamForBlock(std::int64_t length, bool inMemory = true);
    // True when StreamForBlock would put a block of `length` bytes into memory while the frame's
    // memory bound still has room for it: false for a block that goes to a file by its
    // descriptor or by its length.
    bool BlockGoesToMemory(std::int64_t length) const;
    // Once a received block's bytes are all in its temporary file: closes the file, so that the
    // attachments of a frame hold no descriptor and no stream buffer each (a frame may bring
    // thousands). GetStream opens the file again, for reading, when the bytes are asked for; the
    // size is the block's. Does nothing for a block in memory.
    void CloseReceivedFile();

    // Frees the previous stream if owned (deleting its file if the attachment deletes files),
    // then uses `stream` without owning it (it must outlive the attachment or be replaced) and
    // stops deleting files.
    void SetStream(TStream* stream);
    // The same, owning the new stream.
    void SetStream(std::unique_ptr<TStream> stream);

    // The backing file: the path when the type is "file", when the type is not "memory" and
    // the announced size is above kSwitchSize, or when the receiver chose a temporary file for
    // a long block; empty otherwise.
    String GetFilePath() const;
    bool IsStreamCreated() const { return fStream != nullptr; }
    // Hands the stream over and forgets it without freeing it: an owned stream comes back as
    // the caller's (a received block's closed file opened again first); an unowned one gives
    // null (its owner keeps it). A temporary file is still deleted with the attachment (an open
    // stream on it keeps working on this system).
    std::unique_ptr<TStream> DetachStream();
    // Frees the stream (when owned) and forgets it. A received block in a file is opened again
    // by the next GetStream.
    void CloseStream();
    // Once the caller has moved the attachment's temporary file away (the download put in its
    // place by a rename): frees the stream and forgets the file, which is then no longer deleted
    // with the attachment.
    void ReleaseFile();

    // Set by TLargeDataList::Add; stored only.
    const String& FileExt() const { return fFileExt; }
    bool Serve() const { return fServe; }
    bool DeletesFile() const { return fFileDelete; }

    void Assign(const TPersistent* source) override;

  private:
    friend class TLargeDataList;
    void DropStream() noexcept;
    TStream* OpenFileStream();

    String fStreamType;
    TStream* fStream = nullptr;             // the stream in use, owned or not
    std::unique_ptr<TStream> fOwnedStream;  // set when the attachment owns fStream
    std::int32_t fStreamSize = 0;           // announced size
    String fFilePath;
    bool fFileDelete = false;
    bool fEncoded = false;
    bool fInFile = false;  // the receiver put the bytes into a temporary file
    String fFileExt;
    bool fServe = false;
};

}  // namespace qz
