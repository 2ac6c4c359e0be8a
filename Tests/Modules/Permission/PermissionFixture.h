#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../../Facade/FacadeFixture.h"
#include "Core/Settings/WFSettings.h"
#include "Core/Wrenfeather+Internals.h"
#include "Modules/Interstitial/WFInterstitialViewController.h"
#include "Modules/Permission/WFPermissionService.h"
#include "Platform/LocationManager.h"
#include "Platform/OperationQueue.h"
#include "Platform/Simulated/SimLocationManager.h"
#include "Platform/Simulated/SimUserNotificationCenter.h"
#include "Platform/Simulated/SimWebView.h"
#include "Platform/UserNotificationCenter.h"
#include "Platform/ViewController.h"
#include "TestInterstitial.h"

// The whole library over the simulated platform: the notification centre answers as scripted,
// the location status is the simulated device's, interstitial content comes from the stand-in.
class PermissionFixture : public FacadeFixture {
 protected:
  void SetUp() override {
    FacadeFixture::SetUp();
    center_ = std::make_shared<wrenfeather::platform::SimUserNotificationCenter>();
    wrenfeather::platform::UserNotificationCenter::setCurrent(center_);
    wrenfeather::platform::SimLocationManager::setAuthorizationStatus(
        wrenfeather::platform::AuthorizationStatus::NotDetermined);
    app()->setKeyWindowRootViewController(root_);
    pointAtStandIn();
    // Interstitial content: no message unless a test says otherwise.
    standIn_.script("POST", ".*/interstitial/.*", answer(200, "{}"));
  }

  // Start-up whose configuration carries `permission` as its "permission" section.
  void startWith(const nlohmann::json& permission, bool providesAppNotificationSettings = false) {
    nlohmann::json config = {{"services", nlohmann::json::object()},
                             {"configs", {{"permission", permission}}}};
    standIn_.script("GET", std::string(kConfigPrefix) + ".*", answer(200, config.dump()));
    auto options = optionsWithKey(std::string(kValidKey));
    options->setProvidesAppNotificationSettings(providesAppNotificationSettings);
    Wrenfeather::initialiseSDKWithApplication(app(), std::nullopt, options);
    settle();
  }

  std::shared_ptr<WFPermissionService> service() { return WFFacadeInternals().permissionService(); }

  // Pumps until the prompt queue is empty and every answer has been handled.
  void drain() {
    auto queue = service()->queue();
    for (int round = 0; round < 4; ++round) {
      ASSERT_TRUE(wrenfeather::platform::Dispatch::runUntil(
          [&] { return queue->isSuspended() || queue->operationCount() == 0; }, 15.0));
      center_->callbackQueue()->barrier();
      settle();
    }
  }

  // Paths of the interstitial requests, by placement name as sent.
  std::vector<std::string> interstitialPlacements() const {
    std::vector<std::string> out;
    for (const auto& request : standIn_.requests()) {
      auto at = request.path.find("/interstitial/");
      if (at != std::string::npos) out.push_back(request.path.substr(at + 14));
    }
    return out;
  }

  // The notification centre's settings as the platform reports them, with this status.
  void setNotificationStatus(long status) {
    wrenfeather::platform::UserNotificationSettingsValues values;
    values.authorizationStatus = status;
    center_->setSettings(values);
  }

  std::shared_ptr<wrenfeather::platform::SimUserNotificationCenter> center_;
  std::shared_ptr<wrenfeather::platform::ViewController> root_ =
      std::make_shared<wrenfeather::platform::ViewController>();
  std::shared_ptr<TestInterstitial> controller_ = std::make_shared<TestInterstitial>();
};
