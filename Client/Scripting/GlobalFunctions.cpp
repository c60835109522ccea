// The five global functions of every context. They act for the context's current session.
#include "Client/Scripting/GlobalFunctions.h"

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Records/DataRecords.h"
#include "Client/Session/ScriptHelpers.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "Common/Model/Parameters.h"
#include "Common/Model/ServerMessage.h"

namespace qz {

namespace {

// The script arguments arrive in the order message, grantee, computer, and both names are passed
// on to the session exactly as given.
void SendMessage(Tv8Context* AContext, const String& AMessage, const String& AGranteeName,
                 const String& AComputer) {
    Ref<IServerMessage> message(
        Make<TServerMessage>(TServerMessage::kUserNotification, AMessage).get());
    TSession::From(AContext->Session()).PostServerMessage(AGranteeName, AComputer, message);
}

// The storages of the first argument: the elements of an array that are storages, in order.
TStorageArray StoragesOf(const Variant& AValue) {
    TStorageArray storages;
    // A value that is not an array, even a single storage, gives an empty list and no error.
    if (!AValue.IsArray()) return storages;
    // The high bound is inclusive, and the low bound is read from the array, so it need not be 0.
    for (std::int32_t i = AValue.ArrayLowBound(); i <= AValue.ArrayHighBound(); ++i) {
        // Numbers, texts and plain objects are skipped like any element that is no storage.
        if (Ref<IStorage> storage = TTypeHelper::VariantAsInterface<IStorage>(AValue.GetElement(i)))
            storages.push_back(storage);
    }
    return storages;
}

// Shared body of the two SQL functions. AProcedure decides whether AText is run as a statement or
// taken as a procedure.
Ref<TDataRecords> RunSQL(Tv8Context* AContext, bool AProcedure, const Variant& AStorages,
                         const String& AText, const TOpenArray<Variant>& AParameters) {
    TSession& session = TSession::From(AContext->Session());
    // The call is handed the session's script transaction; nothing is committed or rolled back
    // here.
    Ref<ITransaction> transaction = session.ScriptTransaction();
    auto parameters = Make<TParameters>();
    for (std::size_t i = 0; i < AParameters.size(); ++i) {
        // Only arguments that are IParameter objects count, and each is added under its own name,
        // not its position. For the arguments 5 and a parameter named "id", the list holds just
        // "id"; the 5 is dropped without an error.
        Ref<IParameter> parameter = TTypeHelper::VariantAsInterface<IParameter>(AParameters[i]);
        if (parameter) parameters->Add(parameter->GetName(), *parameter->GetPValue());
    }
    TSmartPointer<TDataRecords> list =
        AProcedure
            ? session.ExecuteSQLProcedure<TDataRecords>(
                  StoragesOf(AStorages), AText, Ref<IParameters>(parameters.get()), transaction)
            : session.ExecuteSQL<TDataRecords>(StoragesOf(AStorages), AText,
                                               Ref<IParameters>(parameters.get()), transaction);
    // The Ref is built while the smart pointer still holds the records, so they stay held during
    // the hand-over.
    return Ref<TDataRecords>(list.get());
}

Ref<TDataRecords> ExecuteSQL(Tv8Context* AContext, const Variant& AStorages, const String& ASQL,
                             const TOpenArray<Variant>& AParameters) {
    return RunSQL(AContext, false, AStorages, ASQL, AParameters);
}

Ref<TDataRecords> ExecuteSQLProcedure(Tv8Context* AContext, const Variant& AStorages,
                                      const String& AProcedure,
                                      const TOpenArray<Variant>& AParameters) {
    return RunSQL(AContext, true, AStorages, AProcedure, AParameters);
}

void RestartServer(Tv8Context* AContext) {
    TSession::From(AContext->Session()).ServerRestart();
}

void EndSession(Tv8Context* AContext, std::int64_t ASessionID) {
    TSession::From(AContext->Session()).EndSession(ASessionID);
}

}  // namespace

// Each handler takes the calling context first and finds its session through it; the script's own
// arguments follow. The names given here are the ones scripts call.
void RegisterGlobalFunctions(Tv8Engine& engine) {
    engine.Function(u"sendMessage", &SendMessage)
        .Function(u"executeSQL", &ExecuteSQL)
        .Function(u"executeSQLProcedure", &ExecuteSQLProcedure)
        .Function(u"restartServer", &RestartServer)
        .Function(u"endSession", &EndSession);
}

}  // namespace qz
