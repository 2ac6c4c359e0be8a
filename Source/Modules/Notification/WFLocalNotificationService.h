#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Application.h"
#include "Platform/Dispatch.h"
#include "Platform/Error.h"
#include "Platform/Mutex.h"

class WFSettings;
class WFNotificationHelper;
class WFNotificationOpenFlag;
class WFURLBuilder;
class WFURLSession;
class WFPayloadBuilder;

namespace wrenfeather::platform {
struct Notification;
}

// Schedules the application's local notifications whose message the service chooses shortly
// before they fire. Shortly before a notification is due (at once when it is due within 90
// seconds or the application is in the background) its text and campaign token go to the
// message-analytics endpoint; the answer's message (the split) replaces the text, and the
// notification is scheduled again with the split's phash under "p". Also cancels notifications
// with their phashes at the service, and handles an opened notification.
//
// A library notification has "wf_notification" in its user info; it is outstanding while it is
// scheduled and has no "p". One request at a time runs per notification (by identity), and a
// cancellation made while its request runs wins over the answer.
//
// Threads: the public operations run on the caller's thread (the main thread by the library's
// convention). Split answers are handed from the HTTP callback queue to the main queue before
// they touch a notification; the end of each retrieval pass and the timer run there too (the
// timer is a wrenfeather::platform::Timer on the main queue). State shared between them is locked.
//
// A late answer reschedules its copy only while the original is still scheduled, or when the
// original was never scheduled (the immediate path): an original that has fired meanwhile was
// seen by the user, and a copy would show it a second time. An answer that a cancellation beat
// still has its phash cancelled at the service.
//
// Ownership: the collaborators are owned. Made with std::make_shared (answers and timers find the
// service through a weak reference). Observes the application's resign-active and terminate
// notifications from construction until it is destroyed.
class WFLocalNotificationService : public std::enable_shared_from_this<WFLocalNotificationService> {
 public:
  // A background task ended exactly once: by end() or by its expiry, whichever comes first.
  class BackgroundTask {
   public:
    static std::shared_ptr<BackgroundTask> begin(
        const std::shared_ptr<wrenfeather::platform::Application>& app, const std::string& name);
    void end();

   private:
    std::weak_ptr<wrenfeather::platform::Application> application_;
    std::atomic<wrenfeather::platform::BackgroundTaskIdentifier> identifier_{
        wrenfeather::platform::kBackgroundTaskInvalid};
    std::atomic<bool> ended_{false};
  };

  // Observes the application's will-terminate and will-resign-active notifications from here on,
  // unless `observesApplication` is false: then the maker forwards them to
  // applicationWillTerminate / applicationWillMoveToBackground.
  WFLocalNotificationService(std::shared_ptr<WFSettings> settings,
                             std::shared_ptr<WFNotificationHelper> helper,
                             std::shared_ptr<wrenfeather::platform::Application> application,
                             std::shared_ptr<WFURLBuilder> urlBuilder,
                             std::shared_ptr<WFURLSession> urlSession,
                             std::shared_ptr<WFPayloadBuilder> payloadBuilder,
                             std::shared_ptr<WFNotificationOpenFlag> notificationOpen,
                             bool observesApplication = true);
  ~WFLocalNotificationService();
  WFLocalNotificationService(const WFLocalNotificationService&) = delete;
  WFLocalNotificationService& operator=(const WFLocalNotificationService&) = delete;

