#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Mutex.h"

class WFSettings;
class WFURLBuilder;
class WFPayloadBuilder;
class WFURLSession;
class WFRemoteNotificationService;

// Reports application sessions: a start when the application becomes active, an end with the
// session's length and the running average when it leaves, and a tracking-id change when the
// application names a new user. Keeps the session count and total length in the settings store
// and clears the per-session identity (phash, previous tracking id, session id) at each end.
// Requests are form bodies sent once; nothing waits for their answers.
//
// Thread: the session operations are called on the main thread (lifecycle manager) and
// setTrackingID on the application's thread. The session fields (hasActiveSession, startDate,
// sessionLength, averageSessionLength) are guarded by a lock of the service, so any thread may
// read or set them. Requests are built and started on the caller's thread.
// Lock order: an end updates the settings store's session count and total with the service's lock
// held (a reader never sees half an end), so that lock comes before the store's; the store never
// calls back into the service.
// Ownership: settings, remote-notification service and URL builder are non-owning references; the
// HTTP client and the payload builder are owned. The collaborator setters are for the container and
// tests; call them before the service is used.
class WFSessionService {
 public:
  WFSessionService(std::weak_ptr<WFSettings> settings,
                   std::weak_ptr<WFRemoteNotificationService> remoteNotificationService,
                   std::shared_ptr<WFURLSession> urlSession, std::weak_ptr<WFURLBuilder> urlBuilder,
                   std::shared_ptr<WFPayloadBuilder> payloadBuilder);

  // Starts a session when none is active; otherwise does nothing.
  void startSessionIfNotActive();
  // Starts a session unconditionally (a second start restarts the clock) and posts the start.
  void sessionStart();
  // Ends the active session: updates the statistics, posts the end, then clears the phash, the
  // previous tracking id and the session id. Without an active session: a WARN line only.
  void sessionEnd();
  // The application's new tracking id. Absent or empty: nothing. Equal to the current id:
  // stored again, nothing sent. Otherwise: the current id becomes the previous one, the new id
  // is stored and the change is posted; a stored (non-empty) push token is then registered
  // again, so the service binds it to the new id.
  void setTrackingID(const std::optional<std::string>& trackingId);
  // Builds the session body from the fields as they are now and posts it to `url`.
  void postSessionToUrl(const std::string& url);

  bool hasActiveSession() const;
  void setHasActiveSession(bool active);
  // Seconds since 1970 on the process clock; absent until the first start.
  std::optional<double> startDate() const;
  void setStartDate(std::optional<double> date);
  double sessionLength() const;
  void setSessionLength(double seconds);
  double averageSessionLength() const;
  void setAverageSessionLength(double seconds);

  std::weak_ptr<WFSettings> settings() const { return settings_; }
  void setSettings(std::weak_ptr<WFSettings> settings) { settings_ = std::move(settings); }
  std::weak_ptr<WFRemoteNotificationService> remoteNotificationService() const {
    return remoteNotificationService_;
  }
  void setRemoteNotificationService(std::weak_ptr<WFRemoteNotificationService> service) {
    remoteNotificationService_ = std::move(service);
  }
  std::weak_ptr<WFURLBuilder> urlBuilder() const { return urlBuilder_; }
  void setUrlBuilder(std::weak_ptr<WFURLBuilder> builder) { urlBuilder_ = std::move(builder); }
  std::shared_ptr<WFURLSession> urlSession() const { return urlSession_; }
  void setUrlSession(std::shared_ptr<WFURLSession> session) { urlSession_ = std::move(session); }
  std::shared_ptr<WFPayloadBuilder> payloadBuilder() const { return payloadBuilder_; }
  void setPayloadBuilder(std::shared_ptr<WFPayloadBuilder> builder) {
    payloadBuilder_ = std::move(builder);
  }

 private:
  std::weak_ptr<WFSettings> settings_;
  std::weak_ptr<WFRemoteNotificationService> remoteNotificationService_;
  std::shared_ptr<WFURLSession> urlSession_;
  std::weak_ptr<WFURLBuilder> urlBuilder_;
  std::shared_ptr<WFPayloadBuilder> payloadBuilder_;

  mutable wrenfeather::platform::Mutex fieldsLock_;
  bool hasActiveSession_ WF_GUARDED_BY(fieldsLock_) = false;
  std::optional<double> startDate_ WF_GUARDED_BY(fieldsLock_);
  double sessionLength_ WF_GUARDED_BY(fieldsLock_) = 0;
  double averageSessionLength_ WF_GUARDED_BY(fieldsLock_) = 0;
};
