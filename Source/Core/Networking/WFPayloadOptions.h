#pragma once

#include <nlohmann/json.hpp>
#include <optional>

// Key style of the project key and tracking id in the basic data: 0 "appkey" / "trackingid",
// any other value "app_key" / "tracking_id".
enum WFBasicDataSeparator : unsigned {
  WFBasicDataSeparatorNone = 0,
  WFBasicDataSeparatorUnderscore = 1,
};

// Key under which the device data is nested: 0 "device", 1 "deviceData"; any other value leaves
// the device data out.
enum WFDeviceDataKey : unsigned {
  WFDeviceDataKeyDevice = 0,
  WFDeviceDataKeyDeviceData = 1,
};

// What a request body holds, as the caller of WFPayloadBuilder::payloadWithOptions chooses it.
// A plain value object; not thread-safe (the builder makes one per call).
class WFPayloadOptions {
 public:
  // The caller's own entries (a dictionary), added last to the body.
  const std::optional<nlohmann::json>& body() const { return body_; }
  void setBody(std::optional<nlohmann::json> body);
  // Moves the entries out, for the builder that consumes these options.
  std::optional<nlohmann::json> takeBody() { return std::move(body_); }

  bool includeBasicData() const { return includeBasicData_; }
  void setIncludeBasicData(bool includeBasicData) { includeBasicData_ = includeBasicData; }

  unsigned basicDataSeparator() const { return basicDataSeparator_; }
  void setBasicDataSeparator(unsigned separator) { basicDataSeparator_ = separator; }

  bool includeDeviceData() const { return includeDeviceData_; }
  void setIncludeDeviceData(bool includeDeviceData) { includeDeviceData_ = includeDeviceData; }

  unsigned deviceDataKey() const { return deviceDataKey_; }
  void setDeviceDataKey(unsigned deviceDataKey) { deviceDataKey_ = deviceDataKey; }

 private:
  std::optional<nlohmann::json> body_;
  bool includeBasicData_ = false;
  unsigned basicDataSeparator_ = WFBasicDataSeparatorNone;
  bool includeDeviceData_ = false;
  unsigned deviceDataKey_ = WFDeviceDataKeyDevice;
};
