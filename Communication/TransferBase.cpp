#include "Communication/TransferBase.h"

#include <limits>
#include <memory>

#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Serialization/JSONParser.h"
#include "Common/Foundation/Serialization/ObjectText.h"
#include "Common/Foundation/Serialization/Writer.h"
#include "Common/Model/Parameters.h"
#include "Communication/FrameBlock.h"
#include "Communication/JsonObjectSplitter.h"
#include "Communication/SocketError.h"
#include "Communication/TransferDiagnostics.h"
#include "Communication/TransportWarning.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TTransferBase, TObject);

namespace {

TTimeout ReadTimeout(std::int32_t timeoutMs) {
    return timeoutMs > 0 ? TTimeout(timeoutMs) : kWaitForever;
}

// Runs `step` and turns any failure that is not already the transport's into EFrameError with
// the same message: once a frame has started to cross, the stream is out of step whatever
// went wrong.
template <class F>
auto InFrame(F&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const ESocketError&) {
        throw;
    } catch (const Exception& e) {
        throw EFrameError(e.Message());
    } catch (const std::bad_alloc&) {
        throw EFrameError(u"Out of memory while transferring a frame");
    }
}

// A frame's JSON block is written by one writer per thread, made once: making a writer (its
// context and the context's buffers) costs as much as writing a small request. A frame written
// while another is being written on the thread gets a writer of its own, and a writer that has
// written a large block is let go with the memory it holds.
void WriteFrameJSON(TObject* frame, TStream& stream) {
    constexpr std::int64_t kKeptWriterBlock = 256 * 1024;
    thread_local std::unique_ptr<TWriter> writer;
    thread_local bool busy = false;
    if (busy) {
        ObjectToStream(frame, stream, soWriteText);
        return;
    }
    if (!writer) writer = std::make_unique<TWriter>(soWriteText);
    busy = true;
    struct Done {
        std::int64_t start;
        TStream& stream;
        ~Done() {
            busy = false;
            if (stream.Size() - start > kKeptWriterBlock) writer.reset();
        }
    } done{stream.Position(), stream};
    writer->WriteObject(frame, stream);
}

// Counts the items of the attachment list in a JSON block the serializer is about to read, and
// raises the list's own error at the first item past `maxCount`, before the serializer builds
// anything: its tree of the text would cost far more than the items themselves (3,000,000 empty
// descriptors, 9 MB of text, took 141 MB). The list is the array of a top-level member whose name
// the serializer takes for "data" (in any case); every item of it becomes an attachment. A text
// that is no JSON is left to the serializer, which says what is wrong with it.
class TAttachmentCounter {
  public:
    explicit TAttachmentCounter(std::int32_t maxCount) : max_(maxCount) {}

    String& StringTarget() {
        Value();
        scratch_.clear();
        return scratch_;
    }
    void StringDone() {}
    String& KeyTarget() {
        scratch_.clear();
        return scratch_;
    }
    void KeyDone() { dataMember_ = depth_ == 1 && SameText(scratch_, u"data"); }
    void PlainString(std::string_view) { Value(); }
    void PlainKey(std::string_view text) {
        if (depth_ != 1) return;
        dataMember_ = text.size() == 4 && (text[0] | 0x20) == 'd' && (text[1] | 0x20) == 'a' &&
                      (text[2] | 0x20) == 't' && (text[3] | 0x20) == 'a';
    }
    void Boolean(bool) { Value(); }
    void Null() { Value(); }
    void Number(std::string_view) { Value(); }
    void BeginObject(std::size_t) {
        Value();
        ++depth_;
    }
    void EndObject(std::size_t) { --depth_; }
    void BeginArray(std::size_t) {
        Value();
        if (depth_ == 1 && dataMember_) {
            inList_ = true;
            count_ = 0;
        }
        ++depth_;
    }
    void EndArray(std::size_t) {
        if (--depth_ == 1) inList_ = false;
    }

  private:
    // A value begins: at depth 2 inside the list, one more item.
    void Value() {
        if (!inList_ || depth_ != 2) return;
        if (++count_ > max_) TLargeDataList::RaiseTooMany(max_);
    }

    std::int64_t max_;
    std::int64_t count_ = 0;
    int depth_ = 0;
    bool dataMember_ = false;
    bool inList_ = false;
    String scratch_;
};

