// Percent decoding against the encoders, and message-template answers of any shape: decoding
// gives back what either encoder wrote, never yields text that is not UTF-8, and no answer makes
// the message content or the sound lookup throw.

#include <utf8cpp/utf8.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "Categories/NSCharacterSet+WFURIEncode.h"
#include "Categories/NSDictionary+WFJSON.h"
#include "Categories/NSString+WFPercentDecoding.h"
#include "Core/Settings/WFSettings.h"
#include "FuzzSupport.h"
#include "Modules/Notification/WFMessageContent.h"
#include "Modules/Notification/WFNotificationHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietLogs();
  const std::string input(reinterpret_cast<const char*>(data), size);

  const auto decoded = wf_stringByRemovingPercentEncoding(input);
  if (decoded && !utf8::is_valid(decoded->begin(), decoded->end())) std::abort();
  if (utf8::is_valid(input.begin(), input.end())) {
    for (const auto& encoded : {wf_percentEncodeForm(input), wf_percentEncodeURIComponent(input)}) {
      if (wf_stringByRemovingPercentEncoding(encoded) != input) std::abort();
    }
  }

  static const auto settings = [] {
    auto store = std::make_shared<WFSettings>(nullptr, nullptr, nullptr);
    store->setAppKey("0123456789abcdef0123456789abcdef");
    return store;
  }();
  static const auto helper = std::make_shared<WFNotificationHelper>(nullptr);
  // As the service's answers reach the library: through the parser with its depth limit.
  wrenfeather::platform::ErrorPtr error;
  const auto answer = wf_dictionaryWithJSON(input, &error);
  if (answer) {
    (void)WFMessageContent::initContentWithResponse(*answer, settings, helper);
    if (answer->is_object()) {
      const auto message = answer->find("message");
      if (message != answer->end()) (void)helper->getNotificationSoundFromMessageData(*message);
    }
  }
  return 0;
}
