// The socket session's requests on data-class definitions: adding, editing and deleting a
// class (with its definition, layout and script, and the files that go with it), reading and
// writing its metadata, and saving its script. Each runs under the given transaction, or none.
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Interfaces/IAttributes.h"
#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Foundation/Interfaces/ITransaction.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/ClassMetadatas.h"
#include "Common/Model/FileTransferItem.h"
#include "Common/Model/IFileTransfer.h"
#include "Common/Model/IParameters.h"
#include "Communication/ClientSession.h"
#include "Communication/LargeDataList.h"
#include "Communication/SessionRequest.h"
#include "Communication/SocketRequestIds.h"

namespace qz {

namespace {

// The data class's record identifier; a missing class is the caller's error, named, not a
// crash.
String ClassIDOf(const Ref<IDataClass>& dataClass, const char16_t* operation) {
    if (!dataClass) {
        throw EArgumentException(u"TClientSession." + String(operation) + u" needs a data class");
    }
    return dataClass->GetID();
}

// Appends one attachment per manifest entry whose file is sent (a local path and the action
// "insert" or "update"), in list order, each naming the local file that the frame writer reads
// while sending; the entry learns the attachment's position. Then the manifest goes out as its
// text under "files", with the positions just set.
void AddManifest(TSessionRequest& run, const Ref<IFileTransfer>& AFileTransfer) {
    TLargeDataList* attachments = run.Request().GetData();
    const std::int32_t count = AFileTransfer->Count();
    for (std::int32_t i = 0; i < count; ++i) {
        TFileTransferItem* item = AFileTransfer->Get(i);
        if (!item->SendsContent()) continue;
        item->LargeDataIndex(attachments->Count());
        attachments->AddFile(item->FilePath(), true, false);
    }
    run.Param(u"files", AFileTransfer->ToString());
}

// The manifest as the server returned it replaces the caller's entries.
void ReadManifest(const TSessionRequest& run, const Ref<IFileTransfer>& AFileTransfer) {
    if (AFileTransfer) AFileTransfer->FromString(V2Str(run.Result(u"files")));
}

}  // namespace

void TClientSession::DataClassAdd(const Ref<ITransaction>& ATransaction, const String& ADataClassID,
                                  const Ref<IParameters>& AAttributes, TStream* ADefinition,
                                  TStream* AAttributesLayout, TStream* AScript,
                                  const Ref<IFileTransfer>& AFileTransfer,
                                  const Ref<ILogAttributes>& AChangeLog) {
    TSessionRequest run(*fSocketConnection, rqDataclassAdd, ATransaction);
    run.Param(u"ID", ADataClassID).Param(u"fields", Variant(AAttributes));
    run.Request().AddParam(u"definition", ADefinition);
    run.Request().AddParam(u"layout", AAttributesLayout);
    run.Request().AddParam(u"SCRIPT", AScript);
    if (AChangeLog) run.Param(u"changedFields", Variant(AChangeLog));
    if (AFileTransfer) AddManifest(run, AFileTransfer);
    run.Post();
    ReadManifest(run, AFileTransfer);
}

void TClientSession::DataClassEdit(const Ref<ITransaction>& ATransaction,
                                   const String& ADataClassID, const String& ADataClassVersionID,
                                   const Ref<IParameters>& AAttributes, TStream* ADefinition,
                                   TStream* AAttributesLayout, TStream* AScript,
                                   const Ref<IFileTransfer>& AFileTransfer, bool AUnlockRecord,
                                   const Ref<ILogAttributes>& AChangeLog) {
    TSessionRequest run(*fSocketConnection, rqDataclassEdit, ATransaction);
    run.Param(u"ID", ADataClassID)
        .Param(u"unlock", AUnlockRecord)
        .Param(u"fields", Variant(AAttributes))
        .Param(u"VER", ADataClassVersionID);
    run.Request().AddParam(u"definition", ADefinition);
    run.Request().AddParam(u"layout", AAttributesLayout);
    run.Request().AddParam(u"SCRIPT", AScript);
    if (AChangeLog) run.Param(u"changedFields", Variant(AChangeLog));
    if (AFileTransfer) AddManifest(run, AFileTransfer);
    run.Post();
    ReadManifest(run, AFileTransfer);
}

// The change log goes under "fields" here, where adding and editing send it as
// "changedFields": the server reads it so.
void TClientSession::DataClassDelete(const Ref<ITransaction>& ATransaction,
                                     const String& ADataClassID, const String& ADataClassName,
                                     const Ref<ILogAttributes>& AChangeLog) {
    TSessionRequest run(*fSocketConnection, rqDataclassDelete, ATransaction);
    run.Param(u"ID", ADataClassID).Param(u"NAME", ADataClassName);
    if (AChangeLog) run.Param(u"fields", Variant(AChangeLog));
    run.Post();
}

// Without a class the server answers the metadata of every class; without a date, whatever
// their age.
Ref<IClassMetadatas> TClientSession::DataClassGetMetadata(const Ref<ITransaction>& ATransaction,
                                                          const Ref<IDataClass>& ADataClass,
                                                          double AModifiedAfter) {
    TSessionRequest run(*fSocketConnection, rqDataclassMetadata, ATransaction);
    if (ADataClass) run.Param(u"ID", ADataClass->GetID());
    if (AModifiedAfter != 0) run.Param(u"MDAT", Variant::FromDate(AModifiedAfter));
    run.Post();
    if (!run.HasResult(u"meta")) return nullptr;
    auto metadata = Make<TClassMetadatas>();
    metadata->FromString(V2Str(run.Result(u"meta")));
    return Ref<IClassMetadatas>(metadata);
}

void TClientSession::DataClassSetMetadata(const Ref<ITransaction>& ATransaction,
                                          const Ref<IDataClass>& ADataClass,
                                          const String& ADefinition,
                                          const String& AAttributesLayout, const String& AScript) {
    const String id = ClassIDOf(ADataClass, u"DataClassSetMetadata");
    TSessionRequest run(*fSocketConnection, rqDataclassMetadataSet, ATransaction);
    run.Param(u"ID", id)
        .Param(u"definition", ADefinition)
        .Param(u"layout", AAttributesLayout)
        .Param(u"SCRIPT", AScript);
    run.Post();
}

void TClientSession::DataClassSaveScript(const Ref<ITransaction>& ATransaction,
                                         const Ref<IDataClass>& ADataClass, TStream* AScript) {
    const String id = ClassIDOf(ADataClass, u"DataClassSaveScript");
    TSessionRequest run(*fSocketConnection, rqDataclassScript, ATransaction);
    run.Param(u"ID", id);
    run.Request().AddParam(u"SCRIPT", AScript);
    run.Post();
}

}  // namespace qz
