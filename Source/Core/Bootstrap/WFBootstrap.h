#pragma once

#include <cstdint>
#include <forward_list>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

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
    return liveComponent(WFComponentName<T>::value).template as<T>();
  }
  template <typename T>
  std::shared_ptr<T> getComponentForProtocol() {
    return liveComponent(WFComponentName<T>::value).template as<T>();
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
    addFactory(WFComponentName<T>::value, wrap(std::move(factory)));
  }
  template <typename T>
  void addComponentForProtocol(std::function<std::shared_ptr<T>()> factory) {
    addFactory(WFComponentName<T>::value, wrap(std::move(factory)));
  }
  // The same for a plain callable (a lambda): wrapped once, without an inner std::function, so
  // registering the default components allocates nothing for a factory with small captures.
  template <
      typename T, typename F,
      std::enable_if_t<std::is_invocable_r_v<std::shared_ptr<T>, F&> &&
                           !std::is_same_v<std::decay_t<F>, std::function<std::shared_ptr<T>()>>,
                       int> = 0>
  void addComponent(F factory) {
    addFactory(WFComponentName<T>::value, [factory = std::move(factory)]() mutable {
      return WFAnyComponent::of<T>(factory());
    });
  }
  template <
      typename T, typename F,
      std::enable_if_t<std::is_invocable_r_v<std::shared_ptr<T>, F&> &&
                           !std::is_same_v<std::decay_t<F>, std::function<std::shared_ptr<T>()>>,
                       int> = 0>
  void addComponentForProtocol(F factory) {
    addComponent<T>(std::move(factory));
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

  // The live instance under `name`, made by its factory when there is none yet (as
  // getComponentForName), or an empty component. The reference holds until the container next
  // stores or registers anything: read it at once.
  const WFAnyComponent& liveComponent(std::string_view name);
  // Keeps a non-empty component as the live instance; an empty one is not stored.
  void store(std::string_view name, WFAnyComponent component);
  // Registers `factory` under a name that outlives the container (a type's name constant).
  void addFactory(std::string_view staticName, WFComponentFactory factory);

  // Start-up asks the container about a hundred times, by names that differ in length or in
  // their last letters: mixing those few bytes spreads them as well as hashing every byte, for a
  // fraction of the cost. Equal hashes are told apart by comparing the names.
  static std::size_t hashName(std::string_view name) noexcept {
    const std::size_t n = name.size();
    std::size_t hash = n;
    for (std::size_t i = n > 6 ? n - 6 : 0; i < n; ++i) {
      hash = hash * 131 + static_cast<unsigned char>(name[i]);
    }
    if (n > 8) hash = hash * 131 + static_cast<unsigned char>(name[n / 2]);
    return hash;
  }

  // What the container knows under one name: its factory, its live instance, or both.
  struct Entry {
    WFComponentFactory factory;
    WFAnyComponent component;
  };

  // The entries in the order their names were first given, found through an open-addressed
  // index keyed by views of names that live as long as the container: one probe finds both the
  // instance and the factory of a name, and every default component fits the first two
  // allocations (a few kilobytes, so start-up touches few fresh pages). Entries are never
  // removed.
  class EntryTable {
   public:
    EntryTable() : index_(kInitialSlots, kFree) { named_.reserve(kInitialEntries); }
    Entry* find(std::string_view name) {
      const std::uint32_t at = index_[slotFor(name)];
      return at == kFree ? nullptr : &named_[at].entry;
    }
    const Entry* find(std::string_view name) const {
      return const_cast<EntryTable*>(this)->find(name);
    }
    // The entry for `name`, made empty when there is none. A name that need not outlive the call
    // is copied into `ownedNames` first; `staticName` says it outlives the container as it is.
    // The reference holds until the next insertion.
    Entry& obtain(std::string_view name, bool staticName,
                  std::forward_list<std::string>& ownedNames) {
      std::size_t slot = slotFor(name);
      if (index_[slot] != kFree) return named_[index_[slot]].entry;
      if ((named_.size() + 1) * 2 > index_.size()) {
        grow();
        slot = slotFor(name);
      }
      const std::string_view kept =
          staticName ? name : std::string_view(ownedNames.emplace_front(name));
      index_[slot] = static_cast<std::uint32_t>(named_.size());
      named_.push_back(Named{kept, Entry{}});
      return named_.back().entry;
    }

   private:
    static constexpr std::size_t kInitialSlots = 128;   // at most half used by the defaults
    static constexpr std::size_t kInitialEntries = 48;  // every default component, and room
    static constexpr std::uint32_t kFree = ~std::uint32_t{0};
    struct Named {
      std::string_view name;
      Entry entry;
    };
    // The slot indexing `name`, or the free slot where it would go.
    std::size_t slotFor(std::string_view name) const {
      const std::size_t mask = index_.size() - 1;
      for (std::size_t i = hashName(name) & mask;; i = (i + 1) & mask) {
        const std::uint32_t at = index_[i];
        if (at == kFree || named_[at].name == name) return i;
      }
    }
    void grow() {
      index_.assign(index_.size() * 2, kFree);
      for (std::size_t at = 0; at < named_.size(); ++at) {
        index_[slotFor(named_[at].name)] = static_cast<std::uint32_t>(at);
      }
    }
    std::vector<std::uint32_t> index_;  // a power of two in size, at most half used
    std::vector<Named> named_;
  };

  const WFAnyComponent none_;                  // what a name without instance or factory yields
  std::forward_list<std::string> ownedNames_;  // names given as text at run time; they stay put
  EntryTable entries_;
  std::unique_ptr<WFServiceComponents> serviceComponents_;
};
