/*
 * Connects the session's catalogue slots to the lists of the record layer. A maker builds a list,
 * or the single class of classes, bound to the session and wraps it in a catalogue object that the
 * slot handles through ICatalogueList. The Get functions ask the session for the slot, hand over
 * the matching maker for the first use, and cast the catalogue back to its concrete type to reach
 * what it holds. Maker and getter must therefore agree on the wrapper type, or the getter yields
 * null. Some wrappers also implement the interfaces through which the session's other layers see
 * classes and texts.
 */
#include "Client/Records/DataClassCatalogues.h"

#include "Client/Records/CheckOutDocument.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataClasses.h"
#include "Client/Records/ListCatalogue.h"
#include "Client/Records/Localizations.h"
#include "Client/Session/Session.h"
#include "Common/Model/Condition.h"
#include "Common/Model/Sorting.h"

namespace qz {

namespace {

// A list of classes as the session's layers see it.
class TDataClassesView : public TListCatalogue<TDataClasses>, public ISessionDataClasses {
  public:
    using TListCatalogue::TListCatalogue;
    std::int32_t Count() override { return fList->Count(); }
    Ref<IDataClass> Get(std::int32_t AIndex) override {
        return Ref<IDataClass>(fList->Get(AIndex));
    }
    Ref<IDataClass> GetByName(const String& AName) override {
        return Ref<IDataClass>(fList->GetByName(AName));
    }
    // The cast goes from the interface to the concrete class, so null and any other implementation
    // of IDataClass give an empty path instead of an error.
    String ClassCacheDir(const Ref<IDataClass>& AClass) override {
        auto* cls = dynamic_cast<TDataClass*>(AClass.get());
        return cls ? cls->CacheDir() : String();
    }
};

// The session's list of all classes: opened, then the incremental metadata fetch.
class TDataClassesCatalogue : public TDataClassesView {
  public:
    using TDataClassesView::TDataClassesView;
    void AfterOpen() override { fList->RetrieveClassMetas(); }
    // A failing fetch leaves the list opened: it stays, with the old mark.
    bool KeptWhenAfterOpenFails() override { return true; }
};

// The localized texts of the session's language.
class TLocalizationsCatalogue : public TListCatalogue<TLocalizations>,
                                public ISessionLocalizations {
  public:
    using TListCatalogue::TListCatalogue;
    Ref<IObjectLocalization> ForObject(const String& AObject) override;
};

// Holds the texts of one object and answers by text ID. Without texts the ID itself comes back, so
// asking for "NAME" yields "NAME" and a caller always has something to show.
class TObjectTexts : public TInterfacedObject, public IObjectLocalization {
  public:
    explicit TObjectTexts(Ref<TObjectLocalization> ATexts) : fTexts(std::move(ATexts)) {}
    String Get(const String& ATextID) override { return fTexts ? fTexts->Get(ATextID) : ATextID; }

  private:
    Ref<TObjectLocalization> fTexts;
};

// Wraps even a null result of the list, so the caller gets an object in either case and the
// fallback to the text ID happens in TObjectTexts. A new wrapper is made on each call.
Ref<IObjectLocalization> TLocalizationsCatalogue::ForObject(const String& AObject) {
    return Ref<IObjectLocalization>(Make<TObjectTexts>(fList->ForObject(AObject)).get());
}

// The class of classes in its slot: nothing of it is opened or has script wrappers to weaken.
class TClassOfClassesCatalogue : public TInterfacedObject, public virtual ICatalogueList {
  public:
    explicit TClassOfClassesCatalogue(Ref<TDataClass> AClass) : fClass(std::move(AClass)) {}
    const Ref<TDataClass>& Class() const { return fClass; }
    // The setup calls that a slot may make on a catalogue have no effect here: the class is handed
    // over ready-made in the constructor and there is no list to filter, sort or open.
    void SetConditions(const std::vector<TCatalogueCondition>&) override {}
    void SetSorting(const String&, const String&) override {}
    void SetDisableSecurity(bool) override {}
    void SetReadOnly(bool) override {}
    void Open() override {}
    String CacheDir() override { return String(); }
    void MakeWrappersStrong() override {}
    void MakeWrappersWeak() override {}

