#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Dispatch.h"
#include "Platform/OperationQueue.h"

namespace wrenfeather::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the operations did, in order, from whichever thread.
class Journal {
 public:
  void add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  std::vector<std::string> entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Waits until every operation added before it has finished: a last operation that signals.
void drain(OperationQueue& queue) {
  Semaphore done;
  queue.addOperation([done]() mutable { done.signal(); });
  ASSERT_TRUE(done.wait(10.0));
}

TEST(OperationQueueTest, ASuspendedQueueRunsNothingUntilResumedThenRunsInOrder) {
  auto queue = OperationQueue::make("test.suspended", /*suspended=*/true);
  Journal journal;
  queue->addOperation([&] { journal.add("first"); });
  queue->addOperation([&] { journal.add("second"); });
  EXPECT_TRUE(queue->isSuspended());
  EXPECT_EQ(queue->operationCount(), 2u);
  EXPECT_THAT(journal.entries(), IsEmpty());

  queue->resume();
  queue->resume();  // idempotent
  drain(*queue);
  EXPECT_THAT(journal.entries(), ElementsAre("first", "second"));
  EXPECT_FALSE(queue->isSuspended());
}

// The next operation waits for the running one's finish, called later from another thread.
TEST(OperationQueueTest, AnAsyncOperationHoldsTheQueueUntilItFinishes) {
  auto queue = OperationQueue::make("test.async", /*suspended=*/false);
  Journal journal;
  OperationQueue::Finish held;
  Semaphore started;
  queue->addAsyncOperation([&](OperationQueue::Finish finish) {
    journal.add("async started");
    held = std::move(finish);
    started.signal();
  });
  queue->addOperation([&] { journal.add("next"); });
  ASSERT_TRUE(started.wait(10.0));
  EXPECT_EQ(queue->operationCount(), 2u);
  EXPECT_THAT(journal.entries(), ElementsAre("async started"));

  std::thread([finish = held] { finish(); }).join();
  held();  // a second call does nothing
  drain(*queue);
  EXPECT_THAT(journal.entries(), ElementsAre("async started", "next"));
}

// A lost answer must not stall the queue: dropping every copy of finish finishes the operation,
// and an operation that throws counts as finished.
TEST(OperationQueueTest, ADroppedFinishOrAThrowingOperationLetsTheNextOneRun) {
  auto queue = OperationQueue::make("test.dropped", /*suspended=*/false);
  Journal journal;
  queue->addAsyncOperation([&](OperationQueue::Finish) { journal.add("dropped its finish"); });
  queue->addOperation([&] {
    journal.add("throws");
    throw std::runtime_error("boom");
  });
  queue->addOperation([&] { journal.add("after"); });
  drain(*queue);
  EXPECT_THAT(journal.entries(), ElementsAre("dropped its finish", "throws", "after"));
}

TEST(OperationQueueTest, OperationsKnowTheirQueue) {
  auto queue = OperationQueue::make("test.current", /*suspended=*/false);
  bool inside = false;
  queue->addOperation([&] { inside = queue->isCurrent(); });
  drain(*queue);
  EXPECT_TRUE(inside);
  EXPECT_FALSE(queue->isCurrent());
}

}  // namespace
}  // namespace wrenfeather::platform
