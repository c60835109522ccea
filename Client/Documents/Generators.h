// Number generators: server sequences (document numbers and the like) kept as a small catalogue
// of records over the field set "SYS$GENERATOR" (the definition file "generators.fields" in the
// program folder). Adding, changing and deleting a generator is sent to the server at once; after
// every save the script "$generators.js", which publishes each generator's class under the global
// `generators`, is regenerated and evaluated in the session's script context.
//
// Main-thread objects without locks, like every record.
#pragma once

#include <cstdint>
#include <memory>

#include "Client/Records/Record.h"
#include "Client/Records/Records.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Interfaces/IGenerator.h"
#include "Common/Model/ClassFields.h"

namespace qz {

class TSession;

// The definition file's name in the program folder.
inline constexpr const char16_t* kGeneratorFieldsFile = u"generators.fields";

// A fresh copy of the generator fields. Raises the reader's error when the file cannot be read,
// and EClientError when it lacks ID, NAME, CODE, STARTWITH or INCREMENTBY.
std::unique_ptr<TClassFields> ReadGeneratorFields();

class TSystemGenerators;

class TSystemGenerator : public TRecord, public IGenerator {
    QZ_CLASSINFO(TSystemGenerator)
  public:
    TSystemGenerator(const TSessionHandle& ASession, TClassFields* AFields, TRecords* ARecords);
    ~TSystemGenerator() override;

    String ClassName() const override { return u"TSystemGenerator"; }
    Ref<TRecord> CreateRecord() override;
    String ObjectType() const override { return u"SYSTEMGENERATOR"; }
    String KeyField() const override { return u"ID"; }
    // Needs a TSystemGenerator source.
    void Assign(TRecord* ASource) override;
    // Sends a new generator (add) or a modified one (edit), then regenerates the generators
    // script; an unchanged generator sends nothing but still regenerates it. A failing script
    // does not stop the save: it is reported as a warning on the session's error channel.
    void BeforeSave(bool& AAllow) override;
    // A stored generator is deleted on the server; the script is left as it is.
    void BeforeDelete(bool& AAllow) override;
    // Notes whether there is anything to send before the record's save marks it modified.
    void Save() override;

    // ---- IGenerator ----
    String GetID() override;
    String GetName() override;
    void SetName(const String& Value) override;
    String GetCode() override;
    void SetCode(const String& Value) override;
    std::int32_t GetStart() override;
    void SetStart(std::int32_t Value) override;
    std::int32_t GetIncrement() override;
    void SetIncrement(std::int32_t Value) override;
    // The server's next value of the generator of this NAME, in the type it arrived in.
    Variant NextValue() override;

    // The script object the generator fields make for this generator ("new generators.NAME()");
    // held counted and strong while set. Saving releases it, so the next use sees the new code.
    Variant GetJsObject() const { return fJsObject; }
    void SetJsObject(const Variant& AObject);
    void ReleaseJsObject();

  private:
    String Text(const char16_t* AField) const;
    std::int32_t Int(const char16_t* AField) const;
    void Put(const char16_t* AField, const Variant& AValue);

    Variant fJsObject;
    bool fChangedBeforeSave = false;
};

// Owns a list's field set; a base before the list, so the set outlives the list's records.
struct TOwnedFields {
    std::unique_ptr<TClassFields> ownedFields;
};

class TSystemGenerators : private TOwnedFields, public TRecords, public IGenerators {
    QZ_CLASSINFO(TSystemGenerators)
  public:
    explicit TSystemGenerators(const TSessionHandle& ASession);

    String ClassName() const override { return u"TSystemGenerators"; }
    Ref<TRecords> CreateRecords() override;
    Ref<TRecord> CreateRecord() override;
    String ObjectType() const override { return u"SYSTEMGENERATOR"; }
    String KeyField() const override { return u"ID"; }
    // Needs a TSystemGenerators source.
    void Assign(TRecords* ASource) override;
    // Reads the generators from the server once.
    void Open() override;
    void Refresh(bool AClearCache) override { TRecords::Refresh(AClearCache); }
    // A new generator gets a fresh identifier.
    void AfterAdd(TRecord* ARecord) override;
    // The cache root + "System generators/".
    String CacheDir() override;

    Ref<TSystemGenerator> AddGenerator();
    TSystemGenerator* Generator(std::int32_t AIndex) const {
        return TRecords::Get<TSystemGenerator>(AIndex);
    }

    // ---- IGenerators ----
    std::int32_t Count() override { return TRecords::Count(); }
    Ref<IGenerator> Get(std::int32_t AIndex) override;
    // The first generator whose ID (NAME) equals the text exactly; none otherwise.
    Ref<IGenerator> GetByID(const String& AId) override;
    Ref<IGenerator> GetByName(const String& AName) override;
};

// The generators script of the session's catalogue evaluated under the applications root +
// "$generators.js". Generators whose NAME is no script identifier are left out and named in the
// warning; a failing evaluation is reported as the warning "Generators script failed: %s" on the
// session's error channel. Nothing happens without a script context.
void PublishGenerators(TSession& ASession);

}  // namespace qz
