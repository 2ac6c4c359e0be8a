// The library's own deep links: any URL text is answered (true or false) without throwing, and
// text that does not start with the library's scheme is never one of them.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "Modules/Permission/WFURLActions.h"
#include "Platform/Dispatch.h"
#include "Platform/Simulated/SimApplication.h"

namespace {

bool startsWithScheme(const std::string& text) {
  static const std::string kScheme = "wrenfeather:";
  if (text.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* app = new std::shared_ptr<wrenfeather::platform::SimApplication>(
      std::make_shared<wrenfeather::platform::SimApplication>());
  static auto* actions = new WFURLActions(nullptr, *app);
  static const bool once =
      (fuzz::quietLogs(), wrenfeather::platform::Dispatch::setMainThread(), true);
  (void)once;
  const std::string url(reinterpret_cast<const char*>(data), size);
  const bool handled = actions->handleWrenfeatherActionURL(url);
  if (handled && !startsWithScheme(url)) std::abort();
  wrenfeather::platform::Dispatch::runUntilIdle();
  return 0;
}
