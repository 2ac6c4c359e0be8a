#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Categories/NSString+WFUtils.h"
#include "Core/Networking/URLs/WFURLsProduction.h"
#include "Core/Settings/WFSettings.h"
#include "Core/WFLifeCycleManager.h"
#include "Core/Wrenfeather+Container.h"
#include "Core/Wrenfeather+Internals.h"
#include "FacadeFixture.h"
#include "Platform/Application.h"
#include "Platform/Dispatch.h"
#include "Platform/FileSystem.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Simulated/SimLocationManager.h"
#include "Wrenfeather.h"

// The process environment, a null-terminated array of NAME=value strings; the helper check at the
// end copies it for its child.
extern char** environ;

namespace {

using WrenfeatherTest = FacadeFixture;

}  // namespace

// The platform's status, read without making the instance: not even the URL table is installed.
TEST_F(WrenfeatherTest, LocationAuthorisationStatusMakesNoInstance) {
  using wrenfeather::platform::AuthorizationStatus;
  EXPECT_EQ(Wrenfeather::locationAuthorisationStatus(), 0);  // not determined
  for (auto status :
       {AuthorizationStatus::Restricted, AuthorizationStatus::Denied,
        AuthorizationStatus::AuthorizedAlways, AuthorizationStatus::AuthorizedWhenInUse}) {
    // The status changes between reads, so a facade that remembered its first answer would fail
    // from the second pass on.
    wrenfeather::platform::SimLocationManager::setAuthorizationStatus(status);
    EXPECT_EQ(Wrenfeather::locationAuthorisationStatus(), static_cast<std::int32_t>(status));
  }
  // An empty slot proves no instance was made: making one without a table installs the production
  // table, as the next test shows.
  EXPECT_EQ(Wrenfeather::getURLs(), nullptr);
}

TEST_F(WrenfeatherTest, URLTableSlotBeforeAndAfterTheInstance) {
  EXPECT_EQ(Wrenfeather::getURLs(), nullptr);
  const std::string trackingId = Wrenfeather::trackingId();  // builds every service
  EXPECT_FALSE(trackingId.empty());
  // The cast gives null both for an empty slot and for a table of another type, so this one check
  // covers both.
  EXPECT_NE(std::dynamic_pointer_cast<WFURLsProduction>(Wrenfeather::getURLs()), nullptr);
  // The id read first is the stored one.
  auto facade = Wrenfeather::sharedInstance();
  EXPECT_EQ(facade->internals().settings()->trackingId(), trackingId);
  // Every service exists, but nothing is started: the lifecycle manager observes nothing.
  EXPECT_NE(facade->internals().tagsService(), nullptr);
  EXPECT_NE(facade->internals().eventService(), nullptr);
  EXPECT_NE(facade->internals().sessionService(), nullptr);
  ASSERT_NE(facade->internals().lifeCycleManager(), nullptr);
  // Observers are counted by the manager's raw address. Zero here means that building the services
  // registers nothing; registration belongs to start-up.
  EXPECT_EQ(wrenfeather::platform::NotificationCenter::defaultCenter()->observerCount(
                facade->internals().lifeCycleManager().get()),
            0u);
}

TEST_F(WrenfeatherTest, OptionPresets) {
  struct Case {
    const char* what;
    std::shared_ptr<WFSDKOptions> options;
    WFLogLevel level;
  };
  // Among the properties checked below, the presets differ only in log level; a plain object logs
  // nothing.
  const std::vector<Case> cases = {
      {"plain", std::make_shared<WFSDKOptions>(), WFLogLevelOff},
      {"defaultOptions", WFSDKOptions::defaultOptions(), WFLogLevelInfo},
      {"developmentOptions", WFSDKOptions::developmentOptions(), WFLogLevelDebug},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.options->logLevel(), c.level);
    EXPECT_FALSE(c.options->providesAppNotificationSettings());
    EXPECT_EQ(c.options->appKey(), std::nullopt);
    EXPECT_EQ(c.options->appOpenInterstitial(), nullptr);
  }
}

