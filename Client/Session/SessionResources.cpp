#include "Client/Session/SessionResources.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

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

// Sections start at a line "@@ <name>" or "@@ <name> noeol"; the text of a section is every
// line up to the next header, each ended by LF, less the last LF when the header says noeol.
TSections ParseSections(StringView AText) {
    TSections sections;
    std::string name;
    String body;
    bool noEol = false;
    bool open = false;
    auto flush = [&]() {
        if (!open) return;
        if (noEol && !body.empty() && body.back() == u'\n') body.pop_back();
        sections[name] = body;
    };
    std::size_t pos = 0;
    while (pos < AText.size()) {
        std::size_t end = AText.find(u'\n', pos);
        const std::size_t next = end == StringView::npos ? AText.size() : end + 1;
        if (end == StringView::npos) end = AText.size();
        const StringView line = AText.substr(pos, end - pos);
        if (line.substr(0, 3) == u"@@ ") {
            flush();
            std::string header = StringToUtf8(line.substr(3));
            noEol = false;
            const std::size_t blank = header.find(' ');
            if (blank != std::string::npos) {
                noEol = header.substr(blank + 1) == "noeol";
                header.resize(blank);
            }
            name = header;
            body.clear();
            open = true;
        } else if (open) {
            body.append(line);
            body.push_back(u'\n');
        }
        pos = next;
    }
    flush();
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
    const std::size_t last = AText.size() - AFrom.size();  // the last place a hit may start
    const char16_t* text = AText.data();
    const char16_t first = AFrom[0];
    std::size_t i = APos;
    while (i <= last) {
#if defined(__SSE2__)
        const __m128i wanted = _mm_set1_epi16(static_cast<short>(first));
        while (last - i >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
            const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(v, wanted));
            if (mask != 0) {
                i += static_cast<std::size_t>(__builtin_ctz(mask)) / 2;
                break;
            }
            i += 8;
        }
#endif
        if (text[i] == first && std::char_traits<char16_t>::compare(text + i + 1, AFrom.data() + 1,
                                                                    AFrom.size() - 1) == 0)
            return i;
        ++i;
    }
    return StringView::npos;
}

}  // namespace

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
