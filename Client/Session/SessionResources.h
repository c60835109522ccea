// The texts that ship with the session (resources/script): the base types of every script
// context, the templates of the generated data-class modules and the list helpers. Compiled in
// by qz_embed_text (cmake/EmbedText.cmake).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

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

// A template text split once at the placeholders of a replacement chain, for texts filled many
// times: appending it with values gives what AppendReplaced gives with the same placeholders
// and values, without looking through the template again. The text and the placeholders must
// stay alive while the object is in use (template sections are kept for the run).
class TCompiledTemplate {
  public:
    TCompiledTemplate(StringView AText, std::vector<StringView> APlaceholders);

    // AValues[i] replaces APlaceholders[i]; ACount must be the number of placeholders.
    void AppendTo(String& AOut, const StringView* AValues, std::size_t ACount) const;
    void AppendTo(String& AOut, std::initializer_list<StringView> AValues) const {
        AppendTo(AOut, AValues.begin(), AValues.size());
    }
    StringView Placeholder(std::size_t AIndex) const { return fPlaceholders.at(AIndex); }

  private:
    // A beginning of a later placeholder that the template text ends with before a slot; the
    // value put there must not go on with rest.
    struct TOpenEnd {
        std::size_t step;
        StringView rest;
    };
    struct TSlot {
        std::size_t literalEnd;  // the literal text before the slot ends here, the slot starts
        std::size_t end;         // where the text after the slot starts
        std::size_t step;
        std::vector<TOpenEnd> openBefore;
    };
    bool OnePass(const StringView* AValues) const;

    StringView fText;
    std::vector<StringView> fPlaceholders;
    std::vector<TSlot> fSlots;
    // The first units of the placeholders after each one: a value holding none of them cannot
    // take part in a later step.
    std::vector<String> fLaterFirsts;
    // False when placeholders overlap in the text: the steps then run one after another.
    bool fSplit = true;
};

}  // namespace qz
