#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Core/Bootstrap/WFBootstrap.h"
#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/WFPayloadBuilder.h"
#include "Core/Networking/WFURLSession.h"
#include "Core/Settings/WFSettings.h"
#include "Core/WFLifeCycleManager.h"
#include "Modules/Config/WFConfigService.h"
#include "Modules/Tracking/WFEventService.h"
#include "Modules/Tracking/WFSessionService.h"
#include "Modules/Tracking/WFTagsService.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Device.h"
#include "Platform/HTTPSession.h"
#include "Platform/NotificationCenter.h"
#include "PlatformFixture.h"
#include "StandInURLs.h"

namespace {

// A component asked for by interface, with an implementation whose interface subobject does not
// start at the object's address, so storing the wrong pointer type would show.
class Greeter {
 public:
  virtual ~Greeter() = default;
  virtual std::string greet() const = 0;
};
class Padding {
 public:
  virtual ~Padding() = default;
  // A data member keeps this base from being empty, so it takes up room in the derived object.
  long padding = 7;
};
// The order of the bases matters: with Greeter first, its address would usually equal the object's
// own, and a wrong cast would go unnoticed.
class LoudGreeter final : public Padding, public Greeter {
 public:
  std::string greet() const override { return "HELLO"; }
};

}  // namespace

// Gives the container the name under which Greeter is stored. A specialisation has to sit in a
// namespace that encloses the template and come before the first use that needs it, so the unnamed
// namespace is closed around it.
template <>
struct WFComponentName<Greeter> {
  static constexpr const char* value = "Greeter";
};

namespace {

class BootstrapTest : public PlatformFixture {
 protected:
  // Kept by the fixture so that a test can compare this very pointer with the one the URL builder
  // reports.
  std::shared_ptr<WFURLs> urls_ = std::make_shared<StandInURLs>("http://127.0.0.1:9");
};

}  // namespace

TEST_F(BootstrapTest, GetReturnsTheLiveInstanceCreateMakesANewOne) {
  WFBootstrap bootstrap(urls_);
  auto first = bootstrap.getComponent<WFEventService>();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(bootstrap.getComponent<WFEventService>(), first);

  // createComponent runs the factory again and hands the result to the caller alone; the container
  // does not keep it as the live instance.
  auto made = bootstrap.createComponent<WFEventService>();
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made, first);
  EXPECT_EQ(bootstrap.getComponent<WFEventService>(), first);  // the live one stays
  // A made component still shares the live collaborators.
  EXPECT_EQ(made->settings().lock(), bootstrap.getComponent<WFSettings>());
  EXPECT_EQ(made->urlSession(), first->urlSession());
}

TEST_F(BootstrapTest, OverrideAffectsOnlyLaterRequests) {
  WFBootstrap bootstrap(urls_);
  auto events = bootstrap.getComponent<WFEventService>();
  // Held in a local because the event service refers to its settings through a weak pointer. Once
  // the override takes the container's reference away, this may be the last owner, and lock()
  // below would then give null without it.
  auto original = bootstrap.getComponent<WFSettings>();
  ASSERT_EQ(events->settings().lock(), original);

  auto replacement = std::make_shared<WFSettings>();
  bootstrap.overrideComponent<WFSettings>(replacement);
  EXPECT_EQ(bootstrap.getComponent<WFSettings>(), replacement);
  EXPECT_EQ(events->settings().lock(), original);  // made earlier: keeps its collaborator
  // The tags service is first asked for here, so it is built after the override and receives the
  // replacement. Asked for earlier, it would have been tied to the original.
  EXPECT_EQ(bootstrap.getComponent<WFTagsService>()->settings().lock(), replacement);

  // A factory override runs at once; the registered factory stays for createComponent.
  int runs = 0;
  auto fromBlock = std::make_shared<WFSettings>();
  bootstrap.overrideComponentWithBlock<WFSettings>([&] {
    ++runs;
    return fromBlock;
  });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(bootstrap.getComponent<WFSettings>(), fromBlock);
  auto fresh = bootstrap.createComponent<WFSettings>();
  EXPECT_NE(fresh, fromBlock);
  // Still 1: createComponent used the registered factory and not the override block, which served
  // just the one call.
  EXPECT_EQ(runs, 1);
}

