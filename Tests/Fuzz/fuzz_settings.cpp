// Loading arbitrary "WFLibSettings.plist" bytes: the store never crashes, every getter answers,
// and a value set afterwards is persisted and read back by a fresh store.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "Core/Settings/WFSettings.h"
#include "FuzzSupport.h"
#include "Platform/FileSystem.h"
#include "Platform/Linux/LinuxFileSystem.h"

namespace {

const std::string& folder() {
  static const std::string path = [] {
    char pattern[] = "/tmp/wf-fuzz-settings-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) std::abort();
    return std::string(made);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = [] {
    fuzz::quietLogs();
    platform::FileSystem::setShared(std::make_shared<platform::LinuxFileSystem>(folder()));
    return true;
  }();
  (void)once;

  const std::string file = folder() + "/WFLibSettings.plist";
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
    const std::string trackingId = settings.trackingId();
    if (trackingId.empty()) std::abort();
    settings.setPhash(std::string("fuzz"));

    WFSettings reloaded;
    if (reloaded.phash() != std::optional<std::string>("fuzz")) std::abort();
  }
  return 0;
}
