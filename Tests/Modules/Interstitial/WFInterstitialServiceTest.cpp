#include <gtest/gtest.h>

#include <thread>

#include "Categories/NSString+WFUtils.h"
#include "Core/WFError.h"
#include "InterstitialFixture.h"
#include "Platform/NotificationCenter.h"

namespace {

// The operations of the interface without adopting it.
class LookAlikeInterstitial final : public wrenfeather::platform::ViewController {
 public:
  std::shared_ptr<wrenfeather::platform::WebView> webView() const { return nullptr; }
  void setWebView(std::shared_ptr<wrenfeather::platform::WebView>) {}
  std::optional<std::string> htmlContent() const { return std::nullopt; }
  void setHtmlContent(std::optional<std::string>) {}
  std::optional<std::string> phash() const { return std::nullopt; }
  void setPhash(std::optional<std::string>) {}
};

using InterstitialServiceTest = InterstitialFixture;

// The rows sit on the edges of each naming range. Values 4 to 12 map to the digits 1 to 9 and 13
// to 38 to the letters A to Z, so 38 is 13 + 25. 39 is the first value without a name, and ~0ull
// covers the largest possible input.
TEST_F(InterstitialServiceTest, PlacementNames) {
  const std::pair<std::uint64_t, std::optional<std::string>> rows[] = {
      {0, "App Open"},    {1, "Feedback"},      {2, "Push Open"},    {3, "Store Launch"},
      {4, "Placement 1"}, {12, "Placement 9"},  {13, "Placement A"}, {38, "Placement Z"},
      {39, std::nullopt}, {~0ull, std::nullopt}};
  for (const auto& [value, name] : rows) {
    EXPECT_EQ(WFInterstitialService::stringForPlacement(value), name) << value;
  }
}

TEST_F(InterstitialServiceTest, RequestGoesToThePlacementWithTheDeviceDataAndNoBasicData) {
  // An empty object holds no message, so nothing is displayed and the slot stays free for the
  // second placement of the loop.
  answerWith(200, "{}");
  // The lowest and highest valid placements are used. Both names contain a space, which has to
  // reach the path as %20.
  for (std::uint64_t placement : {0ull, 38ull}) {
    auto sent = requestsAfter([&] { present(placement, std::make_shared<TestInterstitial>()); });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, placementPath(placement == 0 ? "App%20Open" : "Placement%20Z"));
    const auto body = jsonBody(sent[0]);
    EXPECT_EQ(body["getContent"], true);
    EXPECT_EQ(body["interstitial"],
              nlohmann::json({{"timezone", settings_->timezoneOffSetFromGMT()}}));
    EXPECT_EQ(body["sid"], settings_->sessionId());
    ASSERT_TRUE(body["deviceData"].is_object());
    EXPECT_EQ(body["deviceData"]["platform"], "iOS");
    for (const char* basic : {"app_key", "appkey", "tracking_id", "lv", "device_id", "phash"}) {
      EXPECT_FALSE(body.contains(basic)) << basic;
    }
    // The four keys are getContent, interstitial, sid and deviceData. Checking the size catches an
    // extra key that the list of names above does not mention.
    EXPECT_EQ(body.size(), 4u);
  }
}

