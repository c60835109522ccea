// One object, or one variant value, into a stream or a text through the serializer and back.
// Each call makes its own writer, reader or context, so the functions are re-entrant.
#pragma once

#include "Common/Foundation/Serialization/SerializationContext.h"

namespace qz {

class TStream;

// A TWriter made with options writes obj into stream at its position.
void ObjectToStream(TObject* obj, TStream& stream, TSerializationOptions options);
// A TReader made with options reads stream into the existing obj.
void StreamToObject(TStream& stream, TObject* obj, TSerializationOptions options);
// The bytes ObjectToStream writes, one character per byte through Windows-1252 (compact JSON is
// pure ASCII, so its text is unchanged; UTF-8 of indented JSON and XML shows byte by byte).
String ObjectToString(TObject* obj, TSerializationOptions options);
// The text turned back into bytes through Windows-1252 and read with StreamToObject.
void StringToObject(const String& text, TObject* obj, TSerializationOptions options);
// A dispatch interface offering IBaseInterface, a plain interface or an object reference:
// ObjectToString of the object behind it ("" for a dispatch interface without one); any other
// value: its JSON form (compact, or indented with soPrettyJSON).
String VariantToString(const Variant& v, TSerializationOptions options);

}  // namespace qz
