/*
 * Tracks one application session at a time and sends its start, its end and each tracking-id
 * change through postSessionToUrl, which builds the same kind of body for all three. The fields
 * guarded by fieldsLock_ carry the lengths from the operation that sets them to the post that
 * reads them, so each operation updates them, releases the lock and only then posts. The settings
 * store holds what is carried from one session to the next: the count, the total length and the
 * identity values. When a weakly held collaborator is gone, the step that needs it is skipped and
 * the rest still runs.
 */
#include "Modules/Tracking/WFSessionService.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "Core/Logging/WFLog.h"
#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/WFPayloadBuilder.h"
#include "Core/Networking/WFPayloadOptions.h"
#include "Core/Networking/WFURLSession.h"
#include "Core/Settings/WFSettings.h"
#include "Modules/Notification/WFRemoteNotificationService.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/Mutex.h"

namespace {

// Whole seconds, truncated toward zero (59.9 s is sent as 59); clamped to the range of long.
long long wholeSeconds(double seconds) {
  // NaN and the infinities have no integer form, and casting them would be undefined, so they
  // count as 0.
  if (!std::isfinite(seconds)) return 0;
  const double whole = std::trunc(seconds);
  // The bound sits just below 2^63 (about 9.223e18), so a double that passes both checks fits in
  // long long and the cast below is defined.
  if (whole >= 9.2e18) return std::numeric_limits<long>::max();
  if (whole <= -9.2e18) return std::numeric_limits<long>::min();
  return static_cast<long long>(whole);
}

long saturatedSum(long a, long b) {
  long sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // A sum overflows only when both operands have the same sign, so the sign of b alone tells which
  // limit was crossed: the maximum plus 1 stays at the maximum.
  return b > 0 ? std::numeric_limits<long>::max() : std::numeric_limits<long>::min();
}

}  // namespace

WFSessionService::WFSessionService(
    std::weak_ptr<WFSettings> settings,
    std::weak_ptr<WFRemoteNotificationService> remoteNotificationService,
    std::shared_ptr<WFURLSession> urlSession, std::weak_ptr<WFURLBuilder> urlBuilder,
    std::shared_ptr<WFPayloadBuilder> payloadBuilder)
    : settings_(std::move(settings)),
      remoteNotificationService_(std::move(remoteNotificationService)),
      urlSession_(std::move(urlSession)),
      urlBuilder_(std::move(urlBuilder)),
      payloadBuilder_(std::move(payloadBuilder)) {}

void WFSessionService::startSessionIfNotActive() {
  // The check and the start take the lock separately, so this relies on the session operations
  // staying on one thread.
  if (!hasActiveSession()) sessionStart();
}

void WFSessionService::sessionStart() {
  {
    // The inner block releases the lock before the post, because postSessionToUrl takes
    // fieldsLock_ itself.
    wrenfeather::platform::MutexLock lock(fieldsLock_);
    startDate_ = wrenfeather::platform::Clock::shared()->now();
    hasActiveSession_ = true;
    // Both lengths are zeroed so that the start request reports 0 instead of the figures left by
    // the previous session.
    sessionLength_ = 0;
    averageSessionLength_ = 0;
  }
  if (auto builder = urlBuilder_.lock()) postSessionToUrl(builder->sessionStartURL());
}

void WFSessionService::sessionEnd() {
  auto settings = settings_.lock();
  bool wasActive = false;
  {
    // The check and the whole update form one section, so the statistics count each session
    // once and a reader never sees half an end.
    wrenfeather::platform::MutexLock lock(fieldsLock_);
    wasActive = hasActiveSession_;
    if (wasActive) {
      const double now = wrenfeather::platform::Clock::shared()->now();
      // The start date is absent when the session was marked active through setHasActiveSession
      // without any start; the length is then 0.
      const double length = startDate_ ? now - *startDate_ : 0;
      sessionLength_ = length;

      // Stored values may be anything a file can hold: saturate rather than overflow.
      const long count = saturatedSum(settings ? settings->sessionCount() : 0, 1);
      if (settings) settings->setSessionCount(count);
      // Only whole seconds enter the total. With 4 sessions and 100 s stored, a session of 59.9 s
      // gives a count of 5, a total of 159 and an average of 159 / 5 = 31. Without a settings
      // store both sums start from 0, so the average is this session's own whole seconds.
      const long total = saturatedSum(settings ? settings->totalSessionLength() : 0,
                                      static_cast<long>(wholeSeconds(length)));
      if (settings) settings->setTotalSessionLength(total);

      // Integer division, truncated toward zero. A count of 0 can only come from a tampered
      // settings file; it yields 0 rather than a division by zero.
      averageSessionLength_ = count != 0 ? static_cast<double>(total / count) : 0;
      // Cleared in the same locked section as the check, so a second end finds no active session
      // and changes nothing.
      hasActiveSession_ = false;
    }
  }
  if (!wasActive) {
    WFLogMessage(WFLogLevelWarn,
                 "sessionEnd() was called, but there is not an active session. This will be "
                 "ignored.");
    return;
  }

  // Built before the identity is cleared, so the end still carries this session's sid, phash
  // and previous tracking id.
  if (auto builder = urlBuilder_.lock()) postSessionToUrl(builder->sessionEndURL());

  if (settings) {
    settings->setPhash(std::nullopt);
    settings->setPrevTrackingId(std::nullopt);
    settings->setSessionId(std::nullopt);
  }
}

