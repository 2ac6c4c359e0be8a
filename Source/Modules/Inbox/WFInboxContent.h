#pragma once

#include <optional>
#include <string>

namespace wrenfeather {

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
