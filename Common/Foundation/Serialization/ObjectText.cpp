/*
 * Moves objects and variants to and from text by way of the stream functions. ObjectToString and
 * StringToObject put a memory stream around ObjectToStream and StreamToObject. VariantToString
 * sends a single interface or object value down that road and gives arrays and other values to the
 * JSON context.
 */
#include "Common/Foundation/Serialization/ObjectText.h"

#include "Common/Foundation/Serialization/JSONSerializationContext.h"
#include "Common/Foundation/Serialization/Reader.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Serialization/Writer.h"

namespace qz {

void ObjectToStream(TObject* obj, TStream& stream, TSerializationOptions options) {
    TWriter writer(options);
    writer.WriteObject(obj, stream);
}

void StreamToObject(TStream& stream, TObject* obj, TSerializationOptions options) {
    TReader reader(options);
    reader.ReadObject(obj, stream);
}

String ObjectToString(TObject* obj, TSerializationOptions options) {
    TMemoryStream stream;
    ObjectToStream(obj, stream, options);
    return AnsiToString(stream.Bytes());
}

void StringToObject(const String& text, TObject* obj, TSerializationOptions options) {
    TMemoryStream stream(StringToAnsi(text));
    StreamToObject(stream, obj, options);
}

String VariantToString(const Variant& v, TSerializationOptions options) {
    // Arrays skip the switch because BaseType gives their element type, and an array of objects is
    // not one object.
    if (!v.IsArray()) {
        switch (v.BaseType()) {
            case varDispatch: {
                // dynamic_cast gives null for a null interface as well as for one without
                // IBaseInterface, so both end as the empty text.
                auto* base = dynamic_cast<IBaseInterface*>(v.AsInterface().get());
                return base ? ObjectToString(base->_obj(), options) : String();
            }
            case varUnknown:
                return ObjectToString(v.InterfaceObject(), options);
            case varObject:
                return ObjectToString(v.AsObject(), options);
            default:
                break;
        }
    }
    TJSONSerializationContext context(options);
    auto json = context.WriteVariant(v);
    return Utf8ToString(WriteJSON(*json, options.Contains(TSerializationOption::soPrettyJSON)));
}

}  // namespace qz
