#include "Communication/SocketRequest.h"

#include "Common/Model/Parameters.h"
#include "Communication/RequestMapping.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TSocketRequest, TTransferBase);

TSocketRequest::TSocketRequest(IByteChannel* connection, Ref<ISessionDiagnostics> diagnostics)
    : TTransferBase(connection, std::move(diagnostics)), fParams(Make<TParameters>()) {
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
    fRequest = TRequestMapping::PathToRequest(path);
}

void TSocketRequest::AddParam(const String& name, const Variant& value, bool asBinary) {
    fParams->Add(name, value, asBinary);
}

void TSocketRequest::AddParam(const String& name, TStream* stream) {
    fParams->Add(name, stream);
}

void TSocketRequest::Clear() {
    fParams->Clear();
}

String TSocketRequest::DiagnosticsLabel() const {
    return TRequestMapping::TryRequestToPath(fRequest).value_or(String());
}

}  // namespace qz
