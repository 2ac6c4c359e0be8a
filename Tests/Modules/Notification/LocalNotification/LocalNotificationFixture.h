#pragma once

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../../Tracking/TrackingFixture.h"
#include "Modules/Notification/WFLocalNotificationService.h"
#include "Modules/Notification/WFNotificationHelper.h"
#include "Modules/Notification/WFNotificationOpenFlag.h"
#include "Modules/Notification/WFUserNotificationSettings.h"
#include "Platform/Application.h"

// The local-notification service over real collaborators, the simulated application and the
// stand-in, with stored notification settings that make notifications visible.
class LocalNotificationFixture : public TrackingFixture {
 protected:
  static constexpr const char* kSplitPath = "/message/analytics";

  static WFUserNotificationSettings visibleSettings() {
    return WFUserNotificationSettings(
        WFAuthorisationStatusAuthorised, WFNotificationSettingEnabled, WFNotificationSettingEnabled,
        WFNotificationSettingEnabled, WFNotificationSettingEnabled, WFNotificationSettingEnabled,
        WFNotificationSettingEnabled, WFNotificationSettingEnabled, WFAlertStyleBanner);
  }
  static WFUserNotificationSettings invisibleSettings() {
    return WFUserNotificationSettings(
        WFAuthorisationStatusDenied, WFNotificationSettingDisabled, WFNotificationSettingDisabled,
        WFNotificationSettingDisabled, WFNotificationSettingDisabled, WFNotificationSettingDisabled,
        WFNotificationSettingDisabled, WFNotificationSettingDisabled, WFAlertStyleNone);
  }

  // The base runs first because it supplies settings_ and the application used here. Visible
  // settings are stored before the service is built, so a test that changes nothing can schedule
  // straight away.
  void SetUp() override {
    TrackingFixture::SetUp();
    settings_->setNotificationSettings(visibleSettings());
    helper_ = std::make_shared<WFNotificationHelper>(app());
    makeService();
  }
  void TearDown() override {
    // The fixture drops its service before the base tears down, the reverse of SetUp, so this
    // reference does not outlive the collaborators.
    service_.reset();
    TrackingFixture::TearDown();
  }

  // Replaces the service but reuses its collaborators, so stored settings and the open flag carry
  // over to the new one.
  void makeService() {
    service_ = std::make_shared<WFLocalNotificationService>(
        settings_, helper_, app(), urlBuilder_, urlSession_, payloadBuilder_, notificationOpen_);
  }

  void answerSplitWith(int status, const std::string& body) {
    standIn_.script("POST", kSplitPath, answer(status, body));
  }

  // A table row starts clean: earlier rows' work done, no requests or notifications left, a
  // fresh service whose split requests get this answer.
  void startRowAnsweringSplitWith(int status, const std::string& body) {
    // Settling must come before the clear: a request still running from an earlier row could
    // otherwise be recorded afterwards and counted in the new row.
    settle();
    standIn_.clearRequests();
    app()->cancelAllLocalNotifications();
    makeService();
    answerSplitWith(status, body);
  }

  // Schedules a library notification due in `seconds` (nullopt: no date).
  std::optional<wrenfeather::platform::LocalNotification> schedule(
      std::optional<double> seconds, const std::optional<std::string>& campaign = "camp",
      const std::optional<nlohmann::json>& metadata = std::nullopt,
      const std::optional<std::string>& action = "Open") {
    std::optional<double> date;
    // The test is for presence, not for a non-zero value, so 0.0 still gives a date. Offsets count
    // from the simulated clock: -30.0 gives a date already past.
    if (seconds) date = clock()->now() + *seconds;
    return service_->scheduleLocalNotification(std::string("Hello"), 3, campaign, date, metadata,
                                               action);
  }

  std::vector<RecordedRequest> splitRequests() const { return requestsTo(kSplitPath); }
  std::vector<RecordedRequest> requestsTo(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (const auto& request : standIn_.requests()) {
      if (request.path == path) out.push_back(request);
    }
    return out;
  }
  std::string cancelPath() const {
    return std::string("/") + kAppKey + "/" + settings_->trackingId() + "/phash/cancel";
  }

  // The pending notification with this identity.
  std::optional<wrenfeather::platform::LocalNotification> pending(std::uint64_t identity) const {
    for (const auto& notification : app()->pendingLocalNotifications()) {
      if (notification.identity == identity) return notification;
    }
    return std::nullopt;
  }
  // Counts all matches where pending stops at the first, so a test can tell a replaced original
  // from one left beside its copy.
  std::size_t pendingCount(std::uint64_t identity) const {
    const auto all = app()->pendingLocalNotifications();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [&](const auto& n) { return n.identity == identity; }));
  }

  std::shared_ptr<WFNotificationHelper> helper_;
  std::shared_ptr<WFNotificationOpenFlag> notificationOpen_ =
      std::make_shared<WFNotificationOpenFlag>();
  std::shared_ptr<WFLocalNotificationService> service_;
};
