/*
 * Builds a fixed set of URLs from one base address. The constructor prepares two strings, the bare
 * base and the base with the prefix, and each getter returns one of them or appends a fixed path
 * to the bare one. The prefix therefore has no effect on the entries with a path of their own.
 */
#include "StandInURLs.h"

#include <utility>

#include "ServiceStandIn.h"

StandInURLs::StandInURLs(std::string baseUrl, std::optional<std::string> pathPrefix)
    : baseUrl_(std::move(baseUrl)) {
  while (!baseUrl_.empty() && baseUrl_.back() == '/') baseUrl_.pop_back();
  base_ = baseUrl_;
  if (pathPrefix && !pathPrefix->empty()) {
    if (pathPrefix->front() != '/') base_ += '/';
    base_ += *pathPrefix;
  }
}

StandInURLs::StandInURLs(const ServiceStandIn& standIn, std::optional<std::string> pathPrefix)
    : StandInURLs(standIn.baseUrl(), std::move(pathPrefix)) {}

std::string StandInURLs::deviceRegistrationUrl() const { return baseUrl_ + "/v1/device"; }
std::string StandInURLs::mdnUrl() const { return baseUrl_ + "/message/analytics"; }
std::string StandInURLs::getTagUrl() const { return base_; }
std::string StandInURLs::deleteTagUrl() const { return base_; }
std::string StandInURLs::setTagUrl() const { return base_; }
std::string StandInURLs::geoRegionsUrl() const { return base_; }
std::string StandInURLs::geoContentUrl() const { return base_; }
std::string StandInURLs::beaconContentUrl() const { return base_; }
std::string StandInURLs::interstitialUrl() const { return base_; }
std::string StandInURLs::contentUrl() const { return base_; }
std::string StandInURLs::inboxUrl() const { return base_; }
std::string StandInURLs::configUrl() const { return base_; }
std::string StandInURLs::eventsUrl() const { return base_; }
std::string StandInURLs::sessionStartUrl() const { return baseUrl_ + "/0.8/session"; }
std::string StandInURLs::sessionEndUrl() const { return baseUrl_ + "/0.8/session/end"; }
std::string StandInURLs::changeTrackingIdUrl() const {
  return baseUrl_ + "/0.8/session/tracking_id";
}
