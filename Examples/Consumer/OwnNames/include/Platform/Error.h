#pragma once

// The application's own error header, at the same relative path as one of the library's. The
// library's headers must not pick this one up in place of theirs.
#define OWN_NAMES_APPLICATION_ERROR_HEADER 1

namespace application {
struct Error {
  int code = 0;
};
}  // namespace application
