#include "Modules/Location/Geo/WFGeoService.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Categories/NSDictionary+WFValues.h"
#include "Categories/NSObject+WFDescription.h"
#include "Core/Logging/WFLog.h"
#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/WFURLSession.h"
#include "Core/Settings/WFSettings.h"
#include "Modules/Config/WFConfigService.h"
#include "Modules/Location/Geo/WFGeoRegionContent.h"
#include "Modules/Location/Geo/WFGeoRegionInfo.h"
#include "Platform/Clock.h"
#include "Platform/FileSystem.h"
#include "Platform/PropertyList.h"

using nlohmann::json;
using wrenfeather::platform::MutexLock;

namespace {

// Used where the settings hold 0, so storing 0 selects these values and does not switch a
// threshold off.
constexpr double kDefaultSignificantDistance = 1000.0;  // metres
constexpr double kDefaultSignificantTime = 3600.0;      // seconds
constexpr double kDefaultStateChangeWindow = 300.0;     // seconds
// A new entry's stamps are set this far back so that its first crossing passes the flap window.
// That holds while the window is below a day, as with the default of 300 s.
constexpr double kNewEntryStampAge = 86400.0;           // seconds
// Pi / 180.
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kEarthRadiusKilometres = 6371.0;

// Keys of an entry in the geofence file. An answer record uses the same names except for its "id",
// which is stored as "identifier". Renaming one here cuts off the values already on file.
constexpr const char* kIdentifier = "identifier";
constexpr const char* kLatitude = "latitude";
constexpr const char* kLongitude = "longitude";
constexpr const char* kRadius = "radius";
constexpr const char* kName = "name";
constexpr const char* kInRegion = "in_region";
constexpr const char* kEnterStamp = "WFEnterRegionTimestamp";
constexpr const char* kExitStamp = "WFExitRegionTimestamp";
constexpr const char* kSegmentId = "cobblethorne_id";

double now() { return wrenfeather::platform::Clock::shared()->now(); }

// The per-fix traces are formatted only when they would be written: fixes arrive often.
bool tracing() { return WFLog::sharedInstance()->logLevel() >= WFLogLevelDebug; }

// `format` must take exactly one double. Text beyond 127 characters is cut off.
std::string formatted(const char* format, double value) {
  char text[128];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string describe(std::size_t value) { return std::to_string(value); }

// A number (not a boolean), or text that is wholly one decimal number; nullopt for anything else,
// and for NaN, infinities and text beyond the range of a double. A circle is only as good as its
// numbers: a value read "as far as it goes" would put a geofence at 0,0.
std::optional<double> wholeFiniteNumber(const json* value) {
  if (value == nullptr || value->is_boolean()) return std::nullopt;
  if (value->is_string()) {
    // Only the shape is checked here; the number itself comes from the shared reader.
    const auto& text = value->get_ref<const std::string&>();
    std::size_t i = text.find_first_not_of(" \t\n");
    if (i == std::string::npos) return std::nullopt;
    // "+-5" is two signs, not one number.
    if (text[i] == '+' && ++i < text.size() && text[i] == '-') return std::nullopt;
    const char* end = text.data() + text.size();
    double ignored = 0.0;
    const auto parsed = std::from_chars(text.data() + i, end, ignored);
    if (parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
  }
  const auto result = wrenfeather::doubleFromNumberOrText(*value);
  if (!result || !std::isfinite(*result)) return std::nullopt;
  return result;
}

// Whether `record` describes a circle the platform can watch: latitude within ±90, longitude
// within ±180, a radius above 0.
bool hasUsableCircle(const json& record) {
  const auto number = [&record](const char* key) {
    return wholeFiniteNumber(wrenfeather::jsonMember(record, key));
  };
  const auto latitude = number("latitude");
  const auto longitude = number("longitude");
  const auto radius = number("radius");
  return latitude && *latitude >= -90.0 && *latitude <= 90.0 && longitude && *longitude >= -180.0 &&
         *longitude <= 180.0 && radius && *radius > 0.0;
}

// A number (booleans 1/0), or text read as far as it goes; text that reads as no finite number
// ("inf", "NaN", 1e400) is 0, so a stored or served threshold or position never becomes infinite.
std::optional<double> numberOrFiniteText(const json* value) {
  if (value == nullptr) return std::nullopt;
  const auto result = wrenfeather::doubleFromNumberOrText(*value);
  if (result && value->is_string() && !std::isfinite(*result)) return 0.0;
  return result;
}

// The value under `key` as a number, 0 when absent or not numeric.
double doubleValue(const json& object, const char* key) {
  return numberOrFiniteText(wrenfeather::jsonMember(object, key)).value_or(0.0);
}

bool containsNull(const json& value) {
  if (value.is_null()) return true;
  if (!value.is_structured()) return false;
  for (const auto& element : value) {
    if (containsNull(element)) return true;
  }
  return false;
}

// `value` without nulls anywhere inside: a property list has no form for them.
json withoutNulls(const json& value) {
  if (value.is_object()) {
    json copy = json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!it.value().is_null()) copy[it.key()] = withoutNulls(it.value());
    }
    return copy;
  }
  if (value.is_array()) {
    json copy = json::array();
    // Dropping an element moves the later ones up: [1, null, 2] becomes [1, 2].
    for (const auto& element : value) {
      if (!element.is_null()) copy.push_back(withoutNulls(element));
    }
    return copy;
  }
  return value;
}

std::string describeKey(const json& object, const char* key) {
  const json* value = wrenfeather::jsonMember(object, key);
  return value == nullptr ? std::string("(null)") : wf_description(*value);
}

void copyKey(const json& from, const char* fromKey, json& to, const char* toKey) {
  if (const json* value = wrenfeather::jsonMember(from, fromKey)) to[toKey] = *value;
}

// A fresh file entry from an answer record.
json entryFromRecord(const json& record, double time) {
  json entry = json::object();
  copyKey(record, "id", entry, kIdentifier);
  copyKey(record, kLatitude, entry, kLatitude);
  copyKey(record, kLongitude, entry, kLongitude);
  copyKey(record, kRadius, entry, kRadius);
  copyKey(record, kName, entry, kName);
  // A new geofence counts as not entered, and both stamps lie a day back: the first crossing sees
  // at least 86400 s elapsed, well over the default window of 300 s.
  entry[kInRegion] = false;
  entry[kEnterStamp] = time - kNewEntryStampAge;
  entry[kExitStamp] = time - kNewEntryStampAge;
  copyKey(record, kSegmentId, entry, kSegmentId);
  return entry;
}

// The keys an answer owns for a geofence already on file: its circle and segment id.
constexpr const char* kAnswerOwnedKeys[] = {kLatitude, kLongitude, kRadius, kSegmentId};

// Compares by numeric value, so a radius of 100 and one of "100" are the same circle and a change
// of form alone restarts nothing. A missing value counts as 0.
bool sameCircle(const json& first, const json& second) {
  for (const char* key : {kLatitude, kLongitude, kRadius}) {
    if (doubleValue(first, key) != doubleValue(second, key)) return false;
  }
  return true;
}

}  // namespace