// Every operation that places an instance makes it the live one, under the class's or the
// interface's name, in place of what a factory made before.
TEST_F(BootstrapTest, PlacingOperationsReplaceTheLiveInstance) {
  using Place = std::function<void(WFBootstrap&, std::shared_ptr<Greeter>)>;
  // Each entry hides one placing operation behind the same signature, so a single loop body checks
  // them all. The blocks capture g by copy, so they own the instance and return the same one
  // however often they run.
  const std::vector<std::pair<const char*, Place>> cases = {
      {"addComponent(instance)", [](WFBootstrap& b, auto g) { b.addComponent<Greeter>(g); }},
      {"addComponentInstance", [](WFBootstrap& b, auto g) { b.addComponentInstance<Greeter>(g); }},
      {"overrideComponent", [](WFBootstrap& b, auto g) { b.overrideComponent<Greeter>(g); }},
      {"overrideComponentWithBlock",
       [](WFBootstrap& b, auto g) { b.overrideComponentWithBlock<Greeter>([g] { return g; }); }},
      {"overrideComponentWithBlockForProtocol",
       [](WFBootstrap& b, auto g) {
         b.overrideComponentWithBlockForProtocol<Greeter>([g] { return g; });
       }},
  };
  for (const auto& [what, place] : cases) {
    SCOPED_TRACE(what);
    WFBootstrap bootstrap(urls_);
    // A factory is registered and used first, so that every operation has a live instance to
    // displace. Without this step the test would show only that an empty place gets filled.
    bootstrap.addComponentForProtocol<Greeter>(
        []() -> std::shared_ptr<Greeter> { return std::make_shared<LoudGreeter>(); });
    auto made = bootstrap.getComponentForProtocol<Greeter>();
    auto placed = std::make_shared<LoudGreeter>();
    place(bootstrap, placed);
    // The cast moves from the LoudGreeter to its Greeter part before the raw addresses are
    // compared; the two parts need not share an address.
    EXPECT_EQ(bootstrap.getComponentForProtocol<Greeter>().get(),
              static_cast<Greeter*>(placed.get()));
    // Lookup by class and lookup by protocol lead to the same entry, because both go by the name
    // Greeter.
    EXPECT_EQ(bootstrap.getComponent<Greeter>(), bootstrap.getComponentForProtocol<Greeter>());
    EXPECT_NE(bootstrap.getComponentForProtocol<Greeter>(), made);
  }
}

TEST_F(BootstrapTest, UnknownNameYieldsNothingAndStoresNothing) {
  WFBootstrap bootstrap(urls_);
  // Lookup by text returns a holder, which is empty for a name that is not registered; nothing is
  // thrown.
  EXPECT_TRUE(bootstrap.getComponentForString("WFNoSuchService").empty());
  EXPECT_TRUE(bootstrap.createComponentForString("WFNoSuchService").empty());
  EXPECT_EQ(bootstrap.getComponentForProtocol<Greeter>(), nullptr);

  // A factory that yields nothing stores nothing: a later registration is still used.
  int runs = 0;
  bootstrap.addComponentForProtocol<Greeter>([&]() -> std::shared_ptr<Greeter> {
    ++runs;
    return nullptr;
  });
  EXPECT_EQ(bootstrap.getComponentForProtocol<Greeter>(), nullptr);
  EXPECT_EQ(bootstrap.getComponentForProtocol<Greeter>(), nullptr);
  // Two runs for two requests: a null result is not remembered, so each get tries the factory
  // again.
  EXPECT_EQ(runs, 2);
  bootstrap.addComponentForProtocol<Greeter>([] { return std::make_shared<LoudGreeter>(); });
  ASSERT_NE(bootstrap.getComponentForProtocol<Greeter>(), nullptr);
}

