#include "Core/Bootstrap/WFBootstrap.h"

#include <utility>

#include "Core/Bootstrap/WFIOSComponents.h"
#include "Core/Bootstrap/WFServiceComponents.h"
#include "Core/Networking/URLs/WFURLs.h"

WFBootstrap::WFBootstrap(std::shared_ptr<WFURLs> urls) {
  // Room for every default component at once: no table grows while start-up fills it.
  components_.reserve(64);
  createBlocks_.reserve(64);
  auto iosComponents = std::make_unique<WFIOSComponents>(this);
  serviceComponents_ = std::make_unique<WFServiceComponents>(this, std::move(iosComponents));
  serviceComponents_->defaultWFServices(urls);
}

WFBootstrap::~WFBootstrap() = default;

WFAnyComponent WFBootstrap::getComponentForString(const std::string& name) {
  return getComponentForName(name);
}

WFAnyComponent WFBootstrap::getComponentForName(std::string_view name) {
  if (auto live = components_.find(name); live != components_.end()) {
    return live->second;
  }
  // The factory may request its collaborators (and so insert into the map) before it returns:
  // no iterator is held across the call.
  WFAnyComponent made = createComponentForName(name);
  store(name, made);
  return made;
}

WFAnyComponent WFBootstrap::createComponentForString(const std::string& name) const {
  return createComponentForName(name);
}

WFAnyComponent WFBootstrap::createComponentForName(std::string_view name) const {
  auto factory = createBlocks_.find(name);
  if (factory == createBlocks_.end() || !factory->second) {
    return {};
  }
  // Copy: a factory may register factories while it runs.
  WFComponentFactory run = factory->second;
  return run();
}

void WFBootstrap::addComponent(WFComponentFactory factory, const std::string& typeName) {
  createBlocks_[typeName] = std::move(factory);
}

void WFBootstrap::store(std::string_view name, WFAnyComponent component) {
  if (component.empty()) {
    return;
  }
  if (auto live = components_.find(name); live != components_.end()) {
    live->second = std::move(component);
  } else {
    components_.emplace(std::string(name), std::move(component));
  }
}