WFGeoService::WFGeoService(std::shared_ptr<wrenfeather::platform::LocationManager> locationManager,
                           std::weak_ptr<WFSettings> settings,
                           std::shared_ptr<WFGeoRegionContent> regionContent,
                           std::shared_ptr<WFURLBuilder> urlBuilder,
                           std::shared_ptr<WFURLSession> urlSession)
    : geoRegionsFile_(wrenfeather::platform::FileSystem::shared(), kWFGeoRegionsFileName,
                      {wrenfeather::PropertyListFile::Root::Array, false}),
      geoRegionsFilePath_(geoRegionsFile_.path().value_or(std::string())),
      geoRegionContent_(std::move(regionContent)),
      locationManager_(std::move(locationManager)),
      settings_(std::move(settings)),
      urlBuilder_(std::move(urlBuilder)),
      urlSession_(std::move(urlSession)) {}

// --- Configuration. ---

void WFGeoService::startWithConfig(std::shared_ptr<WFConfigService> configService) {
  MutexLock start(configLock_);
  std::optional<json> section =
      configService ? configService->serviceConfig(WFCONFIGSERVICEGEO) : std::nullopt;
  {
    MutexLock hold(lock_);
    configService_ = configService;
    geoDataConfiguration_ = std::move(section);
  }
  applyGeoConfig();
}

void WFGeoService::setupGeoConfig() {
  MutexLock start(configLock_);
  applyGeoConfig();
}

