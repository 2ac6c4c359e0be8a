// The demo host application: plays a short life of an application that uses the library, on the
// simulated platform, against the loopback service stand-in (or a service given with --service).
//
//   wf_host_app [--service BASE_URL] [--keep] [--verbose]
//
// By default each scene prints a few lines of its own, with the library's warnings and errors;
// every library line (DEBUG included) goes to a log file named at the end. --verbose prints every
// library line as it comes instead.
//
// Run 1 launches from a push carrying a phash, becomes active (session start), sends events
// with a label and with data, changes the tracking id, sets and reads a tag and enters the
// background (session end). Run 2 is a child process of the same program over the same
// documents folder: the relaunch (a new session, counted on top of the first one). At the end
// the requests the stand-in received and the settings file left behind are printed.

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <wrenfeather/Core/Logging/WFLog.h>
#include <wrenfeather/Core/Logging/WFLogger.h>
#include <wrenfeather/Core/WFException.h>
#include <wrenfeather/Platform/Application.h>
#include <wrenfeather/Platform/Bundle.h>
#include <wrenfeather/Platform/Clock.h>
#include <wrenfeather/Platform/Device.h>
#include <wrenfeather/Platform/Dispatch.h>
#include <wrenfeather/Platform/FileSystem.h>
#include <wrenfeather/Platform/Linux/LinuxDevice.h>
#include <wrenfeather/Platform/Linux/LinuxFileSystem.h>
#include <wrenfeather/Platform/Simulated/PlistBundle.h>
#include <wrenfeather/Platform/Simulated/SimApplication.h>
#include <wrenfeather/Platform/SystemLog.h>
#include <wrenfeather/WFSDKOptions.h>
#include <wrenfeather/Wrenfeather.h>

#include "Categories/NSObject+WFDescription.h"
#include "Core/Settings/WFSettings.h"
#include "DemoScenes.h"
#include "ServiceStandIn.h"
#include "StandInURLs.h"

extern char** environ;

std::vector<DemoScene>& demoScenes() {
  static std::vector<DemoScene> scenes;
  return scenes;
}

namespace {

std::vector<DemoScene> sortedScenes() {
  std::vector<DemoScene> scenes = demoScenes();
  std::stable_sort(scenes.begin(), scenes.end(),
                   [](const DemoScene& a, const DemoScene& b) { return a.order < b.order; });
  return scenes;
}

constexpr const char* kAppKey = "demoAppKey0123456789abcdefABCDEF";  // 32 characters
constexpr const char* kLaunchPhash = "phash-demo-launch-0001";

// `text` cut or padded to `width` characters.
std::string cell(std::string text, std::size_t width) {
  if (text.size() > width) {
    text = text.substr(0, width - 1) + "~";
  }
  text.resize(width, ' ');
  return text;
}

// Where the demo's lines go: the full log file always; stdout for the demo's own lines, the
// library's warnings and errors, and with --verbose every library line.
struct DemoOutput {
  bool verbose = false;
  std::string logPath;
  std::ofstream log;
  std::mutex mutex;

  void line(const std::string& text, bool toStdout) {
    std::lock_guard<std::mutex> lock(mutex);
    if (log.is_open()) {
      log << text << "\n";
      log.flush();  // the relaunch appends to the same file
    }
    if (toStdout) {
      std::cout << text << "\n";
      std::cout.flush();
    }
  }
};

DemoOutput& output() {
  static DemoOutput out;
  return out;
}

// Writes every library line, prefixed with the run it belongs to. Request and answer bodies are
// cut short: the table at the end shows the fields that matter.
class DemoLogger final : public WFLogger {
 public:
  explicit DemoLogger(std::string run) : run_(std::move(run)) {}
  void logMessage(const std::string& message, const std::optional<nlohmann::json>& payload,
                  WFLogLevel level) override {
    const bool shown = output().verbose || level == WFLogLevelError || level == WFLogLevelWarn;
    output().line(run_ + " " + cell(WFLog::logLevelToString(level), 6) + message, shown);
    if (payload.has_value()) {
      std::string text = wf_description(*payload);
      if (text.size() > kPayloadWidth) {
        text = text.substr(0, kPayloadWidth) + "... (" + std::to_string(text.size()) + " chars)";
      }
      output().line(run_ + "       " + text, shown);
    }
  }

