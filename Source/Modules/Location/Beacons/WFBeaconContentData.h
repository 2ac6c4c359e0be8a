#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/LocationManager.h"

class WFBeaconsSettings;

// What the matching message rules say about one ranged beacon: default message, message limit,
// counting period and alert range, with the beacon and the two rule ids of its lookup. Made by the
// rule lookup (WFBeaconsConfig::getBeaconContentData), one per lookup.
//
// The store-facing operations (cool-off test and stamp, limit test, count increment) each hold
// the store's lock for their whole run and first make this object's beacon and rule ids current
// in it, so an answer handled on another thread acts on the beacon and rules it was asked for.
// Thread: the values are set by the lookup and then only read; any thread may call the
// operations.
class WFBeaconContentData {
 public:
  // A new object over the store, its beacon being the store's current one.
  static std::shared_ptr<WFBeaconContentData> beaconDataWithSettings(
      std::shared_ptr<WFBeaconsSettings> settings);

  // "any": always; "immediate": at proximity immediate; "near": near or immediate; else never.
  bool withinRange() const;
  // A cool-off start is stored for the beacon and at most coolOffPeriod() seconds have passed
  // since (DEBUG "Beacon in cooloff mode: %@").
  bool isInCoolOff();
  // Stores now as the beacon's cool-off start (written to the file at once).
  void enableCoolOff();
  // "cooloff_period_minutes" of the stored section x 60, read at each call; 0 when missing.
  std::int64_t coolOffPeriod() const;
  // Starts a new period when none runs or the period has passed (strictly), then answers whether
  // the count is above maximumMessageCount (DEBUG "Maximum message count reached for rule: %@,
  // beacon: %@").
  bool isMessageLimitReached();
  // The count rule's display count + 1, stored.
  void incrementMessageCount();

  const std::shared_ptr<WFBeaconsSettings>& settings() const { return settings_; }
  const std::optional<wrenfeather::platform::Beacon>& beacon() const { return beacon_; }
  const std::optional<std::string>& periodStartRuleId() const { return periodStartRuleId_; }
  const std::optional<std::string>& messageCountRuleId() const { return messageCountRuleId_; }
  const std::optional<std::string>& defaultMessage() const { return defaultMessage_; }
  std::int64_t maximumMessageCount() const { return maximumMessageCount_; }
  double maximumMessageTimePeriod() const { return maximumMessageTimePeriod_; }  // seconds
  const std::optional<std::string>& alertRange() const { return alertRange_; }

  // Set by the rule lookup.
  void setDefaultMessage(std::optional<std::string> message) {
    defaultMessage_ = std::move(message);
  }
  void setMaximumMessageCount(std::int64_t count) { maximumMessageCount_ = count; }
  void setMaximumMessageTimePeriod(double seconds) { maximumMessageTimePeriod_ = seconds; }
  void setAlertRange(std::optional<std::string> range) { alertRange_ = std::move(range); }
  void setRuleIds(std::optional<std::string> periodStartRuleId,
                  std::optional<std::string> messageCountRuleId);

  explicit WFBeaconContentData(std::shared_ptr<WFBeaconsSettings> settings);

 private:
  double now() const;

  std::shared_ptr<WFBeaconsSettings> settings_;
  std::optional<wrenfeather::platform::Beacon> beacon_;
  std::optional<std::string> periodStartRuleId_;
  std::optional<std::string> messageCountRuleId_;
  std::optional<std::string> defaultMessage_;
  std::int64_t maximumMessageCount_ = 0;
  double maximumMessageTimePeriod_ = 0;
  std::optional<std::string> alertRange_;
};