void WFGeoService::applyGeoConfig() {
  // A copy: the settings store writes its file, and nothing may wait on the engine's state for it.
  std::optional<json> kept;
  {
    MutexLock hold(lock_);
    kept = geoDataConfiguration_;
  }
  if (!kept || !kept->is_object()) {
    WFLogMessage(WFLogLevelDebug, "NO GEO CONFIG DATA RETURNED IN THE RESPONSE");
    return;
  }
  auto settings = settings_.lock();
  if (!settings) return;
  const json& section = *kept;
  // A value that is neither a number nor text has no number to store: the stored one stays.
  const auto number = [&section](const char* key) {
    return numberOrFiniteText(wrenfeather::jsonMember(section, key));
  };
  if (auto distance = number("significant_distance_m")) settings->setSignificantDistance(*distance);
  if (auto time = number("significant_timeperiod_s")) settings->setSignificantTime(*time);
  if (auto window = number("polling_geostatechangeignore_timeperiod_s")) {
    settings->setGeoRegionStateChangeTime(*window);
  }
  if (const json* accuracy =
          wrenfeather::jsonMember(section, WFSettings::desiredHorizontalAccuracyKey())) {
    settings->setDesiredHorizontalAccuracy(*accuracy);
  }
}

void WFGeoService::startSignificantLocationUpdates() {
  if (locationManager_) locationManager_->startMonitoringSignificantLocationChanges();
}

void WFGeoService::stopSignificantLocationUpdates() {
  if (locationManager_) locationManager_->stopMonitoringSignificantLocationChanges();
}

// --- Location fixes and the fetch decision. ---

void WFGeoService::didUpdateLocations(
    const std::vector<wrenfeather::platform::Location>& locations) {
  const auto sorted = sortLocationsByAccuracy(locations);
  for (const auto& location : sorted) {
    if (!isUsableLocation(location, true)) continue;
    logLocation(location);
    updateConfig(location);
    return;
  }
}

std::vector<wrenfeather::platform::Location> WFGeoService::sortLocationsByAccuracy(
    const std::vector<wrenfeather::platform::Location>& locations) {
  auto sorted = locations;
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const wrenfeather::platform::Location& a, const wrenfeather::platform::Location& b) {
        return a.horizontalAccuracy < b.horizontalAccuracy;
      });
  return sorted;
}

bool WFGeoService::isUsableLocation(const wrenfeather::platform::Location& location,
                                    bool /*allowSignificant*/) {
  // Negative marks an invalid fix; NaN is no accuracy at all.
  return location.horizontalAccuracy >= 0.0;
}

void WFGeoService::logLocation(const wrenfeather::platform::Location& location) const {
  if (!tracing()) return;
  WFLogMessage(WFLogLevelDebug, "Activity:" + activity());
  char text[160];
  std::snprintf(text, sizeof text, "Age:%.0f seconds, ACCURACY %f",
                std::fabs(location.timestamp - now()), location.horizontalAccuracy);
  WFLogMessage(WFLogLevelDebug, text);
  std::snprintf(text, sizeof text, "LATITUDE %+.6f, LONGITUDE %+.6f", location.coordinate.latitude,
                location.coordinate.longitude);
  WFLogMessage(WFLogLevelDebug, text);
}

std::string WFGeoService::activity() const {
  switch (locationManager_ ? locationManager_->activityType()
                           : wrenfeather::platform::ActivityType::Other) {
    case wrenfeather::platform::ActivityType::AutomotiveNavigation:
      return "Automotive";
    case wrenfeather::platform::ActivityType::Fitness:
      return "Pedestrian";
    case wrenfeather::platform::ActivityType::OtherNavigation:
      return "Boat/Train/Plane???";
    default:
      return "Other/Unknown?";
  }
}

