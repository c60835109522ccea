/*
 * Supplies the base-types script from one text resource, replacing what AJS held.
 */
#include "Client/Session/JSGenerate.h"
#include "Client/Session/SessionResources.h"

namespace qz {

void JSGenerate_BaseTypes(String& AJS) {
    AJS = SessionResourceText("script/BaseTypes.js");
}

}  // namespace qz