 private:
  static constexpr std::size_t kPayloadWidth = 100;
  std::string run_;
};

// The library's built-in sink writes to the system log; the demo shows its own sink only.
class QuietSystemLog final : public wrenfeather::platform::SystemLog {
 public:
  void unifiedLog(wrenfeather::platform::LogType, const std::string&, const std::string&,
                  const std::string&) override {}
  void consoleLog(const std::string&) override {}
};

struct Arguments {
  std::optional<std::string> service;
  std::optional<std::string> documents;
  std::optional<std::string> log;
  bool relaunch = false;
  bool keep = false;
  bool verbose = false;
};

Arguments parseArguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--service" && i + 1 < argc) {
      arguments.service = argv[++i];
    } else if (arg == "--documents" && i + 1 < argc) {
      arguments.documents = argv[++i];
    } else if (arg == "--log" && i + 1 < argc) {
      arguments.log = argv[++i];
    } else if (arg == "--verbose") {
      arguments.verbose = true;
    } else if (arg == "--relaunch") {
      arguments.relaunch = true;
    } else if (arg == "--keep") {
      arguments.keep = true;
    } else {
      std::cerr << "usage: wf_host_app [--service BASE_URL] [--keep] [--verbose]\n";
      std::exit(2);
    }
  }
  return arguments;
}

void step(const std::string& run, const std::string& text) {
  WFLog::sharedInstance()->flush();
  output().line("", true);
  output().line(run + " >>> " + text, true);
}

// A line of the demo's own, after every library line logged before it.
void say(const std::string& run, const std::string& text) {
  WFLog::sharedInstance()->flush();
  output().line(run + " ----- " + text, true);
}

// The simulated platform of one run: the application, its Info.plist, its documents folder.
std::shared_ptr<wrenfeather::platform::SimApplication> installPlatform(
    const std::string& documents) {
  // The simulated clock starts at the real time; the life then moves it on by hand.
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  wrenfeather::platform::Clock::setShared(
      std::make_shared<wrenfeather::platform::ManualClock>(now));
  wrenfeather::platform::SystemLog::setShared(std::make_shared<QuietSystemLog>());
  wrenfeather::platform::FileSystem::setShared(
      std::make_shared<wrenfeather::platform::LinuxFileSystem>(documents));
  wrenfeather::platform::Device::setCurrent(std::make_shared<wrenfeather::platform::LinuxDevice>());
  wrenfeather::platform::Bundle::setMain(
      std::make_shared<wrenfeather::platform::PlistBundle>(nlohmann::json{
          {"WF_App_Key", kAppKey},
          {"CFBundleName", "Wrenfeather Demo"},
          {"CFBundleShortVersionString", "1.4"},
          {"CFBundleVersion", "140"},
          // Background location, declared as a shipped application declares it.
          {"NSLocationAlwaysUsageDescription", "Offers for the places you visit"},
          {"UIBackgroundModes", nlohmann::json::array({"fetch", "location"})},
      }));
  auto application = std::make_shared<wrenfeather::platform::SimApplication>();
  wrenfeather::platform::Application::setShared(application);
  return application;
}

// Pumps the main queue until `done` or ten real seconds.
bool waitFor(const std::function<bool()>& done) {
  return wrenfeather::platform::Dispatch::runUntil(done, 10.0);
}

// Lets every request in flight be answered (each holds a background task until its answer is
// handled), so each step's lines stay together.
void settle(const wrenfeather::platform::SimApplication& application) {
  // Region entries and beacon ranging hold their background time until the system expires it;
  // only the tasks of requests and notification passes end on their own.
  waitFor([&] {
    for (const auto& name : application.outstandingBackgroundTaskNames()) {
      if (name != "WFRegionEntry" && name != "Beacon ranging") return false;
    }
    return true;
  });
  WFLog::sharedInstance()->flush();
}

// The user spends `seconds` in the application.
void spend(const wrenfeather::platform::SimApplication& application, double seconds) {
  if (auto clock = std::dynamic_pointer_cast<wrenfeather::platform::ManualClock>(
          wrenfeather::platform::Clock::shared())) {
    clock->advance(seconds);
  }
  settle(application);
}

