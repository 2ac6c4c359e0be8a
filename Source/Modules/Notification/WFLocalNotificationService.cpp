/*
 * Schedules local notifications and asks the server for a split of each: an answer that can bring
 * a phash, another text and a sound. A notification due soon, or made in the background, is
 * scheduled only once its answer is in; a later one is scheduled at once and replaced by a copy
 * when a timer pass, or the application leaving the foreground, has fetched its split. Answers are
 * handled on the main queue; the in-flight sets and the timer are guarded by mutex_. The service
 * must be owned by a shared_ptr, since its callbacks reach it through weak_from_this.
 */
#include "Modules/Notification/WFLocalNotificationService.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "Categories/NSCharacterSet+WFURIEncode.h"
#include "Categories/NSDictionary+WFValues.h"
#include "Categories/NSObject+WFDescription.h"
#include "Categories/NSString+WFPercentDecoding.h"
#include "Categories/UILocalNotification+Helper.h"
#include "Core/Logging/WFLog.h"
#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/WFPayloadBuilder.h"
#include "Core/Networking/WFURLSession.h"
#include "Core/Settings/WFSettings.h"
#include "Modules/Notification/WFNotificationConstants.h"
#include "Modules/Notification/WFNotificationHelper.h"
#include "Modules/Notification/WFNotificationOpenFlag.h"
#include "Modules/Notification/WFUserNotificationSettings.h"
#include "Platform/Error.h"
#include "Platform/Mutex.h"
#include "Platform/NotificationCenter.h"

namespace {

using wrenfeather::jsonMember;
using wrenfeather::jsonTextMember;

// These keys are stored in the userInfo of scheduled notifications and read back from the
// application's pending list. Renaming one would leave notifications that are already scheduled
// unrecognised.
constexpr const char* kLibraryNotificationKey = "wf_notification";
constexpr const char* kCampaignKey = "wf_campaign";
constexpr const char* kDataKey = "wf_data";
constexpr const char* kDefaultAction = "View";
constexpr const char* kTaskName = "WFLocalNotificationService";
constexpr double kImmediateThresholdSeconds = 90.0;
constexpr double kFirstPassDelaySeconds = 5.0;
constexpr double kTimerHorizonSeconds = 60.0;
// Lead and horizon belong together: a timer set to fire this long before a notification is due
// must find it within the horizon. For one due in 295 seconds the timer runs 235, leaving 60,
// which the pass still accepts. A lead longer than the horizon would make passes that find nothing
// to do.
constexpr double kLeadSeconds = 60.0;
constexpr double kShortestTimerSeconds = 10.0;
// The largest single-precision value: every outstanding notification is due within it.
constexpr double kEverythingHorizon = 3.4028234663852886e38;
constexpr long kStatusFilteredOut = 204;

// "%0.f" as printf writes it.
std::string seconds(double value) {
  // A text longer than the buffer is cut off, not written past its end.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%0.f", value);
  return buffer;
}

}  // namespace

// --- BackgroundTask ---------------------------------------------------------------------------

std::shared_ptr<WFLocalNotificationService::BackgroundTask>
WFLocalNotificationService::BackgroundTask::begin(
    const std::shared_ptr<wrenfeather::platform::Application>& application,
    const std::string& name) {
  auto task = std::make_shared<BackgroundTask>();
  task->application_ = application;
  // Without an application the caller still gets a task whose end() does nothing, so no caller has
  // to test for null.
  if (!application) return task;
  // The expiry handler holds the task, so whichever of it and end() comes first ends it.
  task->identifier_ = application->beginBackgroundTask(name, [task] { task->end(); });
  return task;
}

void WFLocalNotificationService::BackgroundTask::end() {
  // The identifier is tested before ended_ is set, so a call that comes while there is no valid
  // identifier does not use up the one real end. The exchange lets just one of several concurrent
  // callers through.
  const auto identifier = identifier_.load();
  if (identifier == wrenfeather::platform::kBackgroundTaskInvalid || ended_.exchange(true)) return;
  if (auto application = application_.lock()) application->endBackgroundTask(identifier);
}

