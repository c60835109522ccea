// The one table of serialization forms: every form this build knows registers its context class
// here, which also makes sure each form's object file is linked into the program.
#include "Common/Foundation/Serialization/BINSerializationContext.h"
#include "Common/Foundation/Serialization/JSONSerializationContext.h"
#include "Common/Foundation/Serialization/OmniXMLSerializationContext.h"
#include "Common/Foundation/Serialization/SerializationContext.h"

namespace qz {

void RegisterSerializationForms() {
    RegisterJSONSerializationContext();
    RegisterOmniXMLSerializationContext();
    RegisterBINSerializationContext();
}

}  // namespace qz
