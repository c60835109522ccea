// A session catalogue over one record list: the machinery's operations (conditions, sorting,
// security, opening, cache folder, wrappers) passed on to the list. The catalogues of this layer
// and of the layers above derive from it or use it as it is.
#pragma once

#include <utility>
#include <vector>

#include "Client/Session/SessionCatalogues.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/Ref.h"
#include "Common/Model/Condition.h"
#include "Common/Model/ISorting.h"

namespace qz {

template <class TList>
class TListCatalogue : public TInterfacedObject, public virtual ICatalogueList {
  public:
    explicit TListCatalogue(Ref<TList> AList) : fList(std::move(AList)) {}
    const Ref<TList>& List() const { return fList; }

    // The conditions joined in order, each with AND or OR to the one before it.
    void SetConditions(const std::vector<TCatalogueCondition>& AConditions) override {
        auto condition = Make<TCondition>();
        bool first = true;
        for (const TCatalogueCondition& c : AConditions) {
            if (!first) {
                if (c.orWithPrevious)
                    condition->Or();
                else
                    condition->And();
            }
            condition->Where(c.field, coEqual, c.value, false);
            first = false;
        }
        fList->SetCondition(Ref<ICondition>(condition.get()));
    }
    void SetSorting(const String& AField, const String& ADirection) override {
        fList->GetSorting()->Add(AField, ADirection);
    }
    void SetDisableSecurity(bool AValue) override { fList->SetDisableSecurity(AValue); }
    void SetReadOnly(bool AValue) override { fList->SetReadOnly(AValue); }
    void Open() override { fList->Open(); }
    String CacheDir() override { return fList->CacheDir(); }
    void MakeWrappersStrong() override {}
    void MakeWrappersWeak() override { fList->JSMakeWeak(true); }

  protected:
    Ref<TList> fList;
};

}  // namespace qz
