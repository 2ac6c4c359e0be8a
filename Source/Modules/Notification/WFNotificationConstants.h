#pragma once

// Keys of push payloads and local-notification user information.

// The phash of the message that the notification carries: text.
inline constexpr const char* WF_NOTIFICATION_KEY_PHASH = "p";
// The action the library takes when a local notification is opened.
inline constexpr const char* WF_NOTIFICATION_KEY_ACTION = "wf_ac";
// The action value that opens the inbox.
inline constexpr const char* WF_NOTIFICATION_ACTION_INBOX = "ri";