void CheckAttachmentCount(TStream& json, std::int32_t maxCount) {
    if (maxCount < 0) return;
    TAttachmentCounter counter(maxCount);
    try {
        TJSONParser<TAttachmentCounter>(MemoryBytesFromPosition(json), counter).ParseDocument();
    } catch (const EJSONError&) {
    }
}

}  // namespace

TTransferBase::TTransferBase(IByteChannel* connection, Ref<ISessionDiagnostics> diagnostics)
    : fTCPConnection(connection), fDiagnostics(std::move(diagnostics)) {}

TTransferBase::~TTransferBase() = default;

TLargeDataList* TTransferBase::GetData() {
    if (!fDataList) fDataList = Make<TLargeDataList>(false);
    return fDataList.get();
}

Variant TTransferBase::GetTimeValue() const {
    return fServerTime == 0 ? Variant() : Variant(fServerTime);
}

void TTransferBase::SetTimeValue(Variant value) {
    fServerTime = value.IsEmpty() || value.IsNull() ? 0 : value.AsDouble();
}

void TTransferBase::CheckBeforeSend() {
    if (!fDataList) return;
    for (std::int32_t i = 0; i < fDataList->Count(); ++i) {
        TLargeData* item = fDataList->Item(i);
        std::int64_t size = 0;
        if (item->IsStreamCreated()) {
            size = item->GetStream()->Size();
        } else if (!item->GetFilePath().empty()) {
            // An upload names a file that is read when the frame goes out: open it now, so a
            // missing file fails before a byte is sent (the descriptor still carries no size).
            TFileStream probe(item->GetFilePath(), TFileMode::fmOpenRead);
            size = probe.Size();
        }
        if (size > kMaxBlockLength)
            throw Exception(Format(u"Attachment %d of %d bytes is too large to send",
                                   {i, static_cast<long long>(size)}));
    }
}

void TTransferBase::Send() {
    QZ_ASSERT(fTCPConnection != nullptr, u"TCP Connection is not set");
    fSize = 0;
    CheckBeforeSend();

    // The JSON block is written after four bytes left for its length, so the frame is gathered
    // in the block's own memory and the block is not copied; diagnostics, which read the block
    // alone, have it without them. The frame writes its own usual text where it can, the
    // serializer everything else.
    const std::size_t prefix = fDiagnostics ? 0 : 4;
    Bytes block;
    if (prefix != 0) block.assign(prefix, '\0');
    if (!WriteOwnJSONText(block)) {
        TMemoryStream json(std::move(block));
        json.Position(json.Size());
        WriteFrameJSON(this, json);
        block = json.ReleaseBytes();
    }
    const std::int64_t jsonSize = static_cast<std::int64_t>(block.size() - prefix);
    if (jsonSize > kMaxBlockLength)
        throw Exception(
            Format(u"Frame of %d bytes is too large to send", {static_cast<long long>(jsonSize)}));
    if (fDiagnostics) {
        TMemoryStream json(block);
        fDiagnostics->OnSend(&json, DiagnosticsLabel(), DiagnosticsText());
    }

    // The length prefix, the JSON block and the attachments go out together, in one write (one
    // system call and, where it fits, one TLS record); only an attachment too large to gather
    // is streamed on its own, after what was gathered before it.
    Bytes frame;
    if (prefix != 0) {
        frame = std::move(block);
        CloseBlock(frame, 0);
    } else {
        AppendBlock(frame, block);
    }
    fSize = jsonSize;

    const std::int32_t count = fDataList ? fDataList->Count() : 0;
    for (std::int32_t i = 0; i < count; ++i) {
        TLargeData* item = fDataList->Item(i);
        TStream* stream = InFrame([&] {
            TStream* s = item->GetStream();
            s->Position(0);
            return s;
        });
        const std::int64_t length = InFrame([&] { return stream->Size(); });
        if (length >= 0 &&
            frame.size() + 4 + static_cast<std::uint64_t>(length) <= kFrameGatherLimit) {
            AppendStreamBlock(frame, *stream, length);
        } else {
            if (!frame.empty()) fTCPConnection->WriteAll(frame);
            frame.clear();
            WriteStreamBlock(*fTCPConnection, *stream, length);
        }
        fSize += length;
    }
    if (!frame.empty()) fTCPConnection->WriteAll(frame);
}

