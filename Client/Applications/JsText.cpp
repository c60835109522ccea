#include "Client/Applications/JsText.h"

namespace qz {

String JsQuoted(StringView text, char16_t quote) {
    String out;
    out.reserve(text.size() + 2);
    out += quote;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        switch (c) {
            case u'\\':
                out += u"\\\\";
                break;
            case u'\r':
                out += u"\\r";
                break;
            case u'\n':
                out += u"\\n";
                break;
            case 0x2028:
                out += u"\\u2028";
                break;
            case 0x2029:
                out += u"\\u2029";
                break;
            default:
                // A single quote is escaped in template literals too, where it reads the same.
                if (c == quote || c == u'\'') {
                    out += u'\\';
                    out += c;
                } else if (quote == u'`' && c == u'$' && i + 1 < text.size() &&
                           text[i + 1] == u'{') {
                    out += u"\\$";
                } else {
                    out += c;
                }
        }
    }
    out += quote;
    return out;
}

}  // namespace qz
