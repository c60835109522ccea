#include "Client/Session/SessionResources.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/Exception.h"

namespace qz {

namespace resources {
extern const unsigned char kBaseTypesScript[];
extern const std::size_t kBaseTypesScriptSize;
extern const unsigned char kClassModuleTemplates[];
extern const std::size_t kClassModuleTemplatesSize;
extern const unsigned char kListMethodTemplates[];
extern const std::size_t kListMethodTemplatesSize;
extern const unsigned char kPreludeTemplates[];
extern const std::size_t kPreludeTemplatesSize;
}  // namespace resources

namespace {

struct TEmbedded {
    std::string_view path;
    const unsigned char* bytes;
    const std::size_t* size;
};

const TEmbedded kEmbedded[] = {
    {"script/BaseTypes.js", resources::kBaseTypesScript, &resources::kBaseTypesScriptSize},
    {"script/ClassModule.tmpl", resources::kClassModuleTemplates,
     &resources::kClassModuleTemplatesSize},
    {"script/ListMethods.tmpl", resources::kListMethodTemplates,
     &resources::kListMethodTemplatesSize},
    {"script/Prelude.tmpl", resources::kPreludeTemplates, &resources::kPreludeTemplatesSize},
};

using TSections = std::map<std::string, String, std::less<>>;

std::mutex& CacheLock() {
    static std::mutex lock;
    return lock;
}

// The first place at or after APos where AText holds AUnit, looking eight units at a time.
std::size_t FindUnit(StringView AText, char16_t AUnit, std::size_t APos) {
    const char16_t* text = AText.data();
    const std::size_t size = AText.size();
    std::size_t i = APos;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(AUnit));
    while (i + 8 <= size) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(v, wanted));
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask)) / 2;
        i += 8;
    }
#endif
    for (; i < size; ++i)
        if (text[i] == AUnit) return i;
    return StringView::npos;
}

// Sections start at a line "@@ <name>" or "@@ <name> noeol"; the text of a section is every
// line up to the next header, each ended by LF, less the last LF when the header says noeol.
// The lines of a section lie together in the text, so a section is taken whole.
TSections ParseSections(StringView AText) {
    TSections sections;
    std::string name;
    bool noEol = false;
    bool open = false;
    std::size_t bodyStart = 0;
    auto flush = [&](std::size_t AEnd) {
        if (!open) return;
        String body(AText.substr(bodyStart, AEnd - bodyStart));
        if (!body.empty() && body.back() != u'\n') body.push_back(u'\n');  // the text's last line
        if (noEol && !body.empty()) body.pop_back();
        sections[name] = std::move(body);
    };
    std::size_t pos = 0;
    while (pos < AText.size()) {
        std::size_t end = FindUnit(AText, u'\n', pos);
        const std::size_t next = end == StringView::npos ? AText.size() : end + 1;
        if (end == StringView::npos) end = AText.size();
        const StringView line = AText.substr(pos, end - pos);
        if (line.substr(0, 3) == u"@@ ") {
            flush(pos);
            std::string header = StringToUtf8(line.substr(3));
            noEol = false;
            const std::size_t blank = header.find(' ');
            if (blank != std::string::npos) {
                noEol = header.substr(blank + 1) == "noeol";
                header.resize(blank);
            }
            name = header;
            bodyStart = next;
            open = true;
        }
        pos = next;
    }
    flush(AText.size());
    return sections;
}

}  // namespace

const String& SessionResourceText(std::string_view APath) {
    static std::map<std::string, String, std::less<>> texts;
    std::lock_guard<std::mutex> guard(CacheLock());
    auto it = texts.find(APath);
    if (it != texts.end()) return it->second;
    for (const TEmbedded& e : kEmbedded) {
        if (e.path != APath) continue;
        const std::string_view bytes(reinterpret_cast<const char*>(e.bytes), *e.size);
        return texts.emplace(std::string(APath), Utf8ToString(bytes)).first->second;
    }
    AssertFailed(u"Missing resource " + Utf8ToString(APath), __FILE__, __LINE__);
}

const String& ScriptTemplate(std::string_view APath, std::string_view ASection) {
    const String& text = SessionResourceText(APath);
    static std::map<std::string, TSections, std::less<>> files;
    std::lock_guard<std::mutex> guard(CacheLock());
    auto file = files.find(APath);
    if (file == files.end()) file = files.emplace(std::string(APath), ParseSections(text)).first;
    auto section = file->second.find(ASection);
    QZ_ASSERT(section != file->second.end(),
              u"Missing template " + Utf8ToString(ASection) + u" in " + Utf8ToString(APath));
    return section->second;
}