Bytes TTransferBase::ReadFrameJSON(TTimeout timeout) {
    unsigned char first = 0;
    for (;;) {
        fTCPConnection->ReadExact(&first, 1, timeout);
        if (first != '{') break;
        const std::string message =
            ReadJsonObjectRest(*fTCPConnection, fReadLimits.maxPushedMessage, timeout);
        if (fOnPushedMessage) {
            fOnPushedMessage(message);
        } else {
            TransportWarning(
                Format(u"A message the server pushed ahead of a frame was dropped "
                       u"(%d bytes)",
                       {static_cast<long long>(message.size())}));
        }
    }
    return ReadBlockBody(*fTCPConnection,
                         ReadBlockLengthAfter(*fTCPConnection, first, timeout, kMaxJsonBlockLength),
                         timeout);
}

void TTransferBase::Receive(std::int32_t timeoutMs) {
    QZ_ASSERT(fTCPConnection != nullptr, u"TCP Connection is not set");
    fSize = 0;
    const TTimeout timeout = ReadTimeout(timeoutMs);

    TMemoryStream json(ReadFrameJSON(timeout));
    fSize = json.Size();
    InFrame([&] {
        TLargeDataList* list = GetData();
        list->Clear();
        // Each announced attachment costs memory before its bytes arrive: the count is bounded
        // while the descriptors are read, not after.
        struct Bound {
            TLargeDataList* list;
            ~Bound() { list->SetMaxCount(-1); }
        } bound{list};
        list->SetMaxCount(fReadLimits.maxAttachments);
        // The frame's own one-pass reading first, as the serializer would ask it, without
        // making a serializer for it. It leaves a list past the bound at its first item too
        // many; the serializer's road refuses it there, before building a tree of the text.
        if (!ReadOwnJSONText(json)) {
            CheckAttachmentCount(json, list->MaxCount());
            StreamToObject(json, this, soReadText);
        }
    });

    TLargeDataList* list = GetData();
    std::int64_t inMemory = 0;
    std::int64_t onDisk = 0;
    for (std::int32_t i = 0; i < list->Count(); ++i) {
        TLargeData* item = list->Item(i);
        const std::int32_t length = ReadBlockLength(*fTCPConnection, timeout, 0x7FFFFFFF);
        // Both bounds are checked before the bytes are taken: a peer can neither fill the memory
        // nor the disk with one frame. A block that memory cannot take any more spills to a
        // temporary file.
        const bool memoryLeft = inMemory + length <= fReadLimits.maxBytesInMemory;
        // Only a block that memory would have taken but for the frame's bound spilled because
        // of it; a block a file takes anyway (by its descriptor or its length) passed only the
        // bound of the files.
        const bool spilled = !memoryLeft && item->BlockGoesToMemory(length);
        TStream* stream = InFrame([&] { return item->StreamForBlock(length, memoryLeft); });
        auto* file = dynamic_cast<TFileStream*>(stream);
        if (file) {
            onDisk += length;
            if (onDisk > fReadLimits.maxBytesOnDisk && !spilled)
                throw EFrameError(Format(
                    u"The attachments of a frame exceed the limit of %d bytes in temporary files",
                    {static_cast<long long>(fReadLimits.maxBytesOnDisk)}));
            if (onDisk > fReadLimits.maxBytesOnDisk)
                throw EFrameError(
                    Format(u"The attachments of a frame exceed the limits of %d "
                           u"bytes in memory and %d bytes in temporary files",
                           {static_cast<long long>(fReadLimits.maxBytesInMemory),
                            static_cast<long long>(fReadLimits.maxBytesOnDisk)}));
        } else {
            inMemory += length;
        }
        ReadBlockInto(*fTCPConnection, *stream, length, timeout);
        InFrame([&] {
            if (file) {
                // Its bytes are written: the file is closed until they are read, so that a frame
                // of many such blocks holds neither a descriptor nor a buffer for each.
                file->Flush();
                item->CloseReceivedFile();
            } else {
                stream->Position(0);
            }
        });
        fSize += length;
    }

    if (fDiagnostics) {
        json.Position(0);
        fDiagnostics->OnReceive(&json, DiagnosticsLabel(), DiagnosticsText());
    }
}

String TTransferBase::DiagnosticsText() {
    return TransferToPrettyJSON(fTransactionID, DiagnosticsParameters(), fDataList.get());
}

}  // namespace qz