TEST_F(WrenfeatherTest, OnlyATableSetBeforeTheInstanceIsUsed) {
  pointAtStandIn();
  auto first = Wrenfeather::getURLs();
  startUp();

  ServiceStandIn later;
  later.start();
  auto laterTable = std::make_shared<StandInURLs>(later);
  Wrenfeather::setURLs(laterTable);
  EXPECT_EQ(Wrenfeather::getURLs(), laterTable);

  Wrenfeather::registerEventWithType("opened", "home");
  settle();
  EXPECT_EQ(requestsTo(kEventPath).size(), 1u);
  EXPECT_TRUE(later.requests().empty());
  // Guards the test itself: were both tables the same object, the checks above would not tell the
  // two apart.
  EXPECT_NE(first, laterTable);
}

TEST_F(WrenfeatherTest, EventOperationsReachTheService) {
  pointAtStandIn();
  startUp();
  // Set after start-up, this is the value the two rows without a phash of their own must fall back
  // to; the rows passing "given" must override it.
  Wrenfeather::setPhash("stored-phash");
  struct Case {
    const char* what;
    std::function<void()> send;
    std::string type;
    nlohmann::json label;
    std::string phash;
  };
  // The nested braces become an object with a number and an array: {"items": 2, "tags": ["a",
  // "b"]}. The senders capture it by reference, so it has to outlive the loop.
  const nlohmann::json data = {{"items", 2}, {"tags", {"a", "b"}}};
  const std::vector<Case> cases = {
      {"label", [] { Wrenfeather::registerEventWithType("t1", "blue"); }, "t1", "blue",
       "stored-phash"},
      {"label, phash", [] { Wrenfeather::registerEventWithType("t2", "red", "given"); }, "t2",
       "red", "given"},
      {"data", [&] { Wrenfeather::registerEventWithType("t3", data); }, "t3", data, "stored-phash"},
      {"data, phash", [&] { Wrenfeather::registerEventWithType("t4", data, "given"); }, "t4", data,
       "given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the start-up requests and those of the previous row, so exactly one event request can
    // be expected per row.
    standIn_.clearRequests();
    c.send();
    settle();
    const auto events = requestsTo(kEventPath);
    ASSERT_EQ(events.size(), 1u);
    const nlohmann::json body = decodeFormPayload(events[0].body);
    // Calling value() on something other than an object throws, so a body that did not decode must
    // stop the test here.
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body.value("event_type", ""), c.type);
    // The default is a JSON null, so a missing label compares unequal to every row's label instead
    // of throwing.
    EXPECT_EQ(body.value("event_label", nlohmann::json()), c.label);
    EXPECT_EQ(body.value("phash", ""), c.phash);
    EXPECT_EQ(body.value("app_key", ""), kValidKey);
  }
}

// A push launches the application from scratch: start-up takes its phash from the launch
// options, every request of the session carries it, the session end included, and it is gone
// after the end.
TEST_F(WrenfeatherTest, TheLaunchingPushPhashTravelsUntilTheSessionEnds) {
  pointAtStandIn();
  startUp(nlohmann::json{{wrenfeather::platform::kApplicationLaunchOptionsRemoteNotificationKey,
                          {{"aps", {{"alert", "Shipped"}}}, {"p", "launch-phash"}}}});
  app()->becomeActive();
  settle();  // requests in flight together may arrive in either order
  Wrenfeather::registerEventWithType("opened", "order");
  settle();
  app()->enterBackground();
  settle();
  // The session end has already been sent by now, so the phash was kept long enough for that
  // request and cleared afterwards.
  EXPECT_EQ(Wrenfeather::phash(), std::nullopt);
  Wrenfeather::registerEventWithType("later", "background");
  settle();

  std::vector<std::pair<std::string, std::string>> sent;  // path, phash
  for (const auto& request : standIn_.requests()) {
    if (request.method != "POST") continue;
    // The "(none)" default separates a missing field from an empty one: the last event must still
    // carry a phash field, with empty text.
    sent.emplace_back(request.path, decodeFormPayload(request.body).value("phash", "(none)"));
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {kSessionStart, "launch-phash"},
      {kEventPath, "launch-phash"},
      {kSessionEnd, "launch-phash"},
      {kEventPath, ""},
  };
  EXPECT_EQ(sent, expected);
}

