// The common part of the two frame objects (request and response): the connection identifiers,
// the server time, the attachment list, and the sending and receiving of a frame over a byte
// channel. The bytes are described in FrameFormat.md.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Variant.h"
#include "Common/Foundation/Interfaces/IServerMessage.h"
#include "Communication/ByteChannel.h"
#include "Communication/LargeDataList.h"

namespace qz {

class TParameters;

// What one received frame may cost the receiver, beyond the block limits of FrameBlock.h. A
// frame past a limit fails with EFrameError naming it.
struct TFrameReadLimits {
    // Attachments the JSON block may announce. Each costs a descriptor object (about 250 bytes)
    // before any of its bytes arrive: 65,536 of them hold about 16 MiB. The list is refused at
    // its first item past the bound, before the rest of the block is read into anything.
    std::int32_t maxAttachments = 65536;
    // Bytes of one frame's attachments kept in memory, all together: 64 MiB (64 * 1024 * 1024).
    // Each block of up to 256 KiB would go to memory, so 65,536 of them could hold 16 GiB; a
    // block that would pass this bound goes to a temporary file instead (and counts there).
    std::int64_t maxBytesInMemory = 64 * 1024 * 1024;
    // Bytes of one frame's attachments that go to temporary files, all together: 2 GiB (2^31),
    // as much as one attachment of the largest length can bring.
    std::int64_t maxBytesOnDisk = std::int64_t{1} << 31;
    // The largest message the server may push while a frame is awaited (see Receive): 16 MiB.
    std::size_t maxPushedMessage = 16 * 1024 * 1024;
};

// Receives a message that the server pushed while a frame was awaited: the bytes of one
// unframed JSON object, exactly as they came.
using TPushedMessageHandler = std::function<void(const std::string& json)>;

// Not counted: the creator owns and frees the frame. Not shared between threads.
class TTransferBase : public TObjectImplements {
    QZ_CLASSINFO(TTransferBase)
  public:
    // `connection` is not owned and must outlive every Send and Receive (it may be null until
    // then: sending or receiving without one is a programming error). `diagnostics` may be null.
    TTransferBase(IByteChannel* connection, Ref<ISessionDiagnostics> diagnostics);
    ~TTransferBase() override;

    // Writes the frame: the JSON block, then each attachment's bytes. Everything that can be
    // checked beforehand (the request's path, attachments that are missing or too large) is
    // checked before the first byte goes out, raising without touching the connection. A failure
    // after that raises an ESocketError (EFrameError for our own side's failures): the stream is
    // out of step and the connection must be dropped.
    virtual void Send();
    // Reads one frame into this object, waiting at most `timeoutMs` milliseconds for each piece
    // (0: no time-out). The server may push messages while the frame is awaited: a frame's
    // length cannot begin with "{" (its first byte is at most 0x10), so each "{" found where the
    // frame should begin starts a pushed message, which is read whole and handed to the pushed
    // message handler (dropped with a warning when none is set) before the frame is read. Every
    // failure is an ESocketError (EFrameError for a block length that is negative or too large,
    // a JSON block the serializer cannot read, an attachment that cannot be stored, a pushed
    // message or a frame past the read limits): the stream is out of step and the connection
    // must be dropped.
    virtual void Receive(std::int32_t timeoutMs);

    // Where Receive hands the messages pushed ahead of the frame; may be empty.
    void SetPushedMessageHandler(TPushedMessageHandler handler) {
        fOnPushedMessage = std::move(handler);
    }
    const TFrameReadLimits& ReadLimits() const { return fReadLimits; }
    void SetReadLimits(const TFrameReadLimits& limits) { fReadLimits = limits; }

    IByteChannel* Connection() const { return fTCPConnection; }
    void SetConnection(IByteChannel* connection) { fTCPConnection = connection; }

    double GetServerTime() const { return fServerTime; }
    void SetServerTime(double value) { fServerTime = value; }
    const String& GetApp() const { return fApp; }
    void SetApp(String app) { fApp = std::move(app); }
    std::int64_t GetTransactionID() const { return fTransactionID; }
    void SetTransactionID(std::int64_t id) { fTransactionID = id; }
    std::int64_t GetClientConnectionID() const { return fClientConnectionID; }
    void SetClientConnectionID(std::int64_t id) { fClientConnectionID = id; }
    std::int64_t GetServerConnectionID() const { return fServerConnectionID; }
    void SetServerConnectionID(std::int64_t id) { fServerConnectionID = id; }

