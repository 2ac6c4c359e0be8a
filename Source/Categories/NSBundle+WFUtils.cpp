/*
 * Reads the background modes from a bundle's Info.plist and checks them for location updates.
 */
#include "Categories/NSBundle+WFUtils.h"
#include "Platform/Bundle.h"

std::optional<nlohmann::json> wf_backgroundModes(const wrenfeather::platform::Bundle& bundle) {
  auto modes = bundle.objectForInfoDictionaryKey("UIBackgroundModes");
  if (!modes || !modes->is_array()) return std::nullopt;
  return modes;
}

bool wf_isBackgroundLocationEnabledForApp(const wrenfeather::platform::Bundle& bundle) {
  const auto modes = wf_backgroundModes(bundle);
  if (!modes) return false;
  for (const auto& mode : *modes) {
    // The type test must come first: get_ref throws on an element that is not a string.
    if (mode.is_string() && mode.get_ref<const std::string&>() == "location") return true;
  }
  return false;
}