namespace {

// AText.find(AFrom, APos) for a non-empty AFrom, looking for its first unit eight at a time: the
// generated scripts run many replacements over texts of some kilobytes.
std::size_t FindFrom(StringView AText, StringView AFrom, std::size_t APos) {
    if (AFrom.size() > AText.size()) return StringView::npos;
    // Only the places where a whole hit still fits.
    const StringView starts = AText.substr(0, AText.size() - AFrom.size() + 1);
    for (std::size_t i = FindUnit(starts, AFrom[0], APos); i != StringView::npos;
         i = FindUnit(starts, AFrom[0], i + 1))
        if (std::char_traits<char16_t>::compare(AText.data() + i + 1, AFrom.data() + 1,
                                                AFrom.size() - 1) == 0)
            return i;
    return StringView::npos;
}

bool HasAt(StringView AText, std::size_t APos, StringView APart) {
    return AText.size() - APos >= APart.size() &&
           std::char_traits<char16_t>::compare(AText.data() + APos, APart.data(), APart.size()) ==
               0;
}

// Whether one of two texts begins the other: a value put after the beginning of a placeholder
// that goes on with its rest, or that is itself a beginning of that rest.
bool BeginEachOther(StringView AValue, StringView ARest) {
    return AValue.size() >= ARest.size() ? AValue.substr(0, ARest.size()) == ARest
                                         : ARest.substr(0, AValue.size()) == AValue;
}

// Sets of units as a bit per ASCII unit and one flag for all others (a unit that is no ASCII
// counts as possibly in the set).
struct TUnitSet {
    std::uint64_t bits[2] = {0, 0};
    bool other = false;

    void Add(char16_t AUnit) {
        if (AUnit < 128)
            bits[AUnit >> 6] |= std::uint64_t{1} << (AUnit & 63);
        else
            other = true;
    }
    bool MayHold(char16_t AUnit) const {
        return AUnit < 128 ? (bits[AUnit >> 6] >> (AUnit & 63)) & 1 : other;
    }
};

// The end of a value that begins a later placeholder: the hit would need the text after the
// value to go on with rest.
struct TDanglingEnd {
    std::size_t step;
    StringView rest;
};

// What one application of a chain looks up again and again.
struct TChain {
    const TTextReplacement* steps;
    std::size_t count;
    TUnitSet firsts;         // the first units of the placeholders
    TUnitSet interior;       // every unit of a placeholder but its last
    TUnitSet seconds;        // the second units of the placeholders (of those that have one)
    bool anySingle = false;  // a placeholder of one unit
    // Whether one placeholder may start inside another: a placeholder holds a first unit after
    // its own first place.
    bool mayNest = false;
    static constexpr std::size_t kMostDangling = 16;
    TDanglingEnd dangling[kMostDangling];
    std::size_t danglingCount = 0;

    TChain(const TTextReplacement* ASteps, std::size_t ACount) : steps(ASteps), count(ACount) {
        for (std::size_t i = 0; i < count; ++i) {
            const StringView from = steps[i].from;
            firsts.Add(from[0]);
            if (from.size() > 1)
                seconds.Add(from[1]);
            else
                anySingle = true;
            for (std::size_t u = 0; u + 1 < from.size(); ++u) interior.Add(from[u]);
        }
        for (std::size_t i = 0; i < count && !mayNest; ++i) {
            const StringView from = steps[i].from;
            for (std::size_t u = 1; u < from.size(); ++u)
                if (firsts.MayHold(from[u])) mayNest = true;
        }
    }

    // The first step whose placeholder starts at APos (the one the steps in order replace
    // there), or count.
    std::size_t StepAt(StringView AText, std::size_t APos) const {
        const std::size_t left = AText.size() - APos;
        // Most units that start a placeholder in a text do not go on as one (a brace of code).
        if (!anySingle && (left < 2 || !seconds.MayHold(AText[APos + 1]))) return count;
        for (std::size_t i = 0; i < count; ++i) {
            const StringView from = steps[i].from;
            if (from.size() <= left && AText[APos] == from[0] &&
                AText[APos + from.size() - 1] == from.back() && HasAt(AText, APos, from))
                return i;
        }
        return count;
    }

    // Whether a placeholder of a step after AStep could start in AText before APos and run into
    // the value of AStep put at APos: the text before APos ends with the placeholder's
    // beginning and the value goes on with its rest, or is itself a beginning of that rest (the
    // hit would then run on past the value).
    bool MayRunIntoValue(StringView AText, std::size_t APos, std::size_t AStep) const {
        if (APos == 0 || !interior.MayHold(AText[APos - 1])) return false;
        const StringView value = steps[AStep].to;
        for (std::size_t j = AStep + 1; j < count; ++j) {
            const StringView later = steps[j].from;
            for (std::size_t m = 1; m < later.size() && m <= APos; ++m) {
                if (!HasAt(AText, APos - m, later.substr(0, m))) continue;
                if (BeginEachOther(value, later.substr(m))) return true;
            }
        }
        return false;
    }

