#include "Modules/Location/Beacons/WFBeaconContentData.h"

#include <mutex>
#include <utility>

#include "Categories/CLBeacon+WFCategory.h"
#include "Categories/NSObject+WFDescription.h"
#include "Core/Logging/WFLog.h"
#include "Modules/Location/Beacons/WFBeaconValues.h"
#include "Modules/Location/Beacons/WFBeaconsSettings.h"

namespace {

constexpr const char* kCoolOffPeriodMinutes = "cooloff_period_minutes";

std::string describe(const std::optional<wrenfeather::platform::Beacon>& beacon) {
  return beacon ? wf_beaconDescription(*beacon) : "(null)";
}

}  // namespace

std::shared_ptr<WFBeaconContentData> WFBeaconContentData::beaconDataWithSettings(
    std::shared_ptr<WFBeaconsSettings> settings) {
  return std::make_shared<WFBeaconContentData>(std::move(settings));
}

WFBeaconContentData::WFBeaconContentData(std::shared_ptr<WFBeaconsSettings> settings)
    : settings_(std::move(settings)) {
  // Read once at construction; makeCurrent later puts this beacon back into the settings.
  if (settings_) beacon_ = settings_->beacon();
}

void WFBeaconContentData::setRuleIds(std::optional<std::string> periodStartRuleId,
                                     std::optional<std::string> messageCountRuleId) {
  periodStartRuleId_ = std::move(periodStartRuleId);
  messageCountRuleId_ = std::move(messageCountRuleId);
}

double WFBeaconContentData::now() const { return settings_->now(); }

// Near also accepts immediate, and "any" accepts whatever proximity the beacon reports. A missing
// beacon, missing range or unlisted range gives false.
bool WFBeaconContentData::withinRange() const {
  if (!alertRange_ || !beacon_) return false;
  const std::string proximity = wf_getRangeStringForBeacon(*beacon_);
  if (*alertRange_ == "any") return true;
  if (*alertRange_ == wf_proximity_immediate()) return proximity == wf_proximity_immediate();
  if (*alertRange_ == wf_proximity_near()) {
    return proximity == wf_proximity_near() || proximity == wf_proximity_immediate();
  }
  return false;
}

std::int64_t WFBeaconContentData::coolOffPeriod() const {
  if (!settings_) return 0;
  auto minutes = settings_->serverConfigValue(kCoolOffPeriodMinutes);
  if (!minutes) return 0;
  // Minutes become seconds, so 5 gives 300. A value that is not an integer counts as 0, and a huge
  // one saturates.
  return wrenfeather::saturatedMultiply(wrenfeather::integerValue(*minutes).value_or(0), 60);
}

bool WFBeaconContentData::isInCoolOff() {
  if (!settings_) return false;
  return settings_->withCurrent(beacon_, periodStartRuleId_, messageCountRuleId_, [this] {
    auto start = settings_->coolOffStart();
    if (!start) return false;
    // Compared in reals: a huge period must not wrap.
    if (now() - *start <= static_cast<double>(coolOffPeriod())) {
      WFLogMessage(WFLogLevelDebug, "Beacon in cooloff mode: " + describe(beacon_));
      return true;
    }
    return false;
  });
}

void WFBeaconContentData::enableCoolOff() {
  if (!settings_) return;
  settings_->withCurrent(beacon_, periodStartRuleId_, messageCountRuleId_,
                         [this] { settings_->setCoolOffStart(now()); });
}

bool WFBeaconContentData::isMessageLimitReached() {
  if (!settings_) return false;
  return settings_->withCurrent(beacon_, periodStartRuleId_, messageCountRuleId_, [this] {
    const double current = now();
    auto start = settings_->periodStart();
    if (!start || current - *start > maximumMessageTimePeriod_) {
      settings_->setPeriodStart(current);
      settings_->setMessageDisplayCount(0);
    }
    const std::int64_t count = settings_->messageDisplayCount();
    if (count > maximumMessageCount_) {
      WFLogMessage(WFLogLevelDebug, "Maximum message count reached for rule: " +
                                        messageCountRuleId_.value_or("(null)") +
                                        ", beacon: " + describe(beacon_));
      return true;
    }
    return false;
  });
}

void WFBeaconContentData::incrementMessageCount() {
  if (!settings_) return;
  settings_->withCurrent(beacon_, periodStartRuleId_, messageCountRuleId_, [this] {
    settings_->setMessageDisplayCount(
        wrenfeather::saturatedAdd(settings_->messageDisplayCount(), 1));
  });
}
