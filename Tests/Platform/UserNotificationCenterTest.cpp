#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "Platform/Simulated/SimUserNotificationCenter.h"
#include "Platform/UserNotificationCenter.h"
#include "PlatformFixture.h"

namespace wrenfeather::platform {
namespace {

class UserNotificationCenterTest : public PlatformFixture {
 protected:
  void SetUp() override {
    // The base version has to be called explicitly, or the fixture's ports would not be installed.
    PlatformFixture::SetUp();
    UserNotificationCenter::setCurrent(center_);
  }
  std::shared_ptr<SimUserNotificationCenter> center_ =
      std::make_shared<SimUserNotificationCenter>();
};

TEST_F(UserNotificationCenterTest, AnswersAsScriptedOnItsOwnQueue) {
  const auto error = Error::make("test", 3, "refused");
  center_->setAuthorizationAnswer(false, error);
  UserNotificationSettingsValues values;
  values.authorizationStatus = 7;  // out of range on purpose
  values.alertStyle = 2;
  center_->setSettings(values);

  // Starts true and can only fall, so it proves nothing if no callback ran; the optionals below
  // show that both did.
  std::atomic<bool> onQueue{true};
  std::optional<bool> granted;
  ErrorPtr seen;
  std::optional<UserNotificationSettingsValues> settings;
  UserNotificationCenter::current()->requestAuthorization(64 | 4, [&](bool g, ErrorPtr e) {
    onQueue = onQueue && center_->callbackQueue()->isCurrent();
    granted = g;
    seen = e;
  });
  UserNotificationCenter::current()->getNotificationSettings([&](UserNotificationSettingsValues s) {
    onQueue = onQueue && center_->callbackQueue()->isCurrent();
    settings = s;
  });
  // The callbacks write to this test's locals by reference, so they must be done before the reads
  // below and before the function returns.
  center_->callbackQueue()->barrier();

  EXPECT_TRUE(onQueue);
  EXPECT_EQ(granted, false);
  EXPECT_EQ(seen, error);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->authorizationStatus, 7);
  EXPECT_EQ(settings->alertStyle, 2);
  // 64 | 4 is 68, recorded as passed.
  EXPECT_EQ(center_->authorizationRequests(), (std::vector<std::uint64_t>{68}));
  EXPECT_EQ(center_->settingsRequestCount(), 1u);
}

TEST_F(UserNotificationCenterTest, CategoriesAreReadAndReplaced) {
  center_->setCategories({NotificationCategory{"app"}});
  std::vector<NotificationCategory> read;
  center_->getNotificationCategories([&](std::vector<NotificationCategory> c) { read = c; });
  center_->callbackQueue()->barrier();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].identifier, "app");

  center_->setNotificationCategories({NotificationCategory{"a"}, NotificationCategory{"b"}});
  EXPECT_EQ(center_->categories().size(), 2u);
  // The scripted setCategories() above is not counted, only the call through the interface.
  EXPECT_EQ(center_->setCategoriesCount(), 1u);
}

}  // namespace
}  // namespace wrenfeather::platform
