/*
 * Checks that the bootstrap container hands out one beacon service, and that the service holds the
 * very configuration and region-session objects the container gives to other callers.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Core/Bootstrap/WFBootstrap.h"
#include "Modules/Location/Beacons/WFBeaconRegionSessions.h"
#include "Modules/Location/Beacons/WFBeaconService.h"
#include "Modules/Location/Beacons/WFBeaconsConfig.h"
#include "PlatformFixture.h"
#include "StandInURLs.h"

namespace {

class BeaconComponentsTest : public PlatformFixture {};

TEST_F(BeaconComponentsTest, TheContainerBuildsOneBeaconEngineOverTheSharedConfiguration) {
  WFBootstrap bootstrap(std::make_shared<StandInURLs>("http://127.0.0.1:9"));
  auto service = bootstrap.getComponent<WFBeaconService>();
  ASSERT_TRUE(service);
  // Shared pointers compare by address, so these three checks prove shared instances and not
  // merely equal contents.
  EXPECT_EQ(bootstrap.getComponent<WFBeaconService>(), service);
  EXPECT_EQ(service->config(), bootstrap.getComponent<WFBeaconsConfig>());
  EXPECT_EQ(service->regionSessions(), bootstrap.getComponent<WFBeaconRegionSessions>());
  // The region sessions made their session-id store at once.
  EXPECT_TRUE(fileSystem()->fileExists(documentsFile("WFBeaconRegionSessions.plist")));
}

}  // namespace
