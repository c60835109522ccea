#include "Common/Foundation/Serialization/Writer.h"

#include "Common/Foundation/Core/Stream.h"

namespace qz {

TWriter::TWriter(TSerializationOptions options)
    : fContext(TSerializationContext::GetClass(options).Create(options)) {}

TWriter::~TWriter() = default;

void TWriter::WriteObject(TObject* instance, TStream& stream) {
    fContext->Clear();
    fContext->Prepare(stream, instance);
    TSerializationSignature signature;
    signature.Version = "4.0";
    signature.ClassName = instance ? StringToAnsi(instance->ClassName()) : std::string();
    fContext->SetSignature(signature);
    fContext->WriteObject(nullptr, instance);
    fContext->Write(stream, instance);
    fContext->Clear();
}

}  // namespace qz