  // Builds the notification (the default sound and time zone; "View" for a missing or empty
  // action; the metadata's entries, "wf_notification" and "wf_campaign" in its user info). Due
  // within 90 seconds, without a date, or while in the background: nothing is scheduled until the
  // split has been fetched. Otherwise it is scheduled as it is and a pass runs in 5 seconds.
  // Returns the notification built (its identity finds the rescheduled copy), or nullopt, having
  // done nothing, when the stored notification settings do not make notifications visible.
  std::optional<wrenfeather::platform::LocalNotification> scheduleLocalNotification(
      const std::optional<std::string>& text, long badge,
      const std::optional<std::string>& campaign, std::optional<double> date,
      const std::optional<nlohmann::json>& metadata, const std::optional<std::string>& action);
  // Cancels it with the application, and its phash at the service when it (or the scheduled
  // notification of the same identity, the copy its split made) has one.
  void cancelPendingLocalNotification(const wrenfeather::platform::LocalNotification& notification);
  // Cancels every scheduled notification (the application's own too), and the phashes among them
  // at the service.
  void cancelAllPendingLocalNotifications();
  // A notification the application received: when the application is inactive (the user opened
  // it) raises the notification-open flag and stores its "p" (text only) as the phash.
  void applicationDidAcceptLocalNotification(
      const std::shared_ptr<wrenfeather::platform::Application>& application,
      const wrenfeather::platform::LocalNotification& notification);
  // Stop the timer and fetch every outstanding split at once.
  void applicationWillTerminate(const wrenfeather::platform::Notification& notification);
  void applicationWillMoveToBackground(const wrenfeather::platform::Notification& notification);

  // The outstanding library notifications, earliest fire date first.
  std::vector<wrenfeather::platform::LocalNotification> outstandingNotifications() const;
  // One retrieval pass over the outstanding notifications due within `horizon` seconds.
  void createPhashForOutstandingNotificationDueIn(double horizon);
  // One split request; enters `group` until its answer has been handled on the main queue.
  void createSplitForNotification(const wrenfeather::platform::LocalNotification& notification,
                                  wrenfeather::platform::Group group);
  // Re-plans the timer from the earliest outstanding notification, then ends `task`.
  // REQUIRES: main thread.
  void updateOutstandingNotificationTimer(const std::shared_ptr<BackgroundTask>& task);
  // Stops the running timer, then starts a one-shot timer on the main queue.
  void scheduleTimer(double interval);
  void timerFired();
  // A copy of the user info's "wf_data" object, or an empty object.
  static nlohmann::json buildPhashData(const nlohmann::json& userInfo);
  // Sends the phash cancellation of `cancellations` (a list of "wf_data" objects).
  void cancelPhashCommand(const nlohmann::json& cancellations);

  // The running timer, or nullptr.
  std::shared_ptr<wrenfeather::platform::Timer> notificationTimer() const;

 private:
  void stopTimer();
  void handleSplitAnswer(const wrenfeather::platform::LocalNotification& notification,
                         const std::optional<nlohmann::json>& answer, long statusCode,
                         const wrenfeather::platform::ErrorPtr& error, bool scheduled);
  // Marks a request as running for this identity; false when one already runs.
  bool beginRequest(std::uint64_t identity);
  // One split request; `scheduled`: the notification is among the scheduled ones (a pass), not
  // waiting for its split before being scheduled at all (the immediate path).
  void requestSplit(const wrenfeather::platform::LocalNotification& notification,
                    wrenfeather::platform::Group group, bool scheduled);
  bool isPending(std::uint64_t identity) const;

  const std::shared_ptr<WFSettings> settings_;
  const std::shared_ptr<WFNotificationHelper> helper_;
  const std::shared_ptr<wrenfeather::platform::Application> application_;
  const std::shared_ptr<WFURLBuilder> urlBuilder_;
  const std::shared_ptr<WFURLSession> urlSession_;
  const std::shared_ptr<WFPayloadBuilder> payloadBuilder_;
  const std::shared_ptr<WFNotificationOpenFlag> notificationOpen_;

  mutable wrenfeather::platform::Mutex mutex_;
  std::shared_ptr<wrenfeather::platform::Timer> notificationTimer_ WF_GUARDED_BY(mutex_);
  // Identities whose split request runs.
  std::set<std::uint64_t> inFlight_ WF_GUARDED_BY(mutex_);
  // Of those, the ones cancelled meanwhile.
  std::set<std::uint64_t> cancelledInFlight_ WF_GUARDED_BY(mutex_);
};
