#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Core/Settings/WFPropertyListFile.h"
#include "Platform/Error.h"
#include "Platform/LocationManager.h"
#include "Platform/Mutex.h"

class WFConfigService;
class WFGeoRegionContent;
class WFSettings;
class WFURLBuilder;
class WFURLSession;

// The geofence file: one entry per monitored geofence, in the order of the answer that added it.
inline constexpr const char* kWFGeoRegionsFileName = "WFGeoRegions.plist";
// The most geofences asked for and monitored.
inline constexpr std::size_t kWFMaxGeoRegions = 20;

// Keeps the monitored geofences in step with the service. Each location fix may ask the service
// for the geofences around the device (by distance, by time, or when a refresh is forced); the
// answer stops the geofences no longer listed, starts the new ones (beacon regions count against
// the platform's limit) and rewrites the geofence file once, atomically. Entries and exits are
// reported through the content sender unless one of the same kind was reported for the same
// geofence within the flap window.
//
// The engine tests no enabled flag or mode: the location service decides when to call it.
//
// Threads: fixes, entries, exits and significant-change start come on the main thread; the
// configuration start and the stop on the location service's configuration step; answers on the
// HTTP callback queue.
//
// Locks: three, each owned here and taken only here.
// - `lock_` guards the engine's own state: the in-flight flag, the fetched list, the configuration
//   section and the count of finished requests. It is held only to read or change those fields:
//   no file, settings, location-manager, HTTP or log call is made under it, so asking the engine
//   anything never waits for a file write, a settings write or another thread's pass.
// - `passLock_` makes a pass over the geofence file and the monitored geofences whole: an
//   answer's read, stops, write and starts, and an entry's or exit's read and write back. The
//   file and the monitored set are one state; a pass that read the file must write it before
//   another reads it, or one of them (a merge or a transition stamp) would be lost, so passes
//   run one at a time and hold it through their file I/O and location-manager calls. Passes
//   come on two threads (answers on the HTTP queue, entries and exits on the main thread) and the
//   engine has no queue of its own, so a lock rather than a queue keeps them apart. Only passes
//   take it: an entry or exit waits for an answer's pass under way, and nothing else does.
// - `configLock_` keeps each configuration start whole (keeping the section, then copying it
//   into the settings store), so the section kept is the one whose thresholds were stored last.
// The fetch decision reads the settings store unlocked and takes `lock_` only to test and set
// the in-flight flag; when a request finished while it read (the count moved) it reads again,
// so a fix never sends a request from an old location or fetch time that an answer replaced.
// An answer stores the old location and the fetch time, runs its pass, and only then clears
// the flag.
//
// Lock order: `configLock_` before `lock_`; `lock_` is innermost and nests nothing; `passLock_`
// is taken with no other lock of the engine held and takes none of them. The settings store's
// lock and the location manager's come after the engine's: under `configLock_` the engine calls
// the configuration service and the settings store; under `passLock_` the file system, the
// location manager, the content sender (which reads the settings store) and the log. Each of
// those takes only its own locks, returns without waiting for another thread and never calls
// back into the engine, so none of theirs is held while one of the engine's is taken.
// Ownership: owns the content sender, URL builder and HTTP client and shares the location manager;
// the settings store and configuration service are non-owning. Make it with std::make_shared
// (answers hold it weakly).
class WFGeoService : public std::enable_shared_from_this<WFGeoService> {
 public:
  WFGeoService(std::shared_ptr<wrenfeather::platform::LocationManager> locationManager,
               std::weak_ptr<WFSettings> settings,
               std::shared_ptr<WFGeoRegionContent> regionContent,
               std::shared_ptr<WFURLBuilder> urlBuilder, std::shared_ptr<WFURLSession> urlSession);

  // Keeps the configuration and copies its "geo_regions" thresholds into the settings store.
  void startWithConfig(std::shared_ptr<WFConfigService> configService) WF_EXCLUDES(configLock_);
  void setupGeoConfig() WF_EXCLUDES(configLock_);
  void startSignificantLocationUpdates();
  // Monitored geofences and the file stay as they are.
  void stopSignificantLocationUpdates();

  // Uses the most accurate valid fix of the list, if any.
  void didUpdateLocations(const std::vector<wrenfeather::platform::Location>& locations);
  // Never called with beacon regions.
  void didEnterRegion(const wrenfeather::platform::RegionPtr& region);
  void didExitRegion(const wrenfeather::platform::RegionPtr& region);

