// Start-up and shut-down of the data model, called explicitly by the program's main and the test
// main after FoundationStartUp, never from static constructors.
#pragma once

namespace qz {

// Makes the operator words (ConditionOperatorText.h) the serializer's text of
// TConditionOperator in every form. Harmless when called again.
void ModelStartUp();
// Nothing to release yet: the serializer keeps the operator converter for the life of the
// process (its registry has no removal), and the converter holds no resources.
void ModelShutDown();

}  // namespace qz
