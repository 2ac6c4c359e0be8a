// JSON text to value and back: never throws, and what encodes parses back to the same value.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Categories/NSDictionary+WFJSON.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = (fuzz::quietLogs(), true);
  (void)once;
  const std::string text(reinterpret_cast<const char*>(data), size);

  wrenfeather::platform::ErrorPtr error;
  const auto parsed = wf_dictionaryWithJSON(text, &error);
  if (parsed.has_value() == (error != nullptr)) std::abort();  // exactly one of value and error
  (void)wf_dictionaryWithJSON(text);

  if (parsed) {
    const std::string encoded = wf_asJSON(*parsed);
    if (!encoded.empty()) {
      wrenfeather::platform::ErrorPtr again;
      const auto reparsed = wf_dictionaryWithJSON(encoded, &again);
      if (!reparsed || *reparsed != *parsed) std::abort();
    }
  }
  return 0;
}
