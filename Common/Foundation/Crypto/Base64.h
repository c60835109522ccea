// Base64 in the form the system writes ciphertext as text.
#pragma once

#include <string_view>

#include "Common/Foundation/Core/Text.h"

namespace qz {

// Standard Base64 (RFC 4648 alphabet, '=' padding) with a CR LF inserted after every 76
// output characters, including after the last line when the text's length is a multiple of
// 76 (readers of stored ciphertext expect exactly this shape). Empty input gives "".
String Base64Encode(std::string_view bytes);

// Decodes Base64. CR, LF, blanks and tabs anywhere are skipped; missing '=' padding at the end
// is tolerated. Raises EConvertError for any other character outside the alphabet, for '='
// before the end, and for a length no Base64 text can have.
Bytes Base64Decode(StringView text);

}  // namespace qz
