// Link destinations: the records of the system class "SYS$LINKDEST", rules that name where links
// made from records of a source class lead (destination class, detail class, field and search).
// Plain data for hosts and scripts; a list made for a source class holds only that class's rules,
// ordered by NAME.
//
// Main-thread objects without locks, like every record.
#pragma once

#include <cstdint>

#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecords.h"

namespace qz {

class TLinkDestination : public TDataRecord {
  public:
    TLinkDestination(const TSessionHandle& ASession, TDataClass* ADataClass, TRecords* ARecords);

    String ClassName() const override { return u"TLinkDestination"; }
    Ref<TRecord> CreateRecord() override;

    // The fields as text, empty for Null: NAME, SCLS, TCLS, TDCLS, TFIELD, TSRC.
    String GetName() const;
    String GetSourceClassName() const;
    String GetDestinationClassName() const;
    String GetDestinationDetailClassName() const;
    String GetDestinationFieldName() const;
    String GetDestinationSearch() const;

  private:
    String Text(const char16_t* AField) const;
};

class TLinkDestinations : public TDataRecords {
  public:
    // ALinkClass: the class "SYS$LINKDEST" (borrowed). ASourceClass (borrowed, may be none): the
    // source class whose rules the list holds; none for every rule.
    TLinkDestinations(const TSessionHandle& ASession, TDataClass* ALinkClass,
                      TDataClass* ASourceClass);

    String ClassName() const override { return u"TLinkDestinations"; }
    Ref<TRecords> CreateRecords() override;
    Ref<TRecord> CreateRecord() override;
    // SCLS = the source class's NAME (when one is set), sorted by NAME ascending.
    void BeforeOpen(const Ref<ICondition>& ACondition, const Ref<ISorting>& ASorting) override;

    // The first rule whose NAME equals the text exactly; none otherwise.
    TLinkDestination* GetByName(const String& AName) const;
    // The first rule whose SCLS equals the name exactly; "" finds a rule whose SCLS is Null.
    TLinkDestination* GetBySourceClassName(const String& AClassName) const;
    TLinkDestination* Get(std::int32_t AIndex) const {
        return TRecords::Get<TLinkDestination>(AIndex);
    }
    TDataClass* SourceClass() const { return fSourceClass; }

  private:
    TDataClass* fSourceClass;  // not owned
};

}  // namespace qz
