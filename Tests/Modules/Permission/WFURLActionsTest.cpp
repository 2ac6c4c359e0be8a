/*
 * Feeds deep links to Wrenfeather::openWrenfeatherDeepLink on the simulated platform and checks
 * the returned answer together with its side effects: prompts, settings screen and log lines. The
 * table test starts the library once and sends its rows through that one instance, so the
 * platform's records grow from row to row and each row is judged by what it added. The last test
 * makes the call from a worker thread and pumps the main queue by hand to see when the settings
 * screen opens.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PermissionFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Request = wrenfeather::platform::SimLocationManager::AuthorizationRequest;

class URLActionsTest : public PermissionFixture {
 protected:
  // Yields an empty list if the service's location manager is not the simulated one, so a failed
  // cast shows up as missing prompts rather than a crash.
  std::vector<Request> locationRequests() {
    auto manager = std::dynamic_pointer_cast<wrenfeather::platform::SimLocationManager>(
        service()->locationManager());
    return manager ? manager->authorizationRequests() : std::vector<Request>{};
  }
};

// Every host of the scheme, and what is not one of ours: the answer, the INFO line, the prompts
// queued (notification before location) and the settings screen.
TEST_F(URLActionsTest, EachLinkAnswersAndActsAsItsHostSays) {
  struct Row {
    std::optional<std::string> url;
    // Independent of the effects: the "-no" links are handled yet prompt nothing and open nothing.
    bool handled;
    std::vector<std::uint64_t> notificationPrompts;  // options as the centre sees them
    std::vector<Request> locationPrompts;
    bool opensSettings;
    // Empty means that no "ignored" line may appear, not that the log goes unchecked. Links with
    // our scheme but an unknown or absent host are refused in this silent way.
    std::optional<std::string> infoLine;
  };
  const std::string otherScheme =
      "Wrenfeather ignored URL https://example.com/notification-yes because it does not use the "
      "wrenfeather:// scheme";
  const Row rows[] = {
      {std::nullopt, false, {}, {}, false, "Wrenfeather ignored a nil URL"},
      {"https://example.com/notification-yes", false, {}, {}, false, otherScheme},
      {"",
       false,
       {},
       {},
       false,
       "Wrenfeather ignored URL  because it does not use the wrenfeather:// scheme"},
      {"not a url at all %%",
       false,
       {},
       {},
       false,
       "Wrenfeather ignored URL not a url at all %% because it does not use the wrenfeather:// "
       "scheme"},
      {"wrenfeather://notification-yes", true, {15}, {}, false, std::nullopt},
      {"WrenFeather://notification-yes?x=1#f", true, {15}, {}, false, std::nullopt},
      {"wrenfeather://Notification-Yes", false, {}, {}, false, std::nullopt},
      {"wrenfeather:///path", false, {}, {}, false, std::nullopt},
      {"wrenfeather:notification-yes", false, {}, {}, false, std::nullopt},
      {"wrenfeather://somewhere-else", false, {}, {}, false, std::nullopt},
      {"wrenfeather://notification-no", true, {}, {}, false, std::nullopt},
      {"wrenfeather://location-yes", true, {}, {Request::Always}, false, std::nullopt},
      {"wrenfeather://location-no", true, {}, {}, false, std::nullopt},
      {"wrenfeather://notification-settings-yes", true, {}, {}, true, std::nullopt},
      {"wrenfeather://location-settings-yes/deeper", true, {}, {}, true, std::nullopt},
      {"wrenfeather://notification-location-yes",
       true,
       {15},
       {Request::Always},
       false,
       std::nullopt},
      {"wrenfeather://notification-location-no", true, {}, {}, false, std::nullopt},
      // The host is compared as the platform gives it: percent-decoded, letter case kept.
      {"wrenfeather://notification%2Dyes", true, {15}, {}, false, std::nullopt},
      {"wrenfeather://%6Cocation-no", true, {}, {}, false, std::nullopt},
      {"wrenfeather://Notification%2DYes", false, {}, {}, false, std::nullopt},
      {"wrenfeather://notification-yes%FF", false, {}, {}, false, std::nullopt},
  };
  startWith(nlohmann::json::object());
  std::size_t notificationsBefore = 0;
  std::size_t locationsBefore = 0;
  std::size_t opensBefore = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url.value_or("(none)"));
    logger_->clear();
    EXPECT_EQ(Wrenfeather::openWrenfeatherDeepLink(row.url), row.handled);
    // Prompts run from a queue after the call has returned, so counting before this would miss
    // them.
    drain();

    auto notifications = center_->authorizationRequests();
    // Keeps just this row's requests. The first notification-yes row goes from 0 to 1 entries and
    // yields {15}; the next starts at offset 1 and again yields one 15. This relies on the record
    // never being cleared inside the loop.
    EXPECT_EQ(std::vector<std::uint64_t>(notifications.begin() + notificationsBefore,
                                         notifications.end()),
              row.notificationPrompts);
    auto locations = locationRequests();
    EXPECT_EQ(std::vector<Request>(locations.begin() + locationsBefore, locations.end()),
              row.locationPrompts);
    auto opened = app()->openedURLs();
    EXPECT_EQ(opened.size() - opensBefore, row.opensSettings ? 1u : 0u);
    if (row.opensSettings) {
      EXPECT_EQ(opened.back(), wrenfeather::platform::kApplicationOpenSettingsURLString);
    }
    std::vector<std::string> ignored;  // the deep-link lines, not the prompts' own
    // rfind with position 0 can match at the start of the line only, which makes it a prefix test.
    for (const auto& line : logger_->messages(WFLogLevelInfo)) {
      if (line.rfind("Wrenfeather ignored", 0) == 0) ignored.push_back(line);
    }
    if (row.infoLine) {
      EXPECT_THAT(ignored, ElementsAre(*row.infoLine));
    } else {
      EXPECT_THAT(ignored, IsEmpty());
    }
    // Must follow the checks, which still need the previous row's totals.
    notificationsBefore = notifications.size();
    locationsBefore = locations.size();
    opensBefore = opened.size();
  }
}

// From another thread the settings screen is still opened on the main thread.
TEST_F(URLActionsTest, TheSettingsScreenOpensOnTheMainThread) {
  startWith(nlohmann::json::object());
  bool handled = false;
  // The join makes `handled` readable here without a lock. It also keeps the main thread blocked
  // during the call, so the link has to be answered without waiting for the main queue.
  std::thread([&] {
    handled =
        Wrenfeather::openWrenfeatherDeepLink(std::string("wrenfeather://location-settings-yes"));
  }).join();
  EXPECT_TRUE(handled);
  EXPECT_THAT(app()->openedURLs(), IsEmpty()) << "waits for the main queue";
  // Runs the queued work on this thread; the URL list changes from empty to one entry here.
  pump();
  EXPECT_THAT(app()->openedURLs(),
              ElementsAre(wrenfeather::platform::kApplicationOpenSettingsURLString));
  EXPECT_EQ(app()->offMainThreadCallCount(), 0u);
}

}  // namespace
