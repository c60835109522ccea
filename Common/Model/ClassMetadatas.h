// The class metadata list the server answers to "/dataclass/metadata", read from its JSON text.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/ObjectList.h"
#include "Common/Foundation/Serialization/Persistent.h"
#include "Common/Model/IClassMetadatas.h"

namespace qz {

// One class's metadata texts. Published, in order: id, definition, layout, script.
class TClassMetadata : public TObject {
    QZ_CLASSINFO(TClassMetadata)
  public:
    static void Describe(ClassBuilder<TClassMetadata>& b);

    String _id;
    String _definition;
    String _layout;
    String _script;
};

// Owns its entries. Its text is a bare JSON array of entries.
class TClassMetadatas : public TInterfacedObject,
                        public IListSerialization,
                        public IClassMetadatas {
    QZ_CLASSINFO(TClassMetadatas)
  public:
    TClassMetadatas() = default;

    // ---- IClassMetadatas ----
    TClassMetadata* Add() override;
    TClassMetadata* Get(std::int32_t AIndex) override { return fList.Get(AIndex); }
    void Delete(std::int32_t AIndex) override { fList.Delete(AIndex); }
    std::int32_t Count() override { return fList.Count(); }
    void Clear() override { fList.Clear(); }
    // Read with {soPreferText, soJSON}.
    void FromString(const String& AText) override;
    // Written with {soPreferText, soIgnoreDefaults, soIgnoreEmptyValues, soJSON}.
    String ToString() override;

    // ---- IListSerialization ----
    TObject* _Add() override { return Add(); }
    TObject* _Items(std::int32_t index) override { return Get(index); }
    std::int32_t _Count() override { return Count(); }
    void _Clear() override { Clear(); }
    bool _IsSimpleList() override { return true; }

  private:
    TObjectList<TClassMetadata> fList{true};
};

}  // namespace qz
