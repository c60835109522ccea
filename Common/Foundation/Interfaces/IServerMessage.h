// Server-pushed messages and their subscription: the message itself, the dispatcher that hands
// it to subscribers, and the subscriber interface. Implemented by the socket session's event
// dispatcher, the server-message record and the client session.
#pragma once

#include <cstdint>

#include "Common/Foundation/Interfaces/SharedTypesFwd.h"

namespace qz {

// Keeps a list of subscribers (any counted object; those implementing IOnServerMessage are
// told of each message).
class IEventDispatcher : public virtual IBaseInterface {
  public:
    virtual void Subscribe(const Ref<IInterface>& ASync) = 0;
    virtual void Unsubscribe(const Ref<IInterface>& ASync) = 0;
};

// One message the server pushed: its type code, text and parameters, with a text form.
class IServerMessage : public virtual IInterface {
  public:
    virtual std::uint32_t Type() = 0;
    virtual String Message() = 0;
    virtual Ref<IParameters> Params() = 0;
    virtual void FromString(const String& s) = 0;
    virtual String ToString() = 0;
};

// The session's dispatcher: delivers one message to every subscriber.
class ISessionEventDispatcher : public IEventDispatcher {
  public:
    virtual void DoServerMessage(const Ref<IServerMessage>& AMsg) = 0;
};

// A subscriber to the messages of a session.
class IOnServerMessage : public virtual IInterface {
  public:
    virtual void OnServerMessage(const Ref<ISession>& ASession,
                                 const Ref<IServerMessage>& AMessage) = 0;
};

// Optional observer of every request and response a session sends and receives: the frame's
// bytes (not owned, valid during the call) and two describing texts.
class ISessionDiagnostics : public virtual IInterface {
  public:
    virtual void OnSend(TStream* AStream, const String& AText1, const String& AText2) = 0;
    virtual void OnReceive(TStream* AStream, const String& AText1, const String& AText2) = 0;
};

}  // namespace qz
