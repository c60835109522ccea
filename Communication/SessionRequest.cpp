/*
 * Carries one exchange over a connection: the constructor sets the identifiers, Param adds
 * arguments, Post sends the request and has the response filled, and the result methods then read
 * from that response. Request and response are built on the same socket and diagnostics. Data sets
 * arrive as attachments addressed by index, and the ResultSet variants differ in how they treat a
 * missing or empty one.
 */
#include "Communication/SessionRequest.h"

#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "Common/Foundation/Interfaces/ITransaction.h"
#include "Common/Model/Data.h"
#include "Common/Model/Parameters.h"
#include "Communication/LargeDataList.h"
#include "Communication/SocketClientConnection.h"

namespace qz {

// Without a transaction the identifier is 0, which the one-pass request writer leaves out of the
// text.
TSessionRequest::TSessionRequest(TSocketClientConnection& connection, std::int32_t requestId,
                                 const Ref<ITransaction>& transaction)
    : TSessionRequest(connection, requestId, transaction ? transaction->ID() : 0) {}

TSessionRequest::TSessionRequest(TSocketClientConnection& connection, std::int32_t requestId,
                                 std::int64_t transactionId)
    : fConnection(connection),
      fRequest(connection.GetTCPSocket(), connection.GetDiagnostics()),
      fResponse(connection.GetTCPSocket(), connection.GetDiagnostics()) {
    fRequest.SetRequestID(requestId);
    fRequest.SetTransactionID(transactionId);
}

// Returning the request itself lets calls be chained, as in Param(...).Param(...).Post().
TSessionRequest& TSessionRequest::Param(const String& name, const Variant& value) {
    fRequest.AddParam(name, value);
    return *this;
}

TSessionRequest& TSessionRequest::Param(const String& name, Variant&& value) {
    fRequest.AddParam(name, std::move(value));
    return *this;
}

bool TSessionRequest::Post() {
    return fConnection.PostRequest(&fRequest, &fResponse, true);
}

Variant TSessionRequest::Result(const String& name) const {
    return fResponse.Result(name);
}

Variant TSessionRequest::Result(const String& name, const Variant& defaultValue) const {
    return fResponse.Result(name, defaultValue);
}

bool TSessionRequest::HasResult(const String& name) const {
    return fResponse.Results()->Exists(name);
}

Ref<IData> TSessionRequest::ResultSet(std::int32_t index) {
    TLargeData* item = fResponse.GetData()->Get(index);
    TStream* stream = item->GetStream();
    // Loading starts at the current position, so the stream is rewound first.
    stream->Position(0);
    Ref<TData> data = Make<TData>();
    data->LoadFromStream(*stream, dsfBinary);
    // A set that came in a temporary file is loaded: its file is closed again, so that reading
    // every set of a large answer holds one file open at a time.
    item->CloseReceivedFile();
    return Ref<IData>(data);
}

// An attachment of zero bytes gives a new, empty TData instead of being parsed. ResultSet closes
// the received file on the loading path, so only the empty path has to close it here.
Ref<IData> TSessionRequest::ResultSetOrEmpty(std::int32_t index) {
    TLargeData* item = fResponse.GetData()->Get(index);
    if (item->GetStream()->Size() > 0) return ResultSet(index);
    item->CloseReceivedFile();
    return Ref<IData>(Make<TData>());
}

// Returns null for an index at or past the count, for an attachment without a stream and for one
// with an empty stream. Callers must therefore test the result, unlike with ResultSetOrEmpty.
Ref<IData> TSessionRequest::ResultSetIfAny(std::int32_t index) {
    if (index >= fResponse.GetData()->Count()) return nullptr;
    TLargeData* item = fResponse.GetData()->Get(index);
    TStream* stream = item->GetStream();
    if (stream && stream->Size() > 0) return ResultSet(index);
    item->CloseReceivedFile();
    return nullptr;
}

TDataArray TSessionRequest::ResultSets() {
    TDataArray sets;
    const std::int32_t count = fResponse.GetData()->Count();
    // Empty attachments get a set as well, so position i in the array always matches attachment i.
    for (std::int32_t i = 0; i < count; ++i) sets.push_back(ResultSetOrEmpty(i));
    return sets;
}

// Every storage in the array must be set, since each is dereferenced for its name without a check.
Variant GetStorageNames(const TStorageArray& storages) {
    const auto count = static_cast<std::int32_t>(storages.size());
    // The bounds are inclusive: three storages give 0 to 2, and none gives 0 to -1, a range
    // without elements.
    Variant names = VarArrayCreate(0, count - 1, varOleStr);
    for (std::int32_t i = 0; i < count; ++i) {
        names.SetElement(i, Variant::FromOleStr(storages[i]->GetName()));
    }
    return names;
}

}  // namespace qz