// --- Service ----------------------------------------------------------------------------------

WFLocalNotificationService::WFLocalNotificationService(
    std::shared_ptr<WFSettings> settings, std::shared_ptr<WFNotificationHelper> helper,
    std::shared_ptr<wrenfeather::platform::Application> application,
    std::shared_ptr<WFURLBuilder> urlBuilder, std::shared_ptr<WFURLSession> urlSession,
    std::shared_ptr<WFPayloadBuilder> payloadBuilder,
    std::shared_ptr<WFNotificationOpenFlag> notificationOpen, bool observesApplication)
    : settings_(std::move(settings)),
      helper_(std::move(helper)),
      application_(std::move(application)),
      urlBuilder_(std::move(urlBuilder)),
      urlSession_(std::move(urlSession)),
      payloadBuilder_(std::move(payloadBuilder)),
      notificationOpen_(std::move(notificationOpen)) {
  // Otherwise whoever made the service forwards the two notifications to it.
  if (!observesApplication) return;
  // The destructor removes both, so `this` outlives every handler call.
  auto center = wrenfeather::platform::NotificationCenter::defaultCenter();
  center->addObserver(
      this, wrenfeather::platform::kApplicationWillTerminateNotification,
      [this](const wrenfeather::platform::Notification& n) { applicationWillTerminate(n); });
  center->addObserver(
      this, wrenfeather::platform::kApplicationWillResignActiveNotification,
      [this](const wrenfeather::platform::Notification& n) { applicationWillMoveToBackground(n); });
}

WFLocalNotificationService::~WFLocalNotificationService() {
  wrenfeather::platform::NotificationCenter::defaultCenter()->removeObserver(this);
  stopTimer();
}

// Returns the notification as it was built, before any split has changed it. It serves as a
// handle: its identity stays the same in the copy scheduled later, so it can be cancelled at any
// stage.
std::optional<wrenfeather::platform::LocalNotification>
WFLocalNotificationService::scheduleLocalNotification(const std::optional<std::string>& text,
                                                      long badge,
                                                      const std::optional<std::string>& campaign,
                                                      std::optional<double> date,
                                                      const std::optional<nlohmann::json>& metadata,
                                                      const std::optional<std::string>& action) {
  // Silently nothing when notifications would not be seen.
  const auto stored = settings_ ? settings_->notificationSettings() : std::nullopt;
  if (!stored || !stored->willNotificationsBeVisible()) return std::nullopt;

  wrenfeather::platform::LocalNotification notification;
  notification.fireDate = date;
  notification.timeZone = wrenfeather::platform::kLocalNotificationDefaultTimeZone;
  notification.alertBody = text;
  // An empty action counts as a missing one and gets the default.
  notification.alertAction = action && !action->empty() ? *action : kDefaultAction;
  notification.soundName = wrenfeather::platform::kLocalNotificationDefaultSoundName;
  notification.applicationIconBadgeNumber = badge;
  // Metadata that is not an object is dropped. The library's own keys are written after the copy,
  // so they win over metadata members of the same name.
  nlohmann::json userInfo =
      metadata && metadata->is_object() ? *metadata : nlohmann::json::object();
  userInfo[kLibraryNotificationKey] = true;
  if (campaign) userInfo[kCampaignKey] = *campaign;
  notification.userInfo = std::move(userInfo);

  const double due = wrenfeather::timeToFire(notification);
  const bool inBackground = application_ && application_->applicationState() ==
                                                wrenfeather::platform::ApplicationState::Background;

  // Due in 30 seconds, the split is fetched first; due in 300, the notification is scheduled now
  // and split later. The background always takes the first way, since a suspended application runs
  // no timer for a later pass.
  if (due < kImmediateThresholdSeconds || inBackground) {
    // The answer schedules a copy, or nothing.
    WFLogMessage(WFLogLevelDebug,
                 "Local notification: due in " + seconds(due) + " seconds, get the phash now");
    auto task = BackgroundTask::begin(application_, kTaskName);
    wrenfeather::platform::Group group;
    requestSplit(notification, group, /*scheduled=*/false);
    // The group is left only after the answer has been handled, so the background task covers the
    // scheduling of the copy as well as the request.
    group.notify(wrenfeather::platform::Dispatch::mainQueue(), [task] { task->end(); });
  } else {
    WFLogMessage(WFLogLevelDebug, "Local notification: due in " + seconds(due) +
                                      " seconds, schedule but create phash later");
    if (application_) application_->scheduleLocalNotification(notification);
    // This replaces any timer already running. The pass looks at all outstanding notifications
    // afresh, so one due sooner than those the old timer was set for is not missed, and several
    // scheduled in quick succession share one pass.
    scheduleTimer(kFirstPassDelaySeconds);
  }
  return notification;
}

