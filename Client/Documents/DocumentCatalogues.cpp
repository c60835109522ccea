/*
 * Connects the document lists to the session's catalogue slots, in both directions. Installation
 * stores one maker per slot; a maker, called with a session, builds the list and wraps it as an
 * ICatalogueList. The getters ask the session for the slot's catalogue, cast it back to the
 * wrapper type and hand out the list inside. Maker and getter of a slot must therefore name the
 * same list type, or the cast fails and the getter answers null. The makers have to be installed
 * before a session asks for these slots.
 */
#include "Client/Documents/DocumentCatalogues.h"

#include "Client/Documents/Certificates.h"
#include "Client/Documents/FileViewers.h"
#include "Client/Documents/Generators.h"
#include "Client/Documents/LinkDestinations.h"
#include "Client/Documents/NewFileTemplates.h"
#include "Client/Documents/Signers.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/ListCatalogue.h"
#include "Client/Session/Session.h"
#include "Common/Model/Condition.h"
#include "Common/Model/ISorting.h"

namespace qz {

namespace {

// The generators: no data class, no condition; the session reaches them as IGenerators.
class TGeneratorsCatalogue : public TInterfacedObject,
                             public virtual ICatalogueList,
                             public IGenerators {
  public:
    explicit TGeneratorsCatalogue(Ref<TSystemGenerators> AList) : fList(std::move(AList)) {}
    const Ref<TSystemGenerators>& List() const { return fList; }

    // Conditions, sorting and the security switch are accepted and ignored here; the list is
    // opened without them.
    void SetConditions(const std::vector<TCatalogueCondition>&) override {}
    void SetSorting(const String&, const String&) override {}
    void SetDisableSecurity(bool) override {}
    void SetReadOnly(bool AValue) override { fList->SetReadOnly(AValue); }
    void Open() override { fList->Open(); }
    String CacheDir() override { return fList->CacheDir(); }
    void MakeWrappersStrong() override {}
    void MakeWrappersWeak() override { fList->JSMakeWeak(true); }

    // The IGenerators half forwards to the same list as the catalogue half, so both interfaces
    // show the same generators.
    std::int32_t Count() override { return fList->Count(); }
    Ref<IGenerator> Get(std::int32_t AIndex) override { return fList->Get(AIndex); }
    Ref<IGenerator> GetByID(const String& AId) override { return fList->GetByID(AId); }
    Ref<IGenerator> GetByName(const String& AName) override { return fList->GetByName(AName); }

  private:
    Ref<TSystemGenerators> fList;
};

// Answers null when the session has no classes, the name is unknown or the class is not a
// TDataClass. The pointer is borrowed: the local references end with this function, so the
// session's classes must keep the class alive.
TDataClass* SystemClass(TSession& ASession, const char16_t* AName) {
    Ref<ISessionDataClasses> classes = ASession.GetDataClasses();
    return classes ? dynamic_cast<TDataClass*>(classes->GetByName(AName).get()) : nullptr;
}

template <class TList>
Ref<ICatalogueList> MakeClassList(TSession& ASession, const char16_t* AClass) {
    TDataClass* cls = SystemClass(ASession, AClass);
    // Without its system class the list is not built at all, and the null travels on to the slot's
    // getter.
    if (!cls) return nullptr;
    return Ref<ICatalogueList>(
        Make<TListCatalogue<TList>>(Make<TList>(TSessionHandle(&ASession), cls)).get());
}

template <class TList>
Ref<TList> ListIn(TSession& ASession, TCatalogueSlot ASlot) {
    // The cast tells lists apart by their exact wrapper: asking for TSigners in the Converters
    // slot gives null, although both lists use the class "SYS$APP". The raw pointer outlives the
    // temporary reference and relies on the session keeping the catalogue.
    auto* catalogue = dynamic_cast<TListCatalogue<TList>*>(ASession.GetCatalogue(ASlot).get());
    return catalogue ? catalogue->List() : nullptr;
}

std::size_t Slot(TCatalogueSlot ASlot) {
    return static_cast<std::size_t>(ASlot);
}

}  // namespace

// Only stores the makers; no class is looked up and no list built until one is called. They
// capture nothing and take the session as an argument, so they are not tied to one session.
void InstallDocumentCatalogues(TSessionLayers& ALayers) {
    ALayers.Catalogues[Slot(TCatalogueSlot::Certificates)] = [](TSession& ASession) {
        return MakeClassList<TCertificates>(ASession, u"SYS$CERT");
    };
    ALayers.Catalogues[Slot(TCatalogueSlot::FileViewers)] = [](TSession& ASession) {
        return MakeClassList<TFileViewers>(ASession, u"SYS$VIEWER");
    };
    ALayers.Catalogues[Slot(TCatalogueSlot::NewFileTemplates)] = [](TSession& ASession) {
        return MakeClassList<TNewFileTemplates>(ASession, u"SYS$NEWFILE");
    };
    // TLinkDestinations takes a third constructor argument, which MakeClassList does not pass, so
    // the same steps are written out here. The return type is spelled out because the two returns,
    // nullptr and a Ref, would not deduce to one type.
    ALayers.Catalogues[Slot(TCatalogueSlot::LinkDestinations)] =
        [](TSession& ASession) -> Ref<ICatalogueList> {
        TDataClass* cls = SystemClass(ASession, u"SYS$LINKDEST");
        if (!cls) return nullptr;
        return Ref<ICatalogueList>(
            Make<TListCatalogue<TLinkDestinations>>(
                Make<TLinkDestinations>(TSessionHandle(&ASession), cls, nullptr))
                .get());
    };
    // Signers and converters are applications of "SYS$APP" under their parent application.
    ALayers.Catalogues[Slot(TCatalogueSlot::Signers)] = [](TSession& ASession) {
        return MakeClassList<TSigners>(ASession, u"SYS$APP");
    };
    ALayers.Catalogues[Slot(TCatalogueSlot::Converters)] = [](TSession& ASession) {
        return MakeClassList<TConverters>(ASession, u"SYS$APP");
    };
    // No system class is looked up, so this maker has no null branch.
    ALayers.Catalogues[Slot(TCatalogueSlot::SystemGenerators)] = [](TSession& ASession) {
        return Ref<ICatalogueList>(
            Make<TGeneratorsCatalogue>(Make<TSystemGenerators>(TSessionHandle(&ASession))).get());
    };
}

Ref<TCertificates> SessionCertificates(TSession& ASession) {
    return ListIn<TCertificates>(ASession, TCatalogueSlot::Certificates);
}
Ref<TFileViewers> SessionFileViewers(TSession& ASession) {
    return ListIn<TFileViewers>(ASession, TCatalogueSlot::FileViewers);
}
Ref<TNewFileTemplates> SessionNewFileTemplates(TSession& ASession) {
    return ListIn<TNewFileTemplates>(ASession, TCatalogueSlot::NewFileTemplates);
}
Ref<TLinkDestinations> SessionLinkDestinations(TSession& ASession) {
    return ListIn<TLinkDestinations>(ASession, TCatalogueSlot::LinkDestinations);
}
Ref<TSigners> SessionSigners(TSession& ASession) {
    return ListIn<TSigners>(ASession, TCatalogueSlot::Signers);
}
Ref<TConverters> SessionConverters(TSession& ASession) {
    return ListIn<TConverters>(ASession, TCatalogueSlot::Converters);
}
// The generators sit in their own wrapper, not in a TListCatalogue, so ListIn would find nothing
// here and the cast is made directly.
Ref<TSystemGenerators> SessionGenerators(TSession& ASession) {
    auto* catalogue = dynamic_cast<TGeneratorsCatalogue*>(
        ASession.GetCatalogue(TCatalogueSlot::SystemGenerators).get());
    return catalogue ? catalogue->List() : nullptr;
}

}  // namespace qz
