#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Platform/LocationManager.h"
#include "Platform/PropertyList.h"

// Small helpers of the beacon tests: beacons and regions, and the property-list files.
namespace beacontest {

inline constexpr const char* kUUID = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";
// Differs from the default, for sightings or regions that must not match it.
inline constexpr const char* kOtherUUID = "5A4BCFCE-174E-4BAC-A814-092E77F6B7E5";

inline wrenfeather::platform::Beacon beacon(
    std::uint16_t major, std::uint16_t minor,
    wrenfeather::platform::Proximity proximity = wrenfeather::platform::Proximity::Near,
    double accuracy = 1.0, const std::string& uuid = kUUID) {
  wrenfeather::platform::Beacon b;
  b.proximityUUID = uuid;
  b.major = major;
  b.minor = minor;
  b.proximity = proximity;
  b.accuracy = accuracy;
  b.rssi = -60;
  return b;
}

inline wrenfeather::platform::BeaconRegionPtr region(
    std::optional<std::uint16_t> major = std::nullopt,
    std::optional<std::uint16_t> minor = std::nullopt, const std::string& uuid = kUUID,
    std::string identifier = "region") {
  return wrenfeather::platform::BeaconRegion::make(uuid, major, minor, std::move(identifier));
}

inline std::optional<std::vector<std::uint8_t>> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives nullopt, whereas an empty file gives an empty vector.
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  // Truncating replaces the old content, so no tail of a longer file remains.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The file as JSON; null when it is missing or not a property list.
inline nlohmann::json readPlist(const std::string& path) {
  auto bytes = readBytes(path);
  if (!bytes) return nullptr;
  auto parsed = wrenfeather::platform::parsePropertyList(*bytes);
  return parsed ? *parsed : nlohmann::json();
}

inline void writePlist(const std::string& path, const nlohmann::json& value) {
  auto bytes = wrenfeather::platform::writeXMLPropertyList(value);
  writeBytes(path, std::string(bytes->begin(), bytes->end()));
}

}  // namespace beacontest
