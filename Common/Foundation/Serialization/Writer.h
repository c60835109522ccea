// The serializer's writer: frames one object with the signature and runs the property walker
// in the context that the option set chooses. Not the runtime's streaming class of that name.
#pragma once

#include <memory>

#include "Common/Foundation/Serialization/SerializationContext.h"

namespace qz {

class TStream;

class TWriter : public TObject {
  public:
    // Creates the context of the form the options choose (TSerializationContext::GetClass).
    explicit TWriter(TSerializationOptions options);
    ~TWriter() override;

    // Writes instance (which the writer never owns) to stream at its position: clear, prepare,
    // signature "4.0" with the class name, the walker on the root, write, clear. Errors of the
    // form and the stream pass through; the next call starts from a fresh document anyway.
    void WriteObject(TObject* instance, TStream& stream);

    TSerializationContext& Context() { return *fContext; }

  private:
    std::unique_ptr<TSerializationContext> fContext;
    // The form writes the signature: XML and binary always, JSON only when asked.
    bool fSigned;
};

}  // namespace qz
