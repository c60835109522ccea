// The dependencies of a data class: a field of one class tied to a field of another, by a lookup
// or as master and detail. The server keeps them as records of "SYS$DEPENDENCY"; a class reads
// the dependencies of one direction into a plain record list (`TDataClassDependencys`) on
// demand, a dependency can be edited and saved, and the other class of a dependency resolves to
// its class object in the session's class list.
//
// Every list and record lies on one field list, loaded from "dependencys.fields" in the program
// folder by the first list of the program run and installed only when it loaded completely.
// Main-thread objects without locks.
#pragma once

#include <cstdint>

#include "Client/Records/Record.h"
#include "Client/Records/Records.h"
#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Interfaces/IDataClass.h"

namespace qz {

class TDataClass;

// The shared field list of dependencies, loaded on first use. Raises the loader's error when the
// file is missing or does not load; nothing is kept then, so the next call loads again.
TClassFields* DependencyFields();

class TDataClassDependency : public TRecord, public IDataClassDependency {
  public:
    // A dependency over the shared fields, in ARecords (borrowed; none: in no list).
    TDataClassDependency(const TSessionHandle& ASession, TClassFields* AFields,
                         TDependencyRelation ARelation, TRecords* ARecords);

    Ref<TRecord> CreateRecord() override;
    String ObjectType() const override { return u"DEPENDENCY"; }
    String KeyField() const override { return u"CLASS_NAME"; }
    String ClassName() const override { return u"TDataClassDependency"; }
    // Sends the edit when a value changed: LABEL, JS, the list's class, FIELD_NAME, the other
    // class, REF_FIELD_NAME, REF_TYPE, the relation and POS. An unchanged dependency sends
    // nothing.
    void BeforeSave(bool& AAllow) override;
    // Begins editing when not editing, then the generic save.
    void Save() override;

    TDependencyRelation Relation() const { return fRelation; }

    // ---- IDataClassDependency ----
    String GetJSName() override;
    void SetJSName(const String& AValue) override;
    // REF_CLASS_NAME + "-" + REF_FIELD_NAME.
    String GetName() override;
    String GetLabel() override;
    void SetLabel(const String& AValue) override;
    void SetPosition(std::int32_t AValue) override;
    std::int32_t GetPosition() override;
    String GetSrcDataClass() override;
    String GetSrcField() override;
    void SetSrcField(const String& AValue) override;
    // The class named REF_CLASS_NAME in the session's class list (exact); none, and looked for
    // again on the next call, when the list has none.
    Ref<IDataClass> GetRefDataClassObject() override;
    String GetRefDataClass() override;
    void SetRefDataClass(const String& AValue) override;
    String GetRefField() override;
    void SetRefField(const String& AValue) override;
    TDependencyType GetType() override;
    void SetType(TDependencyType AValue) override;
    // The class of the list the dependency belongs to; none in no list.
    Ref<IDataClass> GetSrcDataClassObject();
    // Whether GetRefDataClassObject found the class for the current REF_CLASS_NAME.
    bool IsRefDataClassResolved();

  private:
    String Text(const char16_t* AField) const;
    void Write(const char16_t* AField, const Variant& AValue);

    TDependencyRelation fRelation;
    // The REF_CLASS_NAME the other class was found under (the class stays in the session's
    // list, which owns it; no pointer is kept that could outlive it).
    String fResolvedName;
};

class TDataClassDependencys : public TRecords, public IDataClassDependencies {
  public:
    // The dependencies of ADataClass (not counted: the class detaches its lists when it goes) in
    // one direction. Loads the shared field list first when needed.
    TDataClassDependencys(const TSessionHandle& ASession, TDataClass* ADataClass,
                          TDependencyRelation ARelation);
    ~TDataClassDependencys() override;

    String ObjectType() const override { return u"DEPENDENCY"; }
    String KeyField() const override { return u"CLASS_NAME"; }
    String ClassName() const override { return u"TDataClassDependencys"; }
    Ref<TRecords> CreateRecords() override;
    Ref<TRecord> CreateRecord() override;
    // Once: reads the dependencies from the server (not for a new class, whose list opens empty
    // without a request) and opens the list.
    void Open() override;
    // A source that is no TDataClassDependencys raises "<class> cannot be assigned to
    // TDataClassDependencys".
    void Assign(TRecords* ASource) override;

    TDataClass* DataClass() const { return fDataClass; }
    Ref<IDataClass> GetDataClass() const;
    TDependencyRelation Relation() const { return fRelation; }
    // The class is going: the list keeps no link to it.
    void DetachDataClass() { fDataClass = nullptr; }
    TDataClassDependency* Dependency(std::int32_t AIndex) const {
        return TRecords::Get<TDataClassDependency>(AIndex);
    }

    // ---- IDataClassDependencies ----
    std::int32_t Count() override { return TRecords::Count(); }
    Ref<IDataClassDependency> Get(std::int32_t AIndex) override;
    // The first dependency whose name (REF_CLASS_NAME-REF_FIELD_NAME) equals AName ignoring case.
    Ref<IDataClassDependency> GetByName(const String& AName) override;

  private:
    TDataClass* fDataClass;  // not counted
    TDependencyRelation fRelation;
};

}  // namespace qz
