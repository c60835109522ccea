/*
 * Turns the parameter vector into switch values, a host value into host and port, and a login
 * token into a yes or no. ReadProgramSwitches scans the vector afresh for each switch that takes a
 * value and keeps no record of which parameters were used up, so one parameter can count twice:
 * "-user -debug" sets the user to "-debug" and turns debug on as well. SplitHost and
 * IsWellFormedLoginToken each work on a single value and share no state with it.
 */
#include "command/CommandLine.h"

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Crypto/Cipher.h"
#include "Common/Foundation/Crypto/LoginToken.h"

namespace qz {

namespace {

bool IsSwitch(const String& param) {
    return !param.empty() && param[0] == u'-';
}

// The parameter is "-" and exactly the name, ignoring case.
bool IsExactSwitch(const String& param, StringView name) {
    return IsSwitch(param) && SameText(StringView(param).substr(1), name);
}

bool StartsWithIgnoringCase(StringView text, StringView prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// The value after the first parameter that is exactly the switch; `found` tells whether there
// is one.
String ValueOf(const std::vector<String>& params, StringView name, bool* found = nullptr) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (!IsExactSwitch(params[i], name)) continue;
        // Set before the value is looked at, so a switch standing last answers true with an empty
        // string, which tells it apart from an absent one.
        if (found) *found = true;
        return i + 1 < params.size() ? params[i + 1] : String();
    }
    if (found) *found = false;
    return String();
}

// A decimal number with an optional sign that fits 32 bits.
bool TryDecimal32(StringView text, std::int32_t& value) {
    std::size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        i = 1;
    }
    // Refuses an empty text and a lone sign: for "+", i is already 1, the size.
    if (i == text.size()) return false;
    std::int64_t n = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return false;
        n = n * 10 + (text[i] - u'0');
        // Checked after each digit, so n stays far from overflowing 64 bits. 2^31 itself passes
        // here because a minus makes it valid: "-2147483648" is accepted, while "2147483648" is
        // refused once the sign has been applied.
        if (n > 0x80000000LL) return false;
    }
    if (negative) n = -n;
    if (n > 0x7FFFFFFFLL) return false;
    value = static_cast<std::int32_t>(n);
    return true;
}

}  // namespace

bool UsageAsked(const std::vector<String>& params) {
    if (params.size() == 1) return true;
    for (const String& p : params)
        if (IsExactSwitch(p, u"help") || IsExactSwitch(p, u"h") || IsExactSwitch(p, u"?"))
            return true;
    return false;
}

TProgramSwitches ReadProgramSwitches(const std::vector<String>& params) {
    TProgramSwitches s;
    for (const String& p : params) {
        if (IsExactSwitch(p, u"debug")) s.debug = true;
        if (IsExactSwitch(p, u"pausedebug")) s.pauseDebug = true;
    }
    s.host = ValueOf(params, u"host");
    s.user = ValueOf(params, u"user");
    s.password = ValueOf(params, u"password");
    s.loginToken = ValueOf(params, u"logintoken", &s.loginTokenGiven);
    s.app = ValueOf(params, u"app");
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (!IsSwitch(params[i]) ||
            !StartsWithIgnoringCase(StringView(params[i]).substr(1), u"out"))
            continue;
        // Skips the dash and three letters: "-out:/tmp/r" leaves ":/tmp/r" and gives "/tmp/r",
        // while a bare "-out" leaves an empty tail.
        StringView tail = StringView(params[i]).substr(4);
        if (!tail.empty()) {
            if (tail[0] == u':') tail.remove_prefix(1);
            s.out = String(tail);
        } else if (i + 1 < params.size() && !IsSwitch(params[i + 1])) {
            s.out = params[i + 1];
        }
        // The first match ends the search even when it brought no value: "-out -debug -out:r"
        // leaves the result path empty.
        break;
    }
    return s;
}

bool IsAbsolutePath(const String& path) {
    return !path.empty() && path[0] == u'/';
}

bool SplitHost(const String& value, String& host, std::int32_t& port, bool* portFellBack) {
    if (portFellBack) *portFellBack = false;
    const std::vector<String> parts = SplitString(value, u':');
    if (parts.size() > 2) return false;
    host = parts.empty() ? String() : parts[0];
    port = kDefaultServerPort;
    // "pc:9000" gives port 9000; "pc:90x" stops at the x and takes 8090, with fellBack true.
    const bool fellBack = parts.size() == 2 && !TryDecimal32(parts[1], port);
    if (fellBack) port = kDefaultServerPort;
    if (portFellBack) *portFellBack = fellBack;
    return true;
}

bool IsWellFormedLoginToken(const String& token) {
    String plain;
    try {
        plain = DecryptPassword(token);
    } catch (const Exception&) {
        // A text that cannot be deciphered is an answer here, not an error for the caller.
        return false;
    }
    std::vector<String> parts = SplitString(plain, u'#');
    TDateTime stamp;
    return parts.size() == 3 && TryParseTokenStamp(parts[2], stamp);
}

const char* UsageText() {
    return "parameters:\n"
           "   -host <HOST>:<PORT>       - IP address, name or url of the Quorvane server PC.\n"
           "   -user <USER NAME>         - Internal user name to login to the system.\n"
           "   -password <USER PASSWORD> - User's password.\n"
           "   -app <APP FULL NAME>      - Application to run.\n"
           "   -out <RESULT PATH>        - Application's run() method result stored to `out` path\n"
           "(Press any key to continue)\n";
}

}  // namespace qz
