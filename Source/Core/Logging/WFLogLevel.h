#pragma once

// Severity of a log line. A line is written when its level is not above the logger's current
// level (compared unsigned); level 0 passes every filter but no built-in sink writes it.
enum WFLogLevel : unsigned {
  WFLogLevelOff = 0,
  WFLogLevelError = 1,
  WFLogLevelWarn = 2,
  WFLogLevelInfo = 3,
  WFLogLevelDebug = 4,
};

// The exported level names.
inline constexpr const char* WF_LOG_STRING_OFF = "OFF";
inline constexpr const char* WF_LOG_STRING_ERROR = "ERROR";
inline constexpr const char* WF_LOG_STRING_WARN = "WARN";
inline constexpr const char* WF_LOG_STRING_INFO = "INFO";
inline constexpr const char* WF_LOG_STRING_DEBUG = "DEBUG";
