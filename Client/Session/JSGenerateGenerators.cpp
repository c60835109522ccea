#include "Client/Session/JSGenerate.h"
#include "Client/Session/SessionResources.h"
#include "Common/Foundation/Interfaces/IGenerator.h"

namespace qz {

String JSGenerate_Generators(IGenerators* ASystemGenerators) {
    // One arrow function called at once keeps the class names local; only the assignments to
    // the global generators object stay visible.
    String text = u"(()=>{\n";
    const std::int32_t count = ASystemGenerators ? ASystemGenerators->Count() : 0;
    for (std::int32_t i = 0; i < count; ++i) {
        Ref<IGenerator> generator = ASystemGenerators->Get(i);
        const String name = generator->GetName();
        String code = generator->GetCode();
        if (code.empty()) code = u"class " + name + u" extends Generator {}";
        const String assignment =
            ReplaceAllText(u"globalThis.generators.{GEN} = {GEN};", u"{GEN}", name);
        text += code + u"\n" + assignment + u"\n\n";
    }
    text += u"}) ()";
    return text;
}

}  // namespace qz