void WFLocalNotificationService::cancelPendingLocalNotification(
    const wrenfeather::platform::LocalNotification& notification) {
  // The handle returned at scheduling predates the split: the scheduled copy with the same
  // identity carries the phash to cancel.
  const nlohmann::json* userInfo = &notification.userInfo;
  // The pointer refers either to the caller's notification or to an element of the list below, so
  // that list has to stay alive and unchanged until the last use.
  std::vector<wrenfeather::platform::LocalNotification> scheduled;
  if (application_) scheduled = application_->pendingLocalNotifications();
  for (const auto& candidate : scheduled) {
    if (candidate.identity == notification.identity) {
      userInfo = &candidate.userInfo;
      break;
    }
  }
  // Without a phash there is nothing to cancel at the server yet. If a split is under way,
  // handleSplitAnswer sends the cancellation once the phash is known.
  if (jsonMember(*userInfo, WF_NOTIFICATION_KEY_PHASH)) {
    cancelPhashCommand(nlohmann::json::array({buildPhashData(*userInfo)}));
  }
  {
    // Its split may be on the way: the cancellation wins over the answer.
    wrenfeather::platform::MutexLock lock(mutex_);
    // Only an identity in flight is marked. A mark with no answer coming to remove it would stay
    // behind and cancel a later request for the same identity.
    if (inFlight_.count(notification.identity)) cancelledInFlight_.insert(notification.identity);
  }
  if (application_) application_->cancelLocalNotification(notification);
}

void WFLocalNotificationService::cancelAllPendingLocalNotifications() {
  {
    // Notifications waiting for their split (scheduled or not yet) are cancelled too.
    wrenfeather::platform::MutexLock lock(mutex_);
    // This comes before the early returns below, because a notification still waiting for its
    // first scheduling is not in the application's list.
    cancelledInFlight_.insert(inFlight_.begin(), inFlight_.end());
  }
  if (!application_) return;
  const auto scheduled = application_->pendingLocalNotifications();
  if (scheduled.empty()) return;
  // All known phashes go to the server in a single command. They are collected before the
  // notifications are cancelled, as the pending list is where their data is kept.
  nlohmann::json cancellations = nlohmann::json::array();
  for (const auto& notification : scheduled) {
    if (jsonMember(notification.userInfo, WF_NOTIFICATION_KEY_PHASH)) {
      cancellations.push_back(buildPhashData(notification.userInfo));
    }
  }
  if (cancellations.empty()) {
    WFLogMessage(WFLogLevelDebug, "Local notification: no phashes to cancel");
  } else {
    cancelPhashCommand(cancellations);
  }
  application_->cancelAllLocalNotifications();
}

