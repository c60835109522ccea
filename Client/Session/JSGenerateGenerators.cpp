/*
 * Turns the system's generator list into one script that publishes a class per generator, and
 * reports which generators that script leaves out. Both functions walk the list in order and apply
 * the same name test, so a non-null generator lands in exactly one of the two results.
 */
#include "Client/Session/JSGenerate.h"
#include "Client/Session/SessionResources.h"
#include "Common/Foundation/Interfaces/IGenerator.h"

namespace qz {

namespace {

// The name is pasted unquoted into script text, hence ASCII letters, digits, _ and $ only, with no
// leading digit: "Inv_1" passes, "1Inv", "A-B" and "" fail.
bool IsScriptIdentifier(const String& AName) {
    if (AName.empty() || (AName[0] >= u'0' && AName[0] <= u'9')) return false;
    for (char16_t c : AName) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                        (c >= u'0' && c <= u'9') || c == u'_' || c == u'$';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::vector<String> JSGenerate_SkippedGenerators(IGenerators* ASystemGenerators) {
    std::vector<String> skipped;
    const std::int32_t count = ASystemGenerators ? ASystemGenerators->Count() : 0;
    for (std::int32_t i = 0; i < count; ++i) {
        Ref<IGenerator> generator = ASystemGenerators->Get(i);
        if (generator && !IsScriptIdentifier(generator->GetName()))
            skipped.push_back(generator->GetName());
    }
    return skipped;
}

String JSGenerate_Generators(IGenerators* ASystemGenerators) {
    // One arrow function called at once keeps the class names local; only the assignments to
    // the global generators object stay visible.
    String text = u"(()=>{\n";
    const std::int32_t count = ASystemGenerators ? ASystemGenerators->Count() : 0;
    for (std::int32_t i = 0; i < count; ++i) {
        Ref<IGenerator> generator = ASystemGenerators->Get(i);
        // A null generator yields an empty name, which the test below rejects, so generator is not
        // null at GetCode.
        const String name = generator ? generator->GetName() : String();
        if (!IsScriptIdentifier(name)) continue;
        String code = generator->GetCode();
        // The assignment below needs a class of this name, so a generator without code gets an
        // empty subclass.
        if (code.empty()) code = u"class " + name + u" extends Generator {}";
        const String assignment =
            ReplaceAllText(u"globalThis.generators.{GEN} = {GEN};", u"{GEN}", name);
        text += code + u"\n" + assignment + u"\n\n";
    }
    text += u"}) ()";
    return text;
}

}  // namespace qz
