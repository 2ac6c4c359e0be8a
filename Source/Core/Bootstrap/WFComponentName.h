#pragma once

// The container's name for each component type: the name of the class, or of the interface for
// components asked for by interface. The container keys its maps by these names, so a component
// type is usable with the typed operations of WFBootstrap only once it has a specialisation here.
// Platform ports keep the names of the platform classes they stand in for.

namespace wrenfeather::platform {
class Application;
class Bundle;
class Device;
class HTTPSession;
class LocationManager;
class NotificationCenter;
class UserNotificationCenter;
}  // namespace wrenfeather::platform

class WFSettings;
class WFBeaconsConfig;
class WFBeaconRegionSessions;
class WFBeaconService;
class WFURLBuilder;
class WFPayloadBuilder;
class WFURLSession;
class WFEventService;
class WFConfigService;
class WFTagsService;
class WFSessionService;
class WFLifeCycleManager;
class WFInboxService;
class WFInterstitialService;
class WFPermissionService;
class WFURLActions;
class WFNotificationHelper;
class WFLocalNotificationService;
class WFRemoteNotificationService;
class WFNotificationOpenFlag;
class WFBackgroundRefreshHelper;
class WFAuthorisationHelper;
class WFUserNotificationCentre;
class WFGeoRegionContent;
class WFGeoService;
class WFLocationService;

// Left undefined on purpose of the lookup: reading value for an unlisted type is a compile error
// instead of a failed search at run time. The match is on the exact type, so a derived class does
// not pick up its base's name. An implementation such as WFUserNotificationCentre_iOS10Plus has to
// be registered under its interface.
template <typename T>
struct WFComponentName;  // no name: not a component

// Platform objects.
template <>
struct WFComponentName<wrenfeather::platform::HTTPSession> {
  // Every value in this header must differ from the others. If two types shared one, the later
  // registration would replace the earlier factory, and asking for the earlier type would return
  // nullptr because the stored typeid no longer matches.
  static constexpr const char* value = "NSURLSession";
};
template <>
struct WFComponentName<wrenfeather::platform::Device> {
  static constexpr const char* value = "UIDevice";
};
template <>
struct WFComponentName<wrenfeather::platform::Application> {
  static constexpr const char* value = "UIApplication";
};
template <>
struct WFComponentName<wrenfeather::platform::NotificationCenter> {
  static constexpr const char* value = "NSNotificationCenter";
};
template <>
struct WFComponentName<wrenfeather::platform::Bundle> {
  static constexpr const char* value = "NSBundle";
};

template <>
struct WFComponentName<wrenfeather::platform::LocationManager> {
  static constexpr const char* value = "CLLocationManager";
};

template <>
struct WFComponentName<wrenfeather::platform::UserNotificationCenter> {
  // A name here does not promise a factory. The platform table registers this one only from system
  // version 10, so below that a lookup compiles but yields nullptr.
  static constexpr const char* value = "UNUserNotificationCenter";
};

// Library services.
template <>
struct WFComponentName<WFSettings> {
  static constexpr const char* value = "WFSettings";
};
template <>
struct WFComponentName<WFURLBuilder> {
  static constexpr const char* value = "WFURLBuilder";
};
template <>
struct WFComponentName<WFPayloadBuilder> {
  static constexpr const char* value = "WFPayloadBuilder";
};
template <>
struct WFComponentName<WFURLSession> {
  static constexpr const char* value = "WFURLSession";
};
template <>
struct WFComponentName<WFEventService> {
  static constexpr const char* value = "WFEventService";
};
template <>
struct WFComponentName<WFConfigService> {
  static constexpr const char* value = "WFConfigService";
};
template <>
struct WFComponentName<WFTagsService> {
  static constexpr const char* value = "WFTagsService";
};
template <>
struct WFComponentName<WFSessionService> {
  static constexpr const char* value = "WFSessionService";
};
template <>
struct WFComponentName<WFLifeCycleManager> {
  static constexpr const char* value = "WFLifeCycleManager";
};
template <>
struct WFComponentName<WFInterstitialService> {
  static constexpr const char* value = "WFInterstitialService";
};
template <>
struct WFComponentName<WFNotificationHelper> {
  static constexpr const char* value = "WFNotificationHelper";
};
template <>
struct WFComponentName<WFRemoteNotificationService> {
  static constexpr const char* value = "WFRemoteNotificationService";
};
template <>
struct WFComponentName<WFNotificationOpenFlag> {
  static constexpr const char* value = "WFNotificationOpenFlag";
};
template <>
struct WFComponentName<WFBackgroundRefreshHelper> {
  static constexpr const char* value = "WFBackgroundRefreshHelper";
};
// Interfaces.
template <>
struct WFComponentName<WFAuthorisationHelper> {
  // The stored typeid is that of this interface, not of the version-specific class behind it, so
  // the component can be fetched only as WFAuthorisationHelper.
  static constexpr const char* value = "WFAuthorisationHelper";
};
template <>
struct WFComponentName<WFUserNotificationCentre> {
  static constexpr const char* value = "WFUserNotificationCentre";
};
template <>
struct WFComponentName<WFLocalNotificationService> {
  static constexpr const char* value = "WFLocalNotificationService";
};
template <>
struct WFComponentName<WFInboxService> {
  static constexpr const char* value = "WFInboxService";
};
template <>
struct WFComponentName<WFBeaconsConfig> {
  static constexpr const char* value = "WFBeaconsConfig";
};
template <>
struct WFComponentName<WFBeaconRegionSessions> {
  static constexpr const char* value = "WFBeaconRegionSessions";
};
template <>
struct WFComponentName<WFBeaconService> {
  static constexpr const char* value = "WFBeaconService";
};
template <>
struct WFComponentName<WFPermissionService> {
  static constexpr const char* value = "WFPermissionService";
};
template <>
struct WFComponentName<WFURLActions> {
  static constexpr const char* value = "WFURLActions";
};
template <>
struct WFComponentName<WFGeoRegionContent> {
  static constexpr const char* value = "WFGeoRegionContent";
};
template <>
struct WFComponentName<WFGeoService> {
  static constexpr const char* value = "WFGeoService";
};
template <>
struct WFComponentName<WFLocationService> {
  static constexpr const char* value = "WFLocationService";
};
