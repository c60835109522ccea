#include "Client/Applications/Application.h"

#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecordsOptions.h"
#include "Client/Records/DocumentFilesBase.h"
#include "Client/Session/Session.h"
#include "Client/Session/SessionResources.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Runtime/Environment.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TApplication, TDataRecord);
QZ_DEFINE_CLASSINFO(TApplications, TDataRecords);

TDataClass* ApplicationDataClass(const TSessionHandle& ASession) {
    TSession* session = TSession::TryFrom(ASession);
    Ref<ISessionDataClasses> classes = session ? session->GetDataClasses() : nullptr;
    return classes ? dynamic_cast<TDataClass*>(classes->GetByName(u"SYS$APP").get()) : nullptr;
}

namespace {

TDataClass* OrApplicationClass(const TSessionHandle& ASession, TDataClass* AClass) {
    return AClass ? AClass : ApplicationDataClass(ASession);
}

}  // namespace

// ---- the record
// ------------------------------------------------------------------------------------

TApplication::TApplication(const TSessionHandle& ASession, TDataClass* ADataClass, TRecords* AList)
    : TDataRecord(ASession, OrApplicationClass(ASession, ADataClass), AList) {}

Ref<TRecord> TApplication::CreateRecord() {
    return Ref<TRecord>(Make<TApplication>(SessionHandle(), DataClass(), fRecords));
}

String TApplication::Text(const char16_t* AField) const {
    const std::int32_t at = IndexOfField(AField);
    return at >= 0 ? V2Str(GetValueByIndex(at)) : String();
}

String TApplication::GetName() {
    return Text(u"NAME");
}

String TApplication::GetLabel() {
    return Text(u"LABEL");
}

String TApplication::GetTypeCode() {
    return Text(u"TYP");
}

String TApplication::GetAppClassName() {
    const String name = GetName();
    const std::size_t dot = name.rfind(u'.');
    return dot == String::npos ? name : name.substr(dot + 1);
}

String TApplication::CacheDir() {
    const String name = GetName();
    const String root = Environment().GetAppsRootDirNoTrailingDelimiter();
    String folder = GetTypeCode() == u"M" ? root + u"/Modules" : root;
    // Every part of the name is one folder; the name comes from the server, so a part that is
    // no safe folder name is refused, never mapped: "A.B" and "A..B" never share a folder.
    for (const String& part :
         SplitString(AdjustForFileSystem(ReplaceAllText(name, u".", u"/")), u'/')) {
        if (!IsSafePathSegment(part))
            throw EClientError(ClassName(), u"CacheDir", -1, esError,
                               u"The application name '%s' cannot be a folder", {name});
        folder += u"/" + part;
    }
    if (!IsPathUnderRoot(root, folder))
        throw EClientError(ClassName(), u"CacheDir", -1, esError,
                           u"The application name '%s' cannot be a folder", {name});
    return folder + u"/";
}

TRecord* TApplication::Main() {
    TDocumentFilesBase* files = Files();
    if (!files) return nullptr;
    for (const char16_t* name : {u"index.mjs", u"index.js", u"package.json"})
        if (TRecord* file = files->FileByName(name)) return file;
    return nullptr;
}

String TApplication::MainFilePath() {
    TRecord* main = Main();
    return main ? Files()->LocalPath(main) : String();
}

void TApplication::RetrieveFiles() {
    TDocumentFilesBase* files = Files();
    if (!files) return;
    for (TRecord* file : files->AllFileRecords()) {
        const String name = V2Str(file->GetValueByName(u"NAME"));
        const bool module = name.size() >= 4 && SameText(name.substr(name.size() - 4), u".mjs");
        files->RetrieveFile(file, module, module ? u"#encrypted.quor.vane.module#" : String());
    }
}

bool TApplication::IsSystemApplication() {
    const String id = GetID();
    return id.rfind(u"00000000000000000000000000", 0) == 0 &&
           id.rfind(u"000000000000000000000000008", 0) != 0;
}

// ---- the list
// ------------------------------------------------------------------------------------

TApplications::TApplications(const TSessionHandle& ASession, TDataClass* ADataClass,
                             bool ASearchArchive)
    : TDataRecords(ASession, OrApplicationClass(ASession, ADataClass), ASearchArchive) {
    Options()->SetForceAllFieldsUpdate(true);
}

Ref<TRecords> TApplications::CreateRecords() {
    return Ref<TRecords>(Make<TApplications>(SessionHandle(), DataClass(), SearchArchive()));
}

Ref<TRecord> TApplications::CreateRecord() {
    return Ref<TRecord>(Make<TApplication>(SessionHandle(), DataClass(), this));
}

String TApplications::CacheDir() {
    return Environment().GetAppsRootDir();
}

TApplication* TApplications::GetByName(const String& AName) const {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (TApplication* app = Get(i); app && app->GetName() == AName) return app;
    return nullptr;
}

}  // namespace qz
