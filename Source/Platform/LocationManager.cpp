/*
 * Implements the region types' geometry, validation and log text, and the process-wide choice of
 * which location manager gets made. Beacon regions are built only through a factory that
 * normalises the UUID first, so later code can rely on its form. Manager creation reads a
 * mutex-guarded maker slot and falls back to the simulated manager when the slot is empty.
 */
#include "Platform/LocationManager.h"

#include <uuid/uuid.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

#include "Platform/Mutex.h"
#include "Platform/Simulated/SimLocationManager.h"

namespace wrenfeather::platform {

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kEarthRadiusMetres = 6371.0 * 1000.0;

std::string quoted(const std::string& identifier) { return "'" + identifier + "'"; }

// Tests presence, not value: a major of 0 prints "0", and only an absent one prints "*".
std::string optionalNumber(const std::optional<std::uint16_t>& value) {
  return value ? std::to_string(*value) : std::string("*");
}

struct MakerSlot {
  Mutex mutex;
  std::function<std::shared_ptr<LocationManager>()> maker WF_GUARDED_BY(mutex);
  static MakerSlot& instance() {
    static auto* slot = new MakerSlot;  // leaked: used while the process exits
    return *slot;
  }
};

}  // namespace

std::string CircularRegion::description() const {
  char text[160];
  std::snprintf(text, sizeof text, "center:<%+.6f,%+.6f>, radius:%.2fm)", center_.latitude,
                center_.longitude, radius_);
  return "CircularRegion (identifier:" + quoted(identifier()) + ", " + text;
}

// Haversine great-circle distance compared with the radius. A point one degree of latitude from
// the centre is about 111,195 m away, so a 111,200 m radius contains it and a 111,190 m one does
// not.
bool CircularRegion::containsCoordinate(LocationCoordinate2D coordinate) const {
  const double dLat = (coordinate.latitude - center_.latitude) * kRadiansPerDegree;
  // No wrapping is needed at the date line: 179.9 to -179.9 gives -359.8 degrees, whose squared
  // half-angle sine equals that of 0.2 degrees.
  const double dLon = (coordinate.longitude - center_.longitude) * kRadiansPerDegree;
  const double a = std::sin(dLat * 0.5) * std::sin(dLat * 0.5) +
                   std::cos(center_.latitude * kRadiansPerDegree) *
                       std::cos(coordinate.latitude * kRadiansPerDegree) * std::sin(dLon * 0.5) *
                       std::sin(dLon * 0.5);
  const double c = 2.0 * std::atan2(std::sqrt(a), std::sqrt(1.0 - a));
  // The edge counts as inside; a negative radius or a NaN coordinate contains nothing.
  return c * kEarthRadiusMetres <= radius_;
}

std::shared_ptr<BeaconRegion> BeaconRegion::make(const std::string& proximityUUID,
                                                 std::optional<std::uint16_t> major,
                                                 std::optional<std::uint16_t> minor,
                                                 std::string identifier) {
  auto uuid = canonicalUUID(proximityUUID);
  if (!uuid || (minor && !major)) return nullptr;
  // The constructor is private, so std::make_shared cannot reach it.
  return std::shared_ptr<BeaconRegion>(
      new BeaconRegion(std::move(*uuid), major, minor, std::move(identifier)));
}

std::string BeaconRegion::description() const {
  return "BeaconRegion (identifier:" + quoted(identifier()) + ", uuid:" + proximityUUID_ +
         ", major:" + optionalNumber(major_) + ", minor:" + optionalNumber(minor_) + ")";
}

std::optional<std::string> BeaconRegion::canonicalUUID(const std::string& text) {
  // uuid_parse reads exactly 36 characters; longer text must not pass on its prefix.
  if (text.size() != 36) return std::nullopt;
  uuid_t uuid;
  if (uuid_parse(text.c_str(), uuid) != 0) return std::nullopt;
  // 36 characters plus the terminating NUL.
  char out[37];
  uuid_unparse_upper(uuid, out);
  return std::string(out);
}

BeaconRegionPtr asBeaconRegion(const RegionPtr& region) {
  // The kind check is what makes the unchecked static cast below valid.
  if (!region || region->kind() != Region::Kind::Beacon) return nullptr;
  return std::static_pointer_cast<const BeaconRegion>(region);
}

std::shared_ptr<const CircularRegion> asCircularRegion(const RegionPtr& region) {
  if (!region || region->kind() != Region::Kind::Circular) return nullptr;
  return std::static_pointer_cast<const CircularRegion>(region);
}

std::shared_ptr<LocationManager> LocationManager::make() {
  std::function<std::shared_ptr<LocationManager>()> maker;
  {
    // The maker is copied under the lock and called after its release, so it may itself call
    // make() or setMaker() without deadlocking on this non-recursive mutex.
    auto& slot = MakerSlot::instance();
    MutexLock lock(slot.mutex);
    maker = slot.maker;
  }
  if (maker) return maker();
  return std::make_shared<SimLocationManager>();
}

void LocationManager::setMaker(std::function<std::shared_ptr<LocationManager>()> maker) {
  auto& slot = MakerSlot::instance();
  MutexLock lock(slot.mutex);
  slot.maker = std::move(maker);
}

}  // namespace wrenfeather::platform
