#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../Tracking/TrackingFixture.h"
#include "Modules/Config/WFConfigService.h"
#include "Modules/Location/Geo/WFGeoRegionContent.h"
#include "Modules/Location/Geo/WFGeoService.h"
#include "Modules/Location/WFLocationService.h"
#include "Modules/Notification/WFNotificationHelper.h"
#include "Platform/LocationManager.h"
#include "Platform/Simulated/SimLocationManager.h"

// The location services over real collaborators: the tracking fixture's settings store, URL
// builder, payload builder and HTTP client against the stand-in, a configuration service loaded
// from the stand-in, a simulated location manager, and the geofence engine with its content
// sender. The location service is made only by makeLocationService(), since it becomes the
// manager's delegate.
class LocationFixture : public TrackingFixture {
 protected:
  static constexpr const char* kRegionsPattern = ".*/geo/regions";
  static constexpr const char* kContentPattern = ".*/geo";

  void SetUp() override;
  void TearDown() override;

  // Waits for every request's background task; region-entry tasks last until their expiry.
  void settle();
  std::size_t regionEntryTasks() const;

  // Loads `configuration` ({"services": ..., "configs": ...}) from the stand-in.
  void loadConfig(const nlohmann::json& configuration);
  // A location service over the fixture's engines (no beacon engine).
  std::shared_ptr<WFLocationService> makeLocationService();

  // Sets the Info.plist's always-usage key and the "location" background mode.
  void declareLocation(bool alwaysUsage, bool locationMode);

  // A fix at (latitude, longitude) with this accuracy, taken now.
  wrenfeather::platform::Location fix(double latitude, double longitude,
                                      double accuracy = 10.0) const;
  // A geofence record as the regions answer lists it.
  static nlohmann::json record(const nlohmann::json& id, double latitude, double longitude,
                               double radius, const nlohmann::json& segment);
  // Scripts the regions answer, hands `records` to the engine through a fetch and waits for it.
  void answerRegions(const nlohmann::json& records);
  // The geofence file's entries (null when there is no file).
  nlohmann::json fileEntries() const;
  void writeFileEntries(const nlohmann::json& entries) const;

  std::vector<RecordedRequest> regionRequests() const;
  std::vector<RecordedRequest> contentRequests() const;

  std::shared_ptr<wrenfeather::platform::SimLocationManager> locationManager_;
  std::shared_ptr<WFConfigService> configService_;
  std::shared_ptr<WFNotificationHelper> notificationHelper_;
  std::shared_ptr<WFGeoRegionContent> regionContent_;
  std::shared_ptr<WFGeoService> geoService_;
};
