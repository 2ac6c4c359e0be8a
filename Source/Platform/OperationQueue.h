#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace wrenfeather::platform {

// An operation queue that runs one operation at a time, in the order the operations were added,
// on a thread of its own. It may be made suspended: nothing starts until resume(). An operation
// either finishes when its function returns, or (addAsyncOperation) when it calls the `finish`
// it was handed, from any thread and at any later time; the next operation starts only then.
// Thread-safe. An operation that throws is caught and counts as finished.
class OperationQueue {
 public:
  // Calling it more than once, or after the operation was dropped, does nothing.
  using Finish = std::function<void()>;

  // A queue whose thread ends when the last reference goes (operations not yet started are
  // dropped then).
  static std::shared_ptr<OperationQueue> make(const std::string& label, bool suspended);

  virtual ~OperationQueue() = default;

  // An empty operation is ignored.
  virtual void addOperation(std::function<void()> operation) = 0;
  // The operation finishes when `finish` is called, or when the last copy of `finish` is
  // destroyed without being called (so a lost answer cannot stall the queue for ever).
  virtual void addAsyncOperation(std::function<void(Finish finish)> operation) = 0;
  // Lets operations start. Idempotent.
  virtual void resume() = 0;
  virtual bool isSuspended() const = 0;
  // Operations added and not yet finished (the running one included).
  virtual std::size_t operationCount() const = 0;
  // True when called from an operation running on this queue.
  virtual bool isCurrent() const = 0;
};

}  // namespace wrenfeather::platform