void WFGeoService::updateConfig(const wrenfeather::platform::Location& location) {
  auto settings = settings_.lock();
  if (!settings) return;
  std::uint64_t seen = 0;
  {
    MutexLock hold(lock_);
    seen = requestsFinished_;
  }
  double distance = 0.0;
  double elapsed = 0.0;
  bool due = false;
  bool send = false;
  // The settings store is read unlocked; an answer handled meanwhile changed the old location and
  // the fetch time, so the decision is made again from what it left.
  for (;;) {
    double distanceThreshold = settings->significantDistance();
    if (distanceThreshold == 0) distanceThreshold = kDefaultSignificantDistance;
    double timeThreshold = settings->significantTime();
    if (timeThreshold == 0) timeThreshold = kDefaultSignificantTime;

    distance = distanceThreshold;
    if (const auto old = settings->oldLocation()) {
      // A stored position that is not numbers compares as nothing.
      const auto latitude = numberOrFiniteText(wrenfeather::jsonMember(*old, "Latitude"));
      const auto longitude = numberOrFiniteText(wrenfeather::jsonMember(*old, "Longitude"));
      distance = latitude && longitude ? calculateDistanceInMetersBetweenCoord(
                                             location.coordinate, {*latitude, *longitude})
                                       : std::nan("");
    }
    elapsed = calculateTimeInSecondsBetweenTimeStamps(now(), settings->fetchGeoRegionTimestamp());
    due = elapsed >= timeThreshold || distance >= distanceThreshold ||
          settings->forceGeoConfigUpdate();

    MutexLock hold(lock_);
    if (requestsFinished_ != seen) {
      seen = requestsFinished_;
      continue;
    }
    // A forced refresh asked for while a request is out waits for a later fix.
    send = due && !geoFeedWithSessionCall_;
    if (send) geoFeedWithSessionCall_ = true;
    break;
  }

  if (tracing()) {
    WFLogMessage(WFLogLevelDebug,
                 formatted("SIGNIFICANT DISTANCE %f", static_cast<float>(distance)));
    WFLogMessage(WFLogLevelDebug, formatted("SIGNIGICANT TIME %f", elapsed));
  }

  if (!due) {
    WFLogMessage(WFLogLevelDebug, "FETCH GEO REGIONS NOT CALLED");
    return;
  }
  if (!send) return;
  settings->setForceGeoConfigUpdate(false);
  fetchGeoRegionsForLocation(location, true);
}

double WFGeoService::calculateDistanceInMetersBetweenCoord(
    wrenfeather::platform::LocationCoordinate2D first,
    wrenfeather::platform::LocationCoordinate2D second) {
  const double k = kRadiansPerDegree;
  const double dLat = std::sin((second.latitude - first.latitude) * k * 0.5);
  const double dLon = std::sin((second.longitude - first.longitude) * k * 0.5);
  const double a =
      dLat * dLat + std::cos(first.latitude * k) * std::cos(second.latitude * k) * dLon * dLon;
  const double c = 2.0 * std::atan2(std::sqrt(a), std::sqrt(1.0 - a));
  return c * kEarthRadiusKilometres * 1000.0;
}

// Negative when the clock has been set back behind the old stamp; the fetch is then not due by
// time.
double WFGeoService::calculateTimeInSecondsBetweenTimeStamps(double timestamp,
                                                             double oldTimeStamp) {
  return timestamp - oldTimeStamp;
}

// --- The regions request. ---

void WFGeoService::fetchGeoRegionsForLocation(const wrenfeather::platform::Location& location,
                                              bool withRetry) {
  WFLogMessage(WFLogLevelDebug, std::string("************** FETCH GEO REGIONS - ") +
                                    (withRetry ? "1" : "0") + " *****************");
  std::weak_ptr<WFGeoService> weak = weak_from_this();
  geoRegionsForCurrentLocation(
      location,
      [weak, location, withRetry](std::optional<json> response, wrenfeather::platform::ErrorPtr) {
        auto self = weak.lock();
        if (!self) return;
        try {
          self->handleGeoRegionsFetch(location, std::move(response), withRetry);
        } catch (const std::exception& error) {
          // Nothing may leave the HTTP callback queue; the next due fix asks again.
          WFLogMessage(WFLogLevelError,
                       std::string("Geo regions answer could not be handled: ") + error.what());
          self->requestFinished();
        }
      });
}

