// The words of the condition operators: the text of TConditionOperator wherever the serializer
// writes or reads an operator (condition items, filters, query parts). The model's start-up
// makes these words the operator's text in every serializer form.
#pragma once

#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

// The one word of the operator ("equal", "not equal", "(", "user" ...). A value outside the
// enumeration is an assertion failure "fix enum".
String ConditionOperatorToSerializationString(TConditionOperator AOperator);

// The operator of a word: the words written above, the symbols "=", "!=", ">", "<", ">=", "<="
// (exactly), the empty text (equal) and "is null", "is not null", "current user". Words
// compare ignoring the case of A to Z and are matched whole, blanks included. Anything else is
// an assertion failure "fix enum".
TConditionOperator SerializationStringToConditionOperator(const String& AText);

// Registers the two functions above as the serializer's converter for TConditionOperator.
// The first registration stays; later calls change nothing.
void RegisterConditionOperatorConverter();

}  // namespace qz