TEST_F(WrenfeatherTest, TagOperationsAnswerOnTheMainQueue) {
  pointAtStandIn();
  startUp();
  // The value read back below comes from this scripted answer, not from the tag set just before
  // it.
  standIn_.script("GET", "/api/apps/.*/tag/colour", answer(200, R"({"value":"teal"})"));

  bool setCalled = false;
  Wrenfeather::setTag("colour", "teal", WFTagTypeString,
                      [&](wrenfeather::platform::ErrorPtr error) {
                        EXPECT_TRUE(wrenfeather::platform::Dispatch::isMainThread());
                        EXPECT_EQ(error, nullptr);
                        setCalled = true;
                      });
  std::optional<std::string> value;
  Wrenfeather::getTag(
      "colour", [&](std::optional<std::string> answer, wrenfeather::platform::ErrorPtr error) {
        EXPECT_TRUE(wrenfeather::platform::Dispatch::isMainThread());
        EXPECT_EQ(error, nullptr);
        value = answer;
      });
  // Nothing has pumped the main queue yet, so a handler that had run by now would have been called
  // inside setTag itself.
  EXPECT_FALSE(setCalled);
  ASSERT_TRUE(
      wrenfeather::platform::Dispatch::runUntil([&] { return setCalled && value.has_value(); }));
  EXPECT_EQ(value, "teal");
}

TEST_F(WrenfeatherTest, WrapperRegistrationChangesTheReportedLibraryVersion) {
  pointAtStandIn();
  startUp();
  Wrenfeather::setContainer("Bridge", "3.1", "2.0.0");
  Wrenfeather::registerEventWithType("after", "registration");
  settle();
  const auto events = requestsTo(kEventPath);
  ASSERT_EQ(events.size(), 1u);
  // The reported version joins the library's own version, the wrapper's name and the wrapper's
  // version: "2.0.1" + "-Bridge" + "-3.1". The third argument, "2.0.0", does not appear in it and
  // is read back separately below.
  EXPECT_EQ(decodeFormPayload(events[0].body).value("lv", ""), "2.0.1-Bridge-3.1");

  // Persisted: a fresh store over the same file reads the same registration.
  WFSettings reread;
  EXPECT_EQ(reread.libraryVersion(), "2.0.1-Bridge-3.1");
  EXPECT_EQ(reread.containerWfSdkVersion(), "2.0.0");
}

TEST_F(WrenfeatherTest, AddCommonJsonDataSetsSessionVersionAndInstallTime) {
  auto facade = Wrenfeather::sharedInstance();
  nlohmann::json data = {{"own", 1}};
  facade->internals().addCommonJsonData(data);
  auto settings = facade->internals().settings();
  EXPECT_EQ(data.value("own", 0), 1);
  EXPECT_EQ(data.value("sid", ""), settings->sessionId());
  EXPECT_EQ(data.value("lv", ""), "2.0.1");
  // The install time may be absent; both sides then fall back to empty text and still agree.
  EXPECT_EQ(data.value("acit", ""), settings->appCleanInstallTime().value_or(""));
}

// A wrapper library reaches the common fields through the facade alone, as it would from the
// installed headers.
TEST_F(WrenfeatherTest, WrapperLibrariesAddTheCommonFieldsThroughTheFacade) {
  startUp();
  const auto settings = Wrenfeather::sharedInstance()->internals().settings();
  nlohmann::json common = {{"sid", settings->sessionId()}, {"lv", "2.0.1"}};
  // Added only when an install time exists, so the expected object has no "acit" key otherwise; a
  // null entry would make the comparison fail.
  if (auto acit = settings->appCleanInstallTime()) common["acit"] = *acit;
  struct Case {
    const char* name;
    nlohmann::json data;
    nlohmann::json expected;
  };
  nlohmann::json withOwn = common;
  withOwn["own"] = 1;
  const std::vector<Case> cases = {
      {"null becomes an object", nullptr, common},
      {"own fields stay", {{"own", 1}}, withOwn},
      {"stale common fields are replaced", {{"own", 1}, {"sid", "old"}, {"lv", "0"}}, withOwn},
      {"a non-object is left alone", nlohmann::json::array({1, 2}), nlohmann::json::array({1, 2})},
  };
  // Each row is copied because the call changes its argument in place. For the stale row, {"own":
  // 1, "sid": "old", "lv": "0"} must come back with the current session id and "2.0.1", and with
  // "own" untouched.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    Wrenfeather::addCommonJsonData(c.data);
    EXPECT_EQ(c.data, c.expected);
  }
}