    // True once the attachment list exists: only then is "data" written.
    bool IsDataStored() const { return fDataList != nullptr; }
    // The attachment list, created on the first call.
    TLargeDataList* GetData();
    // Bytes moved by the last Send or Receive: the JSON block and every attachment, length
    // prefixes not counted.
    std::int64_t GetSize() const { return fSize; }

  protected:
    // The parameter list shown by the diagnostics text ("params" or "results").
    virtual TParameters* DiagnosticsParameters() const = 0;
    // The diagnostics label: the request's path, or "response".
    virtual String DiagnosticsLabel() const = 0;
    // Raises before anything is sent when the frame cannot be written (overridden by the
    // request to check its path first).
    virtual void CheckBeforeSend();
    // Reads the JSON block in one pass of the frame's own, without the serializer (the
    // response's usual text); false, with the frame and the stream untouched, leaves it to the
    // serializer, which reads it as it would have anyway.
    virtual bool ReadOwnJSONText(TMemoryStream&) { return false; }
    // Appends the frame's JSON block to `block` in one pass of the frame's own, without the
    // serializer (the request's usual text), and answers true; false, with `block` untouched,
    // leaves it to the serializer, which writes the same bytes. May raise what the serializer
    // raises for the same frame, before anything is sent.
    virtual bool WriteOwnJSONText(std::string& /*block*/) { return false; }

    // The published properties the two frames share, for their Describe (each frame has its own
    // key order). "time" travels as a plain JSON number of days since 1899-12-30, so it is
    // published as a variant that is empty for 0; "data" only once the list exists.
    template <class T>
    static void PublishTime(ClassBuilder<T>& b) {
        b.Prop("time", static_cast<Variant (T::*)() const>(&TTransferBase::GetTimeValue),
               static_cast<void (T::*)(Variant)>(&TTransferBase::SetTimeValue));
    }
    template <class T>
    static void PublishIdentifiers(ClassBuilder<T>& b) {
        using GetId = std::int64_t (T::*)() const;
        using SetId = void (T::*)(std::int64_t);
        b.Prop("tid", static_cast<GetId>(&TTransferBase::GetTransactionID),
               static_cast<SetId>(&TTransferBase::SetTransactionID));
        b.Prop("cid", static_cast<GetId>(&TTransferBase::GetClientConnectionID),
               static_cast<SetId>(&TTransferBase::SetClientConnectionID));
        b.Prop("sid", static_cast<GetId>(&TTransferBase::GetServerConnectionID),
               static_cast<SetId>(&TTransferBase::SetServerConnectionID));
        b.Prop("app", static_cast<const String& (T::*)() const>(&TTransferBase::GetApp),
               static_cast<void (T::*)(String)>(&TTransferBase::SetApp));
    }
    template <class T>
    static void PublishData(ClassBuilder<T>& b) {
        b.Prop("data",
               static_cast<TLargeDataList* (T::*)() const>(&TTransferBase::DataForStreaming))
            .Stored(static_cast<bool (T::*)() const>(&TTransferBase::IsDataStored));
    }

    Variant GetTimeValue() const;
    void SetTimeValue(Variant value);
    TLargeDataList* DataForStreaming() const { return fDataList.get(); }

  private:
    String DiagnosticsText();
    // Reads the JSON block of the frame, taking the pushed messages ahead of it.
    Bytes ReadFrameJSON(TTimeout timeout);

    IByteChannel* fTCPConnection;  // not owned
    std::unique_ptr<TLargeDataList> fDataList;
    std::int64_t fSize = 0;
    double fServerTime = 0;
    String fApp;
    std::int64_t fTransactionID = 0;
    std::int64_t fClientConnectionID = 0;
    std::int64_t fServerConnectionID = 0;
    Ref<ISessionDiagnostics> fDiagnostics;
    TFrameReadLimits fReadLimits;
    TPushedMessageHandler fOnPushedMessage;
};

}  // namespace qz
