/*
 * Keeps a catalogue of the system generators and passes changes to them on to the session. The
 * field layout is read from a definition file when the catalogue is constructed, and Open fills
 * the rows once from the session. Saving a record calls the session's add or edit and then
 * publishes the whole set as a script; deleting a saved one calls the session's delete. Save and
 * BeforeSave work as a pair through fChangedBeforeSave, which must be set before the base save
 * runs.
 */
#include "Client/Documents/Generators.h"

#include "Client/Session/JSGenerate.h"
#include "Client/Session/ScriptHelpers.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Runtime/Environment.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TSystemGenerator, Tv8Object);
QZ_DEFINE_CLASSINFO(TSystemGenerators, Tv8Object);

namespace {

// The fields the record accessors read and the session calls send. Text and Int answer empty or 0
// for an absent field, so without this check a wrong definition file would pass as blank values.
const char16_t* const kRequired[] = {u"ID", u"NAME", u"CODE", u"STARTWITH", u"INCREMENTBY"};

}  // namespace

// The caller owns the result. The TSystemGenerators constructor keeps it in TOwnedFields and gives
// TRecords only the raw pointer, so the fields have to be built first and outlive the records.
std::unique_ptr<TClassFields> ReadGeneratorFields() {
    auto fields = std::make_unique<TClassFields>(String(u"SYS$GENERATOR"));
    const String file = Environment().ApplicationDir() + kGeneratorFieldsFile;
    fields->LoadFromFile(file);
    for (const char16_t* name : kRequired)
        if (fields->IndexOfName(name) < 0)
            throw EClientError(u"TSystemGenerators", u"Create", -1, esError,
                               u"The definition file %s has no field %s", {file, String(name)});
    return fields;
}

// Does nothing until the session has a script context. Script failures and left-out names end up
// in one reported error: a failure "X" with skipped names a and b reads "X; generators left out,
// ...: a, b".
void PublishGenerators(TSession& ASession) {
    if (!ASession.JSContextCreated()) return;
    Ref<IGenerators> generators = ASession.GetSystemGenerators();
    // Collected before the script runs, so the names are still reported when the evaluation fails.
    const std::vector<String> skipped = JSGenerate_SkippedGenerators(generators.get());
    String failure;
    try {
        ASession.JSEval<Variant>(Environment().GetAppsRootDir() + u"$generators.js",
                                 JSGenerate_Generators(generators.get()));
    } catch (const Exception& e) {
        // Kept and not raised again: a failing script is reported below and does not abort the
        // save that led here.
        failure = e.Message();
    }
    if (!skipped.empty()) {
        String names;
        for (const String& name : skipped) names += (names.empty() ? u"" : u", ") + name;
        const String left = u"generators left out, their names are no script identifiers: " + names;
        failure = failure.empty() ? left : failure + u"; " + left;
    }
    if (!failure.empty())
        ASession.Error(1, Format(u"Generators script failed: %s", {failure}), Variant(), 0);
}

// ---- a generator -------------------------------------------------------------------------------

TSystemGenerator::TSystemGenerator(const TSessionHandle& ASession, TClassFields* AFields,
                                   TRecords* ARecords)
    : TRecord(ASession, AFields, ARecords) {}

TSystemGenerator::~TSystemGenerator() {
    ReleaseJsObject();
}

Ref<TRecord> TSystemGenerator::CreateRecord() {
    return Ref<TRecord>(Make<TSystemGenerator>(Session(), Fields(), Records()));
}

// A null source passes the type test and is left to the base class.
void TSystemGenerator::Assign(TRecord* ASource) {
    if (ASource && !dynamic_cast<TSystemGenerator*>(ASource))
        throw Exception(ASource->ClassName() + u" cannot be assigned to TSystemGenerator");
    TRecord::Assign(ASource);
}

String TSystemGenerator::Text(const char16_t* AField) const {
    const std::int32_t at = IndexOfField(AField);
    return at >= 0 ? V2Str(GetValueByIndex(at)) : String();
}

// An absent field, Null and an empty value all read as 0; the test comes before AsInt32 so that no
// empty value is converted.
std::int32_t TSystemGenerator::Int(const char16_t* AField) const {
    const std::int32_t at = IndexOfField(AField);
    if (at < 0) return 0;
    const Variant value = GetValueByIndex(at);
    return VarIsNullOrClearOrEmpty(value) ? 0 : value.AsInt32();
}

void TSystemGenerator::Put(const char16_t* AField, const Variant& AValue) {
    SetValueByName(AField, AValue);
}

