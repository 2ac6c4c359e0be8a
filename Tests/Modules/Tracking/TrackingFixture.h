#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/WFPayloadBuilder.h"
#include "Core/Networking/WFURLSession.h"
#include "Core/Settings/WFSettings.h"
#include "PlatformFixture.h"
#include "RecordingLogger.h"
#include "ServiceStandIn.h"
#include "StandInURLs.h"

// The tracking services' collaborators, real and wired to the loopback stand-in: a settings
// store in the fixture's temporary documents folder (with a project key), the URL builder over
// the stand-in's URL table, the payload builder and the HTTP client over libcurl.
class TrackingFixture : public PlatformFixture {
 protected:
  static constexpr const char* kAppKey = "0123456789abcdef0123456789abcdef";

  void SetUp() override;
  void TearDown() override;

  // Runs `operation`, lets every request it started finish (pumping the main queue meanwhile)
  // and returns the requests the stand-in received since the call, in order.
  std::vector<RecordedRequest> requestsAfter(const std::function<void()>& operation);
  // Pumps the main queue until every request the HTTP client started has ended.
  void settle();
  // Pumps the main queue until `done()` holds (real-time limit); false when it never did.
  bool pumpUntil(const std::function<bool()>& done);

  // A scripted answer with this status and body.
  static StandInAnswer answer(int status, std::string body) {
    StandInAnswer a;
    a.status = status;
    a.body = std::move(body);
    return a;
  }

  // The JSON inside a form body, after checking the form content type.
  static nlohmann::json formPayload(const RecordedRequest& request);
  // The JSON body of a request, after checking the JSON content type.
  static nlohmann::json jsonBody(const RecordedRequest& request);

  ServiceStandIn standIn_;
  std::shared_ptr<RecordingLogger> log_;
  std::shared_ptr<WFSettings> settings_;
  std::shared_ptr<WFURLBuilder> urlBuilder_;
  std::shared_ptr<WFPayloadBuilder> payloadBuilder_;
  std::shared_ptr<WFURLSession> urlSession_;

 private:
  std::size_t seen_ = 0;
};
