// The login token: a short-lived credential a running script obtains and hands to another
// instance of the command-line program, which accepts it in place of user name and password.
//
// Form: CryptPassword of "<user>#<password>#<stamp>", the stamp being the local date and time
// of creation as "YYYY-MM-DD hh:mm:ss" (24-hour clock, always this form, whatever the locale).
// A token is valid while its stamp lies strictly within one minute either side of now.
#pragma once

#include <functional>

#include "Common/Foundation/Core/DateTimeType.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {


// Gives the current local date and time; tests pass a fixed clock.
using TLocalClock = std::function<TDateTime()>;

// The current local date and time (to the millisecond).
TDateTime LocalNow();

// The token of the given credentials. A "#" in either part makes a token that never decodes
// as valid, because the parts are separated by "#".
String EncodeLoginToken(StringView userName, StringView password,
                        const TLocalClock& now = LocalNow);

// True when `token` deciphers to exactly three "#"-separated parts whose stamp lies within the
// window; only then are `userName` and `password` written. Anything that does not decipher or
// parse gives false; this never raises for a bad token.
bool DecodeLoginToken(StringView token, String& userName, String& password,
                      const TLocalClock& now = LocalNow);

// The stamp text of a date and time, rounded to the nearest second: "2024-03-05 14:07:09".
String FormatTokenStamp(TDateTime value);

// Parses exactly the form FormatTokenStamp writes (years 0001 to 9999, valid calendar dates
// and times); false for anything else.
bool TryParseTokenStamp(StringView text, TDateTime& value);

}  // namespace qz
