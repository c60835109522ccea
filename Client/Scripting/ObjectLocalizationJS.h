// The script class "ObjectLocalization": the localized texts of one object (a data class's
// generated module makes one for its class). Without the session's localizations, or without a
// dictionary for the object, every text is its own identifier.
//
// Main thread only.
#pragma once

#include "Client/Engine/Binding/Binding.h"
#include "Client/Session/SessionCatalogues.h"
#include "Common/Foundation/Core/ClassInfo.h"

namespace qz {

class TObjectLocalizationJS : public Tv8BoundObject {
    QZ_CLASSINFO(TObjectLocalizationJS)
  public:
    // Takes the dictionary of the named object from the current session's localizations.
    static Ref<TObjectLocalizationJS> _new(Tv8Context* AContext, const String& AClassName,
                                           Tv8Handle AObject, const String& AObjectName);
    // The text of the identifier, or the identifier itself.
    String Text(const String& ATextID);

    static void DescribeScript(TClassTemplateT<TObjectLocalizationJS>& c);

  private:
    Ref<IObjectLocalization> fDictionary;
};

}  // namespace qz
