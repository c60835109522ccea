// A message the server pushes to a client: a type code, a text and a parameter bag. The text
// form is described in ServerRecordsFormat.md.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Interfaces/IServerMessage.h"
#include "Common/Model/Parameters.h"

namespace qz {

// Owns its bag from construction to destruction. Published, keeping their underscores: _type,
// _message, _params (the bag, read-only: read into the existing bag).
class TServerMessage : public TInterfacedObject, public IServerMessage {
    QZ_CLASSINFO(TServerMessage)
  public:
    // The connection was terminated; the text is the error's description.
    static constexpr std::uint32_t kConnectionTerminated = 100001;
    // A notification sent by a user; the text is the notification.
    static constexpr std::uint32_t kUserNotification = 100002;

    // Type 0, empty text, empty bag.
    TServerMessage();
    TServerMessage(std::uint32_t AType, const String& AMessage);
    static void Describe(ClassBuilder<TServerMessage>& b);

    std::uint32_t Type() override { return fType; }
    String Message() override { return fMessage; }
    Ref<IParameters> Params() override { return Ref<IParameters>(fParams); }
    // Reads the JSON object into this message; members the text leaves out are reset.
    void FromString(const String& s) override;
    // JSON object {"_type", "_message", "_params"}, each left out when 0, empty or without
    // entries.
    String ToString() override;

    void SetType(std::uint32_t AType) { fType = AType; }
    void SetMessage(const String& AMessage) { fMessage = AMessage; }
    TParameters* ParamsObject() const { return fParams.get(); }

  private:
    std::uint32_t fType = 0;
    String fMessage;
    Ref<TParameters> fParams;
};

}  // namespace qz
