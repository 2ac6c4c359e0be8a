#pragma once

#include <optional>
#include <string>

namespace wrenfeather {

// Percent-decoding of stored message content: each "%" followed by two hexadecimal digits
// becomes the byte they name; "+" stays "+". Nullopt when a "%" is not followed by two
// hexadecimal digits or when the decoded bytes are not well-formed UTF-8.
std::optional<std::string> percentDecodeUTF8(const std::string& text);

// Turns HTML character references back into characters: named ones ("&amp;", "&eacute;"; the
// names libxml2 knows), decimal ("&#233;") and hexadecimal ("&#xE9;", "&#XE9;"). A reference
// must end with ";"; anything else, unknown names included, is kept as it stands. One pass:
// "&amp;lt;" gives "&lt;". Numbers naming no character (0, surrogates, beyond U+10FFFF) give
// U+FFFD. Linear in the input.
std::string unescapeHTMLCharacterReferences(std::string text);

// The HTML an inbox message shows for its stored content: percent-decoded, unescaped, with the
// viewport meta tag in front. Nullopt when there is no content or it does not percent-decode.
std::optional<std::string> inboxDisplayContent(const std::optional<std::string>& stored);

}  // namespace wrenfeather