  // --- The steps, for the engine's own use and for tests. ---
  static std::vector<wrenfeather::platform::Location> sortLocationsByAccuracy(
      const std::vector<wrenfeather::platform::Location>& locations);
  // True when the fix's horizontal accuracy is not negative. `allowSignificant` belongs to the
  // operation's published form; the engine always passes true and the answer ignores it.
  static bool isUsableLocation(const wrenfeather::platform::Location& location,
                               bool allowSignificant);
  void logLocation(const wrenfeather::platform::Location& location) const;
  std::string activity() const;
  // The fetch decision for one fix.
  void updateConfig(const wrenfeather::platform::Location& location) WF_EXCLUDES(lock_);
  // Haversine on a sphere of 6371.0 km, metres.
  static double calculateDistanceInMetersBetweenCoord(
      wrenfeather::platform::LocationCoordinate2D first,
      wrenfeather::platform::LocationCoordinate2D second);
  static double calculateTimeInSecondsBetweenTimeStamps(double timestamp, double oldTimeStamp);
  // `withRetry`: one retry is still allowed.
  void fetchGeoRegionsForLocation(const wrenfeather::platform::Location& location, bool withRetry);
  void geoRegionsForCurrentLocation(const wrenfeather::platform::Location& location,
                                    std::function<void(std::optional<nlohmann::json> response,
                                                       wrenfeather::platform::ErrorPtr error)>
                                        completion);
  // `isRetry`: one retry is still allowed. A response that is not an object counts as none.
  void handleGeoRegionsFetch(const wrenfeather::platform::Location& location,
                             std::optional<nlohmann::json> response, bool isRetry)
      WF_EXCLUDES(lock_, passLock_);
  // The answer's "geo_regions" records (an array), each with a text "id"; other elements are
  // skipped and nulls dropped. A record is skipped too (DEBUG line) when its "id" holds a NUL, or
  // its "latitude" is not within ±90, its "longitude" not within ±180 or its "radius" not above 0,
  // each read as a finite number or text that is wholly one.
  // The records are moved out of `answer`: a large answer is not copied record by record.
  static nlohmann::json extractGeoRegionsFromJson(nlohmann::json answer);
  void addRegions(const nlohmann::json& records) WF_EXCLUDES(passLock_);
  // Returns the slots left for geofences beside the monitored beacon regions, and stops every
  // monitored geofence that is not among the first that many records: those are the ones the
  // merge files, so afterwards the monitored geofences and the filed ones are the same set.
  std::size_t stopMonitoringStaleGeoRegions(const nlohmann::json& records) WF_EXCLUDES(passLock_);
  // Merges the records with the file and writes the result once.
  void monitorRegions(const nlohmann::json& records, std::size_t availableMonitoringSlots)
      WF_EXCLUDES(passLock_);
  void addGeoRegion(const nlohmann::json& entry);
  wrenfeather::platform::RegionPtr dictionaryToRegion(const nlohmann::json& entry) const;
  // The file's entries, or nullopt when there is no readable file.
  std::optional<nlohmann::json> getRegionsFromFile() const WF_EXCLUDES(passLock_);
  // False when the file is there but could not be read: it must then be left untouched.
  bool geoRegionsFileIsReadable() const WF_EXCLUDES(passLock_);
  // Nothing given writes nothing. A failed write is logged: an ERROR line when writing starts
  // failing and one when it works again.
  void saveRegionsToFile(const std::optional<nlohmann::json>& entries) const WF_EXCLUDES(passLock_);
  // One of the engine's published operations, kept for callers of that interface. The engine
  // itself no longer uses it: the merge replaces the file in one atomic write, so an interrupted
  // merge leaves the old file whole instead of none.
  void deleteGeoRegionsFile() const;
  // Empty when the application has no documents folder.
  // The shared file system is taken once, when the engine is made.
  std::string geoRegionsFilePath() const;

  nlohmann::json geoRegionsFromAPI() const WF_EXCLUDES(lock_);
  bool geoFeedWithSessionCall() const WF_EXCLUDES(lock_);
  std::optional<nlohmann::json> geoDataConfiguration() const WF_EXCLUDES(lock_);
  const std::shared_ptr<WFGeoRegionContent>& geoRegionContent() const { return geoRegionContent_; }

 private:
  void transition(const wrenfeather::platform::RegionPtr& region, bool entered)
      WF_EXCLUDES(passLock_);
  // The configuration start's step after the section is kept.
  void applyGeoConfig() WF_REQUIRES(configLock_);
  // The steps of an answer's pass; each needs the pass under way.
  void applyRegions(const nlohmann::json& records) WF_REQUIRES(passLock_);
  std::size_t stopStaleRegions(const nlohmann::json& records) WF_REQUIRES(passLock_);
  // The merge over the file's entries as already read.
  void mergeRegions(const nlohmann::json& records, std::size_t availableMonitoringSlots,
                    const std::optional<nlohmann::json>& stored) WF_REQUIRES(passLock_);
  void writeEntries(const nlohmann::json& entries) WF_REQUIRES(passLock_);
  // The in-flight flag goes down and the count of finished requests up.
  void requestFinished() WF_EXCLUDES(lock_);

  mutable wrenfeather::platform::Mutex configLock_ WF_ACQUIRED_BEFORE(lock_);
  mutable wrenfeather::platform::Mutex passLock_;
  mutable wrenfeather::platform::Mutex lock_;

  // The geofence file, read on every pass; a file that holds no array is kept aside.
  mutable wrenfeather::PropertyListFile geoRegionsFile_ WF_GUARDED_BY(passLock_);
  // Set once, when the engine is made.
  const std::string geoRegionsFilePath_;

  // Shared with the pass that applies it, so a large answer is held once.
  std::shared_ptr<const nlohmann::json> geoRegionsFromAPI_ WF_GUARDED_BY(lock_);
  bool geoFeedWithSessionCall_ WF_GUARDED_BY(lock_) = false;
  // Requests whose handling has ended (the flag went down); a fetch decision that saw it move
  // while reading the settings store reads them again.
  std::uint64_t requestsFinished_ WF_GUARDED_BY(lock_) = 0;
  std::optional<nlohmann::json> geoDataConfiguration_ WF_GUARDED_BY(lock_);
  std::weak_ptr<WFConfigService> configService_ WF_GUARDED_BY(lock_);

  const std::shared_ptr<WFGeoRegionContent> geoRegionContent_;
  const std::shared_ptr<wrenfeather::platform::LocationManager> locationManager_;
  const std::weak_ptr<WFSettings> settings_;
  const std::shared_ptr<WFURLBuilder> urlBuilder_;
  const std::shared_ptr<WFURLSession> urlSession_;
};
