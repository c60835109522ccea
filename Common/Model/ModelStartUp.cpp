/*
 * Hooks the model's operator text converter into the serializer at start-up.
 */
#include "Common/Model/ModelStartUp.h"

#include "Common/Model/ConditionOperatorText.h"

namespace qz {

void ModelStartUp() {
    RegisterConditionOperatorConverter();
}

void ModelShutDown() {}

}  // namespace qz