void WFGeoService::geoRegionsForCurrentLocation(
    const wrenfeather::platform::Location& location,
    std::function<void(std::optional<json> response, wrenfeather::platform::ErrorPtr error)>
        completion) {
  if (!urlBuilder_ || !urlSession_) {
    if (completion) completion(std::nullopt, nullptr);
    return;
  }
  const auto url = urlBuilder_->geoRegionsURLWithLocation(location.coordinate.latitude,
                                                          location.coordinate.longitude,
                                                          static_cast<long>(kWFMaxGeoRegions));
  urlSession_->GETJSON(url,
                       [completion = std::move(completion)](std::optional<json> result, long,
                                                            wrenfeather::platform::ErrorPtr error) {
                         if (completion) completion(std::move(result), std::move(error));
                       });
}

void WFGeoService::handleGeoRegionsFetch(const wrenfeather::platform::Location& location,
                                         std::optional<json> response, bool isRetry) {
  auto settings = settings_.lock();
  if (settings) {
    settings->setOldLocation(json{{"Latitude", location.coordinate.latitude},
                                  {"Longitude", location.coordinate.longitude}});
  }
  if (response && response->is_object()) {
    if (settings) settings->setFetchGeoRegionTimestamp(now());
    auto records = std::make_shared<const json>(extractGeoRegionsFromJson(std::move(*response)));
    {
      MutexLock hold(lock_);
      geoRegionsFromAPI_ = records;
    }
    addRegions(*records);
    // Down only now: whoever sees no request out sees its geofences applied.
    requestFinished();
  } else if (isRetry) {
    fetchGeoRegionsForLocation(location, false);
  } else {
    requestFinished();
  }
}

void WFGeoService::requestFinished() {
  MutexLock hold(lock_);
  geoFeedWithSessionCall_ = false;
  ++requestsFinished_;
}

json WFGeoService::extractGeoRegionsFromJson(json answer) {
  json records = json::array();
  if (!answer.is_object()) return records;
  // Looked up in place (not through the shared reader): its records are moved out.
  const auto list = answer.find("geo_regions");
  if (list == answer.end() || !list->is_array()) return records;
  records.get_ref<json::array_t&>().reserve(list->size());
  for (auto& element : *list) {
    const json* id = wrenfeather::jsonMember(element, "id");
    const bool usable = id != nullptr && (id->is_string() || id->is_number() || id->is_boolean());
    if (!usable) {
      WFLogMessage(WFLogLevelDebug, "Skipping geo region without a text or number id", element);
      continue;
    }
    const bool textId = id->is_string();
    const std::string idText = textId ? id->get<std::string>() : wf_description(*id);
    // The platform ends an identifier at a NUL: two geofences would share one name.
    if (idText.find('\0') != std::string::npos) {
      WFLogMessage(WFLogLevelDebug, "Skipping geo region whose id holds a NUL character", element);
      continue;
    }
    // A null centre or radius reads as no number, as it would once the nulls are dropped.
    if (!hasUsableCircle(element)) {
      WFLogMessage(WFLogLevelDebug, "Skipping geo region with an invalid centre or radius",
                   element);
      continue;
    }
    // Moved rather than copied unless there are nulls to leave out.
    json record = containsNull(element) ? withoutNulls(element) : std::move(element);
    if (!textId) record["id"] = idText;
    records.push_back(std::move(record));
  }
  return records;
}

// --- Applying an answer. ---

void WFGeoService::addRegions(const json& records) {
  MutexLock pass(passLock_);
  applyRegions(records);
}

void WFGeoService::applyRegions(const json& records) {
  if (!records.is_array() || records.empty()) return;
  // A merge over a file that could not be read would drop its stamps: leave both as they are.
  // The file is read once for the whole answer.
  auto stored = geoRegionsFile_.read();
  if (stored.outcome == wrenfeather::PropertyListFile::Outcome::Unreadable) {
    WFLogMessage(WFLogLevelDebug, "Geo regions file could not be read; geofences left as they are");
    return;
  }
  const std::size_t slots = stopStaleRegions(records);
  mergeRegions(records, slots, stored.value);
}

std::size_t WFGeoService::stopMonitoringStaleGeoRegions(const json& records) {
  MutexLock pass(passLock_);
  return stopStaleRegions(records);
}

