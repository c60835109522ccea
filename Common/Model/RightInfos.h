// The rights catalogue of a data class: one row per right or group of rights, with the group
// "Full" on top standing for every right of the class.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Interfaces/SharedTypesFwd.h"
#include "Common/Foundation/Core/ObjectList.h"
#include "Common/Foundation/Serialization/Persistent.h"
#include "Common/Model/Rights.h"

namespace qz {

class TRightInfos;

// One row: a label, a code and the codes the row stands for (the code itself for a single
// right, the member codes for a group).
class TRightInfo : public TObject {
    QZ_CLASSINFO(TRightInfo)
  public:
    // Published: Label, Right, Effective (the text of the effective set), in that order.
    static void Describe(ClassBuilder<TRightInfo>& b);

    TRightInfo() = default;
    // rightInfos is the catalogue holding the row (not owned; may be null).
    TRightInfo(TRightInfos* rightInfos, String label, String right, TRights effective)
        : fRightInfos(rightInfos),
          fLabel(std::move(label)),
          fRight(std::move(right)),
          fEffectiveRights(std::move(effective)) {}

    TRightInfos* RightInfos() const { return fRightInfos; }
    const String& Label() const { return fLabel; }
    void SetLabel(const String& value) { fLabel = value; }
    const String& Right() const { return fRight; }
    void SetRight(const String& value) { fRight = value; }
    const TRights& EffectiveRights() const { return fEffectiveRights; }
    String Effective() const { return fEffectiveRights.ToString(); }
    void SetEffective(const String& value) { fEffectiveRights = TRights(value); }

  private:
    TRightInfos* fRightInfos = nullptr;
    String fLabel;
    String fRight;
    TRights fEffectiveRights;
};

// Written and read as a simple list of its rows. Owns its rows. Used on the main thread.
class TRightInfos : public TInterfacedObject, public IListSerialization {
    QZ_CLASSINFO(TRightInfos)
  public:
    TRightInfos() = default;

    // Appends the catalogue of the class: Init below with its name, label and type and the
    // additional rights of its definition.
    void Init(IDataClass* ADataClass);
    // Appends the catalogue of a class with that name and label: its built-in rights by its
    // name and type, the additional rights of its definition (may be null), and the group "Full"
    // inserted on top of all rows.
    void Init(const String& AName, const String& ALabel, bool AIsDocumentClass,
              const TRightInfos* AAdditional);

    // Appends a row; an empty effective set makes the row stand for its own code.
    TRightInfo* Add(const String& ALabel, const String& ARight, const TRights& AEffective);
    // Inserts a row with the effective set as given.
    TRightInfo* Insert(std::int32_t AIndex, const String& ALabel, const String& ARight,
                       const TRights& AEffective);
    // The union of the effective sets of all rows, in row order.
    TRights FullRights() const;
    // The codes with every group that has a row expanded to its row's codes, recursively. A
    // group met again inside its own expansion stays as its name.
    TRights GetEffectiveRight(const TRights& ARights) const;
    // The effective set of the first row; an assertion fails unless that row is "Full".
    TRights MaximumRights() const;
    // The first row of exactly that code, or null.
    TRightInfo* GetByRight(StringView ARight) const;
    std::int32_t Count() const { return fList.Count(); }
    TRightInfo* Get(std::int32_t AIndex) const { return fList.Get(AIndex); }
    // Replaces the rows with copies of the source's (a null source empties the catalogue).
    void Assign(const TRightInfos* ASource);
    void Clear() { fList.Clear(); }

    // ---- IListSerialization ----
    TObject* _Add() override;
    TObject* _Items(std::int32_t index) override { return fList.Get(index); }
    std::int32_t _Count() override { return fList.Count(); }
    void _Clear() override { fList.Clear(); }
    bool _IsSimpleList() override { return true; }

  private:
    TObjectList<TRightInfo> fList{true};
};

}  // namespace qz
