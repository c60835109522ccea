/*
 * Publishes a message's type, text and parameter bag under fixed names, so one description serves
 * both writing the message as text and reading it back.
 */
#include "Common/Model/ServerMessage.h"
#include "Common/Foundation/Serialization/ObjectText.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TServerMessage, TInterfacedObject);

// Both constructors make the bag, since reading has no setter to supply one.
TServerMessage::TServerMessage() : fParams(Make<TParameters>()) {}

TServerMessage::TServerMessage(std::uint32_t AType, const String& AMessage)
    : fType(AType), fMessage(AMessage), fParams(Make<TParameters>()) {}

void TServerMessage::Describe(ClassBuilder<TServerMessage>& b) {
    b.Prop("_type", &TServerMessage::fType);
    b.Prop("_message", &TServerMessage::fMessage);
    b.Prop("_params", &TServerMessage::ParamsObject);
}

String TServerMessage::ToString() {
    return ObjectToString(this, soWriteText);
}

void TServerMessage::FromString(const String& s) {
    StringToObject(s, this, soReadText);
}

}  // namespace qz
