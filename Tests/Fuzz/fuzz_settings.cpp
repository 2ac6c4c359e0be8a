// Loading arbitrary "WFLibSettings.plist" bytes: the store never crashes, every getter answers,
// and a value set afterwards is persisted and read back by a fresh store together with every
// writable entry the file held (a readable file is never lost by the next write).

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "Core/Settings/WFSettings.h"
#include "FuzzSupport.h"
#include "Platform/FileSystem.h"
#include "Platform/Linux/LinuxFileSystem.h"
#include "Platform/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = [] {
    fuzz::quietLogs();
    wrenfeather::platform::FileSystem::setShared(
        std::make_shared<wrenfeather::platform::LinuxFileSystem>(fuzz::scratchFolder()));
    return true;
  }();
  (void)once;

  const std::string file = fuzz::scratchFolder() + "/WFLibSettings.plist";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  {
    WFSettings settings;
    (void)settings.appKey();
    (void)settings.prevTrackingId();
    (void)settings.phash();
    (void)settings.deviceToken();
    (void)settings.forceGeoConfigUpdate();
    (void)settings.sessionCount();
    (void)settings.totalSessionLength();
    (void)settings.lastPermissionInterstitial();
    (void)settings.oldLocation();
    (void)settings.significantDistance();
    (void)settings.significantTime();
    (void)settings.geoRegionStateChangeTime();
    (void)settings.fetchGeoRegionTimestamp();
    (void)settings.desiredHorizontalAccuracy();
    (void)settings.containerName();
    (void)settings.libraryVersion();
    (void)settings.description();
    (void)settings.trackingId();
    settings.setPhash(std::string("fuzz"));

    WFSettings reloaded;
    if (reloaded.phash() != std::optional<std::string>("fuzz")) std::abort();
    const auto original =
        wrenfeather::platform::parsePropertyList(std::vector<std::uint8_t>(data, data + size));
    if (original && original->is_object()) {
      for (const auto& item : original->items()) {
        // The tracking id is made afresh when the stored one is not text.
        if (item.key() == "WFPhash" || item.key() == "WFTrackingID") continue;
        // Entries that cannot be written back (NaN, infinity) are dropped at load.
        if (!wrenfeather::platform::writeXMLPropertyList(
                nlohmann::json{{item.key(), item.value()}}))
          continue;
        if (reloaded.getSettingsValueForKey(item.key()) != item.value()) std::abort();
      }
    }
  }
  return 0;
}
