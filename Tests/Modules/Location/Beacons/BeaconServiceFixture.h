#pragma once

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../../Tracking/TrackingFixture.h"
#include "BeaconFixture.h"
#include "Modules/Config/WFConfigService.h"
#include "Modules/Location/Beacons/WFBeaconRegionSessions.h"
#include "Modules/Location/Beacons/WFBeaconService.h"
#include "Modules/Location/Beacons/WFBeaconsConfig.h"
#include "Modules/Location/Beacons/WFBeaconsSettings.h"
#include "Modules/Notification/WFNotificationHelper.h"
#include "Platform/Dispatch.h"
#include "Platform/Simulated/SimLocationManager.h"

// The beacon engine over real collaborators: the configuration service loading from the
// loopback stand-in, the beacon stores in the temporary documents folder, the simulated location
// manager, and the notification helper over the simulated application.
class BeaconServiceFixture : public TrackingFixture {
 protected:
  void SetUp() override {
    TrackingFixture::SetUp();
    manager_ = std::make_shared<wrenfeather::platform::SimLocationManager>();
    configService_ = std::make_shared<WFConfigService>(settings_, urlBuilder_, urlSession_);
    makeEngine();
  }

  // A new engine over the same files and manager, as after a relaunch.
  void makeEngine() {
    config_ = std::make_shared<WFBeaconsConfig>(settings_);
    helper_ = std::make_shared<WFNotificationHelper>(app());
    sessions_ = std::make_shared<WFBeaconRegionSessions>(manager_, settings_, config_, helper_,
                                                         urlBuilder_, urlSession_, payloadBuilder_);
    service_ =
        std::make_shared<WFBeaconService>(manager_, settings_, configService_, config_, sessions_);
  }

  // Loads a configuration whose "beacon" section is `section` (none: no section).
  void loadConfig(std::optional<nlohmann::json> section) {
    nlohmann::json answer = {{"services", {{"beacon", true}}},
                             {"configs", nlohmann::json::object()}};
    if (section) answer["configs"]["beacon"] = *section;
    standIn_.script("GET", "/config/.*", TrackingFixture::answer(200, answer.dump()));
    // The completion runs on the HTTP client's queue, not the main one.
    std::atomic<bool> done{false};
    // Through requestsAfter, so that the configuration request is not counted by the next one.
    requestsAfter([&] {
      configService_->loadConfigWithCompletion([&](WFConfigLoadResult) { done = true; });
      EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
    });
  }

  // Runs `operation`, waits for every answer it caused to be handled (the HTTP client's queue,
  // then the main queue) and returns the requests it sent.
  std::vector<RecordedRequest> handled(const std::function<void()>& operation) {
    auto sent = requestsAfter(operation);
    urlSession_->session()->callbackQueue()->barrier();
    pump();
    return sent;
  }

  // Texts of the local notifications shown so far (pumps the main queue first).
  std::vector<std::string> shown() {
    pump();
    std::vector<std::string> texts;
    for (const auto& n : app()->scheduledLocalNotifications())
      texts.push_back(n.alertBody.value_or(""));
    return texts;
  }

  // Background tasks held for beacon ranging (not those of requests).
  std::size_t rangingTasks() const {
    std::size_t count = 0;
    for (const auto& name : app()->outstandingBackgroundTaskNames())
      count += name == "Beacon ranging";
    return count;
  }

  struct Applied {
    std::optional<std::string> text;
    long result = -1;
  };
  Applied apply(std::optional<nlohmann::json> section) {
    loadConfig(std::move(section));
    Applied applied;
    service_->getBeaconsConfig([&](std::optional<std::string> text, long result) {
      applied = {std::move(text), result};
    });
    pump();
    return applied;
  }

  static nlohmann::json rule(const std::string& type, const std::string& major,
                             const std::string& minor,
                             nlohmann::json extra = nlohmann::json::object(),
                             const std::string& uuid = beacontest::kUUID) {
    nlohmann::json r = {{"beacon_type", "ibeacon"},
                        {"uuid", uuid},
                        {"major", major},
                        {"minor", minor},
                        {"type", type}};
    r.update(extra);
    return r;
  }

  static nlohmann::json section(nlohmann::json rules,
                                nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json s = {{"beacon_data", std::move(rules)}};
    s.update(extra);
    return s;
  }

  // The monitored region with this identifier, as the platform keeps it.
  wrenfeather::platform::BeaconRegionPtr monitored(const std::string& identifier) const {
    for (const auto& region : manager_->monitoredRegions()) {
      if (region->identifier() == identifier) return wrenfeather::platform::asBeaconRegion(region);
    }
    return nullptr;
  }

  bool isRanging(const std::string& identifier) const {
    for (const auto& region : manager_->rangedRegions()) {
      if (region->identifier() == identifier) return true;
    }
    return false;
  }

  std::shared_ptr<wrenfeather::platform::SimLocationManager> manager_;
  std::shared_ptr<WFConfigService> configService_;
  std::shared_ptr<WFBeaconsConfig> config_;
  std::shared_ptr<WFNotificationHelper> helper_;
  std::shared_ptr<WFBeaconRegionSessions> sessions_;
  std::shared_ptr<WFBeaconService> service_;
};
