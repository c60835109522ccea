// Goldens for the serialization forms, typed by hand: hex byte pairs with ASCII runs in single
// quotes, blanks ignored ("02 06000000 'source' 00000000").
#pragma once

#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qz::test {

// Walks the text left to right and lets the current character choose the branch, so 02 'I8' gives
// the three bytes 02 49 38. Quoted runs are copied with no escapes, so a quote byte has to be
// typed as 27.
inline std::string Golden(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == ' ' || c == '\n') {
            ++i;
        } else if (c == '\'') {
            const std::size_t end = text.find('\'', i + 1);
            if (end == std::string_view::npos) throw std::invalid_argument("unclosed quote");
            out.append(text.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            // The length test comes first because it guards the read of text[i + 1]. A tab, or a
            // split pair such as 0 2, also lands here and throws.
            if (i + 1 >= text.size() || !std::isxdigit(static_cast<unsigned char>(c)) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
                throw std::invalid_argument("bad hex pair");
            out.push_back(
                static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

// Upper-case pairs with single blanks between them, which Golden reads back to the same bytes.
inline std::string HexOf(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (unsigned char b : bytes) {
        if (!s.empty()) s.push_back(' ');
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

}  // namespace qz::test
