/*
 * Checks the main queue, serial queues, groups, semaphores, cancellable tasks and timers against a
 * clock that the tests move by hand. Main-queue work runs when the main thread pumps it, through
 * runUntilIdle, runFor, runUntil or a sync; serial queues run theirs on a thread of their own.
 * Most timed tests therefore queue work, advance the clock, then pump or wait before they look at
 * the results. Where another thread does the waiting, waitForWaiters confirms that its wait has
 * begun before the clock moves. Results written on a queue are read after a barrier, a sync, a
 * signal or a join.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/TaskQueue.h"

namespace wrenfeather::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Stamps are taken relative to this value, so expectations stay small numbers such as 1.5. Whole
// and half seconds are exact in a double of this size, which is why stamps can be compared for
// equality.
constexpr double kStart = 1'700'000'000.0;
// As a timeout this leaves no deadline for a clock to reach: only a signal ends such a wait.
constexpr double kForever = std::numeric_limits<double>::infinity();

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One test hands the main role to a short-lived thread, so each fixture test claims it again
    // for the thread it runs on.
    Dispatch::setMainThread();
    clock_ = std::make_shared<ManualClock>(kStart);
    Clock::setShared(clock_);
  }
  // No pump here: after a failed assertion, queued tasks may point at the test's dead locals.
  void TearDown() override { Clock::setShared(nullptr); }

  // The same object that Clock::shared() returns during the test, so advancing it moves the time
  // the queues and timers see.
  std::shared_ptr<ManualClock> clock_;
};

TEST_F(DispatchTest, NothingRunsOnTheMainQueueUntilTheHostPumps) {
  std::vector<std::string> ran;
  auto main = Dispatch::mainQueue();
  main->async([&] {
    ran.push_back("first");
    main->async([&] { ran.push_back("queued by first"); });
  });
  main->asyncAfter(0, [&] { ran.push_back("after 0"); });
  main->asyncAfter(1, [&] { ran.push_back("after 1"); });
  EXPECT_THAT(ran, IsEmpty());

  // Three tasks count: "first", "after 0", and the one "first" adds during the pump. That one goes
  // to the back of the queue, behind the zero-delay task. "after 1" is not due and is left out.
  EXPECT_EQ(Dispatch::runUntilIdle(), 3u);
  EXPECT_THAT(ran, ElementsAre("first", "after 0", "queued by first"));
  EXPECT_EQ(Dispatch::runUntilIdle(), 0u);

  clock_->advance(1);
  EXPECT_THAT(ran.size(), 3u) << "still not pumped";
  Dispatch::runUntilIdle();
  EXPECT_EQ(ran.back(), "after 1");
}

// Delayed tasks on the main queue (pumped) and on a serial queue (barrier) fire in deadline
// order as the clock advances, ties in queue order, before work queued after they fell due.
class DelayedOrderTest : public DispatchTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DelayedOrderTest, DelayedTasksFireInDeadlineOrder) {
  const bool onMain = GetParam();
  auto queue = onMain ? Dispatch::mainQueue() : Dispatch::makeSerialQueue("com.wrenfeather.test");
  std::vector<std::string> ran;  // touched only by tasks of `queue`
  // The name is copied into the task because record's own parameter is gone by the time the task
  // runs.
  auto record = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
  // Brings the queue to rest for the time now on the clock. The main queue needs this thread to
  // pump it; the serial queue has its own thread, and the barrier waits for it, so that `ran` can
  // be read here without a race.
  auto settle = [&] {
    if (onMain) {
      Dispatch::runUntilIdle();
    } else {
      queue->barrier();
    }
  };
  queue->asyncAfter(3, record("c3"));
  queue->asyncAfter(1, record("a1"));
  queue->asyncAfter(2, record("b2"));
  queue->asyncAfter(1, record("a1 again"));
  queue->asyncAfter(10, record("late"));

  struct Step {
    double advanceBy;
    std::vector<std::string> ranSoFar;
  };
  // The advances add up to 0, 0.999, 1, 2.5 and 7.5 seconds. The two tasks due at 1 stay out at
  // 0.999 and run together at 1; c3, due at 3, shows up at the 7.5 step, while "late" waits for
  // 10.
  const Step steps[] = {
      {0, {}},
      {0.999, {}},
      {0.001, {"a1", "a1 again"}},
      {1.5, {"a1", "a1 again", "b2"}},
      {5, {"a1", "a1 again", "b2", "c3"}},
  };
  for (const Step& step : steps) {
    clock_->advance(step.advanceBy);
    settle();
    EXPECT_THAT(ran, ElementsAreArray(step.ranSoFar)) << "at +" << clock_->now() - kStart;
  }
  clock_->advance(10);
  // The clock now stands at 17.5, past the deadline of "late", so that task has to come before
  // this one.
  queue->async(record("queued after late fell due"));
  settle();
  EXPECT_THAT(ran, ElementsAre("a1", "a1 again", "b2", "c3", "late", "queued after late fell due"));
}

INSTANTIATE_TEST_SUITE_P(MainAndSerial, DelayedOrderTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Main" : "Serial"; });

TEST_F(DispatchTest, AdvancingTheClockWakesASerialQueueWaitingForDelayedWork) {
  auto queue = Dispatch::makeSerialQueue("com.wrenfeather.test");
  Semaphore fired;
  queue->asyncAfter(5, [&] { fired.signal(); });
  // Makes sure the queue's thread is already in its timed wait. Otherwise it might first look at
  // the clock after the move and run the task without having been woken.
  ASSERT_TRUE(clock_->waitForWaiters(1));
  clock_->advance(5);
  EXPECT_TRUE(fired.wait(kForever));
}

TEST_F(DispatchTest, RunForOnAManualClockStepsThroughDueMainQueueWork) {
  auto main = Dispatch::mainQueue();
  std::vector<double> firedAt;
  auto stamp = [&] { firedAt.push_back(clock_->now() - kStart); };
  main->asyncAfter(2, stamp);
  main->asyncAfter(1, [&] {
    stamp();
    main->asyncAfter(0.5, stamp);  // falls due inside the window
  });
  main->asyncAfter(7, stamp);  // beyond the window
  // The clock stops at each deadline on the way instead of jumping to the end; after one jump
  // every stamp would read 5. The task added at 1 falls due at 1.5 and so runs before the one at
  // 2, and the clock still finishes at exactly 5.
  Dispatch::runFor(5);
  EXPECT_THAT(firedAt, ElementsAre(1, 1.5, 2));
  EXPECT_EQ(clock_->now(), kStart + 5);
  Dispatch::runFor(2);
  EXPECT_THAT(firedAt, ElementsAre(1, 1.5, 2, 7));
}

TEST_F(DispatchTest, RunForOnTheSystemClockPumpsWhileRealTimePasses) {
  // With the manual clock replaced, runFor has to let real time pass; 2 ms leave room for the task
  // due after 1 ms.
  Clock::setShared(nullptr);
  auto main = Dispatch::mainQueue();
  bool ran = false;
  main->asyncAfter(0.001, [&] { ran = true; });
  Dispatch::runFor(0.002);
  EXPECT_TRUE(ran);
}

TEST_F(DispatchTest, SerialQueueKeepsEachProducersOrder) {
  constexpr int kProducers = 4;
  constexpr int kTasks = 500;
  auto queue = Dispatch::makeSerialQueue("com.wrenfeather.test");
  std::vector<std::vector<int>> seen(kProducers);  // touched only on the queue
  std::atomic<int> concurrent{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kTasks; ++i) {
        queue->async([&, p, i] {
          // fetch_add returns the value from before the addition, so anything but 0 means another
          // task was inside at the same moment.
          if (concurrent.fetch_add(1) != 0) overlapped = true;
          seen[p].push_back(i);
          concurrent.fetch_sub(1);
        });
      }
    });
  }
  // Join first, then barrier: only when the producers are done are all 2000 tasks queued ahead of
  // the barrier. Tasks of different producers may mix freely, so the order is compared per
  // producer.
  for (auto& t : producers) t.join();
  queue->barrier();
  EXPECT_FALSE(overlapped);
  std::vector<int> expected(kTasks);
  for (int i = 0; i < kTasks; ++i) expected[i] = i;
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(seen[p], expected) << "producer " << p;
}

TEST_F(DispatchTest, SyncRunsTheTaskBeforeReturningFromAnyThread) {
  auto a = Dispatch::makeSerialQueue("com.wrenfeather.a");
  auto b = Dispatch::makeSerialQueue("com.wrenfeather.b");
  std::vector<std::string> onB;  // touched only on b
  b->async([&] { onB.push_back("queued first"); });

  // From a plain thread, from another queue's task, and from a task of b itself (inline).
  std::thread([&] { b->sync([&] { onB.push_back("from thread"); }); }).join();
  a->sync([&] { b->sync([&] { onB.push_back("from a"); }); });
  // The inner sync has to run in place: if it were queued, it would wait behind the outer task,
  // which is itself waiting for it.
  b->sync([&] { b->sync([&] { onB.push_back("from b itself"); }); });
  std::vector<std::string> copy;
  // The vector is copied by a task of b, so this thread does not touch it while b might.
  b->sync([&] { copy = onB; });
  EXPECT_THAT(copy, ElementsAre("queued first", "from thread", "from a", "from b itself"));
}

TEST_F(DispatchTest, MainQueueSyncWaitsForThePumpOrPumpsOnTheMainThread) {
  auto main = Dispatch::mainQueue();
  std::vector<std::string> ran;
  main->async([&] { ran.push_back("queued first"); });
  std::atomic<bool> workerDone{false};
  std::thread worker([&] {
    main->sync([&] { ran.push_back("from worker"); });
    workerDone = true;
  });
  // Pump before joining: the worker is blocked in sync until this thread runs its task, so a join
  // placed first would hang.
  EXPECT_TRUE(Dispatch::runUntil([&] { return workerDone.load(); }));
  worker.join();

  main->async([&] { ran.push_back("queued second"); });
  // On the main thread nobody else would pump, so sync runs the work already queued and then its
  // own task, which keeps the order.
  main->sync([&] { ran.push_back("sync on main"); });
  EXPECT_THAT(ran, ElementsAre("queued first", "from worker", "queued second", "sync on main"));
}

TEST_F(DispatchTest, RunUntilGivesUpAtItsRealLimit) {
  // The manual clock stands still here, so the limit of 0.01 must be counted in real time. With a
  // limit of 0 the condition is still looked at once.
  EXPECT_FALSE(Dispatch::runUntil([] { return false; }, 0.01));
  EXPECT_TRUE(Dispatch::runUntil([] { return true; }, 0));
}

// A pump waiting in real time for a condition that another queue's work sets (runUntil on an
// answer handled on the HTTP callback queue) sees that work end at once rather than at its next
// re-check: while watched, a store is woken by every task another store runs; unwatched, not.
TEST_F(DispatchTest, AWatchedStoreIsWokenWhenATaskEndsOnAnotherQueue) {
  for (const bool watched : {false, true}) {
    SCOPED_TRACE(watched);
    TaskQueue pumped("pumped");  // outlives the other queue's thread
    {
      auto other = Dispatch::makeSerialQueue("test.other");
      if (watched) pumped.watchOtherStores();
      const std::uint64_t seen = pumped.changeCount();
      other->async([] {});
      // Without the barrier the count could be read before the other thread had run the empty
      // task.
      other->barrier();
      // A waitForWorkReal handed `seen` returns at once when the count moved.
      EXPECT_EQ(pumped.changeCount() != seen, watched);
      other.reset();
      if (watched) pumped.unwatchOtherStores();
    }
  }
}

TEST_F(DispatchTest, GroupWaitTimesOutOnTheClockOrSucceedsWhenLeft) {
  struct Case {
    const char* what;
    bool leave;
    double advanceBy;
    bool expected;
  };
  const Case cases[] = {
      {"left", true, 0, true},
      {"timed out", false, 5, false},
      {"left before the time-out", true, 4.9, true},
  };
  for (const Case& c : cases) {
    Group group;
    group.enter();
    // Starts as the wrong answer, so a wait that stored nothing would fail the check.
    bool result = !c.expected;
    std::thread waiter([&] { result = group.wait(5); });
    // The five seconds count from the moment the wait begins. If the clock moved first, the
    // deadline would land at 10 instead of 5, and the timed-out row would never end.
    ASSERT_TRUE(clock_->waitForWaiters(1)) << c.what;
    clock_->advance(c.advanceBy);
    if (c.leave) group.leave();
    waiter.join();
    EXPECT_EQ(result, c.expected) << c.what;
    // Balances the enter of the row that timed out, so the group is back at zero before it is
    // destroyed.
    if (!c.leave) group.leave();
  }
}

TEST_F(DispatchTest, GroupNotifiesOnceTheCountReachesZero) {
  auto main = Dispatch::mainQueue();
  Group group;
  std::vector<std::string> ran;
  // The count is already zero, so the block is queued straight away, yet it runs only at the first
  // pump below.
  group.notify(main, [&] { ran.push_back("idle at once"); });
  group.enter();
  group.enter();
  group.notify(main, [&] { ran.push_back("after both"); });
  group.leave();
  Dispatch::runUntilIdle();
  EXPECT_THAT(ran, ElementsAre("idle at once"));
  group.leave();
  // A timeout of zero does not block; it just tells whether the count is zero now.
  EXPECT_TRUE(group.wait(0));
  Dispatch::runUntilIdle();
  EXPECT_THAT(ran, ElementsAre("idle at once", "after both"));

  testing::internal::CaptureStderr();
  group.leave();  // unmatched: reported, the count stays at zero
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("leave"));
  EXPECT_TRUE(group.wait(0));
}

TEST_F(DispatchTest, SemaphoreCountsAndTimesOutOnTheClock) {
  Semaphore semaphore(1);
  // The first wait takes the initial count of 1; the second finds 0 and gives up at once.
  EXPECT_TRUE(semaphore.wait(0));
  EXPECT_FALSE(semaphore.wait(0));

  bool timedOut = false;
  std::thread waiter([&] { timedOut = !semaphore.wait(3); });
  ASSERT_TRUE(clock_->waitForWaiters(1));
  clock_->advance(3);
  waiter.join();
  EXPECT_TRUE(timedOut);

  bool taken = false;
  // No waitForWaiters is needed here: a signal that arrives before the wait is kept in the count
  // and taken later.
  std::thread taker([&] { taken = semaphore.wait(kForever); });
  semaphore.signal();
  taker.join();
  EXPECT_TRUE(taken);
}

TEST_F(DispatchTest, AThrowingTaskIsReportedAndTheQueueGoesOn) {
  auto serial = Dispatch::makeSerialQueue("com.wrenfeather.thrower");
  auto main = Dispatch::mainQueue();
  std::vector<std::string> after;
  testing::internal::CaptureStderr();
  serial->async([] { throw std::runtime_error("serial boom"); });
  // The thrown value is an int, not a std::exception. The sync call still has to return, and the
  // next one has to run.
  serial->sync([] { throw 42; });
  serial->sync([&] { after.push_back("serial"); });
  main->async([] { throw std::logic_error("main boom"); });
  main->async([&] { after.push_back("main"); });
  // The main-queue exception is thrown inside this pump, so the capture of stderr must stay open
  // until after it.
  Dispatch::runUntilIdle();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(after, ElementsAre("serial", "main"));
  EXPECT_THAT(err, HasSubstr("com.wrenfeather.thrower"));
  EXPECT_THAT(err, HasSubstr("serial boom"));
  EXPECT_THAT(err, HasSubstr("main boom"));
}

TEST_F(DispatchTest, MainThreadAndCurrentQueue) {
  auto main = Dispatch::mainQueue();
  auto serial = Dispatch::makeSerialQueue("com.wrenfeather.test");
  std::weak_ptr<Queue> weakMain = main;
  EXPECT_EQ(weakMain.lock(), main) << "the main queue can be held weakly";
  EXPECT_TRUE(Dispatch::isMainThread());
  EXPECT_FALSE(main->isCurrent()) << "outside a task";
  EXPECT_FALSE(serial->isCurrent());

  // Filled in by the tasks and checked after the pump, on the test's thread.
  struct Seen {
    bool mainThread, mainCurrent, serialCurrent;
  };
  Seen inSerial{}, inMain{}, inMainNested{};
  serial->sync([&] {
    inSerial = {Dispatch::isMainThread(), main->isCurrent(), serial->isCurrent()};
  });
  main->async([&] {
    inMain = {Dispatch::isMainThread(), main->isCurrent(), serial->isCurrent()};
    // The main task is still on the stack while this one runs, but the current queue is the one
    // whose task is executing, so main does not count as current inside.
    serial->sync([&] {
      inMainNested = {Dispatch::isMainThread(), main->isCurrent(), serial->isCurrent()};
    });
  });
  Dispatch::runUntilIdle();
  EXPECT_FALSE(inSerial.mainThread);
  EXPECT_FALSE(inSerial.mainCurrent);
  EXPECT_TRUE(inSerial.serialCurrent);
  EXPECT_TRUE(inMain.mainThread);
  EXPECT_TRUE(inMain.mainCurrent);
  EXPECT_FALSE(inMain.serialCurrent);
  EXPECT_FALSE(inMainNested.mainCurrent);
  EXPECT_TRUE(inMainNested.serialCurrent);

  // The role stays with a thread that has ended, so this thread loses it: the pump refuses,
  // returns 0 and reports to stderr. The call further down takes the role back.
  std::thread([] { Dispatch::setMainThread(); }).join();
  EXPECT_FALSE(Dispatch::isMainThread());
  testing::internal::CaptureStderr();
  EXPECT_EQ(Dispatch::runUntilIdle(), 0u);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("main thread"));
  Dispatch::setMainThread();
  EXPECT_TRUE(Dispatch::isMainThread());
}

TEST_F(DispatchTest, DroppingTheLastReferenceRunsQueuedWorkFirst) {
  auto queue = Dispatch::makeSerialQueue("com.wrenfeather.test");
  std::vector<int> ran;  // written on the queue, read once its thread has ended
  for (int i = 0; i < 100; ++i) queue->async([&ran, i] { ran.push_back(i); });
  queue.reset();  // joins the thread
  ASSERT_EQ(ran.size(), 100u);
  EXPECT_EQ(ran.back(), 99);
}

TEST_F(DispatchTest, TheLastReferenceMayGoInsideTheQueuesOwnTask) {
  std::shared_ptr<Queue> slot = Dispatch::makeSerialQueue("com.wrenfeather.test");
  Semaphore proceed, discarded;
  std::vector<std::string> ran;  // written on the queue, read after `discarded`
  // Destroyed with the undue task's captures, which happens last on the queue's thread.
  std::shared_ptr<void> tracker(nullptr, [&discarded](void*) { discarded.signal(); });

  slot->async([&] {
    // Holds the task back until the test has queued everything through `slot`, which this task is
    // about to empty. `slot` is captured by reference: a captured copy would keep the queue alive.
    proceed.wait(kForever);
    slot.reset();  // the only reference: the queue closes from inside its own task
    ran.push_back("dropped it");
  });
  slot->async([&] { ran.push_back("queued before"); });
  slot->asyncAfter(60, [&ran, tracker] { ran.push_back("not due"); });
  // Leaves the undue task as the only owner of the tracker. That task never runs, so `discarded`
  // is signalled when the closing queue destroys it.
  tracker.reset();
  proceed.signal();

  EXPECT_TRUE(discarded.wait(kForever));
  EXPECT_THAT(ran, ElementsAre("dropped it", "queued before"));
}

TEST_F(DispatchTest, CancelledDelayedTasksNeverRun) {
  auto main = Dispatch::mainQueue();
  std::vector<std::string> ran;
  auto capture = std::make_shared<int>(0);
  std::weak_ptr<int> captureAlive = capture;
  DelayedTask cancelled =
      main->asyncAfterCancellable(1, [&ran, capture] { ran.push_back("cancelled"); });
  DelayedTask kept = main->asyncAfterCancellable(1, [&] { ran.push_back("kept"); });
  // The cancelled task now holds the last reference, so captureAlive shows exactly when its
  // captures are released.
  capture.reset();
  EXPECT_TRUE(cancelled.cancel());
  EXPECT_TRUE(captureAlive.expired()) << "cancelling releases the captures at once";
  EXPECT_FALSE(cancelled.cancel()) << "only once";
  clock_->advance(1);
  Dispatch::runUntilIdle();
  EXPECT_THAT(ran, ElementsAre("kept"));
  EXPECT_FALSE(kept.cancel()) << "already ran";
  // A default-constructed handle refers to no task, so there is nothing to cancel.
  EXPECT_FALSE(DelayedTask().cancel());
}

TEST_F(DispatchTest, TimerFiresOnItsScheduleUntilInvalidatedOrDropped) {
  auto main = Dispatch::mainQueue();
  std::vector<double> repeating, once, dropped;
  auto stampInto = [&](std::vector<double>& into) {
    return [&] { into.push_back(clock_->now() - kStart); };
  };
  auto timer = Timer::schedule(main, 1, true, stampInto(repeating));
  auto single = Timer::schedule(main, 1.5, false, stampInto(once));
  // The returned handle keeps the timer going. Here it is destroyed at the end of the statement,
  // so `dropped` stays empty.
  Timer::schedule(main, 1, true, stampInto(dropped));  // handle dropped at once

  Dispatch::runFor(3.5);
  EXPECT_THAT(repeating, ElementsAre(1, 2, 3));
  EXPECT_THAT(once, ElementsAre(1.5));
  EXPECT_FALSE(single->isValid());
  EXPECT_THAT(dropped, IsEmpty());

  // The clock goes from 3.5 to 13.5, past the fire times 4 to 13. They collapse into one call
  // stamped 13.5, and the next comes at 14: the schedule keeps to its whole-second grid and does
  // not restart from the late call.
  clock_->advance(10);  // a jump over several fire times fires once
  Dispatch::runUntilIdle();
  EXPECT_THAT(repeating, ElementsAre(1, 2, 3, 13.5));
  Dispatch::runFor(0.5);
  EXPECT_THAT(repeating, ElementsAre(1, 2, 3, 13.5, 14));

  timer->invalidate();
  EXPECT_FALSE(timer->isValid());
  Dispatch::runFor(5);
  EXPECT_THAT(repeating, ElementsAre(1, 2, 3, 13.5, 14));
}

// Without setMainThread() the main thread is the process's initial thread: a worker that uses
// the library first (logs, makes queues, asks for the main queue) does not take it.
TEST(DispatchMainThreadTest, AWorkerTouchingDispatchFirstDoesNotTakeTheMainQueue) {
  // Starts as true so that the check fails unless the worker really stores false.
  std::atomic<bool> workerWasMain{true};
  bool ran = false;
  std::thread worker([&] {
    auto serial = Dispatch::makeSerialQueue("com.wrenfeather.test.worker");
    Dispatch::mainQueue()->async([&] { ran = true; });
    workerWasMain = Dispatch::isMainThread();
  });
  worker.join();
  EXPECT_FALSE(workerWasMain);
  EXPECT_TRUE(Dispatch::isMainThread());
  // The worker's task was only queued, and it outlives the worker; this thread's pump is what runs
  // it.
  EXPECT_EQ(Dispatch::runUntilIdle(), 1u);
  EXPECT_TRUE(ran);

  // setMainThread() still names another.
  std::thread([] { Dispatch::setMainThread(); }).join();
  EXPECT_FALSE(Dispatch::isMainThread());
}

}  // namespace
}  // namespace wrenfeather::platform
