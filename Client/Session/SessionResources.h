// The texts that ship with the session (resources/script): the base types of every script
// context, the templates of the generated data-class modules and the list helpers. Compiled in
// by qz_embed_text (cmake/EmbedText.cmake).
#pragma once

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

}  // namespace qz
