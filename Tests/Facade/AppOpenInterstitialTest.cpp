#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Categories/NSCharacterSet+WFURIEncode.h"
#include "Core/Wrenfeather+Internals.h"
#include "FacadeFixture.h"
#include "Modules/Interstitial/WFInterstitialService.h"
#include "Modules/Interstitial/WFInterstitialViewController.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Simulated/SimWebView.h"
#include "Platform/ViewController.h"
#include "TestInterstitial.h"
#include "Wrenfeather.h"

namespace {

class AppOpenInterstitialTest : public FacadeFixture {
 protected:
  void SetUp() override {
    FacadeFixture::SetUp();
    pointAtStandIn();
    // The content is JSON inside JSON: it is dumped to a string and percent-encoded before it goes
    // into messagecontent, so the outer body carries it as one plain string.
    const nlohmann::json content = {{"html", "<p>App Open</p>"}};
    const nlohmann::json body = {
        {"message",
         {{"phash", "open-1"}, {"messagecontent", wf_percentEncodeURIComponent(content.dump())}}}};
    standIn_.script("POST", ".*/interstitial/.*", answer(200, body.dump()));
    root_ = std::make_shared<wrenfeather::platform::ViewController>();
    app()->setKeyWindowRootViewController(root_);
  }

  void startWithAppOpen() {
    auto options = optionsWithKey(std::string(kValidKey));
    options->setAppOpenInterstitial(controller_);
    Wrenfeather::initialiseSDKWithApplication(app(), std::nullopt, options);
  }

  std::shared_ptr<wrenfeather::platform::ViewController> root_;
  std::shared_ptr<TestInterstitial> controller_ = std::make_shared<TestInterstitial>();
};

TEST_F(AppOpenInterstitialTest, CountedBecomingActiveShowsTheAppOpenPlacement) {
  startWithAppOpen();
  app()->becomeActive();
  settle();
  // The request count alone doesn't prove presentation, so this waits for the root to present
  // something before comparing controllers.
  ASSERT_TRUE(wrenfeather::platform::Dispatch::runUntil(
      [&] { return root_->presentedViewController() != nullptr; }));
  EXPECT_EQ(pathsStartingWith("/" + std::string(kValidKey)).size(), 1u);
  EXPECT_EQ(root_->presentedViewController(), controller_);
  EXPECT_EQ(controller_->phash(), "open-1");
  EXPECT_EQ(WFFacadeInternals().interstitialService()->displayedInterstitialController(),
            controller_);

  // A return from a mere resignation asks for nothing.
  app()->resignActive();
  app()->becomeActive();
  settle();
  EXPECT_EQ(pathsStartingWith("/" + std::string(kValidKey)).size(), 1u);
}

TEST_F(AppOpenInterstitialTest, NoAppOpenWhenANotificationOpenedTheApplication) {
  startWithAppOpen();
  // Raised after start-up and before activation, so that the activation both skips the request and
  // clears the flag.
  WFFacadeInternals().setIsNotificationOpen(true);
  app()->becomeActive();
  settle();
  EXPECT_FALSE(WFFacadeInternals().isNotificationOpen());
  EXPECT_TRUE(pathsStartingWith("/" + std::string(kValidKey)).empty());
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

// A push opened during a mere resignation belongs to the return that follows it, counted or
// not: it must not suppress the App Open of a later, unrelated return.
TEST_F(AppOpenInterstitialTest, AnOpenDuringAResignationLeavesTheNextCountedReturnAlone) {
  startWithAppOpen();
  app()->becomeActive();
  settle();
  const std::string appOpen = "/" + std::string(kValidKey);
  ASSERT_EQ(pathsStartingWith(appOpen).size(), 1u);

  app()->resignActive();
  Wrenfeather::applicationDidReceiveRemoteNotification(
      app(), {{"aps", {{"alert", "Hello"}}}, {"p", "ph-1"}});
  // Without this check, the later expectation that the flag is false would also pass if the push
  // had never raised it.
  ASSERT_TRUE(WFFacadeInternals().isNotificationOpen());
  app()->becomeActive();
  settle();
  EXPECT_FALSE(WFFacadeInternals().isNotificationOpen());
  EXPECT_EQ(pathsStartingWith(appOpen).size(), 1u) << "an uncounted return asks for nothing";

  // Passing through background and foreground makes this return a counted one, so the total goes
  // from 1 to 2; a leftover flag would hold it at 1.
  app()->enterBackground();
  app()->enterForeground();
  app()->becomeActive();
  settle();
  EXPECT_EQ(pathsStartingWith(appOpen).size(), 2u);
}

TEST_F(AppOpenInterstitialTest, FacadeForwardsToTheService) {
  pointAtStandIn();
  int calls = 0;
  bool presented = false;
  Wrenfeather::presentInterstitialWithPlacement(
      WFInterstitialPlacementZ + 1, controller_, false,
      [&](bool shown, wrenfeather::platform::ErrorPtr error) {
        // Counted before the assertion, because a failing ASSERT returns from the lambda only.
        ++calls;
        presented = shown;
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code, 0);
      });
  // The completion is not run inline: calls is still 0 here and reaches 1 only once pump() has
  // run.
  EXPECT_EQ(calls, 0);
  pump();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(presented);
}

}  // namespace
