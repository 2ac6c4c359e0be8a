// Stored inbox content as a message shows it: percent-decoding, HTML character references and
// the display form. Never throws; text without a "&" unescapes to itself; what decodes is UTF-8.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Categories/NSString+WFPercentDecoding.h"
#include "FuzzSupport.h"
#include "Modules/Inbox/WFInboxContent.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = (fuzz::quietLogs(), true);
  (void)once;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::optional<std::string> decoded = wf_stringByRemovingPercentEncoding(text);
  const std::string unescaped = wrenfeather::unescapeHTMLCharacterReferences(text);
  if (text.find('&') == std::string::npos && unescaped != text) std::abort();
  const std::optional<std::string> shown = wrenfeather::inboxDisplayContent(text);
  if (shown.has_value() != decoded.has_value()) std::abort();
  if (decoded) (void)wrenfeather::unescapeHTMLCharacterReferences(*decoded);
  return 0;
}