void WFLocalNotificationService::applicationDidAcceptLocalNotification(
    const std::shared_ptr<wrenfeather::platform::Application>& application,
    const wrenfeather::platform::LocalNotification& notification) {
  WFLogMessage(WFLogLevelDebug, "Local notification: user opened notification " +
                                    wrenfeather::describeLocalNotification(notification));
  // Opened from the notification means the application is inactive. Only then is it an open
  // that the next counted becoming-active must know of (no App Open interstitial), as for pushes;
  // one received while active or in the background would suppress it at an unrelated return.
  const bool inactive = application && application->applicationState() ==
                                           wrenfeather::platform::ApplicationState::Inactive;
  if (inactive) {
    if (notificationOpen_) notificationOpen_->raise();
    // Only text is a phash.
    if (auto phash = jsonTextMember(notification.userInfo, WF_NOTIFICATION_KEY_PHASH);
        phash && settings_) {
      settings_->setPhash(*phash);
    }
  }
}

void WFLocalNotificationService::applicationWillTerminate(
    const wrenfeather::platform::Notification&) {
  WFLogMessage(WFLogLevelDebug,
               "Local notification: app terminating, create all outstanding phashes");
  // The pass below covers whatever the timer was waiting for. When it is finished it sets a new
  // timer if something is still outstanding.
  stopTimer();
  createPhashForOutstandingNotificationDueIn(kEverythingHorizon);
}

void WFLocalNotificationService::applicationWillMoveToBackground(
    const wrenfeather::platform::Notification&) {
  WFLogMessage(WFLogLevelDebug,
               "Local notification: app moving to background, create all outstanding phashes");
  stopTimer();
  createPhashForOutstandingNotificationDueIn(kEverythingHorizon);
}

// Outstanding means made by the library and still without a phash, so storing a phash is what
// takes a notification off this list. The soonest comes first, which
// updateOutstandingNotificationTimer relies on.
std::vector<wrenfeather::platform::LocalNotification>
WFLocalNotificationService::outstandingNotifications() const {
  std::vector<wrenfeather::platform::LocalNotification> outstanding;
  if (!application_) return outstanding;
  for (auto& notification : application_->pendingLocalNotifications()) {
    if (jsonMember(notification.userInfo, kLibraryNotificationKey) &&
        !jsonMember(notification.userInfo, WF_NOTIFICATION_KEY_PHASH)) {
      outstanding.push_back(std::move(notification));
    }
  }
  std::stable_sort(outstanding.begin(), outstanding.end(), [](const auto& a, const auto& b) {
    return wrenfeather::timeToFire(a) < wrenfeather::timeToFire(b);
  });
  return outstanding;
}

// One pass: request a split for everything due within the horizon, wait until all the answers are
// handled, then set the timer for what remains. The background task lives from before the first
// request until that timer is set.
void WFLocalNotificationService::createPhashForOutstandingNotificationDueIn(double horizon) {
  auto task = BackgroundTask::begin(application_, kTaskName);
  wrenfeather::platform::Group group;
  for (const auto& notification : outstandingNotifications()) {
    if (wrenfeather::timeToFire(notification) <= horizon) {
      requestSplit(notification, group, /*scheduled=*/true);
    }
  }
  std::weak_ptr<WFLocalNotificationService> weak = weak_from_this();
  // By now the answers have changed the pending list, so the next timer is worked out from their
  // results and not from the state at the start of the pass.
  group.notify(wrenfeather::platform::Dispatch::mainQueue(), [weak, task] {
    if (auto self = weak.lock()) {
      self->updateOutstandingNotificationTimer(task);
    } else {
      // With the service gone, the task must still be ended here, or it would stay open until the
      // platform expires it.
      task->end();
    }
  });
}

// True only for the caller that added the identity; while a request is unanswered, further ones
// get false. handleSplitAnswer removes it again.
bool WFLocalNotificationService::beginRequest(std::uint64_t identity) {
  wrenfeather::platform::MutexLock lock(mutex_);
  return inFlight_.insert(identity).second;
}

bool WFLocalNotificationService::isPending(std::uint64_t identity) const {
  if (!application_) return false;
  for (const auto& candidate : application_->pendingLocalNotifications()) {
    if (candidate.identity == identity) return true;
  }
  return false;
}

