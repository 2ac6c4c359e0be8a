// An application whose own names match the library's: its include path starts with a folder
// holding its own "Platform/Error.h", it defines its own global sanitiseDeviceToken and its own
// platform::Clock. It must compile (the library's headers reach their own Platform/Error.h) and
// link (the library exports neither a global sanitiseDeviceToken nor a top-level platform
// namespace), then start the library and print "own names: ok".

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include <wrenfeather/Platform/Bundle.h>
#include <wrenfeather/Platform/FileSystem.h>
#include <wrenfeather/Platform/Linux/LinuxFileSystem.h>
#include <wrenfeather/Platform/Simulated/PlistBundle.h>
#include <wrenfeather/Platform/SystemLog.h>
#include <wrenfeather/Wrenfeather.h>

#include "Platform/Error.h"  // the application's own

static_assert(OWN_NAMES_APPLICATION_ERROR_HEADER == 1, "the application's own header is used");
static_assert(sizeof(wrenfeather::platform::Error) > 0,
              "the library's Error comes from the library's header");
static_assert(sizeof(application::Error) > 0);
// Only the public headers are on the include path.
#if __has_include(<wrenfeather/Core/Settings/WFSettings.h>) || \
    __has_include("Core/Settings/WFSettings.h")
#error "a private header of the library is reachable"
#endif

// The application's own helper, with the same name and signature as one inside the library.
std::string sanitiseDeviceToken(const std::string& text) { return "own:" + text; }

// The application's own platform layer, with a class of the same name as a port of the library.
namespace platform {
struct Clock {
  static int shared();
};
int Clock::shared() { return 7; }
}  // namespace platform

namespace {

class QuietSystemLog final : public wrenfeather::platform::SystemLog {
 public:
  void unifiedLog(wrenfeather::platform::LogType, const std::string&, const std::string&,
                  const std::string&) override {}
  void consoleLog(const std::string&) override {}
};

}  // namespace

int main() {
  std::error_code ec;
  std::string documents =
      (std::filesystem::temp_directory_path(ec) / "wf-own-names-XXXXXX").string();
  if (::mkdtemp(documents.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  wrenfeather::platform::SystemLog::setShared(std::make_shared<QuietSystemLog>());
  wrenfeather::platform::FileSystem::setShared(
      std::make_shared<wrenfeather::platform::LinuxFileSystem>(documents));
  wrenfeather::platform::Bundle::setMain(std::make_shared<wrenfeather::platform::PlistBundle>(
      nlohmann::json{{"CFBundleName", "OwnNames"}}));
  // Builds every service, so the library's helpers (its own sanitiseDeviceToken among them)
  // are linked in beside the application's.
  const std::string trackingId = Wrenfeather::trackingId();
  const std::string own = sanitiseDeviceToken("<ab cd>");
  std::filesystem::remove_all(documents, ec);
  if (trackingId.empty() || own != "own:<ab cd>" || platform::Clock::shared() != 7) {
    std::fprintf(stderr, "own names: the library or the application's helper misbehaved\n");
    return 1;
  }
  std::printf("own names: ok\n");
  return 0;
}
