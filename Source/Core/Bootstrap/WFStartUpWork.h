#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "Platform/Mutex.h"

// The start-up work that has effects beyond what a caller sees at once (files, threads,
// requests), held back so the first facade call returns without it. The pieces run once each, in
// the order they were added, on whichever thread comes first: a main-queue task posted when the
// first piece is added, or a caller that needs a service this work makes (finish()).
//
// Thread-safe. A caller of finish() on another thread waits until the work already started has
// run; a piece that itself calls finish() (through a facade call) runs the rest in order rather
// than wait for itself. A piece that throws is dropped, and the rest still run.
// Lock order: the run lock is held while a piece runs, so it comes before every lock a piece
// takes; call finish() holding no lock of the library.
class WFStartUpWork : public std::enable_shared_from_this<WFStartUpWork> {
 public:
  WFStartUpWork() = default;
  WFStartUpWork(const WFStartUpWork&) = delete;
  WFStartUpWork& operator=(const WFStartUpWork&) = delete;

  // Queues `piece` after the ones already queued. Posts one main-queue task that finishes the
  // work when none is pending yet.
  void add(std::function<void()> piece);

  // Runs every queued piece that has not run yet; returns once none is left.
  void finish();

  // True while a queued piece has not run yet.
  bool pending() const;

 private:
  mutable wrenfeather::platform::Mutex queueMutex_;  // guards the fields below
  std::deque<std::function<void()>> pieces_ WF_GUARDED_BY(queueMutex_);
  bool posted_ WF_GUARDED_BY(queueMutex_) = false;

  // Held while pieces run: other threads wait for them. Taken before queueMutex_.
  wrenfeather::platform::RecursiveMutex runMutex_ WF_ACQUIRED_BEFORE(queueMutex_);
};