    // Whether the text after the value put at AEnd could complete ARest: it does so already, or
    // it follows ARest up to a place where another placeholder starts (whose value is not
    // known here).
    bool MayCompleteAfter(StringView AText, std::size_t AEnd, StringView ARest) const {
        std::size_t m = 0;
        while (m < ARest.size() && AEnd + m < AText.size() && AText[AEnd + m] == ARest[m]) ++m;
        if (m == ARest.size()) return true;
        for (std::size_t q = AEnd; q <= AEnd + m && q < AText.size(); ++q)
            if (StepAt(AText, q) != count) return true;
        return false;
    }
};

// One pass over AText, the values appended in place of the placeholders; false (AOut then
// holds part of the text) where the result could differ from the steps one after another.
// A hit of a later step takes part of a value only when the value holds that placeholder, when
// the value's end begins it and the text after completes it (MayCompleteAfter), or when the
// text before the value begins it (MayRunIntoValue). Without any of these, and with no two
// placeholders overlapping in AText, every step finds exactly its own placeholders of AText,
// which is what the single pass replaces.
bool AppendReplacedInOnePass(String& AOut, StringView AText, const TTextReplacement* ASteps,
                             std::size_t ACount) {
    TChain chain(ASteps, ACount);
    for (std::size_t k = 0; k + 1 < ACount; ++k) {
        const StringView value = ASteps[k].to;
        for (std::size_t j = k + 1; j < ACount; ++j) {
            const StringView later = ASteps[j].from;
            if (value.find(later) != StringView::npos) return false;
            const std::size_t from =
                value.size() >= later.size() ? value.size() - later.size() + 1 : 0;
            for (std::size_t p = value.find(later[0], from); p != StringView::npos;
                 p = value.find(later[0], p + 1)) {
                const StringView end = value.substr(p);
                if (later.substr(0, end.size()) != end) continue;
                if (chain.danglingCount == TChain::kMostDangling) return false;
                chain.dangling[chain.danglingCount++] = {k, later.substr(end.size())};
            }
        }
    }
    const char16_t first = ASteps[0].from[0];
    bool oneFirst = true;
    for (std::size_t i = 1; i < ACount; ++i) oneFirst = oneFirst && ASteps[i].from[0] == first;
    std::size_t pos = 0;
    std::size_t copied = 0;
    while (pos < AText.size()) {
        std::size_t hit = pos;
        if (oneFirst) {
            hit = FindUnit(AText, first, pos);
            if (hit == StringView::npos) break;
        } else if (!chain.firsts.MayHold(AText[hit])) {
            ++pos;
            continue;
        }
        const std::size_t step = chain.StepAt(AText, hit);
        if (step == ACount) {
            pos = hit + 1;
            continue;
        }
        const std::size_t end = hit + ASteps[step].from.size();
        if (ACount > 1) {
            if (chain.mayNest)
                for (std::size_t q = hit + 1; q < end; ++q)
                    if (chain.StepAt(AText, q) != ACount) return false;
            if (chain.MayRunIntoValue(AText, hit, step)) return false;
            for (std::size_t d = 0; d < chain.danglingCount; ++d)
                if (chain.dangling[d].step == step &&
                    chain.MayCompleteAfter(AText, end, chain.dangling[d].rest))
                    return false;
        }
        AOut.append(AText.data() + copied, hit - copied);
        AOut.append(ASteps[step].to);
        copied = pos = end;
    }
    AOut.append(AText.data() + copied, AText.size() - copied);
    return true;
}

}  // namespace

void AppendReplaced(String& AOut, StringView AText, const TTextReplacement* ASteps,
                    std::size_t ACount) {
    for (std::size_t i = 0; i < ACount; ++i)
        QZ_ASSERT(!ASteps[i].from.empty(), u"A replacement needs a placeholder");
    const std::size_t start = AOut.size();
    AOut.reserve(start + AText.size());
    if (ACount == 0) {
        AOut.append(AText);
        return;
    }
    if (AppendReplacedInOnePass(AOut, AText, ASteps, ACount)) return;
    AOut.resize(start);
    String text(AText);
    for (std::size_t i = 0; i < ACount; ++i)
        text = ReplaceAllText(text, ASteps[i].from, ASteps[i].to);
    AOut += text;
}

