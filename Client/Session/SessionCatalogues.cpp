// The catalogue getters: one table, one machinery (SessionCatalogues.md).
#include "Client/Session/SessionCatalogues.h"

#include "Client/Session/Session.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Interfaces/IGenerator.h"
#include "Common/Foundation/Runtime/Cache.h"

namespace qz {

namespace {

// What each slot needs before and after it opens.
struct TCatalogueRow {
    TCatalogueSlot slot;
    // The system data class that must be visible among the session's data classes; null: none.
    const char16_t* guard;
    // The session's language must not be empty (localizations).
    bool languageGuard;
    // Set-up before opening; may be null.
    void (*setUp)(TSession& ASession, ICatalogueList& AList);
    // When false, GetCatalogue returns the list as soon as it is stored, so AfterOpen and the two
    // steps below are skipped as well.
    bool open;
    // The list's cache folder is excluded from the cache's cleaning after opening.
    bool excludeCache;
    // The script wrappers of the list and its active records are made strong after opening.
    bool strongWrappers;
};

void SortByName(TSession&, ICatalogueList& AList) {
    AList.SetSorting(u"NAME", u"asc");
}

// The certificates of the user and of every group the user is a member of, in list order.
void OwnedByUserOrGroups(TSession& ASession, ICatalogueList& AList) {
    // A user in groups G1 and G2 gives OUSR = user OR OUSR = G1 OR OUSR = G2. With no logged user,
    // one condition on an empty ID remains.
    std::vector<TCatalogueCondition> conditions;
    Ref<ISessionUser> user = ASession.GetLoggedUser();
    conditions.push_back({u"OUSR", Variant(user ? user->GetID() : String()), false});
    if (user)
        for (const String& group : user->GetMemberOfIDs())
            conditions.push_back({u"OUSR", Variant(group), true});
    AList.SetConditions(conditions);
}

void SignerApplications(TSession&, ICatalogueList& AList) {
    AList.SetConditions({{u"PARENT", Variant(String(u"00000000000000000000000000100035")), false}});
}

void ConverterApplications(TSession&, ICatalogueList& AList) {
    AList.SetConditions({{u"PARENT", Variant(String(u"00000000000000000000000000100036")), false}});
    AList.SetDisableSecurity(true);
    AList.SetReadOnly(true);
}

void SecurityOff(TSession&, ICatalogueList& AList) {
    AList.SetDisableSecurity(true);
}

void InSessionLanguage(TSession& ASession, ICatalogueList& AList) {
    // The row's languageGuard makes GetCatalogue return before this set-up when the language is
    // empty, so LANG is not compared with an empty text.
    AList.SetConditions({{u"LANG", Variant(ASession.GetLanguage()), false}});
    AList.SetSorting(u"TEXTOBJ", u"asc");
}

// One row per slot, in slot order.
const TCatalogueRow kRows[] = {
    {TCatalogueSlot::Icons, u"SYS$ICON", false, &SortByName, true, true, false},
    {TCatalogueSlot::Certificates, u"SYS$CERT", false, &OwnedByUserOrGroups, true, true, false},
    {TCatalogueSlot::Signers, nullptr, false, &SignerApplications, true, true, false},
    {TCatalogueSlot::Converters, nullptr, false, &ConverterApplications, true, true, false},
    {TCatalogueSlot::FileViewers, u"SYS$VIEWER", false, &SecurityOff, true, true, false},
    {TCatalogueSlot::CheckOuts, u"SYS$CHECKOUT", false, nullptr, false, false, false},
    {TCatalogueSlot::SystemGenerators, nullptr, false, nullptr, true, true, false},
    {TCatalogueSlot::NewFileTemplates, u"SYS$NEWFILE", false, nullptr, true, true, false},
    {TCatalogueSlot::LinkDestinations, u"SYS$LINKDEST", false, nullptr, true, false, false},
    {TCatalogueSlot::Localizations, nullptr, true, &InSessionLanguage, true, false, false},
    {TCatalogueSlot::DataClasses, nullptr, false, nullptr, true, true, false},
    {TCatalogueSlot::Users, nullptr, false, nullptr, true, false, true},
    {TCatalogueSlot::Grantees, nullptr, false, nullptr, true, false, true},
    {TCatalogueSlot::Groups, nullptr, false, nullptr, true, false, true},
    {TCatalogueSlot::Storages, nullptr, false, nullptr, true, false, false},
    {TCatalogueSlot::DataClassStorages, nullptr, false, nullptr, true, false, false},
    {TCatalogueSlot::ChickenEggDataClass, nullptr, false, nullptr, false, false, false},
};
// Checks the count only. GetCatalogue picks a row by the slot's number, so two swapped rows would
// still compile and give each slot the other's guard, set-up and flags.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kCatalogueSlotCount, "one row per slot");

std::size_t Index(TCatalogueSlot ASlot) {
    return static_cast<std::size_t>(ASlot);
}

}  // namespace

// Goes through GetDataClasses, so the first guarded catalogue also loads the data classes. The
// DataClasses row must therefore have no guard of its own, or this would call itself without end.
// When that list is missing, the class counts as not visible.
bool TSession::DataClassVisible(const String& AName) {
    Ref<ISessionDataClasses> classes = GetDataClasses();
    return classes && classes->GetByName(AName);
}

// Looks in the slot and makes nothing; the list found may still be opening, because GetCatalogue
// stores it first.
Ref<ICatalogueList> TSession::PeekCatalogue(TCatalogueSlot ASlot) const {
    return Ref<ICatalogueList>(dynamic_cast<ICatalogueList*>(fCatalogueSlots[Index(ASlot)].get()));
}

Ref<ICatalogueList> TSession::GetCatalogue(TCatalogueSlot ASlot, const TCatalogueMaker& AMaker) {
    Ref<ISessionCatalogue>& stored = fCatalogueSlots[Index(ASlot)];
    // A filled slot is returned as it is, so guards, set-up and opening run only while it is
    // empty. A call made from inside the list's own Open gets the half-opened list here instead of
    // starting a second one.
    if (stored) return Ref<ICatalogueList>(dynamic_cast<ICatalogueList*>(stored.get()));
    const TCatalogueRow& row = kRows[Index(ASlot)];
    if (row.guard && !DataClassVisible(row.guard)) {
        // A missing check-out class is an error; the other guarded slots answer none, and as
        // nothing is stored the next access checks again.
        if (ASlot == TCatalogueSlot::CheckOuts)
            throw EClientError(u"TSession", u"GetCheckOuts", -1, esError,
                               u"SYS$CHECKOUT data class does not exist in the system!");
        return nullptr;
    }
    if (row.languageGuard && fLanguage.empty()) return nullptr;
    const auto& installed = SessionLayers().Catalogues[Index(ASlot)];
    // The installed maker wins; the caller's AMaker serves only a slot without one.
    const TCatalogueMaker& maker = installed ? installed : AMaker;
    if (!maker) return nullptr;
    Ref<ICatalogueList> list = maker(*this);
    if (!list) return nullptr;
    if (row.setUp) row.setUp(*this, *list);
    // Stored before it opens: opening the data classes asks for them again (lookup classes).
    stored = Ref<ISessionCatalogue>(list.get());
    if (!row.open) return list;
    // Not kept unopened: the next access tries again.
    auto forget = [&] {
        // Code run while opening may have emptied or refilled the slot, so it is cleared only if
        // it still holds this list.
        if (fCatalogueSlots[Index(ASlot)].get() == static_cast<ISessionCatalogue*>(list.get()))
            fCatalogueSlots[Index(ASlot)] = nullptr;
    };
    try {
        list->Open();
    } catch (...) {
        forget();
        throw;
    }
    try {
        list->AfterOpen();
    } catch (...) {
        // The exclusion further down is not reached on this path, so it is done here; a list that
        // stays in its slot is not processed again on the next access.
        if (row.excludeCache) Cache().Exclude(list->CacheDir());
        if (!list->KeptWhenAfterOpenFails()) forget();
        throw;
    }
    // A failure here empties the slot even for a list that KeptWhenAfterOpenFails would keep, so
    // the next access makes a new one.
    try {
        if (row.excludeCache) Cache().Exclude(list->CacheDir());
        if (row.strongWrappers) list->MakeWrappersStrong();
    } catch (...) {
        forget();
        throw;
    }
    return list;
}

Ref<ISessionDataClasses> TSession::GetDataClasses() {
    return Ref<ISessionDataClasses>(
        dynamic_cast<ISessionDataClasses*>(GetCatalogue(TCatalogueSlot::DataClasses).get()));
}

Ref<ISessionDataClasses> TSession::PeekDataClasses() const {
    return Ref<ISessionDataClasses>(
        dynamic_cast<ISessionDataClasses*>(PeekCatalogue(TCatalogueSlot::DataClasses).get()));
}

Ref<IGenerators> TSession::GetSystemGenerators() {
    // Generators held in fSystemGenerators come before the catalogue, which is then neither made
    // nor opened.
    if (fSystemGenerators) return fSystemGenerators;
    return Ref<IGenerators>(
        dynamic_cast<IGenerators*>(GetCatalogue(TCatalogueSlot::SystemGenerators).get()));
}

// The user's own list wins; with no logged user, or a user without a list, the session's list
// answers.
Ref<ISessionDataClasses> TSession::GetUserDataClasses() {
    if (fLoggedUser)
        if (Ref<ISessionDataClasses> own = fLoggedUser->GetDataClasses()) return own;
    return GetDataClasses();
}

}  // namespace qz
