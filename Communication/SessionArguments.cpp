/*
 * Checks an operation's object arguments before reading their names, and joins lists of lines into
 * one text.
 */
#include "Communication/SessionArguments.h"

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Foundation/Interfaces/IStorage.h"

namespace qz {

String DataClassName(const Ref<IDataClass>& dataClass, const char16_t* operation) {
    if (!dataClass) {
        throw EArgumentException(Format("TClientSession.%s needs a data class", {operation}));
    }
    return dataClass->GetName();
}

String StorageName(const Ref<IStorage>& storage, const char16_t* operation) {
    if (!storage) {
        throw EArgumentException(Format("TClientSession.%s needs a storage", {operation}));
    }
    return storage->GetName();
}

String LinesText(const TStringArray& lines) {
    // The last line gets its ending too: "a" and "b" give a, CR, LF, b, CR, LF, while an empty
    // list gives an empty text.
    String text;
    for (const String& line : lines) {
        text += line;
        text += u"\r\n";
    }
    return text;
}

}  // namespace qz
