// The icon catalogue: the records of the system class "SYS$ICON", named images that
// applications, commands, new-file templates, data classes and document files refer to by NAME.
// The session reads the catalogue once, sorted by NAME (NewIconCatalogue makes it); lookups open
// the list when it is not open yet.
//
// Main-thread objects without locks, like every record.
#pragma once

#include <cstdint>

#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecords.h"
#include "Common/Foundation/Interfaces/IDataClass.h"

namespace qz {

class TStream;

class TIcon : public TDataRecord, public IIcon {
  public:
    TIcon(const TSessionHandle& ASession, TDataClass* ADataClass, TRecords* ARecords);

    Ref<TRecord> CreateRecord() override;
    String ClassName() const override { return u"TIcon"; }

    // NAME, EXT, DATA (a byte array) and the image-list position a graphical host assigns (0
    // until one does).
    String Name() override;
    String Format() override;
    Variant IconData() override;
    std::int32_t IconIndex() override { return fIconIndex; }
    // Stores EXT in place: no change event, not marked modified; nothing without the field.
    void Format(const String& AValue);
    void IconIndex(std::int32_t AValue) { fIconIndex = AValue; }
    // Writes the bytes of DATA to the stream.
    void SaveToStream(TStream& AStream);

  private:
    std::int32_t fIconIndex = 0;
};

class TIcons : public TDataRecords {
  public:
    TIcons(const TSessionHandle& ASession, TDataClass* AIconClass);

    Ref<TRecords> CreateRecords() override;
    Ref<TRecord> CreateRecord() override;
    String ClassName() const override { return u"TIcons"; }

    // The first icon whose NAME equals AName, ignoring the case of A to Z; none otherwise.
    Ref<TIcon> GetByName(const String& AName);
    Ref<TIcon> GetByIconID(const String& AID);
    // The first icon, in list order, with that image-list position.
    Ref<TIcon> GetByIconIndex(std::int32_t AIndex);
    TIcon* Get(std::int32_t AIndex) const { return TRecords::Get<TIcon>(AIndex); }
};

// The session's icon catalogue over the class "SYS$ICON" (none without the class): sorted by
// NAME ascending, opened, its cache folder left alone by the cache cleaner.
Ref<TIcons> NewIconCatalogue(const TSessionHandle& ASession, TDataClass* AIconClass);

}  // namespace qz
