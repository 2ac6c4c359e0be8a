#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace wrenfeather::platform {
class Bundle;
}  // namespace wrenfeather::platform

// The Info.plist value "UIBackgroundModes" of `bundle` when it is a list, otherwise nothing.
std::optional<nlohmann::json> wf_backgroundModes(const wrenfeather::platform::Bundle& bundle);

// True when the background modes list the text "location"; false without a list.
bool wf_isBackgroundLocationEnabledForApp(const wrenfeather::platform::Bundle& bundle);
