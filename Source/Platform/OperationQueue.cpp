/*
 * Runs operations one at a time by handing a serial dispatch queue a single block and holding the
 * rest in pending_. Adding, resuming and finishing all end in startNext, which takes the front
 * operation only when the queue is neither suspended nor running one. running_ then stays true
 * until the operation's token fires, possibly long after its function returned. mutex_ is released
 * before startNext, which locks it again.
 */
#include "Platform/OperationQueue.h"

#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <utility>

#include "Platform/Dispatch.h"
#include "Platform/Mutex.h"

namespace wrenfeather::platform {
namespace {

class SerialOperationQueue final : public OperationQueue,
                                   public std::enable_shared_from_this<SerialOperationQueue> {
 public:
  SerialOperationQueue(const std::string& label, bool suspended)
      : queue_(Dispatch::makeSerialQueue(label)), suspended_(suspended) {}

  void addOperation(std::function<void()> operation) override {
    if (!operation) return;
    addAsyncOperation([operation = std::move(operation)](Finish finish) {
      // If this throws, finish() is skipped and the catch in startNext fires the token instead.
      operation();
      finish();
    });
  }

  void addAsyncOperation(std::function<void(Finish)> operation) override {
    if (!operation) return;
    {
      MutexLock lock(mutex_);
      pending_.push_back(std::move(operation));
    }
    startNext();
  }

  void resume() override {
    {
      MutexLock lock(mutex_);
      suspended_ = false;
    }
    startNext();
  }

  bool isSuspended() const override {
    MutexLock lock(mutex_);
    return suspended_;
  }

  std::size_t operationCount() const override {
    MutexLock lock(mutex_);
    // startNext pops an operation before it runs, so the running one is added back: two waiting
    // and one running give 3.
    return pending_.size() + (running_ ? 1 : 0);
  }

  bool isCurrent() const override { return queue_->isCurrent(); }

 private:
  // Marks the running operation finished once, whoever calls first: its finish or the token's
  // destruction.
  struct FinishToken {
    std::weak_ptr<SerialOperationQueue> owner;
    std::once_flag once;
    void fire() {
      std::call_once(once, [this] {
        if (auto queue = owner.lock()) queue->operationFinished();
      });
    }
    ~FinishToken() { fire(); }
  };

  void startNext() {
    std::function<void(Finish)> next;
    {
      MutexLock lock(mutex_);
      if (suspended_ || running_ || pending_.empty()) return;
      next = std::move(pending_.front());
      pending_.pop_front();
      // Set under the same lock as the pop, so of two threads arriving together only one starts an
      // operation.
      running_ = true;
    }
    std::weak_ptr<SerialOperationQueue> weak = weak_from_this();
    queue_->async([weak, next = std::move(next)] {
      auto token = std::make_shared<FinishToken>();
      token->owner = weak;
      try {
        next([token] { token->fire(); });
      } catch (const std::exception& exception) {
        std::cerr << "OperationQueue: an operation threw: " << exception.what() << "\n";
        token->fire();
      } catch (...) {
        std::cerr << "OperationQueue: an operation threw\n";
        token->fire();
      }
    });
  }

  void operationFinished() {
    {
      MutexLock lock(mutex_);
      running_ = false;
    }
    startNext();
  }

  std::shared_ptr<Queue> queue_;
  mutable Mutex mutex_;
  std::deque<std::function<void(Finish)>> pending_ WF_GUARDED_BY(mutex_);
  bool suspended_ WF_GUARDED_BY(mutex_);
  bool running_ WF_GUARDED_BY(mutex_) = false;
};

}  // namespace

std::shared_ptr<OperationQueue> OperationQueue::make(const std::string& label, bool suspended) {
  // startNext relies on weak_from_this, which is empty unless a shared_ptr owns the object; no
  // finish would then clear running_, and the queue would stop after one operation.
  return std::make_shared<SerialOperationQueue>(label, suspended);
}

}  // namespace wrenfeather::platform
