#include "Common/Foundation/Serialization/Reader.h"

#include "Common/Foundation/Core/Stream.h"

namespace qz {

TReader::TReader(TSerializationOptions options)
    : fContext(TSerializationContext::GetClass(options).Create(options)) {}

TReader::~TReader() = default;

void TReader::ReadObject(TObject* instance, TStream& stream) {
    fContext->Clear();
    fContext->Prepare(stream, instance);
    fContext->Read(stream, instance);
    TSerializationSignature signature;
    fContext->GetSignature(signature);
    signature_ = signature;
    fContext->ReadObject(nullptr, instance);
    fContext->Clear();
}

}  // namespace qz
