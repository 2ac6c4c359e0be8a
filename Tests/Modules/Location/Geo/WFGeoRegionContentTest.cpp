/*
 * Reports a geofence transition through displayNotificationForCobblethorneId, then checks the POST
 * that goes out and the local notification made from its answer. A scripted answer must be in
 * place before the report. The request is collected first, and the main queue is run afterwards
 * because the notification is scheduled there.
 */
#include <gtest/gtest.h>

#include <string>

#include "../LocationFixture.h"
#include "Categories/NSCharacterSet+WFURIEncode.h"

using nlohmann::json;

namespace {

class GeoRegionContentTest : public LocationFixture {
 protected:
  // A content answer whose template names `appKey`.
  static std::string templateFor(const std::string& appKey) {
    // messagecontent is JSON text that is percent-encoded and then placed as a string inside the
    // outer JSON, so a reader has to decode it and parse it a second time.
    return json{{"message",
                 {{"appkey", appKey},
                  {"pushtext", "Welcome%20to%20the%20harbour"},
                  {"phash", "geo-phash-1"},
                  {"messagecontent", wf_percentEncodeURIComponent(json{{"deal", 7}}.dump())}}}}
        .dump();
  }

  std::vector<RecordedRequest> report(const std::optional<json>& segment,
                                      const std::string& transition) {
    // A segment of nullopt stands for a geofence that has none; the returned list is then empty.
    auto sent = requestsAfter(
        [&] { regionContent_->displayNotificationForCobblethorneId(segment, transition); });
    pump();  // the notification is scheduled on the main queue
    return sent;
  }
};

TEST_F(GeoRegionContentTest, PostsTheTransitionWithTheDeviceDataAndNoBasicData) {
  // Segment ids may be numbers or text and must reach the body with their type unchanged.
  for (const auto& [segment, transition] :
       std::vector<std::pair<json, std::string>>{{7, "enter"}, {"seg-9", "exit"}}) {
    const auto sent = report(segment, transition);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, std::string("/") + kAppKey + "/" + settings_->trackingId() + "/geo");
    const json body = jsonBody(sent[0]);
    EXPECT_EQ(body["getContent"], true);
    EXPECT_EQ(body["geoRegion"], (json{{"segmentId", segment}, {"status", transition}}));
    EXPECT_TRUE(body["deviceData"].is_object());
    EXPECT_EQ(body.size(), 3u) << body.dump() << ": no tracking id, session id or phash";
  }
}

TEST_F(GeoRegionContentTest, WithoutASegmentIdNothingIsSent) {
  EXPECT_TRUE(report(std::nullopt, "enter").empty());
}

TEST_F(GeoRegionContentTest, AMessageForThisApplicationShowsAtOnce) {
  standIn_.script("POST", kContentPattern, answer(200, templateFor(kAppKey)));
  report(json("seg"), "enter");
  const auto shown = app()->scheduledLocalNotifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].alertBody, "Welcome to the harbour");
  EXPECT_EQ(shown[0].fireDate, clock()->now()) << "fires at once";
  // The decoded messagecontent forms the user info, and the template's phash is added to it under
  // "p".
  EXPECT_EQ(shown[0].userInfo, (json{{"deal", 7}, {"p", "geo-phash-1"}}));
}

TEST_F(GeoRegionContentTest, OtherAnswersShowNothing) {
  // In order: a template for another application, no message, a message that is not an object, a
  // server error around an otherwise valid template, a top-level array, and an empty body.
  const std::vector<StandInAnswer> answers = {
      answer(200, templateFor("another-project-key-0123456789ab")),
      answer(200, "{}"),
      answer(200, R"({"message": "text"})"),
      answer(500, templateFor(kAppKey)),
      answer(200, "[1, 2]"),
      answer(200, "")};
  for (const auto& scripted : answers) {
    standIn_.script("POST", kContentPattern, scripted);
    report(json(1), "exit");
    EXPECT_TRUE(app()->scheduledLocalNotifications().empty()) << scripted.body;
  }
}

}  // namespace
