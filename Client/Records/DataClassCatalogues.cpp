#include "Client/Records/DataClassCatalogues.h"

#include "Client/Records/DataClass.h"
#include "Client/Records/DataClasses.h"
#include "Client/Records/Localizations.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Runtime/Cache.h"
#include "Common/Model/Condition.h"
#include "Common/Model/Sorting.h"

namespace qz {

namespace {

using TCatalogue = TSession::TCatalogue;

// The class of classes in a catalogue slot: nothing of it has script wrappers to weaken.
class TClassOfClassesSlot : public TInterfacedObject, public ISessionCatalogue {
  public:
    explicit TClassOfClassesSlot(Ref<TDataClass> AClass) : fClass(std::move(AClass)) {}
    void MakeWrappersWeak() override {}
    const Ref<TDataClass>& Class() const { return fClass; }

  private:
    Ref<TDataClass> fClass;
};

template <class T>
Ref<T> Held(TSession& ASession, TCatalogue AKind) {
    Ref<ISessionCatalogue> held = ASession.GetCatalogue(AKind);
    return Ref<T>(dynamic_cast<T*>(held.get()));
}

}  // namespace

Ref<TDataClass> GetChickenEggDataClass(TSession& ASession) {
    if (auto slot = Held<TClassOfClassesSlot>(ASession, TCatalogue::ChickenEggDataClass))
        return slot->Class();
    Ref<TDataClass> made = TDataClass::CreateChickenEggDataClass(TSessionHandle(&ASession));
    ASession.HoldCatalogue(TCatalogue::ChickenEggDataClass,
                           Ref<ISessionCatalogue>(Make<TClassOfClassesSlot>(made)));
    return made;
}

Ref<TDataClasses> GetDataClasses(TSession& ASession) {
    if (auto held = Held<TDataClasses>(ASession, TCatalogue::DataClasses)) return held;
    auto list = Make<TDataClasses>(TSessionHandle(&ASession), true);
    list->SetIsSessionList(true);
    // Kept only once it opened: a failed read is tried again on the next call.
    list->Open();
    ASession.HoldCatalogue(TCatalogue::DataClasses, Ref<ISessionCatalogue>(list));
    try {
        list->RetrieveClassMetas();
    } catch (...) {
        Cache().Exclude(list->CacheDir());
        throw;
    }
    Cache().Exclude(list->CacheDir());
    return list;
}

Ref<TDataClasses> PeekDataClasses(TSession& ASession) {
    return Held<TDataClasses>(ASession, TCatalogue::DataClasses);
}

Ref<TLocalizations> GetLocalizations(TSession& ASession) {
    if (auto held = Held<TLocalizations>(ASession, TCatalogue::Localizations)) return held;
    const String language = ASession.GetLanguage();
    if (language.empty()) return nullptr;
    auto list = Make<TLocalizations>(TSessionHandle(&ASession), nullptr, false);
    auto condition = Make<TCondition>();
    condition->Where(u"LANG", coEqual, Variant(language), false);
    list->SetCondition(Ref<ICondition>(condition.get()));
    list->GetSorting()->Add(u"TEXTOBJ", u"asc");
    list->Open();
    ASession.HoldCatalogue(TCatalogue::Localizations, Ref<ISessionCatalogue>(list));
    return list;
}

}  // namespace qz
