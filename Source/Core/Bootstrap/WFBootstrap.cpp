#include "Core/Bootstrap/WFBootstrap.h"

#include <utility>

#include "Core/Bootstrap/WFIOSComponents.h"
#include "Core/Bootstrap/WFServiceComponents.h"
#include "Core/Networking/URLs/WFURLs.h"

WFBootstrap::WFBootstrap(std::shared_ptr<WFURLs> urls) {
  auto iosComponents = std::make_unique<WFIOSComponents>(this);
  serviceComponents_ = std::make_unique<WFServiceComponents>(this, std::move(iosComponents));
  serviceComponents_->defaultWFServices(urls);
}

WFBootstrap::~WFBootstrap() = default;

WFAnyComponent WFBootstrap::getComponentForString(const std::string& name) {
  return getComponentForName(name);
}

WFAnyComponent WFBootstrap::getComponentForName(std::string_view name) {
  if (const WFAnyComponent* live = components_.find(name)) {
    return *live;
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
  const WFComponentFactory* factory = createBlocks_.find(name);
  if (factory == nullptr || !*factory) {
    return {};
  }
  // Copy: a factory may register factories while it runs.
  WFComponentFactory run = *factory;
  return run();
}

void WFBootstrap::addComponent(WFComponentFactory factory, const std::string& typeName) {
  createBlocks_.assign(lastingName(typeName), std::move(factory));
}

void WFBootstrap::addFactory(std::string_view staticName, WFComponentFactory factory) {
  createBlocks_.assign(staticName, std::move(factory));
}

std::string_view WFBootstrap::lastingName(std::string_view name) {
  if (const std::string_view* key = createBlocks_.key(name)) return *key;
  if (const std::string_view* key = components_.key(name)) return *key;
  return ownedNames_.emplace_front(name);
}

void WFBootstrap::store(std::string_view name, WFAnyComponent component) {
  if (component.empty()) {
    return;
  }
  components_.assign(lastingName(name), std::move(component));
}
