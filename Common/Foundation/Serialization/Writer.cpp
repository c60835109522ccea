#include "Common/Foundation/Serialization/Writer.h"

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Stream.h"

namespace qz {

TWriter::TWriter(TSerializationOptions options)
    : fContext(TSerializationContext::GetClass(options).Create(options)),
      fSigned(options.Contains(TSerializationOption::soXML) ||
              options.Contains(TSerializationOption::soBinary) ||
              options.Contains(TSerializationOption::soSignature)) {}

TWriter::~TWriter() = default;

void TWriter::WriteObject(TObject* instance, TStream& stream) {
    // One look at the time zone for every date of the object, not one per date.
    const TLocalZoneScope zone;
    fContext->Clear();
    fContext->Prepare(stream, instance);
    // A form that leaves the signature out is not given one: the class name costs a text.
    if (fSigned) {
        TSerializationSignature signature;
        signature.Version = "4.0";
        signature.ClassName = instance ? StringToAnsi(instance->ClassName()) : std::string();
        fContext->SetSignature(signature);
    }
    fContext->WriteObject(nullptr, instance);
    fContext->Write(stream, instance);
    fContext->Clear();
}

}  // namespace qz
