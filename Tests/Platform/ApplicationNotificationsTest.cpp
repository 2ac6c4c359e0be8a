/*
 * Checks how the simulated application records local notifications, notification settings and the
 * background refresh status. The tests call it through the fixture's app() and read the same
 * object back, including its count of calls made off the main thread. Notifications are matched by
 * an identity that copies keep.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "Platform/Application.h"
#include "Platform/Simulated/SimApplication.h"
#include "PlatformFixture.h"

namespace wrenfeather::platform {
namespace {

using ApplicationNotificationsTest = PlatformFixture;

// The identity is set on construction and copied with the object, so a stored copy can be matched
// with the caller's original.
TEST_F(ApplicationNotificationsTest, NotificationsHaveDistinctIdentitiesThatCopiesShare) {
  LocalNotification first;
  LocalNotification second;
  const LocalNotification copy = first;
  EXPECT_NE(first.identity, 0u);
  EXPECT_NE(first.identity, second.identity);
  EXPECT_EQ(copy.identity, first.identity);
}

TEST_F(ApplicationNotificationsTest, RecordsScheduledNotificationsAndRegistrations) {
  LocalNotification notification;
  notification.alertBody = "Hello";
  notification.soundName = kLocalNotificationDefaultSoundName;
  notification.userInfo = {{"p", "abc"}};
  app()->scheduleLocalNotification(notification);

  // The granted types are 6 and the request asks for 7. Reading 6 afterwards shows that the
  // request did not overwrite them, while the categories do come from it.
  app()->setUserNotificationTypes(6);
  app()->registerUserNotificationSettings({7, {NotificationCategory{"one"}}});

  const auto scheduled = app()->scheduledLocalNotifications();
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled[0].identity, notification.identity);
  EXPECT_EQ(scheduled[0].userInfo, notification.userInfo);
  ASSERT_EQ(app()->registeredUserNotificationSettings().size(), 1u);
  EXPECT_EQ(app()->registeredUserNotificationSettings()[0].types, 7u);
  // The user's answer stays the host's: the granted types do not follow the request.
  const auto current = app()->currentUserNotificationSettings();
  EXPECT_EQ(current.types, 6u);
  ASSERT_EQ(current.categories.size(), 1u);
  EXPECT_EQ(current.categories[0].identifier, "one");
  EXPECT_EQ(app()->offMainThreadCallCount(), 0u);
}

TEST_F(ApplicationNotificationsTest, BackgroundRefreshStatusTakesAnyInteger) {
  EXPECT_EQ(app()->backgroundRefreshStatus(), 2);
  // Values such as 7 and -3 must come back unchanged, neither clamped nor rejected.
  for (long status : {0L, 1L, 7L, -3L}) {
    app()->setBackgroundRefreshStatus(status);
    EXPECT_EQ(app()->backgroundRefreshStatus(), status);
  }
}

TEST_F(ApplicationNotificationsTest, SchedulingOffTheMainThreadIsCounted) {
  // Joined at once, so the call has finished before the count is read.
  std::thread([this] { app()->scheduleLocalNotification(LocalNotification()); }).join();
  EXPECT_EQ(app()->offMainThreadCallCount(), 1u);
}

}  // namespace
}  // namespace wrenfeather::platform
