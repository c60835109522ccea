/*
 * Keeps a response's named results in one TParameters object, to which adding, lookup and the
 * emptiness test delegate, and publishes it with the base class's identifiers, time and
 * attachments.
 */
#include "Communication/SocketResponse.h"

#include "Common/Model/Parameters.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TSocketResponse, TTransferBase);

TSocketResponse::TSocketResponse(IByteChannel* connection, Ref<ISessionDiagnostics> diagnostics)
    : TTransferBase(connection, std::move(diagnostics)), fResults(Make<TParameters>()) {}

TSocketResponse::~TSocketResponse() = default;

// The order of these calls is the key order: identifiers come before the time here, the reverse of
// TSocketRequest.
void TSocketResponse::Describe(ClassBuilder<TSocketResponse>& b) {
    PublishIdentifiers(b);
    PublishTime(b);
    b.Prop("results", &TSocketResponse::Results);
    PublishData(b);
}

Ref<IParameters> TSocketResponse::GetResults() {
    return Ref<IParameters>(fResults.get());
}

void TSocketResponse::AddResult(const String& name, const Variant& value) {
    fResults->Add(name, value);
}

void TSocketResponse::AddResult(const String& name, TStream* stream) {
    fResults->Add(name, stream);
}

Variant TSocketResponse::Result(const String& name) const {
    return fResults->Value(name);
}

Variant TSocketResponse::Result(const String& name, const Variant& defaultValue) const {
    return fResults->Value(name, defaultValue);
}

// Looks at results only, so a response carrying nothing but attachments counts as empty.
bool TSocketResponse::IsEmpty() const {
    return fResults->Count() == 0;
}

}  // namespace qz
