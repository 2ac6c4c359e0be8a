/*
 * Assembles the location engines over a simulated location manager and gives tests ways to script
 * server answers, wait for the work they cause and look at what was sent or stored. loadConfig()
 * and answerRegions() each script an answer, start a fetch and settle, so a test finds the result
 * in place once they return. settle() leaves region-entry tasks open, and teardown expires those.
 */
#include "LocationFixture.h"

#include <atomic>

#include "Platform/FileSystem.h"
#include "Platform/PropertyList.h"

// The base class comes first because it provides the settings, URL builder and session. The
// engines then follow in dependency order: the notification helper goes into the region content,
// which goes into the geofence engine.
void LocationFixture::SetUp() {
  TrackingFixture::SetUp();
  locationManager_ = std::make_shared<wrenfeather::platform::SimLocationManager>();
  configService_ = std::make_shared<WFConfigService>(settings_, urlBuilder_, urlSession_);
  notificationHelper_ = std::make_shared<WFNotificationHelper>(app());
  regionContent_ = std::make_shared<WFGeoRegionContent>(settings_, app(), notificationHelper_,
                                                        urlBuilder_, urlSession_, payloadBuilder_);
  geoService_ = std::make_shared<WFGeoService>(locationManager_, settings_, regionContent_,
                                               urlBuilder_, urlSession_);
}

// Settling first leaves region-entry tasks alone for the expiry below. The base teardown stays
// last because these steps still use the application and its queue.
void LocationFixture::TearDown() {
  settle();
  // What is left are region-entry tasks, which only their expiry ends.
  app()->expireBackgroundTasks();
  pump();
  EXPECT_EQ(app()->expiredNotEndedCount(), 0u);
  TrackingFixture::TearDown();
}

std::size_t LocationFixture::regionEntryTasks() const {
  std::size_t count = 0;
  for (const auto& name : app()->outstandingBackgroundTaskNames()) {
    if (name == "WFRegionEntry") ++count;
  }
  return count;
}

// Compares the total with the region-entry count instead of with zero: with three tasks open, two
// of them region entries, it waits for the third. The last pump runs what the finished requests
// queued.
void LocationFixture::settle() {
  EXPECT_TRUE(
      pumpUntil([this] { return app()->outstandingBackgroundTasks() == regionEntryTasks(); }));
  pump();
}

void LocationFixture::loadConfig(const nlohmann::json& configuration) {
  standIn_.script("GET", "/config/application/ios/.*", answer(200, configuration.dump()));
  // The callback shares ownership of the flag, so a completion that arrives after the wait has
  // given up still writes to live memory.
  auto done = std::make_shared<std::atomic<bool>>(false);
  configService_->loadConfigWithCompletion([done](WFConfigLoadResult) { done->store(true); });
  ASSERT_TRUE(pumpUntil([done] { return done->load(); }));
  settle();
}

std::shared_ptr<WFLocationService> LocationFixture::makeLocationService() {
  return std::make_shared<WFLocationService>(settings_, configService_, nullptr, locationManager_,
                                             geoService_);
}

void LocationFixture::declareLocation(bool alwaysUsage, bool locationMode) {
  if (alwaysUsage) {
    bundle()->setInfoValue("NSLocationAlwaysUsageDescription", "");
  } else {
    // Removed, not set to false: the key counts as declared whatever its value.
    bundle()->removeInfoValue("NSLocationAlwaysUsageDescription");
  }
  if (locationMode) {
    bundle()->setInfoValue("UIBackgroundModes", nlohmann::json::array({"fetch", "location"}));
  } else {
    bundle()->setInfoValue("UIBackgroundModes", nlohmann::json::array({"fetch"}));
  }
}

wrenfeather::platform::Location LocationFixture::fix(double latitude, double longitude,
                                                     double accuracy) const {
  wrenfeather::platform::Location location;
  location.coordinate = {latitude, longitude};
  location.horizontalAccuracy = accuracy;
  location.timestamp = clock()->now();
  return location;
}

nlohmann::json LocationFixture::record(const nlohmann::json& id, double latitude, double longitude,
                                       double radius, const nlohmann::json& segment) {
  // dump() keeps JSON quoting in the name: id 7 gives fence 7, while id "g" gives fence "g" with
  // the quotes.
  return {{"id", id},         {"latitude", latitude},         {"longitude", longitude},
          {"radius", radius}, {"name", "fence " + id.dump()}, {"cobblethorne_id", segment}};
}

void LocationFixture::answerRegions(const nlohmann::json& records) {
  standIn_.script("GET", kRegionsPattern,
                  answer(200, nlohmann::json{{"geo_regions", records}}.dump()));
  settings_->setForceGeoConfigUpdate(true);
  geoService_->updateConfig(fix(0.0, 0.0));
  settle();
  ASSERT_FALSE(geoService_->geoFeedWithSessionCall());
}

nlohmann::json LocationFixture::fileEntries() const {
  const auto bytes = fileSystem()->readFile(documentsFile(kWFGeoRegionsFileName));
  // A missing file gives null and a file that cannot be parsed gives the text "unreadable", so a
  // test can tell the two apart.
  if (!bytes) return nullptr;
  return wrenfeather::platform::parsePropertyList(*bytes).value_or(nlohmann::json("unreadable"));
}

void LocationFixture::writeFileEntries(const nlohmann::json& entries) const {
  auto bytes = wrenfeather::platform::writeXMLPropertyList(entries);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(fileSystem()->writeFileAtomically(documentsFile(kWFGeoRegionsFileName), *bytes),
            nullptr);
}

std::vector<RecordedRequest> LocationFixture::regionRequests() const {
  std::vector<RecordedRequest> out;
  for (const auto& request : standIn_.requests()) {
    // The length test keeps size() - 12 from wrapping around on shorter paths.
    if (request.path.size() >= 12 &&
        request.path.compare(request.path.size() - 12, 12, "/geo/regions") == 0) {
      out.push_back(request);
    }
  }
  return out;
}

std::vector<RecordedRequest> LocationFixture::contentRequests() const {
  std::vector<RecordedRequest> out;
  for (const auto& request : standIn_.requests()) {
    // A path ending in /geo/regions does not end in /geo, so region fetches stay out of this list.
    if (request.method == "POST" && request.path.size() >= 4 &&
        request.path.compare(request.path.size() - 4, 4, "/geo") == 0) {
      out.push_back(request);
    }
  }
  return out;
}