// Names given as text at run time: the container keeps them after the caller's text is gone,
// tells apart names that share their length and ending, and keeps every entry as it grows far
// past the room it starts with.
TEST_F(BootstrapTest, RunTimeNamesOutliveTheirTextAndManyNamesStayDistinct) {
  WFBootstrap bootstrap(urls_);
  constexpr int kNames = 300;
  const auto nameOf = [](int i) { return "WFPlugin" + std::to_string(1000 + i) + "Service"; };
  for (int i = 0; i < kNames; ++i) {
    std::string name = nameOf(i);
    bootstrap.addComponent([i] { return WFAnyComponent::of<int>(std::make_shared<int>(i)); }, name);
    name.assign(name.size(), 'x');  // the container must not read the caller's text again
  }
  for (int i = 0; i < kNames; ++i) {
    const auto value = bootstrap.getComponentForString(nameOf(i)).as<int>();
    ASSERT_NE(value, nullptr) << nameOf(i);
    EXPECT_EQ(*value, i) << nameOf(i);
  }
  // Live instances are kept under their names too: the same instance each time.
  EXPECT_EQ(bootstrap.getComponentForString(nameOf(7)).instance(),
            bootstrap.getComponentForString(nameOf(7)).instance());
  // A second registration under a run-time name replaces the first for new instances.
  bootstrap.addComponent([] { return WFAnyComponent::of<int>(std::make_shared<int>(-1)); },
                         nameOf(3));
  EXPECT_EQ(*bootstrap.createComponentForString(nameOf(3)).as<int>(), -1);
  EXPECT_EQ(*bootstrap.getComponentForString(nameOf(3)).as<int>(), 3);
  EXPECT_TRUE(bootstrap.getComponentForString(nameOf(kNames)).empty());
  // The default components are all still there among the added names.
  EXPECT_NE(bootstrap.getComponent<WFSettings>(), nullptr);
  EXPECT_NE(bootstrap.getComponent<WFEventService>(), nullptr);
}

TEST_F(BootstrapTest, InterfaceComponentsAreStoredAsTheInterface) {
  WFBootstrap bootstrap(urls_);
  auto implementation = std::make_shared<LoudGreeter>();
  // The explicit return type converts the pointer to Greeter inside the lambda, so the container
  // receives an address already adjusted to the interface.
  bootstrap.addComponentForProtocol<Greeter>(
      [implementation]() -> std::shared_ptr<Greeter> { return implementation; });
  auto greeter = bootstrap.getComponentForProtocol<Greeter>();
  ASSERT_NE(greeter, nullptr);
  EXPECT_EQ(greeter.get(), static_cast<Greeter*>(implementation.get()));
  EXPECT_EQ(greeter->greet(), "HELLO");
  // Asking for it as another type yields nothing rather than a misread pointer.
  EXPECT_EQ(bootstrap.getComponentForString("Greeter").as<LoudGreeter>(), nullptr);
}

TEST_F(BootstrapTest, PlatformObjectsAndSharedCollaborators) {
  WFBootstrap bootstrap(urls_);
  EXPECT_EQ(bootstrap.getComponent<wrenfeather::platform::Application>(),
            wrenfeather::platform::Application::shared());
  EXPECT_EQ(bootstrap.getComponent<wrenfeather::platform::Device>(),
            wrenfeather::platform::Device::current());
  EXPECT_EQ(bootstrap.getComponent<wrenfeather::platform::NotificationCenter>(),
            wrenfeather::platform::NotificationCenter::defaultCenter());
  EXPECT_EQ(bootstrap.getComponent<wrenfeather::platform::Bundle>(),
            wrenfeather::platform::Bundle::main());
  auto session = bootstrap.getComponent<wrenfeather::platform::HTTPSession>();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->configuration().timeoutIntervalForRequest, 10.0);

  // One settings store, URL builder and HTTP client for every service.
  auto settings = bootstrap.getComponent<WFSettings>();
  auto lifeCycle = bootstrap.getComponent<WFLifeCycleManager>();
  ASSERT_NE(lifeCycle, nullptr);
  EXPECT_EQ(lifeCycle->settings().lock(), settings);
  EXPECT_EQ(lifeCycle->sessionService().lock(), bootstrap.getComponent<WFSessionService>());
  EXPECT_EQ(lifeCycle->configService().lock(), bootstrap.getComponent<WFConfigService>());
  EXPECT_EQ(bootstrap.getComponent<WFSessionService>()->urlSession(),
            bootstrap.getComponent<WFEventService>()->urlSession());
  EXPECT_EQ(bootstrap.getComponent<WFTagsService>()->postBuilder(),
            bootstrap.getComponent<WFPayloadBuilder>());
  // The URL builder keeps the table the container was made with.
  EXPECT_EQ(bootstrap.getComponent<WFURLBuilder>()->urls(), urls_);
}
