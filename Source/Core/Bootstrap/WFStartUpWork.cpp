#include "Core/Bootstrap/WFStartUpWork.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "Platform/Dispatch.h"
#include "Platform/Mutex.h"

void WFStartUpWork::add(std::function<void()> piece) {
  if (!piece) return;
  bool post = false;
  {
    wrenfeather::platform::MutexLock lock(queueMutex_);
    pieces_.push_back(std::move(piece));
    post = !posted_;
    posted_ = true;
  }
  // The main queue has no thread of its own: posting starts none, and the host's next pump
  // finishes the work unless a caller has already.
  if (post) {
    std::weak_ptr<WFStartUpWork> weak = weak_from_this();
    wrenfeather::platform::Dispatch::mainQueue()->async([weak] {
      if (auto self = weak.lock()) self->finish();
    });
  }
}

void WFStartUpWork::finish() {
  {
    // Nothing queued and nothing running: the common case after start-up costs one lock.
    wrenfeather::platform::MutexLock lock(queueMutex_);
    if (pieces_.empty() && !posted_) return;
  }
  wrenfeather::platform::MutexLock running(runMutex_);
  for (;;) {
    std::function<void()> piece;
    {
      wrenfeather::platform::MutexLock lock(queueMutex_);
      if (pieces_.empty()) {
        posted_ = false;
        return;
      }
      piece = std::move(pieces_.front());
      pieces_.pop_front();
    }
    try {
      piece();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "wrenfeather: a start-up step failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "wrenfeather: a start-up step failed\n");
    }
  }
}

bool WFStartUpWork::pending() const {
  wrenfeather::platform::MutexLock lock(queueMutex_);
  return !pieces_.empty();
}
