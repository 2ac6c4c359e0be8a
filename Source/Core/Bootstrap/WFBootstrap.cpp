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
  return liveComponent(name);
}

const WFAnyComponent& WFBootstrap::liveComponent(std::string_view name) {
  const Entry* entry = entries_.find(name);
  if (entry == nullptr) return none_;
  if (entry->component) return entry->component;
  if (!entry->factory) return none_;
  // The factory requests its collaborators (and so may insert entries, moving this one) before
  // it returns, and may register factories while it runs: it runs from a copy, and its result is
  // stored by name.
  WFComponentFactory run = entry->factory;
  WFAnyComponent made = run();
  if (made.empty()) return none_;
  WFAnyComponent& stored = entries_.obtain(name, false, ownedNames_).component;
  stored = std::move(made);
  return stored;
}

WFAnyComponent WFBootstrap::createComponentForString(const std::string& name) const {
  return createComponentForName(name);
}

WFAnyComponent WFBootstrap::createComponentForName(std::string_view name) const {
  const Entry* entry = entries_.find(name);
  if (entry == nullptr || !entry->factory) {
    return {};
  }
  // Copy: a factory may register factories while it runs.
  WFComponentFactory run = entry->factory;
  return run();
}

void WFBootstrap::addComponent(WFComponentFactory factory, const std::string& typeName) {
  entries_.obtain(typeName, false, ownedNames_).factory = std::move(factory);
}

void WFBootstrap::addFactory(std::string_view staticName, WFComponentFactory factory) {
  entries_.obtain(staticName, true, ownedNames_).factory = std::move(factory);
}

void WFBootstrap::store(std::string_view name, WFAnyComponent component) {
  if (component.empty()) {
    return;
  }
  entries_.obtain(name, false, ownedNames_).component = std::move(component);
}
