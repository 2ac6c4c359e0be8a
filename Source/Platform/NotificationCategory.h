#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace wrenfeather::platform {

// A notification category registered with the platform: an identifier with its actions and, from
// platform version 10, intent identifiers and options. A value.
struct NotificationCategory {
  NotificationCategory() = default;
  explicit NotificationCategory(std::string categoryIdentifier)
      : identifier(std::move(categoryIdentifier)) {}

  std::string identifier;
  std::vector<std::string> actions;
  std::vector<std::string> intentIdentifiers;
  std::uint64_t options = 0;

  bool operator==(const NotificationCategory&) const = default;
};

}  // namespace wrenfeather::platform
