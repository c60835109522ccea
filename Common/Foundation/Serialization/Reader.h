// The serializer's reader: reads one object's document into an existing instance. The signature
// is taken in but never checked, so a document written for another class reads as far as its
// member names match. Not the runtime's streaming class of that name.
#pragma once

#include <memory>

#include "Common/Foundation/Serialization/SerializationContext.h"

namespace qz {

class TStream;

class TReader : public TObject {
  public:
    explicit TReader(TSerializationOptions options);
    ~TReader() override;

    // Reads stream (from its position, as the form describes) into instance: properties the
    // input does not mention are reset. The reader never creates the object.
    void ReadObject(TObject* instance, TStream& stream);

    // The signature of the last document read (left as it was where the input had none).
    const TSerializationSignature& LastSignature() const { return signature_; }

    TSerializationContext& Context() { return *fContext; }

  private:
    std::unique_ptr<TSerializationContext> fContext;
    TSerializationSignature signature_;
};

}  // namespace qz
