#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Categories/NSTimeZone+WFUtils.h"
#include "Categories/UIViewController+WFUtils.h"
#include "PlatformFixture.h"

namespace {

TEST(TimeZoneUtilsTest, OffsetInMinutesWithEncodedSign) {
  struct Case {
    long seconds;
    const char* text;
  };
  // The sign is percent-encoded, %2B for plus and %2D for minus, ahead of the minutes. Seconds are
  // cut toward zero, so 59 gives 0 and -90 gives 1 with a minus. Zero minutes takes the minus
  // sign, even from 30 seconds.
  const std::vector<Case> cases = {
      {0, "%2D0"},       {30, "%2D0"},     {59, "%2D0"},       {60, "%2B1"},  {3600, "%2B60"},
      {19800, "%2B330"}, {-1800, "%2D30"}, {-18000, "%2D300"}, {-30, "%2D0"}, {-90, "%2D1"},
  };
  for (const Case& c : cases) EXPECT_EQ(WF_GMTOffsetAsMinutes(c.seconds), c.text) << c.seconds;
}

class TimeZoneDeviceTest : public PlatformFixture {};

TEST_F(TimeZoneDeviceTest, ReadsTheDevicesZone) {
  // The overload without an argument reads the device's zone, so the offset is set first; -18000 /
  // 60 is -300.
  device()->setTimeZoneOffsetSeconds(-18000);
  EXPECT_EQ(WF_GMTOffsetAsMinutes(), "%2D300");
}

using wrenfeather::platform::AlertController;
using wrenfeather::platform::NavigationController;
using wrenfeather::platform::ViewController;

class TopViewControllerTest : public PlatformFixture {};

TEST_F(TopViewControllerTest, WalksNavigationAndPresentedControllersButNotAlerts) {
  // A navigation controller whose top controller presents an alert gives that top controller.
  auto navigation = std::make_shared<NavigationController>();
  auto bottom = std::make_shared<ViewController>();
  auto top = std::make_shared<ViewController>();
  navigation->pushViewController(bottom);
  navigation->pushViewController(top);
  // The alert is presented by top, not by the navigation controller, so the walk has to enter the
  // stack before it meets the alert and stops.
  top->presentViewController(std::make_shared<AlertController>("t", "m"), false);
  EXPECT_EQ(wf_topViewController(navigation), top);

  // A chain of plain presented controllers gives the last one.
  auto root = std::make_shared<ViewController>();
  auto middle = std::make_shared<ViewController>();
  auto last = std::make_shared<ViewController>();
  root->presentViewController(middle, false);
  middle->presentViewController(last, false);
  EXPECT_EQ(wf_topViewController(root), last);
  EXPECT_EQ(wf_topViewController(last), last);

  // A presented navigation controller is entered; so is one inside another.
  auto host = std::make_shared<ViewController>();
  auto outer = std::make_shared<NavigationController>();
  auto inner = std::make_shared<NavigationController>();
  auto leaf = std::make_shared<ViewController>();
  // The walk goes from host to the presented outer, then to its top controller inner, then to
  // leaf. Both kinds of step have to be tried again after each move.
  inner->pushViewController(leaf);
  outer->pushViewController(inner);
  host->presentViewController(outer, false);
  EXPECT_EQ(wf_topViewController(host), leaf);

  // An alert presented over a plain controller stops the walk there.
  auto alertHost = std::make_shared<ViewController>();
  alertHost->presentViewController(std::make_shared<AlertController>("t", "m"), false);
  EXPECT_EQ(wf_topViewController(alertHost), alertHost);
}

TEST_F(TopViewControllerTest, NothingGivesNothing) {
  EXPECT_EQ(wf_topViewController(nullptr), nullptr);
  // An empty navigation controller gives null, not itself, so a caller must expect null even from
  // a non-null start.
  EXPECT_EQ(wf_topViewController(std::make_shared<NavigationController>()), nullptr);
}

}  // namespace
