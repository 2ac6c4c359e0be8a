#pragma once

#include <cstdint>

// The requested notification authorisation, as a bit set. The bits are the platform's; the
// first three are also those of the user-notification types before platform version 10.
using WFAuthorisationOptions = std::uint64_t;

inline constexpr WFAuthorisationOptions WFAuthorisationOptionBadge = 1;
inline constexpr WFAuthorisationOptions WFAuthorisationOptionSound = 2;
inline constexpr WFAuthorisationOptions WFAuthorisationOptionAlert = 4;
inline constexpr WFAuthorisationOptions WFAuthorisationOptionCarPlay = 8;
// The application provides its own notification settings screen.
inline constexpr WFAuthorisationOptions WFAuthorisationOptionProvidesAppNotificationSettings = 32;
inline constexpr WFAuthorisationOptions WFAuthorisationOptionProvisional = 64;