// Run 1 (launch from a push) or run 2 (the relaunch). Returns the process exit status.
int playLife(const Arguments& arguments, const std::string& serviceUrl) {
  const std::string run = arguments.relaunch ? "run 2" : "run 1";
  auto application = installPlatform(*arguments.documents);
  application->setState(wrenfeather::platform::ApplicationState::Inactive);  // launching

  WFLog::sharedInstance()->addLogger(std::make_shared<DemoLogger>(run));
  Wrenfeather::setURLs(std::make_shared<StandInURLs>(serviceUrl));

  std::optional<nlohmann::json> launchOptions;
  if (!arguments.relaunch) {
    step(run, "launch from a push carrying phash \"" + std::string(kLaunchPhash) + "\"");
    launchOptions =
        nlohmann::json{{wrenfeather::platform::kApplicationLaunchOptionsRemoteNotificationKey,
                        {{"aps", {{"alert", "Your order has shipped"}}}, {"p", kLaunchPhash}}}};
  } else {
    step(run, "relaunch from the home screen, over the same documents folder");
  }
  try {
    Wrenfeather::initialiseSDKWithApplication(application, launchOptions,
                                              WFSDKOptions::developmentOptions());
  } catch (const WFException& exception) {
    std::cerr << "start-up failed: " << exception.name() << ": " << exception.reason() << "\n";
    return 1;
  }
  settle(*application);
  say(run, "push registration asked " +
               std::to_string(application->registerForRemoteNotificationsCount()) +
               "x, background fetch every " +
               wf_description(application->minimumBackgroundFetchInterval().value_or(0)) +
               " s; stored phash: " + Wrenfeather::phash().value_or("(none)") +
               "; tracking id: " + Wrenfeather::trackingId());

  step(run, "the application becomes active: session start");
  application->becomeActive();
  spend(*application, 1.0);

  if (!arguments.relaunch) {
    step(run, "events with a label and with data");
    Wrenfeather::registerEventWithType("purchase", "blue-shoes");
    Wrenfeather::registerEventWithType("basket", nlohmann::json{{"items", 2}, {"total", 59.9}});
    spend(*application, 2.0);

    step(run, "the user logs in: tracking id change");
    Wrenfeather::setTrackingId(std::string("user-4711"));
    spend(*application, 2.0);

    step(run, "set a tag, then read it back");
    bool setDone = false;
    Wrenfeather::setTag(
        "favourite_colour", "blue", WFTagTypeString, [&](wrenfeather::platform::ErrorPtr error) {
          say(run, "setTag finished: " + (error ? error->description : std::string("ok")));
          setDone = true;
        });
    waitFor([&] { return setDone; });
    bool getDone = false;
    Wrenfeather::getTag("favourite_colour", [&](std::optional<std::string> value,
                                                wrenfeather::platform::ErrorPtr error) {
      say(run, "getTag answered: " + value.value_or("(none)") +
                   (error ? ", error: " + error->description : ""));
      getDone = true;
    });
    waitFor([&] { return getDone; });
    spend(*application, 10.0);

    DemoContext demo;
    demo.run = run;
    demo.application = application;
    demo.documents = *arguments.documents;
    demo.serviceUrl = serviceUrl;
    demo.step = [run](const std::string& text) { step(run, text); };
    demo.say = [run](const std::string& text) { say(run, text); };
    demo.spend = [application](double seconds) { spend(*application, seconds); };
    demo.waitFor = [](const std::function<bool()>& done) { return waitFor(done); };
    for (const auto& scene : sortedScenes()) {
      if (scene.play) scene.play(demo);
    }
  } else {
    step(run, "an event after the relaunch");
    Wrenfeather::registerEventWithType("reopened", "home-screen");
    spend(*application, 5.0);
  }

  step(run, "the user leaves the application: session end");
  application->enterBackground();  // resigns activity first
  settle(*application);
  return 0;
}

// Starts this program again as run 2 and waits for it.
int relaunch(const std::string& documents, const std::string& serviceUrl) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self,        "--relaunch", "--documents", documents,
                                   "--service", serviceUrl,   "--log",       output().logPath};
  if (output().verbose) args.push_back("--verbose");
  std::vector<char*> argv;
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  std::cout.flush();
  pid_t child = 0;
  if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    std::cerr << "cannot start the relaunch\n";
    return 1;
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The fields of a request body worth a glance, compactly.
std::string summary(const RecordedRequest& request) {
  nlohmann::json body = decodeFormPayload(request.body);
  if (body.is_null()) {
    body = nlohmann::json::parse(request.body, nullptr, false);
  }
  if (!body.is_object()) {
    return "";
  }
  std::string out;
  for (const char* key :
       {"event_type", "event_label", "session_length", "average_session_length", "tracking_id",
        "trackingid", "prev_tracking_id", "phash", "name", "value"}) {
    auto found = body.find(key);
    if (found == body.end() || (found->is_string() && found->get<std::string>().empty())) {
      continue;
    }
    out += std::string(out.empty() ? "" : " ") + key + "=" + wf_description(*found);
  }
  return out;
}

// The path with the project key shown as <key>, to keep the table narrow.
std::string shortPath(std::string path) {
  const std::string key = kAppKey;
  for (auto at = path.find(key); at != std::string::npos; at = path.find(key, at)) {
    path.replace(at, key.size(), "<key>");
  }
  return path;
}