void WFLocalNotificationService::createSplitForNotification(
    const wrenfeather::platform::LocalNotification& notification,
    wrenfeather::platform::Group group) {
  // Whether the notification is pending is recorded at the time of the request. Only one that was
  // pending then can be taken, when the answer comes, to have fired in the meantime.
  requestSplit(notification, group, isPending(notification.identity));
}

// Sends one split request and handles its answer within the group. Marking the identity as in
// flight is the last of the opening tests, so it is not left marked when there is no session or
// URL builder to send with.
void WFLocalNotificationService::requestSplit(
    const wrenfeather::platform::LocalNotification& notification,
    wrenfeather::platform::Group group, bool scheduled) {
  // An unanswered request is not repeated: its late answer would schedule a second copy.
  if (!urlSession_ || !urlBuilder_ || !beginRequest(notification.identity)) return;

  // A body of its own: no basic or device data.
  nlohmann::json body = nlohmann::json::object();
  if (const auto* campaign = jsonMember(notification.userInfo, kCampaignKey)) {
    body["campaigntoken"] = *campaign;
  }
  if (notification.alertBody) {
    // The text travels percent-encoded, and handleSplitAnswer decodes the text that comes back.
    body["pushtext"] = wf_percentEncodeURIComponent(*notification.alertBody);
  }
  body["responsetype"] = "json";
  body["trackingid"] = settings_ ? settings_->trackingId() : std::string();
  body["phash"] = settings_ ? settings_->phash().value_or("") : std::string();

  // Entered before the request starts, so that the group cannot count as finished while the answer
  // is still to come.
  group.enter();
  std::weak_ptr<WFLocalNotificationService> weak = weak_from_this();
  urlSession_->POSTWithJSONResponse(
      urlBuilder_->MDNURL(), body, false,
      [weak, notification, group, scheduled](std::optional<nlohmann::json> answer, long statusCode,
                                             wrenfeather::platform::ErrorPtr error) mutable {
        // Nothing touches a notification off the main queue.
        wrenfeather::platform::Dispatch::mainQueue()->async([weak, notification, group, scheduled,
                                                             answer = std::move(answer), statusCode,
                                                             error = std::move(error)]() mutable {
          if (auto self = weak.lock()) {
            self->handleSplitAnswer(notification, answer, statusCode, error, scheduled);
          }
          // Left even when the service no longer exists, as otherwise the block waiting on the
          // group would never run and the background task would not be ended there.
          group.leave();
        });
      });
}

