#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../Tracking/TrackingFixture.h"
#include "Categories/NSCharacterSet+WFURIEncode.h"
#include "Modules/Interstitial/WFInterstitialService.h"
#include "Modules/Interstitial/WFInterstitialViewController.h"
#include "Platform/Dispatch.h"
#include "Platform/Simulated/SimWebView.h"
#include "Platform/ViewController.h"
#include "TestInterstitial.h"

// One that also takes the message's whole content.
class TestInterstitialWithMetadata final : public TestInterstitial {
 public:
  bool offersMetadata() const override { return true; }
  std::optional<nlohmann::json> metadata() const override { return metadata_; }
  void setMetadata(nlohmann::json metadata) override { metadata_ = std::move(metadata); }

 private:
  std::optional<nlohmann::json> metadata_;
};

// The interstitial service over real collaborators and the stand-in; the key window's root is a
// plain controller.
class InterstitialFixture : public TrackingFixture {
 protected:
  struct Outcome {
    int calls = 0;
    bool offMain = false;
    bool presented = false;
    wrenfeather::platform::ErrorPtr error;
  };

  void SetUp() override {
    TrackingFixture::SetUp();
    root_ = std::make_shared<wrenfeather::platform::ViewController>();
    app()->setKeyWindowRootViewController(root_);
    service_ = std::make_shared<WFInterstitialService>(settings_, urlBuilder_, urlSession_,
                                                       payloadBuilder_);
  }
  void TearDown() override {
    service_.reset();
    TrackingFixture::TearDown();
  }

  WFInterstitialService::Completion into(Outcome& outcome) {
    return [&outcome](bool presented, wrenfeather::platform::ErrorPtr error) {
      ++outcome.calls;
      outcome.offMain = outcome.offMain || !wrenfeather::platform::Dispatch::isMainThread();
      outcome.presented = presented;
      outcome.error = std::move(error);
    };
  }

  // Asks for `placement` with `controller`, then waits until the completion ran.
  Outcome present(std::uint64_t placement,
                  std::shared_ptr<wrenfeather::platform::ViewController> controller) {
    Outcome outcome;
    service_->presentInterstitialWithPlacement(placement, std::move(controller), true,
                                               into(outcome));
    EXPECT_EQ(outcome.calls, 0) << "never inside the call";
    EXPECT_TRUE(pumpUntil([&] { return outcome.calls > 0; }));
    settle();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.offMain);
    return outcome;
  }

  std::string placementPath(const std::string& encodedName) const {
    return std::string("/") + kAppKey + "/" + settings_->trackingId() + "/interstitial/" +
           encodedName;
  }

  // An answer carrying `html` (and `extra` content entries), each encoded as the service does.
  static std::string messageAnswer(const std::string& phash, const std::string& html,
                                   nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json content = std::move(extra);
    // The HTML ends up encoded twice, once here and again with the whole content object: a space
    // becomes %20, then %2520 in the answer.
    content["html"] = wf_percentEncodeURIComponent(html);
    nlohmann::json answer = {
        {"message",
         {{"phash", phash}, {"messagecontent", wf_percentEncodeURIComponent(content.dump())}}}};
    return answer.dump();
  }

  void answerWith(int status, const std::string& body) {
    // Dropping the earlier scripts makes a later call replace the reply, so one test can change
    // answers midway.
    standIn_.clearScripts();
    standIn_.script("POST", ".*/interstitial/.*", answer(status, body));
  }

  std::shared_ptr<wrenfeather::platform::ViewController> root_;
  std::shared_ptr<WFInterstitialService> service_;
};
