/*
 * Runs one document through a form context chosen once from the options: clear, prepare, read,
 * take the signature, then walk the instance from the root.
 */
#include "Common/Foundation/Serialization/Reader.h"

#include <new>

#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Serialization/JSONSerializationContext.h"
#include "Common/Foundation/Serialization/JSONTextReading.h"

namespace qz {

TReader::TReader(TSerializationOptions options)
    : fContext(TSerializationContext::GetClass(options).Create(options)) {}

TReader::~TReader() = default;

void TReader::ReadObject(TObject* instance, TStream& stream) {
    try {
        // Drops whatever an earlier read left behind when it threw something other than bad_alloc.
        fContext->Clear();
        // In the JSON form an instance may parse the stream itself; on false the general path
        // below takes over.
        if (auto* own = dynamic_cast<IJSONTextReading*>(instance);
            own && dynamic_cast<TJSONSerializationContext*>(fContext.get()) &&
            own->_ReadJSONText(stream)) {
            // Texts read that way carry no signature.
            signature_ = TSerializationSignature();
            return;
        }
        fContext->Prepare(stream, instance);
        fContext->Read(stream, instance);
        // Starts empty, so a part the input lacks does not keep the previous document's value.
        TSerializationSignature signature;
        fContext->GetSignature(signature);
        signature_ = signature;
        fContext->ReadObject(nullptr, instance);
        fContext->Clear();
    } catch (const std::bad_alloc&) {
        // Input that would not fit in memory is refused like any other broken input.
        fContext->Clear();
        throw ESerializationError(u"The serialized object does not fit in memory");
    }
}

}  // namespace qz
