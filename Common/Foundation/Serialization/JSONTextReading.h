// An object that reads the serializer's JSON text of itself in one pass, without the document
// and the property walker in between (TReader asks it first).
#pragma once

namespace qz {

class TStream;

class IJSONTextReading {
  public:
    virtual ~IJSONTextReading() = default;
    // Reads stream (from its position) exactly as TReader's JSON form would, and answers true;
    // answers false, with the object and the stream untouched, for input it leaves to TReader.
    // Only texts without a "signature" member are read this way.
    virtual bool _ReadJSONText(TStream& stream) = 0;
};

}  // namespace qz