String TSystemGenerator::GetID() {
    return Text(u"ID");
}
String TSystemGenerator::GetName() {
    return Text(u"NAME");
}
void TSystemGenerator::SetName(const String& Value) {
    Put(u"NAME", Variant(Value));
}
String TSystemGenerator::GetCode() {
    return Text(u"CODE");
}
void TSystemGenerator::SetCode(const String& Value) {
    Put(u"CODE", Variant(Value));
}
std::int32_t TSystemGenerator::GetStart() {
    return Int(u"STARTWITH");
}
void TSystemGenerator::SetStart(std::int32_t Value) {
    Put(u"STARTWITH", Variant(Value));
}
std::int32_t TSystemGenerator::GetIncrement() {
    return Int(u"INCREMENTBY");
}
void TSystemGenerator::SetIncrement(std::int32_t Value) {
    Put(u"INCREMENTBY", Variant(Value));
}

// Asks by the current NAME, so after a rename that is not yet saved the request already carries
// the new name. The answer is not stored in the record.
Variant TSystemGenerator::NextValue() {
    return TSession::From(Session()).GeneratorNextValue(GetName());
}

void TSystemGenerator::SetJsObject(const Variant& AObject) {
    ReleaseJsObject();
    fJsObject = AObject;
}

void TSystemGenerator::ReleaseJsObject() {
    fJsObject = Variant();
}

// A new record is added, a changed one edited, and an unchanged one causes no session call; the
// script is published in all three cases. If the session call raises, publishing is skipped.
void TSystemGenerator::BeforeSave(bool& AAllow) {
    TRecord::BeforeSave(AAllow);
    ReleaseJsObject();
    TSession& session = TSession::From(Session());
    if (IsNew())
        session.GeneratorAdd(GetID(), GetName(), GetCode(), GetStart(), GetIncrement());
    else if (fChangedBeforeSave)
        session.GeneratorEdit(GetID(), GetName(), GetCode(), GetStart(), GetIncrement());
    PublishGenerators(session);
}

void TSystemGenerator::Save() {
    // Taken before the base save because BeforeSave relies on this flag and does not ask IsChanged
    // itself. Code that reaches BeforeSave by another way would see the value of the previous
    // Save.
    fChangedBeforeSave = IsChanged();
    TRecord::Save();
}

void TSystemGenerator::BeforeDelete(bool& AAllow) {
    TRecord::BeforeDelete(AAllow);
    // A record that is still new was never announced with GeneratorAdd, so there is nothing to
    // delete in the session.
    if (!IsNew()) TSession::From(Session()).GeneratorDelete(GetID(), GetName());
}

// ---- the catalogue -----------------------------------------------------------------------------

TSystemGenerators::TSystemGenerators(const TSessionHandle& ASession)
    : TOwnedFields{ReadGeneratorFields()}, TRecords(ASession, ownedFields.get()) {}

Ref<TRecords> TSystemGenerators::CreateRecords() {
    return Ref<TRecords>(Make<TSystemGenerators>(Session()).get());
}

Ref<TRecord> TSystemGenerators::CreateRecord() {
    return Ref<TRecord>(Make<TSystemGenerator>(Session(), Fields(), this).get());
}

void TSystemGenerators::Assign(TRecords* ASource) {
    if (ASource && !dynamic_cast<TSystemGenerators*>(ASource))
        throw Exception(ASource->ClassName() + u" cannot be assigned to TSystemGenerators");
    TRecords::Assign(ASource);
}

// Marked as opened only after the load, so a failed read leaves the catalogue closed and the next
// Open tries again. Once opened, further calls do not read anew.
void TSystemGenerators::Open() {
    if (IsOpened()) return;
    Ref<IData> data = TSession::From(Session()).GeneratorsRead();
    Load(data.get());
    SetOpened(true);
}

// Gives each added record its ID at once, as BeforeSave later passes that ID to GeneratorAdd. The
// constructor's field check has already made sure that the definition has an ID field.
void TSystemGenerators::AfterAdd(TRecord* ARecord) {
    TRecords::AfterAdd(ARecord);
    if (ARecord)
        ARecord->InternalSetValueByIndex(ARecord->IndexOfField(u"ID"), Variant(NewGuid()), false);
}

String TSystemGenerators::CacheDir() {
    return Environment().CacheRootDir() + u"System generators/";
}

Ref<TSystemGenerator> TSystemGenerators::AddGenerator() {
    return Ref<TSystemGenerator>(dynamic_cast<TSystemGenerator*>(Add().get()));
}

// An index out of range gives null and does not raise.
Ref<IGenerator> TSystemGenerators::Get(std::int32_t AIndex) {
    if (AIndex < 0 || AIndex >= Count()) return nullptr;
    return Ref<IGenerator>(TRecords::Get<TSystemGenerator>(AIndex));
}

// A linear search with an exact, case-sensitive comparison; null when no ID matches.
Ref<IGenerator> TSystemGenerators::GetByID(const String& AId) {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Get(i)->GetID() == AId) return Get(i);
    return nullptr;
}

// Names are compared exactly, so "Orders" does not find "ORDERS". Should two records share a name,
// the one with the lower index is answered.
Ref<IGenerator> TSystemGenerators::GetByName(const String& AName) {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Get(i)->GetName() == AName) return Get(i);
    return nullptr;
}

}  // namespace qz
