// The static-only script class "Environment": where and as whom the script runs. Every member
// reads its answer afresh from the context's current session, the process-wide environment or
// the operating system; nothing is kept.
//
// The password and the login token are readable by scripts and never written to any log.
// Main thread only.
#pragma once

#include <vector>

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/ClassInfo.h"

namespace qz {

// One installed locale: its BCP 47 code and its name in the user-interface language.
struct TLocaleName {
    String code;
    String name;
};

class TEnvJS : public Tv8BoundObject {
    QZ_CLASSINFO(TEnvJS)
  public:
    // The locales ICU knows, in its order, named in ADisplayLanguage (a BCP 47 code).
    static std::vector<TLocaleName> Locales(const String& ADisplayLanguage);
    // The full path of the running program (/proc/self/exe).
    static String ExeName();
    // The code editor found on PATH ("code"), or "".
    static String VSCode();

    static void DescribeScript(TClassTemplateT<TEnvJS>& c);
};

}  // namespace qz
