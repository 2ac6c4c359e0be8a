#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace platform {
class Bundle;
}  // namespace platform

// The Info.plist value "UIBackgroundModes" of `bundle` when it is a list, otherwise nothing.
std::optional<nlohmann::json> wf_backgroundModes(const platform::Bundle& bundle);

// True when the background modes list the text "location"; false without a list.
bool wf_isBackgroundLocationEnabledForApp(const platform::Bundle& bundle);
