/*
 * Makes stored images available as records that can be found by name, identifier or image-list
 * position. NewIconCatalogue builds the sorted, opened list, whose CreateRecord makes TIcon
 * objects tied to that list. The three lookups open the list first when needed. An icon finds
 * NAME, EXT and DATA by field name at each call, so a class without one of them yields an empty
 * value, not an error.
 */
#include "Client/Documents/Icons.h"

#include "Client/Records/DataClass.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Runtime/Cache.h"
#include "Common/Model/ISorting.h"

namespace qz {

// ---- an icon -----------------------------------------------------------------------------------

TIcon::TIcon(const TSessionHandle& ASession, TDataClass* ADataClass, TRecords* ARecords)
    : TDataRecord(ASession, ADataClass, ARecords) {}

Ref<TRecord> TIcon::CreateRecord() {
    return Ref<TRecord>(Make<TIcon>(SessionHandle(), DataClass(), fRecords));
}

String TIcon::Name() {
    const std::int32_t at = IndexOfField(u"NAME");
    return at >= 0 ? V2Str(GetValueByIndex(at)) : String();
}

String TIcon::Format() {
    const std::int32_t at = IndexOfField(u"EXT");
    return at >= 0 ? V2Str(GetValueByIndex(at)) : String();
}

Variant TIcon::IconData() {
    const std::int32_t at = IndexOfField(u"DATA");
    return at >= 0 ? GetValueByIndex(at) : Variant();
}

void TIcon::Format(const String& AValue) {
    const std::int32_t at = IndexOfField(u"EXT");
    if (at >= 0) InternalSetValueByIndex(at, Variant(AValue), false);
}

void TIcon::SaveToStream(TStream& AStream) {
    TVarUtils::VariantToStream(IconData(), AStream);
}

// ---- the catalogue -----------------------------------------------------------------------------

TIcons::TIcons(const TSessionHandle& ASession, TDataClass* AIconClass)
    : TDataRecords(ASession, AIconClass, false) {}

Ref<TRecords> TIcons::CreateRecords() {
    return Ref<TRecords>(Make<TIcons>(SessionHandle(), DataClass()));
}

Ref<TRecord> TIcons::CreateRecord() {
    return Ref<TRecord>(Make<TIcon>(SessionHandle(), DataClass(), this));
}

Ref<TIcon> TIcons::GetByName(const String& AName) {
    if (!IsOpened()) Open();
    for (std::int32_t i = 0; i < Count(); ++i)
        if (SameText(Get(i)->Name(), AName)) return Ref<TIcon>(Get(i));
    return nullptr;
}

Ref<TIcon> TIcons::GetByIconID(const String& AID) {
    if (!IsOpened()) Open();
    // The cast turns a missing record, or one that is no TIcon, into an empty reference.
    return Ref<TIcon>(dynamic_cast<TIcon*>(TDataRecords::GetByID(Variant(AID))));
}

// Positions start at 0 for every icon, so before a host assigns them a call with 0 returns the
// first icon of the list and a call with 3 returns none.
Ref<TIcon> TIcons::GetByIconIndex(std::int32_t AIndex) {
    if (!IsOpened()) Open();
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Get(i)->IconIndex() == AIndex) return Ref<TIcon>(Get(i));
    return nullptr;
}

Ref<TIcons> NewIconCatalogue(const TSessionHandle& ASession, TDataClass* AIconClass) {
    if (!AIconClass) return nullptr;
    auto icons = Make<TIcons>(ASession, AIconClass);
    // Must come before Open, so that the records are read in NAME order.
    icons->GetSorting()->Add(u"NAME", u"asc");
    icons->Open();
    Cache().Exclude(icons->CacheDir());
    return icons;
}

}  // namespace qz