std::size_t WFGeoService::stopStaleRegions(const json& records) {
  if (!locationManager_) return kWFMaxGeoRegions;
  const auto snapshot = locationManager_->monitoredRegions();
  std::size_t beacons = 0;
  for (const auto& region : snapshot) {
    if (region && region->kind() == wrenfeather::platform::Region::Kind::Beacon) ++beacons;
  }
  // The platform's limit covers beacon regions too.
  const std::size_t slots = beacons >= kWFMaxGeoRegions ? 0 : kWFMaxGeoRegions - beacons;
  // Only the records that get a slot are filed by the merge; a listed geofence beyond them would
  // stay monitored with no file entry and report nothing, so it is stopped like a stale one.
  std::unordered_set<std::string> slotted;
  for (std::size_t i = 0; i < slots && i < records.size(); ++i) {
    if (auto id = wrenfeather::jsonTextMember(records[i], "id")) slotted.insert(std::move(*id));
  }
  std::size_t kept = 0;
  std::size_t stopped = 0;
  for (const auto& region : snapshot) {
    // Beacon regions belong to the beacon engine.
    if (!region || region->kind() == wrenfeather::platform::Region::Kind::Beacon) continue;
    if (slotted.count(region->identifier()) != 0) {
      WFLogMessage(WFLogLevelDebug, "Continuing to monitor region: " + region->description());
      ++kept;
    } else {
      locationManager_->stopMonitoringForRegion(region);
      WFLogMessage(WFLogLevelDebug, "Stopped monitoring region: " + region->description());
      ++stopped;
    }
  }
  WFLogMessage(WFLogLevelDebug, "Currently monitoring " + describe(beacons) + " beacon regions");
  WFLogMessage(WFLogLevelDebug, "Set to clear " + describe(stopped) + " of " +
                                    describe(kept + stopped) + " geo regions");
  return slots;
}

void WFGeoService::monitorRegions(const json& records, std::size_t availableMonitoringSlots) {
  MutexLock pass(passLock_);
  mergeRegions(records, availableMonitoringSlots, geoRegionsFile_.read().value);
}

void WFGeoService::mergeRegions(const json& records, std::size_t availableMonitoringSlots,
                                const std::optional<json>& stored) {
  const double time = now();
  json merged = json::array();
  std::vector<json> toStart;
  // The first entry of each identifier, in file order: a stored file is outside input and may be
  // far longer than the slots.
  std::unordered_map<std::string, const json*> storedById;
  if (stored) {
    for (const auto& entry : *stored) {
      if (auto id = wrenfeather::jsonTextMember(entry, kIdentifier))
        storedById.emplace(std::move(*id), &entry);
    }
  }
  std::size_t i = 0;
  for (; i < availableMonitoringSlots && i < records.size(); ++i) {
    const json& record = records[i];
    json fresh = entryFromRecord(record, time);
    const auto id = wrenfeather::jsonTextMember(record, "id");
    const json* match = nullptr;
    if (id) {
      const auto found = storedById.find(*id);
      if (found != storedById.end()) match = found->second;
    }
    if (!match) {
      toStart.push_back(fresh);
      merged.push_back(std::move(fresh));
      continue;
    }
    // Kept: its stamps, "in_region" and name; the answer gives its circle and segment id.
    json entry = *match;
    for (auto it = fresh.begin(); it != fresh.end(); ++it) {
      if (!entry.contains(it.key())) entry[it.key()] = it.value();
    }
    for (const char* key : kAnswerOwnedKeys) {
      const auto given = fresh.find(key);
      if (given != fresh.end()) {
        entry[key] = *given;
      } else {
        entry.erase(key);
      }
    }
    if (!sameCircle(entry, *match)) toStart.push_back(entry);  // restarted with its new circle
    merged.push_back(std::move(entry));
  }
  // One atomic write: an interrupted merge leaves the old file whole.
  writeEntries(merged);
  for (const auto& entry : toStart) addGeoRegion(entry);
  if (i < records.size()) {
    WFLogMessage(WFLogLevelDebug, "Could not add " + describe(records.size() - i) +
                                      " regions for monitoring due to all " +
                                      describe(availableMonitoringSlots) + " slots being in use");
  }
}

void WFGeoService::addGeoRegion(const json& entry) {
  if (!locationManager_) return;
  locationManager_->startMonitoringForRegion(dictionaryToRegion(entry));
}

