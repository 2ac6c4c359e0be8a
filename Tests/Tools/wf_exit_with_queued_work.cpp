// Child program of the exit test: starts the library, queues work in every module that has a
// queue of its own (inbox opens and deletes, events, tags, permission prompts, local
// notifications, log lines, requests awaiting their answers) and returns from main while all of
// it is still pending, so the exit handlers run while the queues work. Exits 0; a sanitizer
// makes any use of a destroyed static a failure exit.
// Usage: wf_exit_with_queued_work <documents folder> <service base URL> <rounds>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Core/Logging/WFLog.h"
#include "Core/Networking/URLs/WFURLs.h"
#include "Modules/Inbox/WFInboxMessage.h"
#include "Modules/Permission/WFPermission.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Device.h"
#include "Platform/Dispatch.h"
#include "Platform/FileSystem.h"
#include "Platform/Linux/LinuxDevice.h"
#include "Platform/Linux/LinuxFileSystem.h"
#include "Platform/Simulated/PlistBundle.h"
#include "Platform/Simulated/SimApplication.h"
#include "WFSDKOptions.h"
#include "Wrenfeather.h"

namespace {

constexpr const char* kKey = "0123456789abcdef0123456789ABCDEF";

// Every entry of the URL table on the given service.
class OneServiceURLs final : public WFURLs {
 public:
  explicit OneServiceURLs(std::string base) : base_(std::move(base)) {}
  std::string deviceRegistrationUrl() const override { return base_ + "/v1/device"; }
  std::string mdnUrl() const override { return base_ + "/message/analytics"; }
  std::string getTagUrl() const override { return base_; }
  std::string deleteTagUrl() const override { return base_; }
  std::string setTagUrl() const override { return base_; }
  std::string geoRegionsUrl() const override { return base_; }
  std::string geoContentUrl() const override { return base_; }
  std::string beaconContentUrl() const override { return base_; }
  std::string interstitialUrl() const override { return base_; }
  std::string contentUrl() const override { return base_; }
  std::string inboxUrl() const override { return base_; }
  std::string configUrl() const override { return base_; }
  std::string eventsUrl() const override { return base_; }
  std::string sessionStartUrl() const override { return base_ + "/0.8/session"; }
  std::string sessionEndUrl() const override { return base_ + "/0.8/session/end"; }
  std::string changeTrackingIdUrl() const override { return base_ + "/0.8/session/tracking_id"; }

 private:
  std::string base_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const int rounds = std::atoi(argv[3]);
  namespace platform = wrenfeather::platform;
  platform::Dispatch::setMainThread();
  platform::FileSystem::setShared(std::make_shared<platform::LinuxFileSystem>(argv[1]));
  platform::Device::setCurrent(std::make_shared<platform::LinuxDevice>());
  auto app = std::make_shared<platform::SimApplication>();
  platform::Application::setShared(app);
  platform::Bundle::setMain(std::make_shared<platform::PlistBundle>(
      nlohmann::json{{"WF_App_Key", kKey}, {"CFBundleName", "Exit"}}, argv[1]));
  Wrenfeather::setURLs(std::make_shared<OneServiceURLs>(argv[2]));

  auto options = WFSDKOptions::developmentOptions();
  options->setAppKey(std::string(kKey));
  options->setLogLevel(WFLogLevelDebug);  // the log queue gets every line
  Wrenfeather::initialiseSDKWithApplication(app, std::nullopt, options);

  for (int i = 0; i < rounds; ++i) {
    auto message = std::make_shared<WFInboxMessage>();
    Wrenfeather::openInboxMessage(message, [](long) {});
    Wrenfeather::deleteInboxMessage(message, [](long) {});
    Wrenfeather::getInboxMessagesWithCompletionHandler([](auto, long) {});
    Wrenfeather::registerEventWithType("exit", nlohmann::json{{"round", i}});
    Wrenfeather::setTag("round", i, WFTagTypeNumeric, [](platform::ErrorPtr) {});
    Wrenfeather::getTag("round", [](std::optional<std::string>, platform::ErrorPtr) {});
    Wrenfeather::scheduleLocalNotification("text", 1, "campaign", std::nullopt, std::nullopt,
                                           std::nullopt);
    Wrenfeather::askForPermission(WFPermissionNotification);
    Wrenfeather::askForPermission(WFPermissionLocationWhenInUse);
  }
  // Some of the work reaches the main queue; run a little of it, then leave the rest queued.
  platform::Dispatch::runFor(0.01);
  return 0;
}
