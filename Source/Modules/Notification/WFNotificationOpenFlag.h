#pragma once

#include <atomic>

// Whether a notification the user opened is bringing the application back: the notification
// services raise it, the lifecycle manager reads and clears it at the becoming-active that
// follows (no App Open interstitial for that return). One instance, made by the component
// container and handed to each of them, so no module needs the facade for it.
//
// Thread: any.
class WFNotificationOpenFlag {
 public:
  bool isRaised() const { return raised_.load(); }
  void set(bool raised) { raised_.store(raised); }
  void raise() { raised_.store(true); }
  // Clears the flag and says whether it was raised.
  bool take() { return raised_.exchange(false); }

 private:
  std::atomic<bool> raised_{false};
};