wrenfeather::platform::RegionPtr WFGeoService::dictionaryToRegion(const json& entry) const {
  WFGeoRegionInfo info;
  if (const json* identifier = wrenfeather::jsonMember(entry, kIdentifier)) {
    info.setIdentifier(identifier->is_string() ? identifier->get<std::string>()
                                               : wf_description(*identifier));
  }
  info.setCenter({doubleValue(entry, kLatitude), doubleValue(entry, kLongitude)});
  double radius = doubleValue(entry, kRadius);
  const double maximum =
      locationManager_ ? locationManager_->maximumRegionMonitoringDistance() : radius;
  if (radius > maximum) radius = maximum;
  info.setRadius(radius);
  return info.toCLRegion();
}

// --- The geofence file. ---

std::string WFGeoService::geoRegionsFilePath() const { return geoRegionsFilePath_; }

bool WFGeoService::geoRegionsFileIsReadable() const {
  MutexLock pass(passLock_);
  return geoRegionsFile_.read().outcome != wrenfeather::PropertyListFile::Outcome::Unreadable;
}

std::optional<json> WFGeoService::getRegionsFromFile() const {
  MutexLock pass(passLock_);
  return geoRegionsFile_.read().value;
}

void WFGeoService::saveRegionsToFile(const std::optional<json>& entries) const {
  if (!entries) return;
  MutexLock pass(passLock_);
  // A failed write is logged by the file store when writing starts failing and when it works again.
  geoRegionsFile_.write(*entries);
}

void WFGeoService::writeEntries(const json& entries) { geoRegionsFile_.write(entries); }

void WFGeoService::deleteGeoRegionsFile() const {
  const auto path = geoRegionsFilePath();
  auto fileSystem = wrenfeather::platform::FileSystem::shared();
  if (path.empty() || !fileSystem) return;
  (void)fileSystem->removeFile(path);
}

// --- Entries and exits. ---

void WFGeoService::didEnterRegion(const wrenfeather::platform::RegionPtr& region) {
  transition(region, true);
}

void WFGeoService::didExitRegion(const wrenfeather::platform::RegionPtr& region) {
  transition(region, false);
}

void WFGeoService::transition(const wrenfeather::platform::RegionPtr& region, bool entered) {
  if (!region) return;
  // Read before the pass: the settings store may be writing its file for another thread.
  auto settings = settings_.lock();
  double window = settings ? settings->geoRegionStateChangeTime() : 0.0;
  if (window == 0) window = kDefaultStateChangeWindow;
  MutexLock pass(passLock_);
  auto entries = geoRegionsFile_.read().value;
  if (!entries) return;
  const char* stampKey = entered ? kEnterStamp : kExitStamp;
  for (auto& entry : *entries) {
    if (wrenfeather::jsonTextMember(entry, kIdentifier) != region->identifier()) continue;
    const std::string name = describeKey(entry, kName);
    WFLogMessage(WFLogLevelDebug, std::string(entered ? "************** ENTERED REGION  "
                                                      : "************** EXITED REGION  ") +
                                      name + " *****************");
    const double time = now();
    const double elapsed = time - doubleValue(entry, stampKey);
    if (!(elapsed > window)) {
      WFLogMessage(
          WFLogLevelDebug,
          std::string(entered ? "Flapping for enter region:" : "Flapping for exit region:") + name);
      continue;
    }
    entry[kInRegion] = entered;
    entry[stampKey] = time;
    WFLogMessage(WFLogLevelDebug,
                 std::string(entered ? "************** TIMER RESET INSIDE - ENTERED REGION  "
                                     : "************** TIMER RESET OUTSIDE - EXITED REGION  ") +
                     region->identifier() + " *****************");
    if (geoRegionContent_) {
      const json* segment = wrenfeather::jsonMember(entry, kSegmentId);
      geoRegionContent_->displayNotificationForCobblethorneId(
          segment == nullptr ? std::nullopt : std::optional<json>(*segment),
          entered ? "enter" : "exit");
    }
  }
  writeEntries(*entries);
}

json WFGeoService::geoRegionsFromAPI() const {
  std::shared_ptr<const json> list;
  {
    MutexLock hold(lock_);
    list = geoRegionsFromAPI_;
  }
  return list ? *list : json::array();
}

bool WFGeoService::geoFeedWithSessionCall() const {
  MutexLock hold(lock_);
  return geoFeedWithSessionCall_;
}

std::optional<json> WFGeoService::geoDataConfiguration() const {
  MutexLock hold(lock_);
  return geoDataConfiguration_;
}