TCompiledTemplate::TCompiledTemplate(StringView AText, std::vector<StringView> APlaceholders)
    : fText(AText), fPlaceholders(std::move(APlaceholders)) {
    const std::size_t count = fPlaceholders.size();
    std::vector<TTextReplacement> steps;
    for (StringView placeholder : fPlaceholders) {
        QZ_ASSERT(!placeholder.empty(), u"A replacement needs a placeholder");
        steps.push_back({placeholder, StringView()});
    }
    if (count == 0) return;
    fLaterFirsts.resize(count);
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t j = k + 1; j < count; ++j)
            if (fLaterFirsts[k].find(fPlaceholders[j][0]) == String::npos)
                fLaterFirsts[k].push_back(fPlaceholders[j][0]);
    const TChain chain(steps.data(), count);
    std::size_t pos = 0;
    while (pos < fText.size()) {
        const std::size_t step =
            chain.firsts.MayHold(fText[pos]) ? chain.StepAt(fText, pos) : count;
        if (step == count) {
            ++pos;
            continue;
        }
        const std::size_t end = pos + fPlaceholders[step].size();
        if (count > 1 && chain.mayNest)
            for (std::size_t q = pos + 1; q < end; ++q)
                if (chain.StepAt(fText, q) != count) {
                    fSplit = false;
                    return;
                }
        TSlot slot{pos, end, step, {}};
        for (std::size_t j = step + 1; j < count; ++j) {
            const StringView later = fPlaceholders[j];
            for (std::size_t m = 1; m < later.size() && m <= pos; ++m)
                if (HasAt(fText, pos - m, later.substr(0, m)))
                    slot.openBefore.push_back({j, later.substr(m)});
        }
        fSlots.push_back(std::move(slot));
        pos = end;
    }
}

// The checks of AppendReplacedInOnePass that depend on the values; those that depend on the
// template text alone were made once, when it was split.
bool TCompiledTemplate::OnePass(const StringView* AValues) const {
    const std::size_t count = fPlaceholders.size();
    for (std::size_t k = 0; k + 1 < count; ++k) {
        const StringView value = AValues[k];
        bool mayTakePart = false;
        for (char16_t unit : fLaterFirsts[k])
            if (value.find(unit) != StringView::npos) mayTakePart = true;
        if (!mayTakePart) continue;
        for (std::size_t j = k + 1; j < count; ++j) {
            const StringView later = fPlaceholders[j];
            std::size_t p = value.find(later[0]);
            if (p == StringView::npos) continue;
            if (value.find(later, p) != StringView::npos) return false;
            for (; p != StringView::npos; p = value.find(later[0], p + 1)) {
                const StringView end = value.substr(p);
                if (end.size() >= later.size() || later.substr(0, end.size()) != end) continue;
                // The value's end begins a later placeholder: the text after each of its slots
                // must not complete it, nor follow it up to the next placeholder.
                const StringView rest = later.substr(end.size());
                for (std::size_t i = 0; i < fSlots.size(); ++i) {
                    if (fSlots[i].step != k) continue;
                    const std::size_t after = fSlots[i].end;
                    std::size_t m = 0;
                    while (m < rest.size() && after + m < fText.size() &&
                           fText[after + m] == rest[m])
                        ++m;
                    if (m == rest.size()) return false;
                    if (i + 1 < fSlots.size() && fSlots[i + 1].literalEnd <= after + m)
                        return false;
                }
            }
        }
    }
    for (const TSlot& slot : fSlots) {
        const StringView value = AValues[slot.step];
        for (const TOpenEnd& open : slot.openBefore)
            if (BeginEachOther(value, open.rest)) return false;
    }
    return true;
}

void TCompiledTemplate::AppendTo(String& AOut, const StringView* AValues,
                                 std::size_t ACount) const {
    QZ_ASSERT(ACount == fPlaceholders.size(), u"A template needs one value per placeholder");
    if (!fSplit || !OnePass(AValues)) {
        std::vector<TTextReplacement> steps;
        for (std::size_t i = 0; i < ACount; ++i) steps.push_back({fPlaceholders[i], AValues[i]});
        AppendReplaced(AOut, fText, steps.data(), steps.size());
        return;
    }
    std::size_t size = fText.size();
    for (const TSlot& slot : fSlots)
        size += AValues[slot.step].size() - (slot.end - slot.literalEnd);
    const std::size_t need = AOut.size() + size;
    if (AOut.capacity() < need) AOut.reserve(std::max(need, 2 * AOut.capacity()));
    std::size_t copied = 0;
    for (const TSlot& slot : fSlots) {
        AOut.append(fText.data() + copied, slot.literalEnd - copied);
        AOut.append(AValues[slot.step]);
        copied = slot.end;
    }
    AOut.append(fText.data() + copied, fText.size() - copied);
}

String ReplaceAllText(StringView AText, StringView AFrom, StringView ATo) {
    if (AFrom.empty()) return String(AText);
    String result;
    result.reserve(AText.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = FindFrom(AText, AFrom, pos);
        if (hit == StringView::npos) break;
        result.append(AText.substr(pos, hit - pos));
        result.append(ATo);
        pos = hit + AFrom.size();
    }
    result.append(AText.substr(pos));
    return result;
}

}  // namespace qz
