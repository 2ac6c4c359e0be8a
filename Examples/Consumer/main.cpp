// A program outside the library's tree, built against the installed package: it installs the
// simulated platform over a temporary documents folder, starts the library with a URL table that
// points at a closed loopback port (nothing leaves the machine), prints the tracking id, the
// library's version (macros and exported constants) and the common fields a wrapper library adds,
// and exits 0.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>

#include <wrenfeather/Core/Logging/WFLog.h>
#include <wrenfeather/Core/Logging/WFLogger.h>
#include <wrenfeather/Core/Networking/URLs/WFURLs.h>
#include <wrenfeather/Core/WFException.h>
#include <wrenfeather/Core/Wrenfeather+Container.h>
#include <wrenfeather/Platform/Application.h>
#include <wrenfeather/Platform/Bundle.h>
#include <wrenfeather/Platform/Dispatch.h>
#include <wrenfeather/Platform/FileSystem.h>
#include <wrenfeather/Platform/Linux/LinuxFileSystem.h>
#include <wrenfeather/Platform/Simulated/PlistBundle.h>
#include <wrenfeather/Platform/Simulated/SimApplication.h>
#include <wrenfeather/Platform/SystemLog.h>
#include <wrenfeather/WFSDKOptions.h>
#include <wrenfeather/Wrenfeather.h>

namespace {

constexpr const char* kAppKey = "consumerKey0123456789abcdefABCDE";  // 32 characters

// A port of the application's own: the library's system-log lines are dropped.
class QuietSystemLog final : public wrenfeather::platform::SystemLog {
 public:
  void unifiedLog(wrenfeather::platform::LogType, const std::string&, const std::string&,
                  const std::string&) override {}
  void consoleLog(const std::string&) override {}
};

// A sink of the application's own: library lines go to stderr.
class StderrLogger final : public WFLogger {
 public:
  void logMessage(const std::string& message, const std::optional<nlohmann::json>&,
                  WFLogLevel level) override {
    std::fprintf(stderr, "[%s] %s\n", WFLog::logLevelToString(level).c_str(), message.c_str());
  }
};

// Every endpoint on one loopback base.
class LoopbackURLs final : public WFURLs {
 public:
  explicit LoopbackURLs(std::string base) : base_(std::move(base)) {}
  std::string deviceRegistrationUrl() const override { return base_ + "v1/device"; }
  std::string mdnUrl() const override { return base_ + "message/analytics"; }
  std::string getTagUrl() const override { return base_; }
  std::string deleteTagUrl() const override { return base_; }
  std::string setTagUrl() const override { return base_; }
  std::string geoRegionsUrl() const override { return base_; }
  std::string geoContentUrl() const override { return base_; }
  std::string beaconContentUrl() const override { return base_; }
  std::string interstitialUrl() const override { return base_; }
  std::string contentUrl() const override { return base_; }
  std::string inboxUrl() const override { return base_; }
  std::string configUrl() const override { return base_; }
  std::string eventsUrl() const override { return base_; }
  std::string sessionStartUrl() const override { return base_ + "0.8/session"; }
  std::string sessionEndUrl() const override { return base_ + "0.8/session/end"; }
  std::string changeTrackingIdUrl() const override { return base_ + "0.8/session/tracking_id"; }

 private:
  std::string base_;
};

// A loopback port that refuses connections: bound (so no one else takes it) but not listening.
class ClosedPort {
 public:
  ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      port_ = 9;  // discard: closed on any ordinary machine
    } else {
      port_ = ntohs(address.sin_port);
    }
  }
  ~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  unsigned port() const { return port_; }

 private:
  int fd_;
  unsigned port_ = 0;
};

}  // namespace

int main() {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "wf-consumer-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  // Not there yet: the file-system port makes it, owner-only.
  const std::string documents = pattern + "/Documents";
  ClosedPort closedPort;
  int status = 0;
  try {
    wrenfeather::platform::Dispatch::setMainThread();
    wrenfeather::platform::SystemLog::setShared(std::make_shared<QuietSystemLog>());
    wrenfeather::platform::FileSystem::setShared(
        std::make_shared<wrenfeather::platform::LinuxFileSystem>(documents));
    wrenfeather::platform::Bundle::setMain(std::make_shared<wrenfeather::platform::PlistBundle>(
        nlohmann::json{{"CFBundleName", "Consumer"}, {"CFBundleShortVersionString", "1.0"}}));
    auto application = std::make_shared<wrenfeather::platform::SimApplication>();
    wrenfeather::platform::Application::setShared(application);
    WFLog::sharedInstance()->addLogger(std::make_shared<StderrLogger>());

    Wrenfeather::setURLs(std::make_shared<LoopbackURLs>(
        "http://127.0.0.1:" + std::to_string(closedPort.port()) + "/"));
    auto options = WFSDKOptions::defaultOptions();
    options->setAppKey(kAppKey);
    options->setLogLevel(WFLogLevelError);
    Wrenfeather::initialiseSDKWithApplication(application, std::nullopt, options);

    const std::string trackingId = Wrenfeather::trackingId();
    const std::optional<std::string> appKey = Wrenfeather::appKey();
    // Start-up fetched the configuration (refused here); every request holds a background task
    // until its answer is handled, so waiting for none to be left lets the fetch finish first.
    wrenfeather::platform::Dispatch::runUntil(
        [&] { return application->outstandingBackgroundTasks() == 0; });
    WFLog::sharedInstance()->flush();
    if (trackingId.empty() || appKey != kAppKey) {
      std::cerr << "wf_consumer: start-up did not take the key or made no tracking id\n";
      status = 1;
    } else {
      std::cout << "tracking id: " << trackingId << "\n";
      // The version macros and the exported constants, read through the installed headers and
      // archive.
      std::cout << "version: " << WRENFEATHER_VERSION_MAJOR << "." << WRENFEATHER_VERSION_MINOR
                << "." << WRENFEATHER_VERSION_PATCH << " " << std::fixed << std::setprecision(4)
                << WrenfeatherVersionNumber << " "
                << reinterpret_cast<const char*>(WrenfeatherVersionString);
      nlohmann::json common;
      Wrenfeather::addCommonJsonData(common);
      std::cout << "common fields: lv=" << common.value("lv", "") << "\n";
      const auto mode = std::filesystem::status(documents, ec).permissions();
      std::cout << "documents folder: "
                << (mode == std::filesystem::perms::owner_all ? "owner-only" : "other") << "\n";
    }
  } catch (const WFException& exception) {
    std::cerr << "wf_consumer: " << exception.name() << ": " << exception.reason() << "\n";
    status = 1;
  }
  std::filesystem::remove_all(pattern, ec);
  return status;
}
