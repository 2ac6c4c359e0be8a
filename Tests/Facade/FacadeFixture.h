#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Core/Logging/WFLog.h"
#include "Core/Logging/WFLogger.h"
#include "Core/WFException.h"
#include "Platform/Dispatch.h"
#include "PlatformFixture.h"
#include "RecordingLogger.h"
#include "ServiceStandIn.h"
#include "StandInURLs.h"
#include "WFSDKOptions.h"
#include "Wrenfeather.h"

// The facade over the simulated platform and the loopback stand-in. The facade's process-wide
// state is fresh in each test (one process per test); the URL table is pointed at the stand-in
// only by pointAtStandIn(), so a test can look at the slot before anything is set.
class FacadeFixture : public PlatformFixture {
 protected:
  static constexpr const char* kValidKey = "0123456789abcdef0123456789ABCDEF";

  void SetUp() override {
    PlatformFixture::SetUp();
    standIn_.start();
    bundle()->setInfoDictionary({{"WF_App_Key", kValidKey},
                                 {"CFBundleName", "Facade Tests"},
                                 {"CFBundleShortVersionString", "1.0"},
                                 {"CFBundleVersion", "7"}});
    WFLog::sharedInstance()->addLogger(logger_);
  }

  void TearDown() override {
    settle();
    standIn_.stop();
    PlatformFixture::TearDown();
  }

  void pointAtStandIn() { Wrenfeather::setURLs(std::make_shared<StandInURLs>(standIn_)); }

  static ServiceStandIn::Answer answer(int status, std::string body) {
    ServiceStandIn::Answer scripted;
    scripted.status = status;
    scripted.body = std::move(body);
    return scripted;
  }

  static std::shared_ptr<WFSDKOptions> optionsWithKey(std::optional<std::string> key) {
    auto options = WFSDKOptions::developmentOptions();
    options->setAppKey(std::move(key));
    return options;
  }

  // Start-up over the simulated application with a valid key in the options.
  void startUp(std::optional<nlohmann::json> launchOptions = std::nullopt) {
    Wrenfeather::initialiseSDKWithApplication(app(), std::move(launchOptions),
                                              optionsWithKey(std::string(kValidKey)));
  }

  // Pumps the main queue until every request has been answered (each holds a background task
  // of the application until its completion has run).
  void settle() {
    ASSERT_TRUE(wrenfeather::platform::Dispatch::runUntil(
        [this] { return app()->outstandingBackgroundTasks() == 0; }, 15.0));
    pump();
  }

  // Paths of the requests received so far whose path starts with `prefix`, in arrival order.
  std::vector<std::string> pathsStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& request : standIn_.requests()) {
      if (request.path.rfind(prefix, 0) == 0) out.push_back(request.path);
    }
    return out;
  }
  std::vector<RecordedRequest> requestsTo(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (const auto& request : standIn_.requests()) {
      if (request.path == path) out.push_back(request);
    }
    return out;
  }
  std::vector<std::string> sessionPaths() const { return pathsStartingWith("/0.8/session"); }

  static constexpr const char* kSessionStart = "/0.8/session";
  static constexpr const char* kSessionEnd = "/0.8/session/end";
  static constexpr const char* kConfigPrefix = "/config/application/ios/";
  static constexpr const char* kEventPath = "/0.8/register_app_event";

  ServiceStandIn standIn_;
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
};
