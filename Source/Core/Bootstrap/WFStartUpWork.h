#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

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
  // work when none is pending yet. Returns the piece's place (1 for the first piece ever added),
  // for finishThrough.
  std::size_t add(std::function<void()> piece);

  // Runs every queued piece that has not run yet; returns once none is left.
  void finish();

  // Runs the queued pieces, in order, up to and including the one `add` placed at `place`; the
  // later ones stay queued. Returns at once when that piece has already run; waits while another
  // thread runs it.
  void finishThrough(std::size_t place);

  // True while a queued piece has not run yet.
  bool pending() const;

 private:
  // Runs queued pieces in order: up to and including the one at `place`, or all for 0.
  void runThrough(std::size_t place);

  mutable wrenfeather::platform::Mutex queueMutex_;  // guards the fields below
  std::deque<std::function<void()>> pieces_ WF_GUARDED_BY(queueMutex_);
  std::size_t added_ WF_GUARDED_BY(queueMutex_) = 0;  // pieces ever added
  std::size_t taken_ WF_GUARDED_BY(queueMutex_) = 0;  // pieces ever taken to run
  // Pieces ever run to their end (or dropped by a throw).
  std::size_t done_ WF_GUARDED_BY(queueMutex_) = 0;
  bool posted_ WF_GUARDED_BY(queueMutex_) = false;

  // Held while pieces run: other threads wait for them. Taken before queueMutex_.
  wrenfeather::platform::RecursiveMutex runMutex_ WF_ACQUIRED_BEFORE(queueMutex_);
};