// Checks the outcomes in a fixed order: cancelled, already fired, filtered out, failed, and last a
// usable split. The cancellation comes first because it has to win even over a good answer.
void WFLocalNotificationService::handleSplitAnswer(
    const wrenfeather::platform::LocalNotification& notification,
    const std::optional<nlohmann::json>& answer, long statusCode,
    const wrenfeather::platform::ErrorPtr& error, bool scheduled) {
  bool cancelled = false;
  {
    wrenfeather::platform::MutexLock lock(mutex_);
    // Ending the flight allows a new request for this identity. The cancellation mark goes in the
    // same step, so that it applies to this answer alone.
    inFlight_.erase(notification.identity);
    cancelled = cancelledInFlight_.erase(notification.identity) > 0;
  }

  // Values of other types count as absent; the phash only as text. A 204, a failure or an
  // answer that is no object carries none.
  const bool usable = statusCode != kStatusFilteredOut && !error && answer && answer->is_object();
  nlohmann::json data = nlohmann::json::object();
  std::optional<std::string> phash;
  if (usable) {
    // Null members are left out, so a stored null never reaches the data sent with a cancellation.
    const auto put = [&](const char* key, const nlohmann::json* value) {
      if (value && !value->is_null()) data[key] = *value;
    };
    // This object is kept in the copy's userInfo, where buildPhashData finds it when the
    // notification is cancelled. The phash is therefore held in it too, besides its own key in
    // userInfo. Note that splitid is stored as absplitid.
    put("campaignid", jsonMember(*answer, "campaignid"));
    put("absplitid", jsonMember(*answer, "splitid"));
    put("templateid", jsonMember(*answer, "templateid"));
    put("campaigntoken", jsonMember(notification.userInfo, kCampaignKey));
    phash = jsonTextMember(*answer, "phash");
    if (phash) data["phash"] = *phash;
  }

  if (cancelled) {
    // The split may have been requested for a notification that was already scheduled, so the
    // application's copy is removed as well.
    if (application_) application_->cancelLocalNotification(notification);
    // The cancellation came before this phash was known: the service would keep it otherwise.
    if (phash) cancelPhashCommand(nlohmann::json::array({data}));
    return;
  }

  // Scheduled meanwhile and no longer pending: it fired (or the application removed it). A copy
  // would show the user the same notification again.
  if (scheduled && !isPending(notification.identity)) {
    WFLogMessage(WFLogLevelDebug,
                 "Local notification: fired or removed before its split arrived, not scheduled "
                 "again");
    return;
  }

  // The copy keeps the original's identity, so the handle returned at scheduling still cancels
  // it.
  if (application_) application_->cancelLocalNotification(notification);
  // The original is off the schedule from here on: each way out below either schedules the copy or
  // deliberately lets the notification drop.
  wrenfeather::platform::LocalNotification copy = notification;

  // Before the error test: a 204 is no failure to retry.
  if (statusCode == kStatusFilteredOut) {
    WFLogMessage(WFLogLevelDebug,
                 "Local notification: will not be scheduled. This tracking ID has been filtered "
                 "out.");
    return;
  }

  // A failed split, or one that is not an object, leaves the copy outstanding.
  if (!usable) {
    wrenfeather::platform::ErrorPtr failure =
        error ? error
              : wrenfeather::platform::Error::make(
                    wrenfeather::platform::kCocoaErrorDomain,
                    wrenfeather::platform::kPropertyListReadCorruptError,
                    "The split answer is not a JSON object");
    WFLogMessage(WFLogLevelDebug, "Local notification: schedule as is. Error retrieving split: " +
                                      failure->description);
    // Still without a phash, the copy counts as outstanding, so a later pass can ask again. If
    // none succeeds, it fires with its original text.
    if (application_) application_->scheduleLocalNotification(copy);
    return;
  }

  // A message text that is missing or cannot be decoded keeps the text the notification had.
  if (const auto text = jsonTextMember(*answer, "messagetext")) {
    if (auto decoded = wf_stringByRemovingPercentEncoding(*text))
      copy.alertBody = std::move(decoded);
  }
  WFLogMessage(WFLogLevelDebug, "Local notification: retrieved split with message \"" +
                                    copy.alertBody.value_or("(null)") + "\"");
  // Writing a member by key throws on a JSON value that is neither an object nor null, so anything
  // else is replaced first.
  if (!copy.userInfo.is_object()) copy.userInfo = nlohmann::json::object();
  // The key doubles as the mark that the split is done. If the answer had no text phash, it is not
  // set and the notification remains outstanding.
  if (phash) copy.userInfo[WF_NOTIFICATION_KEY_PHASH] = *phash;
  copy.userInfo[kDataKey] = std::move(data);
  if (helper_) copy.soundName = helper_->getNotificationSoundFromMessageData(*answer);
  if (application_) application_->scheduleLocalNotification(copy);
}

