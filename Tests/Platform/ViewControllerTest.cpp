#include <gtest/gtest.h>

#include "Platform/ViewController.h"
#include "PlatformFixture.h"

namespace wrenfeather::platform {
namespace {

using ViewControllerTest = PlatformFixture;

TEST_F(ViewControllerTest, PresentationLinksBothWaysAndCompletesOnTheMainQueue) {
  auto root = std::make_shared<ViewController>();
  auto alert = std::make_shared<AlertController>("Title", "Message");
  int completed = 0;
  root->presentViewController(alert, true, [&] { ++completed; });
  EXPECT_EQ(root->presentedViewController(), alert);
  EXPECT_EQ(alert->presentingViewController(), root);
  EXPECT_EQ(completed, 0) << "completion waits for the main queue";
  pump();
  EXPECT_EQ(completed, 1);

  // Dismissing from the presented side dismisses it too.
  alert->dismissViewControllerAnimated(false, [&] { ++completed; });
  // Checked before pump(), so the links must already be gone while the completion is still
  // waiting.
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(alert->presentingViewController(), nullptr);
  pump();
  EXPECT_EQ(completed, 2);
}

TEST_F(ViewControllerTest, RefusesASecondPresentationAndAlreadyPresentedControllers) {
  auto root = std::make_shared<ViewController>();
  auto other = std::make_shared<ViewController>();
  auto first = std::make_shared<ViewController>();
  auto second = std::make_shared<ViewController>();
  bool refusedCompleted = false;
  root->presentViewController(first, false);
  // Three refusals with different causes: root already presents first, first already has a
  // presenter, and null is nothing to present.
  root->presentViewController(second, false, [&] { refusedCompleted = true; });
  other->presentViewController(first, false, [&] { refusedCompleted = true; });
  root->presentViewController(nullptr, false, [&] { refusedCompleted = true; });
  // Without this the flag would be false even if a refused call had queued its completion.
  pump();
  EXPECT_EQ(root->presentedViewController(), first);
  EXPECT_EQ(first->presentingViewController(), root);
  EXPECT_EQ(other->presentedViewController(), nullptr);
  EXPECT_FALSE(refusedCompleted);
}

TEST_F(ViewControllerTest, DismissingTakesDownTheWholeChainAbove) {
  auto root = std::make_shared<ViewController>();
  auto middle = std::make_shared<ViewController>();
  auto top = std::make_shared<ViewController>();
  root->presentViewController(middle, false);
  middle->presentViewController(top, false);
  // root is not presented itself, so the call acts on what it presents, and the link from middle
  // to top must go as well.
  root->dismissViewControllerAnimated(false);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(middle->presentedViewController(), nullptr);
  EXPECT_EQ(top->presentingViewController(), nullptr);
}

TEST_F(ViewControllerTest, NavigationControllerTopIsTheLastPushed) {
  NavigationController navigation;
  EXPECT_EQ(navigation.topViewController(), nullptr);
  auto a = std::make_shared<ViewController>();
  auto b = std::make_shared<ViewController>();
  navigation.pushViewController(a);
  // Ignored: three pushes leave two controllers.
  navigation.pushViewController(nullptr);
  navigation.pushViewController(b);
  EXPECT_EQ(navigation.topViewController(), b);
  EXPECT_EQ(navigation.viewControllers().size(), 2u);
}

}  // namespace
}  // namespace wrenfeather::platform