  private:
    Ref<TDataClass> fClass;
};

// Null when the catalogue is null or of another type, which can happen when a different maker is
// installed for the slot. The result is borrowed: the getters use it after their temporary
// reference is gone, relying on the session keeping the catalogue in its slot.
template <class T>
T* Held(const Ref<ICatalogueList>& ACatalogue) {
    // TClassOfClassesCatalogue has ICatalogueList as a virtual base, and C++ allows no static_cast
    // down from a virtual base.
    return dynamic_cast<T*>(ACatalogue.get());
}

}  // namespace

Ref<ICatalogueList> MakeChickenEggDataClassCatalogue(TSession& ASession) {
    // The temporary from Make lives until the end of the full expression, so the object is still
    // held when the interface reference takes its own count. The other makers rely on the same
    // order.
    return Ref<ICatalogueList>(Make<TClassOfClassesCatalogue>(
                                   TDataClass::CreateChickenEggDataClass(TSessionHandle(&ASession)))
                                   .get());
}

Ref<ICatalogueList> MakeDataClassesCatalogue(TSession& ASession) {
    auto list = Make<TDataClasses>(TSessionHandle(&ASession), true);
    list->SetIsSessionList(true);
    // This must be TDataClassesCatalogue and not its base: only the derived type fetches the
    // metadata after opening, and both GetDataClasses and PeekDataClasses cast to it.
    return Ref<ICatalogueList>(Make<TDataClassesCatalogue>(list).get());
}

Ref<ISessionDataClasses> DataClassesView(Ref<TDataClasses> AList) {
    if (!AList) return nullptr;
    // The plain view is enough here, as this list is not opened through a slot and needs no
    // metadata fetch afterwards.
    return Ref<ISessionDataClasses>(Make<TDataClassesView>(std::move(AList)).get());
}

Ref<ICatalogueList> MakeLocalizationsCatalogue(TSession& ASession) {
    return Ref<ICatalogueList>(Make<TLocalizationsCatalogue>(
                                   Make<TLocalizations>(TSessionHandle(&ASession), nullptr, false))
                                   .get());
}

Ref<ICatalogueList> MakeCheckOutsCatalogue(TSession& ASession) {
    return Ref<ICatalogueList>(Make<TListCatalogue<TCheckOutDocuments>>(
                                   TCheckOutDocuments::ForSession(TSessionHandle(&ASession)))
                                   .get());
}

Ref<TCheckOutDocuments> GetCheckOuts(TSession& ASession) {
    auto* held = Held<TListCatalogue<TCheckOutDocuments>>(
        ASession.GetCatalogue(TCatalogueSlot::CheckOuts, &MakeCheckOutsCatalogue));
    return held ? held->List() : nullptr;
}

Ref<TDataClass> GetChickenEggDataClass(TSession& ASession) {
    auto* held = Held<TClassOfClassesCatalogue>(ASession.GetCatalogue(
        TCatalogueSlot::ChickenEggDataClass, &MakeChickenEggDataClassCatalogue));
    return held ? held->Class() : nullptr;
}

Ref<TDataClasses> GetDataClasses(TSession& ASession) {
    auto* held = Held<TDataClassesCatalogue>(
        ASession.GetCatalogue(TCatalogueSlot::DataClasses, &MakeDataClassesCatalogue));
    return held ? held->List() : nullptr;
}

Ref<TDataClasses> PeekDataClasses(TSession& ASession) {
    // No maker is passed, so an empty slot stays empty; the null catalogue then goes through Held
    // and comes out as null.
    auto* held = Held<TDataClassesCatalogue>(ASession.PeekCatalogue(TCatalogueSlot::DataClasses));
    return held ? held->List() : nullptr;
}

Ref<TLocalizations> GetLocalizations(TSession& ASession) {
    auto* held = Held<TLocalizationsCatalogue>(
        ASession.GetCatalogue(TCatalogueSlot::Localizations, &MakeLocalizationsCatalogue));
    // Callers must expect null, as when the session has no language; InitLookupClassAndLocalize
    // tests for it before translating lookup fields.
    return held ? held->List() : nullptr;
}

}  // namespace qz
