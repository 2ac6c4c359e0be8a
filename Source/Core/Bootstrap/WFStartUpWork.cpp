#include "Core/Bootstrap/WFStartUpWork.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "Platform/Dispatch.h"
#include "Platform/Mutex.h"

std::size_t WFStartUpWork::add(std::function<void()> piece) {
  if (!piece) return 0;
  bool post = false;
  std::size_t place = 0;
  {
    wrenfeather::platform::MutexLock lock(queueMutex_);
    pieces_.push_back(std::move(piece));
    place = ++added_;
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
  return place;
}

void WFStartUpWork::finish() {
  {
    // Nothing queued and nothing running: the common case after start-up costs one lock.
    wrenfeather::platform::MutexLock lock(queueMutex_);
    if (pieces_.empty() && !posted_) return;
  }
  runThrough(0);
}

void WFStartUpWork::finishThrough(std::size_t place) {
  {
    wrenfeather::platform::MutexLock lock(queueMutex_);
    if (done_ >= place) return;
  }
  runThrough(place);
}

void WFStartUpWork::runThrough(std::size_t place) {
  wrenfeather::platform::MutexLock running(runMutex_);
  for (;;) {
    std::function<void()> piece;
    {
      wrenfeather::platform::MutexLock lock(queueMutex_);
      if (pieces_.empty()) {
        posted_ = false;
        return;
      }
      if (place != 0 && taken_ >= place) return;
      piece = std::move(pieces_.front());
      pieces_.pop_front();
      ++taken_;
    }
    try {
      piece();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "wrenfeather: a start-up step failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "wrenfeather: a start-up step failed\n");
    }
    wrenfeather::platform::MutexLock lock(queueMutex_);
    ++done_;
  }
}

bool WFStartUpWork::pending() const {
  wrenfeather::platform::MutexLock lock(queueMutex_);
  return !pieces_.empty();
}
