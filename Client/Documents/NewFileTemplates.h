// New-file templates: the records of the system class "SYS$NEWFILE", named templates of new
// document files with a file type label and an icon of the icon catalogue; the content is in the
// record's document files. Read with record security off, ordered by TYP; every update sends all
// fields.
//
// Main-thread objects without locks, like every record.
#pragma once

#include <cstdint>

#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecords.h"
#include "Common/Foundation/Interfaces/IDataClass.h"

namespace qz {

class TNewFileTemplate : public TDataRecord {
  public:
    TNewFileTemplate(const TSessionHandle& ASession, TDataClass* ADataClass, TRecords* ARecords);

    String ClassName() const override { return u"TNewFileTemplate"; }
    Ref<TRecord> CreateRecord() override;

    String GetName() const;
    void SetName(const String& AValue);
    // TYP.
    String GetFileTypeLabel() const;
    void SetFileTypeLabel(const String& AValue);
    // The icon ICON names in the session's icon catalogue (ignoring case), resolved once and
    // kept; none when ICON names no icon.
    Ref<IIcon> GetIcon();
    // Keeps the icon and writes its name to ICON; none clears ICON.
    void SetIcon(const Ref<IIcon>& AIcon);

  private:
    Ref<IIcon> fIcon;
};

class TNewFileTemplates : public TDataRecords {
  public:
    // ATemplateClass: the class "SYS$NEWFILE" (borrowed).
    TNewFileTemplates(const TSessionHandle& ASession, TDataClass* ATemplateClass);

    String ClassName() const override { return u"TNewFileTemplates"; }
    Ref<TRecords> CreateRecords() override;
    Ref<TRecord> CreateRecord() override;
    // Sorted by TYP ascending.
    void BeforeOpen(const Ref<ICondition>& ACondition, const Ref<ISorting>& ASorting) override;

    // The first template whose NAME (TYP) equals the text exactly; none otherwise.
    TNewFileTemplate* GetByName(const String& AName) const;
    TNewFileTemplate* GetByFileTypeLabel(const String& ALabel) const;
    TNewFileTemplate* Get(std::int32_t AIndex) const {
        return TRecords::Get<TNewFileTemplate>(AIndex);
    }
};

}  // namespace qz