TEST_F(InterstitialServiceTest, RefusalsSendNothingAndReportLater) {
  struct Case {
    const char* name;
    std::uint64_t placement;
    std::shared_ptr<wrenfeather::platform::ViewController> controller;
    long code;
    std::string description;
    std::string errorLine;
  };
  const Case cases[] = {
      {"invalid placement", 39, std::make_shared<TestInterstitial>(), 0,
       "Could not display invalid placement with raw value 39",
       "Interstitial: ignored an attempt to display invalid placement with raw value: \"39\"."},
      {"no controller", 1, nullptr, 1, "The view controller supplied was nil",
       "Supplied interstitial view controller was nil - not displaying interstitial for "
       "placement Feedback: The view controller supplied was nil"},
      {"look-alike", 2, std::make_shared<LookAlikeInterstitial>(), 2,
       "Interstitial view controller object of type (anonymous namespace)::LookAlikeInterstitial "
       "does not conform to WFInterstitialViewController protocol",
       "Failed to present interstitial with placement Push Open: Interstitial view controller "
       "object of type (anonymous namespace)::LookAlikeInterstitial does not conform to "
       "WFInterstitialViewController protocol"},
      {"plain controller", 3, std::make_shared<wrenfeather::platform::ViewController>(), 2,
       "Interstitial view controller object of type wrenfeather::platform::ViewController does not "
       "conform "
       "to WFInterstitialViewController protocol",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sent = requestsAfter([&] {
      const auto outcome = present(c.placement, c.controller);
      EXPECT_FALSE(outcome.presented);
      ASSERT_NE(outcome.error, nullptr);
      EXPECT_EQ(outcome.error->domain, WFErrorDomainInterstitial);
      EXPECT_EQ(outcome.error->code, c.code);
      EXPECT_EQ(outcome.error->description, c.description);
    });
    EXPECT_TRUE(sent.empty());
    if (!c.errorLine.empty()) {
      EXPECT_TRUE(log_->has(WFLogLevelError, c.errorLine));
    }
  }
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

TEST_F(InterstitialServiceTest, AnswerIsShownFromTheTopControllerWithItsHTMLAndStyles) {
  // The top-most controller above the root is the one presenting.
  auto navigation = std::make_shared<wrenfeather::platform::NavigationController>();
  auto top = std::make_shared<wrenfeather::platform::ViewController>();
  navigation->pushViewController(top);
  app()->setKeyWindowRootViewController(navigation);

  answerWith(200, messageAnswer("ph-1", "<p>Hello & welcome</p>", {{"theme", "dark"}}));
  auto controller = std::make_shared<TestInterstitialWithMetadata>();
  const auto outcome = present(0, controller);
  EXPECT_TRUE(outcome.presented);
  EXPECT_EQ(outcome.error, nullptr);

  const std::string html = std::string(VIEWPORT_META_TAG) + "<p>Hello & welcome</p>";
  EXPECT_EQ(controller->htmlContent(), html);
  EXPECT_EQ(controller->phash(), "ph-1");
  ASSERT_TRUE(controller->metadata().has_value());
  EXPECT_EQ((*controller->metadata())["theme"], "dark");
  EXPECT_TRUE(controller->metadata()->contains("html")) << "the whole content dictionary";

  EXPECT_EQ(top->presentedViewController(), controller);
  EXPECT_EQ(controller->modalTransitionStyle(),
            wrenfeather::platform::ModalTransitionStyle::CrossDissolve);
  EXPECT_EQ(controller->modalPresentationStyle(),
            wrenfeather::platform::ModalPresentationStyle::OverCurrentContext);
  const auto loads = controller->simWebView()->loads();
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].html, html);
  EXPECT_EQ(loads[0].baseURL, std::nullopt);
  EXPECT_EQ(service_->displayedInterstitialController(), controller);
}

