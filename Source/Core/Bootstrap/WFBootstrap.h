#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>

#include "Core/Bootstrap/WFComponentName.h"

class WFURLs;
class WFServiceComponents;

// One component held by the container, with its type erased. The pointer is kept as the type it
// was stored as (a component asked for by interface is stored as that interface), and as<T>()
// hands it back only as that same type.
class WFAnyComponent {
 public:
  WFAnyComponent() = default;

  template <typename T>
  static WFAnyComponent of(std::shared_ptr<T> instance) {
    WFAnyComponent component;
    if (instance) {
      component.type_ = &typeid(T);
      component.instance_ = std::move(instance);
    }
    return component;
  }

  // The instance as T, or nullptr when empty or stored as another type.
  template <typename T>
  std::shared_ptr<T> as() const {
    if (!instance_ || *type_ != typeid(T)) {
      return nullptr;
    }
    return std::static_pointer_cast<T>(instance_);
  }

  bool empty() const { return instance_ == nullptr; }
  explicit operator bool() const { return !empty(); }
  const std::shared_ptr<void>& instance() const { return instance_; }

 private:
  std::shared_ptr<void> instance_;
  const std::type_info* type_ = nullptr;
};

// A factory: takes nothing, returns a new instance or nothing (an empty component).
using WFComponentFactory = std::function<WFAnyComponent()>;

// The component container: one factory per component name and one map of live instances. Asking
// for a name without a live instance runs its factory, which first asks the container for its own
// collaborators, so one request builds a whole branch of the service graph, each component once.
//
// Names come from WFComponentName<T> (class name, or interface name for components asked for by
// interface). Registering a second factory or instance under a name replaces the first.
//
// Thread: not locked. The container is used on one thread at a time, in practice only inside the
// facade's once-only creation. Ownership: the container owns its two factory tables and every
// live instance; nothing is ever removed. Not copyable or movable (the tables point back to it).
class WFBootstrap {
 public:
  // Makes the two empty maps and the factory tables, then registers every factory over `urls`.
  // Makes no component.
  explicit WFBootstrap(std::shared_ptr<WFURLs> urls);
  ~WFBootstrap();
  WFBootstrap(const WFBootstrap&) = delete;
  WFBootstrap& operator=(const WFBootstrap&) = delete;

  // The live instance under T's name, made by its factory on the first request.
  template <typename T>
  std::shared_ptr<T> getComponent() {
    return getComponentForName(WFComponentName<T>::value).template as<T>();
  }
  template <typename T>
  std::shared_ptr<T> getComponentForProtocol() {
    return getComponentForName(WFComponentName<T>::value).template as<T>();
  }
  // The live instance under `name`; otherwise runs the factory and keeps a non-empty result as
  // the live instance. A name without factory or instance yields nothing and stores nothing; a
  // factory that yields nothing stores nothing either, so a later request runs it again.
  WFAnyComponent getComponentForString(const std::string& name);
  // The same, for a name that need not be copied into a string to be looked up.
  WFAnyComponent getComponentForName(std::string_view name);

  // A new, unshared instance from T's factory; the live instance (if any) stays in place.
  template <typename T>
  std::shared_ptr<T> createComponent() {
    return createComponentForString(WFComponentName<T>::value).template as<T>();
  }
  template <typename T>
  std::shared_ptr<T> createComponentForProtocol() {
    return createComponentForString(WFComponentName<T>::value).template as<T>();
  }
  // Runs the factory registered under `name`; nothing when there is none.
  WFAnyComponent createComponentForString(const std::string& name) const;
  WFAnyComponent createComponentForName(std::string_view name) const;

  // Registers a factory under T's name (class or interface).
  template <typename T>
  void addComponent(std::function<std::shared_ptr<T>()> factory) {
    addComponent(wrap(std::move(factory)), WFComponentName<T>::value);
  }
  template <typename T>
  void addComponentForProtocol(std::function<std::shared_ptr<T>()> factory) {
    addComponent(wrap(std::move(factory)), WFComponentName<T>::value);
  }
  // Registers (a copy of) `factory` under `typeName`.
  void addComponent(WFComponentFactory factory, const std::string& typeName);

  // Stores `instance` as the live instance under the name of its own type.
  template <typename T>
  void addComponent(std::shared_ptr<T> instance) {
    store(WFComponentName<T>::value, WFAnyComponent::of<T>(std::move(instance)));
  }
  // Store `instance` as the live instance under T's name.
  template <typename T>
  void addComponentInstance(std::shared_ptr<T> instance) {
    store(WFComponentName<T>::value, WFAnyComponent::of<T>(std::move(instance)));
  }
  template <typename T>
  void overrideComponent(std::shared_ptr<T> instance) {
    store(WFComponentName<T>::value, WFAnyComponent::of<T>(std::move(instance)));
  }

  // Run `factory` at once and store its result as the live instance under T's name; the factory
  // itself is not registered.
  template <typename T>
  void overrideComponentWithBlock(const std::function<std::shared_ptr<T>()>& factory) {
    store(WFComponentName<T>::value,
          WFAnyComponent::of<T>(factory ? factory() : std::shared_ptr<T>()));
  }
  template <typename T>
  void overrideComponentWithBlockForProtocol(const std::function<std::shared_ptr<T>()>& factory) {
    overrideComponentWithBlock<T>(factory);
  }

  WFServiceComponents& serviceComponents() const { return *serviceComponents_; }

 private:
  template <typename T>
  static WFComponentFactory wrap(std::function<std::shared_ptr<T>()> factory) {
    if (!factory) {
      return {};
    }
    return [factory = std::move(factory)] { return WFAnyComponent::of<T>(factory()); };
  }

  // Keeps a non-empty component as the live instance; an empty one is not stored.
  void store(std::string_view name, WFAnyComponent component);

  // Looked up by any text, so the typed requests (each names its type by a constant) copy no
  // string: start-up asks the container about a hundred times.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
      return std::hash<std::string_view>{}(name);
    }
  };
  template <typename Value>
  using NameMap = std::unordered_map<std::string, Value, NameHash, std::equal_to<>>;

  NameMap<WFAnyComponent> components_;
  NameMap<WFComponentFactory> createBlocks_;
  std::unique_ptr<WFServiceComponents> serviceComponents_;
};