void WFLocalNotificationService::updateOutstandingNotificationTimer(
    const std::shared_ptr<BackgroundTask>& task) {
  const auto outstanding = outstandingNotifications();
  WFLogMessage(WFLogLevelDebug, "Local notification: " + std::to_string(outstanding.size()) +
                                    " outstanding without a phash");
  if (!outstanding.empty()) {
    // The list is sorted, so the front is the next one due, and a single timer is enough for all
    // of them.
    const double t = wrenfeather::timeToFire(outstanding.front());
    WFLogMessage(WFLogLevelDebug, "Local notification: due to fire in " + seconds(t) +
                                      " seconds, create phash in " + seconds(t - kLeadSeconds) +
                                      " seconds");
    // The lower bound keeps passes from following each other without pause: due in 65 seconds
    // would give 5, so 10 is used, and a notification already within the lead, such as one whose
    // split has just failed, also waits 10.
    scheduleTimer(std::max(t - kLeadSeconds, kShortestTimerSeconds));
  }
  // Ended last, so that the timer is in place before the platform may suspend the application.
  if (task) task->end();
}

void WFLocalNotificationService::scheduleTimer(double interval) {
  // At most one timer is meant to be pending, so the old one is invalidated before its replacement
  // is made.
  stopTimer();
  // The main queue's timer stands in for the run loop of the scheduling thread.
  std::weak_ptr<WFLocalNotificationService> weak = weak_from_this();
  // The timer fires once; the pass it starts decides whether another is needed. Its weak pointer
  // keeps a waiting timer from prolonging the life of the service.
  auto timer = wrenfeather::platform::Timer::schedule(wrenfeather::platform::Dispatch::mainQueue(),
                                                      interval, false, [weak] {
                                                        if (auto self = weak.lock())
                                                          self->timerFired();
                                                      });
  wrenfeather::platform::MutexLock lock(mutex_);
  notificationTimer_ = std::move(timer);
}

void WFLocalNotificationService::timerFired() {
  WFLogMessage(WFLogLevelDebug, "Local notification: timer fired");
  createPhashForOutstandingNotificationDueIn(kTimerHorizonSeconds);
}

void WFLocalNotificationService::stopTimer() {
  std::shared_ptr<wrenfeather::platform::Timer> timer;
  {
    wrenfeather::platform::MutexLock lock(mutex_);
    // The move leaves the member null, so a second stop does nothing. Invalidating outside the
    // lock avoids calling into the timer while mutex_ is held.
    timer = std::move(notificationTimer_);
  }
  if (timer) timer->invalidate();
}

// Gives the data stored by handleSplitAnswer, or an empty object where it is missing or of another
// type, so a cancellation entry is always an object.
nlohmann::json WFLocalNotificationService::buildPhashData(const nlohmann::json& userInfo) {
  const auto* data = jsonMember(userInfo, kDataKey);
  return data && data->is_object() ? *data : nlohmann::json::object();
}

// Sends the cancellations without waiting for the result. A failure is only logged, not retried,
// and the local notifications are cancelled regardless.
void WFLocalNotificationService::cancelPhashCommand(const nlohmann::json& cancellations) {
  if (!urlSession_ || !urlBuilder_ || !payloadBuilder_) return;
  nlohmann::json payload = payloadBuilder_->payloadWithOptions([&](WFPayloadOptions& options) {
    options.setBody(nlohmann::json{{"cancellations", cancellations}});
    options.setIncludeBasicData(true);
    options.setBasicDataSeparator(WFBasicDataSeparatorNone);
    options.setIncludeDeviceData(true);
    options.setDeviceDataKey(WFDeviceDataKeyDeviceData);
  });
  // The callback holds its own copy of the cancellations, since the caller's object may be gone by
  // the time the answer arrives.
  urlSession_->POST(
      urlBuilder_->cancelPhashURL(), payload, false,
      [cancellations](std::optional<std::string>, long, wrenfeather::platform::ErrorPtr error) {
        if (!error) return;
        WFLogMessage(WFLogLevelDebug, "Failed to cancel phashes for local notification(s): " +
                                          wf_description(cancellations));
      });
}

// Null before the first timer and after a stop. A timer that has fired stays here until it is
// stopped or replaced, so a non-null result does not prove that one is still waiting.
std::shared_ptr<wrenfeather::platform::Timer> WFLocalNotificationService::notificationTimer()
    const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return notificationTimer_;
}
