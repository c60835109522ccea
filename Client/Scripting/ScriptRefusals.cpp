/*
 * Looks a script class name up in a constant table and hands back its refusal text unformatted,
 * leaving any "%s" for the caller to fill in.
 */
#include "Client/Scripting/ScriptRefusals.h"

namespace qz {

namespace {

// Both pointers refer to string literals, so a returned message stays valid for the whole run and
// is not freed.
struct TRefusal {
    const char16_t* scriptName;
    const char16_t* message;
};

// The classes whose constructor always refuses, with their messages ("%s": the script class).
const TRefusal kRefusals[] = {
    {u"Quorvane", u"Cannot create instance of %s class. Use its static members instead."},
    {u"OS", u"Cannot create \"os\" object on its own. os has only static members."},
    {u"__path", u"Cannot create Path object. Use Path's static members instead."},
    {u"Environment",
     u"Cannot create \"Environment\" object on its own. Environment has only static members."},
    {u"LibraryMethod",
     u"Cannot create LibraryFunction on its own. Use Library.getFuntion(\"name\") instead."},
};

}  // namespace

const char16_t* RefusalOf(const String& scriptName) {
    // The first match wins, so a later row repeating a name would never be reached; "OS" passes
    // the first row and returns at the second.
    for (const TRefusal& r : kRefusals)
        if (scriptName == r.scriptName) return r.message;
    return nullptr;
}

}  // namespace qz