TEST_F(InterstitialServiceTest, AnswerTable) {
  const std::string content = wf_percentEncodeURIComponent(R"({"html":"<b>x</b>"})");
  auto message = [](nlohmann::json inner) { return nlohmann::json{{"message", inner}}.dump(); };
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool presented;
    std::optional<std::string> domain;  // of the error; nullopt: none
    std::string line;                   // an expected line ("" none)
    WFLogLevel level;
    bool contentSet;  // the controller got HTML
  };
  const std::string noMessage = "No interstitial message content found for this tracking id.";
  const std::string corrupted =
      "Cannot display interstitial because its HTML content was corrupted.";
  const Case cases[] = {
      {"shown", 200, message({{"phash", "p"}, {"messagecontent", content}}), true, std::nullopt, "",
       WFLogLevelInfo, true},
      {"phash not text", 200, message({{"phash", 7}, {"messagecontent", content}}), true,
       std::nullopt, "", WFLogLevelInfo, true},
      {"empty object", 200, "{}", false, std::nullopt, noMessage, WFLogLevelInfo, false},
      {"array answer", 200, "[1]", false, std::nullopt, noMessage, WFLogLevelInfo, false},
      {"message not object", 200, R"({"message":"hi"})", false, std::nullopt, noMessage,
       WFLogLevelInfo, false},
      {"empty content", 200, message({{"phash", "p"}, {"messagecontent", ""}}), false,
       WFErrorDomainNetwork, corrupted, WFLogLevelError, false},
      {"no content", 200, message({{"phash", "p"}}), false, WFErrorDomainNetwork, corrupted,
       WFLogLevelError, false},
      {"content a number", 200, message({{"messagecontent", 5}}), false, WFErrorDomainNetwork,
       corrupted, WFLogLevelError, false},
      {"content undecodable", 200, message({{"messagecontent", "%7B%zz"}}), false,
       WFErrorDomainNetwork, corrupted, WFLogLevelError, false},
      {"content not JSON", 200, message({{"messagecontent", "nope"}}), false,
       wrenfeather::platform::kCocoaErrorDomain, corrupted, WFLogLevelError, false},
      {"content an array", 200, message({{"messagecontent", "%5B1%5D"}}), false,
       wrenfeather::platform::kCocoaErrorDomain, corrupted, WFLogLevelError, false},
      {"html missing", 200, message({{"messagecontent", "%7B%7D"}}), false,
       wrenfeather::platform::kCocoaErrorDomain, corrupted, WFLogLevelError, false},
      {"html a number", 200,
       message({{"messagecontent", wf_percentEncodeURIComponent(R"({"html":3})")}}), false,
       wrenfeather::platform::kCocoaErrorDomain, corrupted, WFLogLevelError, false},
      {"html undecodable", 200,
       message({{"messagecontent", wf_percentEncodeURIComponent(R"({"html":"50%"})")}}), false,
       wrenfeather::platform::kCocoaErrorDomain, corrupted, WFLogLevelError, false},
      {"server error", 500, "{}", false, WFErrorDomainNetwork, "", WFLogLevelError, false},
      {"not JSON", 200, "<html>", false, wrenfeather::platform::kCocoaErrorDomain, "",
       WFLogLevelError, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answerWith(c.status, c.body);
    auto controller = std::make_shared<TestInterstitial>();
    const auto outcome = present(5, controller);
    EXPECT_EQ(outcome.presented, c.presented);
    if (c.domain) {
      ASSERT_NE(outcome.error, nullptr);
      EXPECT_EQ(outcome.error->domain, *c.domain);
    } else {
      EXPECT_EQ(outcome.error, nullptr);
    }
    if (!c.line.empty()) {
      EXPECT_TRUE(log_->has(c.level, c.line));
    }
    if (c.status != 200 || c.body == "<html>") {
      const auto lines =
          log_->messages(WFLogLevelError, "Interstitial: request failed with error: ");
      EXPECT_FALSE(lines.empty());
    }
    EXPECT_EQ(controller->htmlContent().has_value(), c.contentSet);
    EXPECT_EQ(controller->simWebView()->loadCount(), c.presented ? 1u : 0u);
    if (c.presented) {
      EXPECT_EQ(controller->htmlContent(), std::string(VIEWPORT_META_TAG) + "<b>x</b>");
      EXPECT_EQ(controller->phash(),
                std::string(c.name) == "shown" ? std::optional<std::string>("p") : std::nullopt);
      // Free the slot for the next row.
      controller->dismissViewControllerAnimated(false);
      wrenfeather::platform::NotificationCenter::defaultCenter()->post(
          WFNotificationInterstitialWasDismissed);
    }
  }
}

