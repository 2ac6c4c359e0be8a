#pragma once

#include <string>

#include "Platform/Application.h"

namespace wrenfeather {

// Seconds from now (Clock::shared()) until the notification's fire date: negative once it has
// passed, 0 when it has none. Any thread.
double timeToFire(const platform::LocalNotification& notification);

// The notification as the platform's "%@" shows it: its fields as compact JSON. Never throws.
std::string describeLocalNotification(const platform::LocalNotification& notification);

}  // namespace wrenfeather
