// The texts that ship with the session (resources/script): the base types of every script
// context, the templates of the generated data-class modules and the list helpers. Compiled in
// by qz_embed_text (cmake/EmbedText.cmake).
#pragma once

#include <cstddef>
#include <string_view>

#include "Common/Foundation/Core/Text.h"

namespace qz {

// A whole resource by its path under resources/ ("script/BaseTypes.js") as UTF-16 text, decoded
// once and kept for the run. A path that was not embedded is a failed assertion.
const String& SessionResourceText(std::string_view APath);

// One section of a template resource (format in ScriptSourceFormat.md), kept for the run; an
// unknown resource or section is a failed assertion.
const String& ScriptTemplate(std::string_view APath, std::string_view ASection);

// Every occurrence of AFrom in AText replaced by ATo, compared exactly (case-sensitive), scanning
// left to right and never rescanning replaced text. An empty AFrom changes nothing.
String ReplaceAllText(StringView AText, StringView AFrom, StringView ATo);

// One step of a replacement chain: every occurrence of from (not empty) becomes to. Both views
// must stay alive while the chain is applied.
struct TTextReplacement {
    StringView from;
    StringView to;
};

// Appends to AOut what ReplaceAllText applied once per step, in the order given, makes of AText,
// unit for unit: a value that holds the placeholder of a later step, or completes one with the
// text around it, is replaced again by that step. Usually one pass over AText with the values
// appended straight into AOut; where a value could take part in a later step (or two
// placeholders overlap), the steps are applied one after another instead.
void AppendReplaced(String& AOut, StringView AText, const TTextReplacement* ASteps,
                    std::size_t ACount);
template <std::size_t N>
void AppendReplaced(String& AOut, StringView AText, const TTextReplacement (&ASteps)[N]) {
    AppendReplaced(AOut, AText, ASteps, N);
}

}  // namespace qz
