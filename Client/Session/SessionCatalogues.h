// The session's catalogues: the lists the whole client reads again and again (data classes,
// users, groups, storages, icons, certificates ...). Each lives in one slot of the session, is
// made by the maker its own layer installs (SessionLayers.h), set up, stored and opened on first
// use, and kept until Logout. One machinery serves every slot from one table
// (SessionCatalogues.cpp); SessionCatalogues.md beside this file gives the table and the choices.
//
// Main-thread objects; nothing here is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/Variant.h"
#include "Common/Foundation/Interfaces/IDataClass.h"

namespace qz {

// A lazily loaded catalogue of the session. Logging out makes the script wrappers of the grantee
// catalogues weak, then releases every catalogue.
class ISessionCatalogue : public virtual IInterface {
  public:
    // Makes the script wrappers of the active records and then of the list weak.
    virtual void MakeWrappersWeak() = 0;
};

class TSession;
class Tv8Object;

// The slots, in the order Logout releases them (after the logged-in user).
enum class TCatalogueSlot : std::int32_t {
    Icons,
    Certificates,
    Signers,
    Converters,
    FileViewers,
    CheckOuts,
    SystemGenerators,
    NewFileTemplates,
    LinkDestinations,
    Localizations,
    DataClasses,
    Users,
    Grantees,
    Groups,
    Storages,
    DataClassStorages,
    ChickenEggDataClass,
    Count
};
inline constexpr std::int32_t kCatalogueSlotCount =
    static_cast<std::int32_t>(TCatalogueSlot::Count);

class ICatalogueList;
// Makes the list of a slot for a session (not yet set up or opened).
using TCatalogueMaker = std::function<Ref<ICatalogueList>(TSession& ASession)>;

// One "equal" condition (coEqual) of a catalogue's set-up; `orWithPrevious` joins it to the one
// before it with OR (the first condition's flag is not used).
struct TCatalogueCondition {
    String field;
    Variant value;
    bool orWithPrevious = false;
};

// A catalogue list as the machinery drives it: the list's own layer implements it over its
// record list. Every operation may raise (server errors while opening).
class ICatalogueList : public virtual ISessionCatalogue {
  public:
    // The list's condition becomes these conditions, in order.
    virtual void SetConditions(const std::vector<TCatalogueCondition>& AConditions) = 0;
    // The list's sorting becomes this one field ("asc" or "desc").
    virtual void SetSorting(const String& AField, const String& ADirection) = 0;
    virtual void SetDisableSecurity(bool AValue) = 0;
    virtual void SetReadOnly(bool AValue) = 0;
    virtual void Open() = 0;
    // Work that belongs to the list right after it opened (the data classes fetch their
    // metadata here, before their cache folder is excluded from cleaning); most lists have none.
    virtual void AfterOpen() {}
    // Whether the list stays in its slot when AfterOpen raises (the data classes: an opened list
    // whose metadata fetch failed stays, with its old mark); otherwise the slot is emptied.
    virtual bool KeptWhenAfterOpenFails() { return false; }
    // The folder of the list's local files; excluded from the cache's cleaning where the table
    // says so.
    virtual String CacheDir() = 0;
    // Makes the script wrapper of the list and of each active record strong.
    virtual void MakeWrappersStrong() = 0;
};

// The session's list of data classes (and a user's): the classes in list order.
class ISessionDataClasses : public virtual ICatalogueList {
  public:
    virtual std::int32_t Count() = 0;
    virtual Ref<IDataClass> Get(std::int32_t AIndex) = 0;
    // The class of that name, compared exactly; none when unknown.
    virtual Ref<IDataClass> GetByName(const String& AName) = 0;
    // The folder of a class's local files (ends with "/"); the module of the class goes there.
    virtual String ClassCacheDir(const Ref<IDataClass>& AClass) = 0;
    // Every class, in list order.
    std::vector<Ref<IDataClass>> Items() {
        std::vector<Ref<IDataClass>> items;
        const std::int32_t count = Count();
        for (std::int32_t i = 0; i < count; ++i)
            if (Ref<IDataClass> c = Get(i)) items.push_back(std::move(c));
        return items;
    }
};

// The icon catalogue: icon names in catalogue order.
class ISessionIcons : public virtual ICatalogueList {
  public:
    virtual std::int32_t Count() = 0;
    virtual String Name(std::int32_t AIndex) = 0;
    // The icon at the index; none outside the catalogue.
    virtual Ref<IIcon> Icon(std::int32_t AIndex) = 0;
    // The catalogue's record list as scripts see it; none when the list has no script face.
    virtual Tv8Object* ScriptList() { return nullptr; }
};

// The localized texts of one object, by text identifier.
class IObjectLocalization : public virtual IInterface {
  public:
    // The text of the identifier; the identifier itself when none is stored.
    virtual String Get(const String& ATextID) = 0;
};

// The localization catalogue: one dictionary per object, made empty on first use.
class ISessionLocalizations : public virtual ICatalogueList {
  public:
    virtual Ref<IObjectLocalization> ForObject(const String& AObject) = 0;
};

}  // namespace qz