TEST_F(WrenfeatherTest, SharedInstanceIsMadeOnceFromAnyThread) {
  // Sized up front so each thread writes its own element and the vector never reallocates. Holding
  // shared pointers also keeps every instance alive, so a second one could not reuse the address
  // of a first and pass as the same.
  std::vector<std::shared_ptr<Wrenfeather>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = Wrenfeather::sharedInstance(); });
  }
  for (auto& thread : threads) thread.join();
  std::set<Wrenfeather*> distinct;
  for (const auto& instance : seen) distinct.insert(instance.get());
  EXPECT_EQ(distinct.size(), 1u);
  // Eight null results would also count as one distinct pointer, so the size check alone is not
  // enough.
  EXPECT_NE(*distinct.begin(), nullptr);
  EXPECT_FALSE(seen[0]->internals().isNotificationOpen());
}

TEST_F(WrenfeatherTest, StartUpWithoutOptionsLogsNothingAndUsesTheInfoPlistKey) {
  pointAtStandIn();
  Wrenfeather::initialiseSDKWithApplication(app(), std::nullopt, nullptr);
  EXPECT_EQ(WFLog::sharedInstance()->logLevel(), WFLogLevelOff);
  // With no options given, the key can only come from the information dictionary the fixture
  // filled in.
  EXPECT_EQ(Wrenfeather::appKey(), kValidKey);
  settle();
  EXPECT_TRUE(logger_->lines().empty());
}

// The helper check asks whether the helpers were linked in; it runs none of them, so start-up pays
// for no digest. Shown with an OpenSSL that offers no MD5 (only the null provider active): the
// instance is made without an ERROR line, and only a digest asked for afterwards fails. OpenSSL
// reads its configuration when it is loaded, so this runs in a child process of this test
// program started with that configuration.
TEST_F(WrenfeatherTest, HelperCheckRunsNoHelper) {
  // The same test body plays both roles. The variable marks the child, which makes the checks and
  // returns; without that return it would spawn a further child.
  if (std::getenv("WF_HELPER_CHECK_CHILD") != nullptr) {
    EXPECT_NO_THROW(Wrenfeather::trackingId());
    EXPECT_NE(Wrenfeather::getURLs(), nullptr);
    EXPECT_TRUE(logger_->messages(WFLogLevelError).empty());
    // The digest is asked for last, so anything it logs cannot disturb the check for ERROR lines
    // above.
    EXPECT_EQ(wf_md5(""), "") << "the digest is unavailable in this configuration";
    return;
  }
  const std::string conf = scratchPath() + "/openssl.cnf";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the child can read it.
  std::ofstream(conf) << "openssl_conf = openssl_init\n[openssl_init]\nproviders = providers\n"
                         "[providers]\nnull = null_provider\n[null_provider]\nactivate = 1\n";
  // These two entries go ahead of the inherited ones, so a lookup that takes the first match finds
  // them even if the parent already sets OPENSSL_CONF.
  std::vector<std::string> environment = {"WF_HELPER_CHECK_CHILD=1", "OPENSSL_CONF=" + conf};
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  std::vector<std::string> arguments = {"/proc/self/exe",
                                        "--gtest_filter=WrenfeatherTest.HelperCheckRunsNoHelper"};
  // Builds the null-terminated pointer array that posix_spawn expects. The pointers refer into the
  // given strings, so those vectors must stay alive and unchanged until the spawn has returned.
  auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
  };
  auto argv = pointers(arguments);
  auto envp = pointers(environment);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status has a meaning only after a normal exit, so a child ended by a signal must stop
  // the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child run of this test failed (see its output above)";
}
