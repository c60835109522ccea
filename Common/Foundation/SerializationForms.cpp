// The one table of serialization forms: every form this build knows registers its context class
// here, which also makes sure each form's object file is linked into the program.
#include "Common/Foundation/BINSerializationContext.h"
#include "Common/Foundation/JSONSerializationContext.h"
#include "Common/Foundation/OmniXMLSerializationContext.h"
#include "Common/Foundation/SerializationContext.h"

namespace qz {

void RegisterSerializationForms() {
    RegisterJSONSerializationContext();
    RegisterOmniXMLSerializationContext();
    RegisterBINSerializationContext();
}

}  // namespace qz
