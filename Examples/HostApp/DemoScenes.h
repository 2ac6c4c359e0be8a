#pragma once

// Scenes of the demo's first run, one file each beside main.cpp. A scene registers itself with a
// static DemoSceneRegistration; main.cpp plays the scenes in the order of their `order` numbers,
// after the core scenes of run 1 (events, tracking id, tags) and before the application leaves.
//
//   namespace {
//   void script(ServiceStandIn& standIn) { standIn.script("POST", "/api/.*", answer); }
//   void play(DemoContext& demo) { demo.step("..."); ...; demo.spend(2.0); }
//   const DemoSceneRegistration registration{"inbox", 30, script, play};
//   }

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ServiceStandIn;
namespace platform {
class SimApplication;
}

struct DemoContext {
  std::string run;  // "run 1"
  std::shared_ptr<platform::SimApplication> application;
  std::string documents;   // the documents folder
  std::string serviceUrl;  // the service's base URL
  std::function<void(const std::string&)> step;  // a numbered headline
  std::function<void(const std::string&)> say;   // a line under it
  // Advances the manual clock and runs what became due, HTTP answers included.
  std::function<void(double seconds)> spend;
  // Pumps the main queue until `done` holds (at most 10 real seconds); false on time-out.
  std::function<bool(const std::function<bool()>& done)> waitFor;
};

struct DemoScene {
  std::string name;
  int order = 0;
  // Scripts the embedded stand-in's answers before run 1 (not called with --service).
  std::function<void(ServiceStandIn&)> script;
  std::function<void(DemoContext&)> play;
};

std::vector<DemoScene>& demoScenes();  // sorted by order when played

struct DemoSceneRegistration {
  DemoSceneRegistration(std::string name, int order, std::function<void(ServiceStandIn&)> script,
                        std::function<void(DemoContext&)> play) {
    demoScenes().push_back(DemoScene{std::move(name), order, std::move(script), std::move(play)});
  }
};
