/*
 * Connects the session and record layers to the concrete classes of the application layer, which
 * they otherwise reach through interfaces and callbacks. InstallClientLayers fills one table of
 * makers and type tests, lets the record layer add to it, and then hands it to the session layer.
 * The reader for class layouts is registered separately at the end.
 */
#include "Client/Applications/ClientLayers.h"

#include "Client/Applications/ApplicationCache.h"
#include "Client/Applications/Package.h"
#include "Client/Applications/UIAttribute.h"
#include "Client/Applications/UIManager.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataClassCatalogues.h"
#include "Client/Records/RecordEventDispatcher.h"
#include "Client/Records/RecordsStartUp.h"
#include "Client/Session/Session.h"
#include "Client/Session/SessionLayers.h"

namespace qz {

namespace {

// A layout list as the record layer sees a class's layout: its script text.
class TClassAttributesLayout : public TInterfacedObject, public IClassAttributesLayout {
  public:
    // Shares ownership of the list, so the script text can be asked for as long as the layout
    // object lives. The list must not be null, since JavascriptCode uses it unchecked.
    explicit TClassAttributesLayout(Ref<TUIAttributes> AList) : fList(std::move(AList)) {}
    String JavascriptCode() override { return fList->JavascriptCode(); }

  private:
    Ref<TUIAttributes> fList;
};

}  // namespace

void InstallClientLayers() {
    // The functions stored in this table capture nothing, so they stay valid after this function
    // returns; each gets its session as a parameter when it needs one.
    TSessionLayers layers;
    layers.NewNotifier = [] { return std::unique_ptr<IClientNotifier>(new TQzClientNotifier()); };
    layers.NewUIManager = [](TSession& ASession) {
        return Ref<ISessionUIManager>(Make<TUIManager>(&ASession));
    };
    layers.NewApplicationCache = [](TSession& ASession) {
        return std::unique_ptr<ISessionApplicationCache>(new TApplicationCache(ASession));
    };
    layers.IsAttributeValuesObject = [](TSession& ASession, const Variant& AValue,
                                        Ref<Tv8Object>& AResult) {
        // The test fills a reference of its own type, which is then widened to the common script
        // object type. On failure AResult is left as it was.
        Ref<TUIAttributeValues> list;
        if (!TUIAttributeValues::IsAttributeValuesObject(&ASession, AValue, list)) return false;
        AResult = Ref<Tv8Object>(list.get());
        return true;
    };
    layers.IsAttributesObject = [](TSession& ASession, const Variant& AValue,
                                   Ref<Tv8Object>& AResult) {
        Ref<TUIAttributes> list;
        if (!TUIAttributes::IsAttributesObject(&ASession, AValue, list)) return false;
        AResult = Ref<Tv8Object>(list.get());
        return true;
    };
    // The explicit tests only look at the type of the object in the value and need no session.
    // They assign AResult in either case, so a failed test leaves it null.
    layers.IsAttributeObjectExplicit = [](const Variant& AValue, Ref<Tv8Object>& AResult) {
        AResult = Ref<Tv8Object>(TTypeHelper::VariantAsObject<TUIAttribute>(AValue));
        return static_cast<bool>(AResult);
    };
    layers.IsAttributesObjectExplicit = [](const Variant& AValue, Ref<Tv8Object>& AResult) {
        AResult = Ref<Tv8Object>(TTypeHelper::VariantAsObject<TUIAttributes>(AValue));
        return static_cast<bool>(AResult);
    };
    layers.NewPackage = [](TSession& ASession) {
        Ref<TPackage> package = Make<TPackage>(TSessionHandle(&ASession), ASession.GetSystemId(),
                                               ASession.GetSystemName());
        // The interface reference is made from the raw pointer while the local one still holds the
        // package, so the object survives the change of reference type.
        return Ref<IPackage>(package.get());
    };
    // The record layer's catalogues: the class of classes, the data classes, the localizations.
    auto slot = [&](TCatalogueSlot ASlot) -> TCatalogueMaker& {
        // Returns a reference into the table, so that assigning to the result sets the maker for
        // that slot.
        return layers.Catalogues[static_cast<std::size_t>(ASlot)];
    };
    slot(TCatalogueSlot::ChickenEggDataClass) = &MakeChickenEggDataClassCatalogue;
    slot(TCatalogueSlot::DataClasses) = &MakeDataClassesCatalogue;
    slot(TCatalogueSlot::Localizations) = &MakeLocalizationsCatalogue;
    slot(TCatalogueSlot::CheckOuts) = &MakeCheckOutsCatalogue;
    // Must come before the next call, which moves the table away; a maker set after that would not
    // reach the session layer.
    InstallRecordLayers(layers);
    InstallSessionLayers(std::move(layers));
    SetAttributesLayoutReader([](const TSessionHandle& ASession, const Variant& AValue) {
        Ref<TUIAttributes> list;
        // A test that succeeds with a null list also counts as no layout, which keeps the wrapper
        // from being made around nothing.
        if (!TUIAttributes::IsAttributesObject(ASession, AValue, list) || !list)
            return Ref<IClassAttributesLayout>();
        return Ref<IClassAttributesLayout>(Make<TClassAttributesLayout>(list));
    });
}

}  // namespace qz
