#pragma once

// The serializer's output of one object as bytes, for tests that compare an object's own
// writing against the generic walker's over look-alike classes.
#include <string>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Serialization/Writer.h"

namespace qz::testing_forms {

// The bytes TWriter puts out for the object, or "raised: " and the message.
inline std::string Written(TObject* object, TSerializationOptions options) {
    try {
        TMemoryStream m;
        TWriter(options).WriteObject(object, m);
        return m.Bytes();
    } catch (const Exception& e) {
        return "raised: " + StringToUtf8(e.Message());
    }
}

// The option sets an object's own writing is compared under: the JSON text forms (compact,
// indented, with diagnostics), XML, and the binary form.
inline const TSerializationOptions kWriteOptionSets[] = {
    soReadText,
    soWriteText,
    soDiagnosticText,
    TSerializationOptions::FromValue(33 + 64),
    TSerializationOptions::FromValue(39 + 64),
    TSerializationOptions::FromValue(33 + 128),
    soReadXML,
    soWriteXML,
    TSerializationOptions::FromValue(8),
    TSerializationOptions::FromValue(8 + 6),
};

// The text with every occurrence of from replaced by to (class names of look-alikes).
inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
        text.replace(at, from.size(), to), at += to.size();
    return text;
}

}  // namespace qz::testing_forms