void WFSessionService::setTrackingID(const std::optional<std::string>& trackingId) {
  if (!trackingId || trackingId->empty()) return;
  auto settings = settings_.lock();
  if (!settings) return;

  const std::string current = settings->trackingId();
  if (*trackingId == current) {
    // The previous id is left alone here; moving the current id into it would make both the same
    // and lose the real predecessor.
    settings->setTrackingId(*trackingId);
    return;
  }
  // The current id was read before it is overwritten, and both ids are stored before the post, so
  // the change request is built from the new pair.
  settings->setPrevTrackingId(current);
  settings->setTrackingId(*trackingId);

  if (auto builder = urlBuilder_.lock()) {
    const std::string url = builder->changeTrackingIdURL();
    WFLogMessage(WFLogLevelDebug, "Changing tracking id: " + url);
    postSessionToUrl(url);
  }

  // The service binds the push token to a tracking id: register it again for the new one.
  auto token = settings->deviceToken();
  if (token && !token->empty()) {
    if (auto service = remoteNotificationService_.lock()) {
      // Runs after the new id is stored, and also when the URL builder is gone and no change was
      // posted.
      service->registerStoredDeviceTokenAgain();
    }
  }
}

void WFSessionService::postSessionToUrl(const std::string& url) {
  double length = 0;
  double average = 0;
  {
    // The two lengths are copied together, so they belong to the same moment, and the lock is free
    // again before the bundle, settings and payload builder are called.
    wrenfeather::platform::MutexLock lock(fieldsLock_);
    length = sessionLength_;
    average = averageSessionLength_;
  }

  nlohmann::json body = nlohmann::json::object();
  if (auto bundle = wrenfeather::platform::Bundle::main()) {
    static constexpr std::pair<const char*, const char*> kInfoEntries[] = {
        {"CFBundleName", "app_name"},
        {"CFBundleShortVersionString", "app_version"},
        {"CFBundleVersion", "app_build"},
    };
    for (const auto& [infoKey, bodyKey] : kInfoEntries) {
      // An entry missing from the bundle leaves its key out of the body instead of sending null.
      if (auto value = bundle->objectForInfoDictionaryKey(infoKey)) body[bodyKey] = *value;
    }
  }
  // The fraction is dropped only here; sessionLength() still returns the full value, such as 59.9.
  body["session_length"] = wholeSeconds(length);
  body["average_session_length"] = wholeSeconds(average);
  if (auto settings = settings_.lock()) body["lit"] = settings->libInstallTime();
  body["platform"] = "iOS";

  // Without a payload builder this plain copy is what gets posted.
  nlohmann::json payload = body;
  if (payloadBuilder_) {
    payload = payloadBuilder_->payloadWithOptions([&body](WFPayloadOptions& options) {
      options.setBody(body);
      options.setIncludeBasicData(true);
      options.setBasicDataSeparator(WFBasicDataSeparatorUnderscore);
      options.setIncludeDeviceData(true);
      options.setDeviceDataKey(WFDeviceDataKeyDevice);
    });
  }
  // The nested device data goes without its "platform"; the body's own "platform" stays.
  if (auto device = payload.find("device"); device != payload.end() && device->is_object()) {
    // Erasing by key throws on a JSON value that is not an object, hence the type check before it;
    // an absent key is simply ignored.
    device->erase("platform");
  }

  if (urlSession_) urlSession_->POST(url, payload, true, nullptr);
}

bool WFSessionService::hasActiveSession() const {
  wrenfeather::platform::MutexLock lock(fieldsLock_);
  return hasActiveSession_;
}

void WFSessionService::setHasActiveSession(bool active) {
  wrenfeather::platform::MutexLock lock(fieldsLock_);
  // Changes the flag alone: no date, statistics or request. A later sessionEnd then measures from
  // whatever start date is stored.
  hasActiveSession_ = active;
}

std::optional<double> WFSessionService::startDate() const {
  wrenfeather::platform::MutexLock lock(fieldsLock_);
  return startDate_;
}

void WFSessionService::setStartDate(std::optional<double> date) {
  wrenfeather::platform::MutexLock lock(fieldsLock_);
  // Moves the point from which sessionEnd measures the length; the date also stays in place after
  // an end, until the next start replaces it.
  startDate_ = date;
}

double WFSessionService::sessionLength() const {
  wrenfeather::platform::MutexLock lock(fieldsLock_);
  return sessionLength_;
}

void WFSessionService::setSessionLength(double seconds) {
  wrenfeather::platform::MutexLock lock(fieldsLock_);
  // Sent by the next post unless a start or an end overwrites it first.
  sessionLength_ = seconds;
}

double WFSessionService::averageSessionLength() const {
  wrenfeather::platform::MutexLock lock(fieldsLock_);
  return averageSessionLength_;
}

void WFSessionService::setAverageSessionLength(double seconds) {
  wrenfeather::platform::MutexLock lock(fieldsLock_);
  averageSessionLength_ = seconds;
}
