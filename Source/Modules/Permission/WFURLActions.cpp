/*
 * Carries out the action named by the host of a URL in the application's own scheme.
 * handleWrenfeatherActionURL splits the URL, checks the scheme and passes the host to one of the
 * handlers, which queue system prompts on the permission service, open the settings screen or do
 * nothing. A result of true means the host was recognised, not that a prompt was shown or that a
 * service was there to queue it.
 */
#include "Modules/Permission/WFURLActions.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "Categories/NSString+WFPercentDecoding.h"
#include "Core/Logging/WFLog.h"
#include "Modules/Permission/WFPermissionService.h"
#include "Platform/Application.h"
#include "Platform/Dispatch.h"

namespace {

constexpr const char* kScheme = "wrenfeather";

struct URLParts {
  std::optional<std::string> scheme;
  std::optional<std::string> host;  // percent-decoded; nullopt: none, or not UTF-8 once decoded
};

// Splits the URL without resolving it against a base; nullopt when it cannot be split.
std::optional<URLParts> split(const std::string& text) {
  UriUriA uri{};
  const char* errorPos = nullptr;
  if (uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &errorPos) !=
      URI_SUCCESS) {
    return std::nullopt;
  }
  auto range = [](const UriTextRangeA& r) -> std::optional<std::string> {
    // A null start marks a component that is absent. An empty one has equal start and end and
    // gives an empty string.
    if (r.first == nullptr) return std::nullopt;
    return std::string(r.first, r.afterLast);
  };
  // "wrenfeather:///path" has an empty host, "wrenfeather:notification-yes" none: both are no
  // known host. The host is compared as the platform's URL components give it: percent-decoded.
  auto host = range(uri.hostText);
  // Turns "notification%2Dyes" into "notification-yes", so both spellings select the same action.
  if (host) host = wf_stringByRemovingPercentEncoding(*host);
  URLParts parts{range(uri.scheme), std::move(host)};
  // The ranges must not be used after this, which is why the parts are copied into strings first.
  uriFreeUriMembersA(&uri);
  return parts;
}

// The unsigned char parameter is needed because std::tolower is undefined for the negative values
// a plain char can hold.
std::string lowerCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

WFURLActions::WFURLActions(std::shared_ptr<WFPermissionService> permissionService,
                           std::shared_ptr<wrenfeather::platform::Application> application)
    : permissionService_(std::move(permissionService)), application_(application) {}

// The scheme matches in any letter case, but the host must match exactly: "Notification-Yes"
// returns false. Path and query are not looked at.
bool WFURLActions::handleWrenfeatherActionURL(const std::optional<std::string>& url) {
  if (!url) {
    WFLogMessage(WFLogLevelInfo, "Wrenfeather ignored a nil URL");
    return false;
  }
  auto parts = split(*url);
  if (!parts || !parts->scheme || lowerCased(*parts->scheme) != kScheme) {
    WFLogMessage(WFLogLevelInfo, "Wrenfeather ignored URL " + *url +
                                     " because it does not use the wrenfeather:// scheme");
    return false;
  }
  if (!parts->host) return false;
  const std::string& host = *parts->host;
  if (host == "notification-yes") return onNotificationYes();
  if (host == "notification-no") return onNotificationNo();
  if (host == "location-yes") return onLocationYes();
  if (host == "location-no") return onLocationNo();
  if (host == "notification-settings-yes" || host == "location-settings-yes") {
    return onLoadSettings();
  }
  if (host == "notification-location-yes") return onNotificationAndLocationYes();
  if (host == "notification-location-no") return onNotificationAndLocationNo();
  return false;
}

bool WFURLActions::onNotificationYes() {
  if (permissionService_)
    permissionService_->queueSystemPromptForPermission(WFPermissionNotification);
  return true;
}

// The order of the two calls is the order of the prompts, since the service's queue runs one
// request at a time.
bool WFURLActions::onNotificationAndLocationYes() {
  if (permissionService_) {
    permissionService_->queueSystemPromptForPermission(WFPermissionNotification);
    permissionService_->queueSystemPromptForPermission(WFPermissionLocationAlways);
  }
  return true;
}

// Declining needs no action, and true still reports the URL as handled.
bool WFURLActions::onNotificationAndLocationNo() { return true; }

bool WFURLActions::onNotificationNo() { return true; }

// Returns true without waiting for the settings screen. Off the main thread the opening is posted
// to the main queue, and the weak reference lets the application go away before it runs.
bool WFURLActions::onLoadSettings() {
  std::weak_ptr<wrenfeather::platform::Application> weak = application_;
  auto open = [weak] {
    if (auto application = weak.lock()) {
      application->openURL(wrenfeather::platform::kApplicationOpenSettingsURLString);
    }
  };
  if (wrenfeather::platform::Dispatch::isMainThread()) {
    open();
  } else {
    wrenfeather::platform::Dispatch::mainQueue()->async(open);
  }
  return true;
}

bool WFURLActions::onLocationNo() { return true; }

// Asks for always access; no host here leads to the when-in-use prompt.
bool WFURLActions::onLocationYes() {
  if (permissionService_) {
    permissionService_->queueSystemPromptForPermission(WFPermissionLocationAlways);
  }
  return true;
}
