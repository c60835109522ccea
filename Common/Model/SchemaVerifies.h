// The findings of comparing a class's actual data table with the table its definition expects
// (TSchema::Verify), or as the server reports them in its answers (the text form, read with
// LoadFromString). Findings hold counted references to the field, index or constraint they are
// about; those objects are not part of the text form (SchemaFormat.md).
#pragma once

#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Foundation/Interfaces/ISession.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "Common/Model/SchemaParts.h"

namespace qz {

class TSchemaVerifies;

class TSchemaVerify : public TInterfacedObject, public ISchemaVerify {
    QZ_CLASSINFO(TSchemaVerify)
  public:
    // Published, in order: __name, __kind, __description.
    static void Describe(ClassBuilder<TSchemaVerify>& b);

    explicit TSchemaVerify(TSchemaVerifies* ASchemaVerifies = nullptr)
        : fSchemaVerifies(ASchemaVerifies) {}

    String Name() override { return fName; }
    TSchemaVerifyError Kind() override { return fKind; }
    String Description() override { return fDescription; }
    Ref<ISchemaField> Field() override { return Ref<ISchemaField>(fField.get()); }
    Ref<ISchemaIndex> Index() override { return Ref<ISchemaIndex>(fIndex.get()); }
    Ref<ISchemaConstraint> Constraint() override {
        return Ref<ISchemaConstraint>(fConstraint.get());
    }

  private:
    friend class TSchemaVerifies;

    [[maybe_unused]] TSchemaVerifies* fSchemaVerifies;  // back link to the owner, unread
    String fName;
    TSchemaVerifyError fKind = mdvNone;
    String fDescription;
    Ref<TSchemaField> fField;
    Ref<TSchemaIndex> fIndex;
    Ref<TSchemaConstraint> fConstraint;
};

class TSchemaVerifies : public TInterfacedObject,
                        public IListSerialization,
                        public ISchemaVerifies {
    QZ_CLASSINFO(TSchemaVerifies)
  public:
    TSchemaVerifies(const Ref<ISession>& ASession, const Ref<IStorage>& AStorage,
                    const Ref<IDataClass>& ADataClass)
        : fSession(ASession), fStorage(AStorage), fDataClass(ADataClass) {}

    // AObject becomes the finding's field, index or constraint by its class; anything else
    // leaves all three empty.
    Ref<ISchemaVerify> Add(const String& AName, TSchemaVerifyError AKind,
                           const String& ADescription, const Ref<IBaseInterface>& AObject) override;
    std::int32_t Count() override { return fList.Count(); }
    Ref<ISchemaVerify> ByIndex(std::int32_t index) override {
        return Ref<ISchemaVerify>(fList.GetObject(index));
    }
    Ref<IStorage> Storage() override { return fStorage; }
    Ref<IDataClass> DataClass() override { return fDataClass; }
    // No findings.
    bool IsValid() override { return fList.Count() == 0; }
    // No finding that stops the class from working: a missing table, version, file or access
    // table, a missing field or a field type that cannot be used.
    bool IsOperational() override;
    // Every description followed by "\r\n", in order.
    String Description() override;
    // Has the schema turn these findings into its change lists.
    void Difference(const Ref<ISchema>& ADifference, TSchemaKinds AKindsToVerify,
                    bool AIgnoreCompatibleMismatch) override;
    // Empties the list, then reads the findings of the text.
    void LoadFromString(const String& AValue) override;
    String SaveToString() override;
    void Clear() { fList.Clear(); }

    TObject* _Add() override;
    TObject* _Items(std::int32_t index) override { return fList.GetObject(index); }
    std::int32_t _Count() override { return fList.Count(); }
    void _Clear() override { fList.Clear(); }
    bool _IsSimpleList() override { return true; }

    // The comparison of one actual table with the expected one, appending the findings in the
    // order of its six passes (fields expected, fields actual, indices expected, indices actual,
    // constraints expected, constraints actual).
    void VerifyTable(TSchemaTable& AExpected, TSchemaTable& AActual);

  private:
    Ref<ISession> fSession;
    Ref<IStorage> fStorage;
    Ref<IDataClass> fDataClass;
    TInterfacedObjectList<TSchemaVerify> fList;
};

}  // namespace qz
