/*
 * Keeps one request as a numeric identifier plus a parameter set, and publishes both with the base
 * class's time, identifiers and attachments. The path is never stored: reading, setting and
 * sending go through TRequestMapping. Serialization has two routes that must agree on names and
 * order, the property list in Describe and the direct writes in _WriteProperties.
 */
#include "Communication/SocketRequest.h"

#include "Common/Model/Parameters.h"
#include "Communication/LargeDataList.h"
#include "Communication/RequestMapping.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TSocketRequest, TTransferBase);

TSocketRequest::TSocketRequest(IByteChannel* connection, Ref<ISessionDiagnostics> diagnostics)
    : TTransferBase(connection, std::move(diagnostics)), fParams(Make<TParameters>()) {
    // Called for its side effect: asking for the attachment list creates it, so the result is
    // dropped.
    TTransferBase::GetData();
}

TSocketRequest::~TSocketRequest() = default;

void TSocketRequest::Describe(ClassBuilder<TSocketRequest>& b) {
    PublishTime(b);
    PublishIdentifiers(b);
    b.Prop("request", &TSocketRequest::GetRequest, &TSocketRequest::SetRequest);
    b.Prop("params", &TSocketRequest::Params);
    PublishData(b);
}

void TSocketRequest::Send() {
    TRequestMapping::RequestToPath(fRequest);  // fails before anything is written
    TTransferBase::Send();
}

Ref<IParameters> TSocketRequest::GetParams() {
    return Ref<IParameters>(fParams.get());
}

String TSocketRequest::GetRequest() const {
    return TRequestMapping::RequestToPath(fRequest);
}

void TSocketRequest::SetRequest(String path) {
    // An unknown path leaves -1, which IsEmpty() does not report as empty because it tests for 0.
    fRequest = TRequestMapping::PathToRequest(path);
}

void TSocketRequest::AddParam(const String& name, const Variant& value, bool asBinary) {
    fParams->Add(name, value, asBinary);
}

void TSocketRequest::AddParam(const String& name, Variant&& value) {
    fParams->Add(name, std::move(value));
}

void TSocketRequest::AddParam(const String& name, TStream* stream) {
    fParams->Add(name, stream);
}

void TSocketRequest::Clear() {
    // Only the parameters go; the identifier and the attachments stay.
    fParams->Clear();
}

bool TSocketRequest::_WriteProperties(TSerializationContext& context, TSerializationHandle block) {
    // Tested before the first write, so the walker gets an untouched block when this returns
    // false.
    if (ClassType() != &StaticClassInfo()) return false;
    // None of the properties has a default: only empty values are ever left out.
    const bool ignoreEmpty = context.InForce(TSerializationOption::soIgnoreEmptyValues);
    const TSerializationAtributes attr{TSerializationAtribute::saValue};
    const Variant time = GetTimeValue();
    if (!ignoreEmpty || !time.IsEmpty()) context.WriteElementVariant(block, "time", time, attr);
    const std::int64_t ids[3] = {TTransferBase::GetTransactionID(), GetClientConnectionID(),
                                 GetServerConnectionID()};
    const char* const idNames[3] = {"tid", "cid", "sid"};
    // With ids 7, 0, 0 and soIgnoreEmptyValues in force only "tid" is written; without the option
    // all three are, zeros included.
    for (int i = 0; i < 3; ++i)
        if (!ignoreEmpty || ids[i] != 0) context.WriteElementInt64(block, idNames[i], ids[i], attr);
    if (!ignoreEmpty || !GetApp().empty()) context.WriteElementString(block, "app", GetApp(), attr);
    const String request = GetRequest();
    if (!ignoreEmpty || !request.empty())
        context.WriteElementString(block, "request", request, attr);
    context.WritePropertyObject(block, "params", fParams.get());
    if (TLargeDataList* data = DataForStreaming()) context.WritePropertyObject(block, "data", data);
    return true;
}

String TSocketRequest::DiagnosticsLabel() const {
    // The Try form yields an empty label for an identifier without a path, where GetRequest()
    // would raise.
    return TRequestMapping::TryRequestToPath(fRequest).value_or(String());
}

}  // namespace qz