void printRequests(const std::vector<RecordedRequest>& requests) {
  std::size_t pathWidth = 6;
  for (const auto& request : requests) {
    pathWidth = std::max(pathWidth, shortPath(request.path).size() + 2);
  }
  std::cout << "\n=== Requests the service received (" << requests.size() << "; <key> is "
            << kAppKey << ")\n";
  std::cout << cell("#", 4) << cell("method", 7) << cell("path", pathWidth) << "body\n";
  int number = 1;
  for (const auto& request : requests) {
    std::cout << cell(std::to_string(number++), 4) << cell(request.method, 7)
              << cell(shortPath(request.path), pathWidth) << summary(request) << "\n";
  }
}

// The files left in the documents folder, then the settings file itself (its whole text only
// in the log, or with --verbose).
void printFiles(const std::string& documents) {
  std::vector<std::filesystem::directory_entry> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(documents, ec)) {
    if (entry.is_regular_file(ec)) files.push_back(entry);
  }
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.path() < b.path(); });
  std::cout << "\n=== Files in the documents folder " << documents << "\n";
  std::cout << cell("mode", 6) << cell("bytes", 9) << "name\n";
  for (const auto& file : files) {
    struct stat info {};
    if (::stat(file.path().c_str(), &info) != 0) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    std::cout << cell(mode, 6) << cell(std::to_string(info.st_size), 9)
              << file.path().filename().string() << "\n";
  }
  const std::string path = wrenfeather::platform::joinPath(documents, "WFLibSettings.plist");
  auto bytes = wrenfeather::platform::LinuxFileSystem(documents).readFile(path);
  output().line("\n=== Settings file " + path, output().verbose);
  output().line(bytes ? std::string(bytes->begin(), bytes->end()) : "(missing)", output().verbose);
}

}  // namespace

int main(int argc, char** argv) {
  wrenfeather::platform::Dispatch::setMainThread();
  Arguments arguments = parseArguments(argc, argv);
  output().verbose = arguments.verbose;
  if (arguments.log) {
    output().logPath = *arguments.log;
    output().log.open(*arguments.log, std::ios::app);
  }
  if (arguments.relaunch) {
    if (!arguments.documents || !arguments.service) {
      std::cerr << "--relaunch needs --documents and --service\n";
      return 2;
    }
    return playLife(arguments, *arguments.service);
  }

  // The embedded stand-in plays the service unless one was named.
  std::unique_ptr<ServiceStandIn> standIn;
  std::string serviceUrl;
  if (arguments.service) {
    serviceUrl = *arguments.service;
  } else {
    standIn = std::make_unique<ServiceStandIn>();
    standIn->start();
    // The tag just set reads back.
    ServiceStandIn::Answer tagValue;
    tagValue.body = R"({"value":"blue"})";
    standIn->script("GET", "/api/apps/.*/tag/favourite_colour", tagValue);
    for (const auto& scene : sortedScenes()) {
      if (scene.script) scene.script(*standIn);
    }
    serviceUrl = standIn->baseUrl();
  }
  std::cout << "Wrenfeather demo host application; service at " << serviceUrl << "\n";

  char pattern[] = "/tmp/wf-demo-documents-XXXXXX";
  const char* folder = mkdtemp(pattern);
  if (folder == nullptr) {
    std::cerr << "cannot make a documents folder\n";
    return 1;
  }
  arguments.documents = folder;
  std::cout << "documents folder: " << folder << "\n";
  char logPattern[] = "/tmp/wf-demo-log-XXXXXX";
  const int logFd = mkstemp(logPattern);
  if (logFd >= 0) {
    ::close(logFd);
    output().logPath = logPattern;
    output().log.open(logPattern, std::ios::app);
  }

  int status = playLife(arguments, serviceUrl);
  if (status == 0) {
    status = relaunch(*arguments.documents, serviceUrl);
  }

  if (standIn) {
    printRequests(standIn->requests());
  } else {
    std::cout << "\n(the requests went to " << serviceUrl << "; it keeps its own record)\n";
  }
  printFiles(*arguments.documents);
  if (!output().logPath.empty()) {
    std::cout << "\n=== The library's full log (DEBUG included): " << output().logPath << "\n";
  }

  if (!arguments.keep) {
    std::error_code ignored;
    std::filesystem::remove_all(*arguments.documents, ignored);
  }
  // The library's instance lives until the process ends; leave without tearing it down.
  std::cout.flush();
  std::_Exit(status);
}