TEST_F(InterstitialServiceTest, OneAtATimeUntilDismissedOrDestroyed) {
  answerWith(200, messageAnswer("first", "<p>1</p>"));
  auto first = std::make_shared<TestInterstitial>();
  requestsAfter([&] { EXPECT_TRUE(present(0, first).presented); });

  // Fetched and handed to its controller, but not shown.
  answerWith(200, messageAnswer("second", "<p>2</p>", {{"k", 1}}));
  auto second = std::make_shared<TestInterstitialWithMetadata>();
  auto sent = requestsAfter([&] {
    const auto outcome = present(4, second);
    EXPECT_FALSE(outcome.presented);
    EXPECT_EQ(outcome.error, nullptr);
  });
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(second->htmlContent(), std::string(VIEWPORT_META_TAG) + "<p>2</p>");
  EXPECT_EQ(second->phash(), "second");
  ASSERT_TRUE(second->metadata().has_value());
  EXPECT_EQ((*second->metadata())["k"], 1);
  EXPECT_EQ(second->presentingViewController(), nullptr);
  EXPECT_EQ(second->simWebView()->loadCount(), 0u);
  EXPECT_TRUE(log_->has(WFLogLevelInfo,
                        "Interstitial: is already being displayed. Skipping display of "
                        "interstitial with phash: second"));

  // Dismissal posted off the main thread frees the slot on the main queue.
  first->dismissViewControllerAnimated(false);
  std::thread([] {
    wrenfeather::platform::NotificationCenter::defaultCenter()->post(
        WFNotificationInterstitialWasDismissed);
  }).join();
  pump();
  EXPECT_EQ(service_->displayedInterstitialController(), nullptr);
  EXPECT_TRUE(present(4, second).presented);
  EXPECT_EQ(root_->presentedViewController(), second);

  // A destroyed controller frees the slot too.
  second->dismissViewControllerAnimated(false);
  std::weak_ptr<wrenfeather::platform::ViewController> gone = second;
  second.reset();
  EXPECT_TRUE(gone.expired());
  auto third = std::make_shared<TestInterstitial>();
  EXPECT_TRUE(present(6, third).presented);
  EXPECT_EQ(root_->presentedViewController(), third);
}

TEST_F(InterstitialServiceTest, TheControllerOnScreenKeepsWhatItShows) {
  answerWith(200, messageAnswer("shown", "<p>on screen</p>"));
  auto controller = std::make_shared<TestInterstitial>();
  EXPECT_TRUE(present(0, controller).presented);

  // The new answer differs in both phash and HTML, so any overwrite would be visible. This is the
  // opposite of a controller that is not on screen, which does get the content of a skipped
  // answer.
  answerWith(200, messageAnswer("later", "<p>later</p>"));
  const auto outcome = present(0, controller);
  EXPECT_FALSE(outcome.presented);
  EXPECT_EQ(outcome.error, nullptr);
  EXPECT_EQ(controller->phash(), "shown");
  EXPECT_EQ(controller->htmlContent(), std::string(VIEWPORT_META_TAG) + "<p>on screen</p>");
  // The single load is the one from the first presentation.
  EXPECT_EQ(controller->simWebView()->loadCount(), 1u);
}

TEST_F(InterstitialServiceTest, APresentationThatCannotHappenFreesTheSlot) {
  answerWith(200, messageAnswer("p", "<p>x</p>"));
  auto expectFailed = [](const Outcome& outcome) {
    EXPECT_FALSE(outcome.presented);
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_EQ(outcome.error->domain, WFErrorDomainInterstitial);
    EXPECT_EQ(outcome.error->code, WFInterstitialErrorPresentationFailed);
  };

  // No key window.
  app()->setKeyWindowRootViewController(nullptr);
  auto controller = std::make_shared<TestInterstitial>();
  expectFailed(present(0, controller));
  EXPECT_EQ(service_->displayedInterstitialController(), nullptr);
  EXPECT_EQ(controller->simWebView()->loadCount(), 0u);

  // The top-most controller presents an alert, so it cannot present another.
  app()->setKeyWindowRootViewController(root_);
  ASSERT_TRUE(root_->presentViewController(
      std::make_shared<wrenfeather::platform::AlertController>("t", "m"), false));
  expectFailed(present(0, controller));
  EXPECT_EQ(service_->displayedInterstitialController(), nullptr);
  EXPECT_FALSE(log_->messages(WFLogLevelError, "Interstitial: presentation failed: ").empty());

  // Once something can present, the next answer is shown.
  root_->dismissViewControllerAnimated(false);
  EXPECT_TRUE(present(0, controller).presented);
  EXPECT_EQ(controller->simWebView()->loadCount(), 1u);
}

TEST_F(InterstitialServiceTest, AMissingWebViewLoadsNothing) {
  answerWith(200, messageAnswer("p", "<p>x</p>"));
  auto controller = std::make_shared<TestInterstitial>();
  // Having no web view does not count as a failure: the controller is still presented and the
  // completion reports success.
  controller->setWebView(nullptr);
  EXPECT_TRUE(present(0, controller).presented);
  EXPECT_EQ(root_->presentedViewController(), controller);
}

}  // namespace
