// The five global functions of every context. They act for the context's current session.
// "executeSQL" and "executeSQLProcedure" arrive with the temporary data classes they make; until
// then they refuse.
#include "Client/Scripting/GlobalFunctions.h"

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Model/ServerMessage.h"

namespace qz {

namespace {

void SendMessage(Tv8Context* AContext, const String& AMessage, const String& AGranteeName,
                 const String& AComputer) {
    Ref<IServerMessage> message(
        Make<TServerMessage>(TServerMessage::kUserNotification, AMessage).get());
    TSession::From(AContext->Session()).PostServerMessage(AGranteeName, AComputer, message);
}

Variant ExecuteSQL(Tv8Context*, const Variant&, const String&, const TOpenArray<Variant>&) {
    throw Exception(u"executeSQL is not available yet");
}

Variant ExecuteSQLProcedure(Tv8Context*, const Variant&, const String&,
                            const TOpenArray<Variant>&) {
    throw Exception(u"executeSQLProcedure is not available yet");
}

void RestartServer(Tv8Context* AContext) {
    TSession::From(AContext->Session()).ServerRestart();
}

void EndSession(Tv8Context* AContext, std::int64_t ASessionID) {
    TSession::From(AContext->Session()).EndSession(ASessionID);
}

}  // namespace

void RegisterGlobalFunctions(Tv8Engine& engine) {
    engine.Function(u"sendMessage", &SendMessage)
        .Function(u"executeSQL", &ExecuteSQL)
        .Function(u"executeSQLProcedure", &ExecuteSQLProcedure)
        .Function(u"restartServer", &RestartServer)
        .Function(u"endSession", &EndSession);
}

}  // namespace qz
