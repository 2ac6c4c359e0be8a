#include "TrackingFixture.h"

#include "Platform/Dispatch.h"
#include "Platform/HTTPSession.h"

void TrackingFixture::SetUp() {
  PlatformFixture::SetUp();
  standIn_.start();
  log_ = RecordingLogger::install();
  settings_ = std::make_shared<WFSettings>();
  settings_->setAppKey(std::string(kAppKey));
  urlBuilder_ = std::make_shared<WFURLBuilder>(std::make_shared<StandInURLs>(standIn_), settings_);
  payloadBuilder_ = std::make_shared<WFPayloadBuilder>(device(), settings_);
  wrenfeather::platform::HTTPSessionConfiguration configuration;
  configuration.timeoutIntervalForRequest = 10.0;
  urlSession_ = std::make_shared<WFURLSession>(
      wrenfeather::platform::makeCurlHTTPSession(configuration), app());
}

void TrackingFixture::TearDown() {
  settle();
  // The HTTP client goes first, so its idle connections close before the stand-in stops.
  urlSession_.reset();
  standIn_.stop();
  PlatformFixture::TearDown();
}

std::vector<RecordedRequest> TrackingFixture::requestsAfter(
    const std::function<void()>& operation) {
  operation();
  settle();
  auto all = standIn_.requests();
  std::vector<RecordedRequest> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
  seen_ = all.size();
  return fresh;
}

void TrackingFixture::settle() {
  // Each request holds a background task from its start until its answer has been handled, so
  // no outstanding task means the stand-in has seen every request started so far.
  EXPECT_TRUE(pumpUntil([this] { return app()->outstandingBackgroundTasks() == 0; }));
  pump();
}

bool TrackingFixture::pumpUntil(const std::function<bool()>& done) {
  return wrenfeather::platform::Dispatch::runUntil(done, 10.0);
}

nlohmann::json TrackingFixture::formPayload(const RecordedRequest& request) {
  EXPECT_EQ(request.header("Content-Type").value_or(""), "application/x-www-form-urlencoded");
  return decodeFormPayload(request.body);
}

nlohmann::json TrackingFixture::jsonBody(const RecordedRequest& request) {
  EXPECT_EQ(request.header("Content-Type").value_or(""), "application/json");
  return nlohmann::json::parse(request.body, nullptr, false);
}
