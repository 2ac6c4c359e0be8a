/*
 * Checks a notification center that hands named notifications to handlers registered under an
 * observer's address. The fixture gives a test its own center, a log of deliveries and three ints
 * whose addresses stand for observers. Handlers built by record() append "tag:name" to the log, so
 * comparing the log once shows who was called, for which name and in what order.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Platform/NotificationCenter.h"

namespace wrenfeather::platform {
namespace {

class NotificationCenterTest : public ::testing::Test {
 protected:
  // The tag is captured by value because callers pass temporaries, while the log is reached
  // through this.
  NotificationCenter::Handler record(const std::string& tag) {
    return [this, tag](const Notification& n) { seen_.push_back(tag + ":" + n.name); };
  }
  NotificationCenter center_;
  std::vector<std::string> seen_;
  // Their addresses serve as keys and their values play no part.
  int a_ = 0, b_ = 0, c_ = 0;  // observer identities
};

TEST_F(NotificationCenterTest, DeliversByNameInTheOrderObserversWereAdded) {
  // b_ lies after a_ in memory but registers first, so delivery sorted by address would fail the
  // check below.
  center_.addObserver(&b_, "one", record("b"));
  center_.addObserver(&a_, "one", record("a"));
  center_.addObserver(&a_, "two", record("a"));
  center_.addObserver(&c_, "one", {});  // an empty handler is never registered

  center_.post("one");
  center_.post("two");
  center_.post("three");
  EXPECT_EQ(seen_, (std::vector<std::string>{"b:one", "a:one", "a:two"}));
  EXPECT_EQ(center_.observerCount(&c_), 0u);
}

TEST_F(NotificationCenterTest, HandsOverSenderAndUserInfo) {
  Notification received;
  center_.addObserver(&a_, "n", [&](const Notification& n) { received = n; });
  center_.post("n", &b_, {{"key", 1}});
  EXPECT_EQ(received.name, "n");
  EXPECT_EQ(received.sender, &b_);
  EXPECT_EQ(received.userInfo, (nlohmann::json{{"key", 1}}));

  // The second post overwrites the first result, which shows that an omitted sender and userInfo
  // arrive as null instead of keeping earlier values.
  center_.post("n");
  EXPECT_EQ(received.sender, nullptr);
  EXPECT_TRUE(received.userInfo.is_null());
}

TEST_F(NotificationCenterTest, RemovesByObserverAndByName) {
  center_.addObserver(&a_, "one", record("a"));
  center_.addObserver(&a_, "two", record("a"));
  center_.addObserver(&a_, "two", record("a2"));
  center_.addObserver(&b_, "two", record("b"));
  EXPECT_EQ(center_.observerCount(&a_), 3u);
  EXPECT_EQ(center_.observerCount(&a_, "two"), 2u);

  // Drops both registrations of a_ under "two" and keeps the one under "one", so its count goes
  // from 3 to 1.
  center_.removeObserver(&a_, "two");
  EXPECT_EQ(center_.observerCount(&a_), 1u);
  center_.post("two");
  EXPECT_EQ(seen_, std::vector<std::string>{"b:two"});

  center_.removeObserver(&a_);
  EXPECT_EQ(center_.observerCount(&a_), 0u);
  EXPECT_EQ(center_.observerCount(&b_), 1u);
}

TEST_F(NotificationCenterTest, ChangesMadeByAHandlerApplyFromTheNextPost) {
  center_.addObserver(&a_, "n", [&](const Notification&) {
    seen_.push_back("a");
    center_.removeObserver(&b_);
    center_.addObserver(&c_, "n", record("c"));
  });
  center_.addObserver(&b_, "n", record("b"));
  center_.post("n");
  // The post under way still reaches b_, although a_ has just removed it, and skips the newly
  // added c_.
  EXPECT_EQ(seen_, (std::vector<std::string>{"a", "b:n"}));

  seen_.clear();
  // Without this, the next post would run the first handler again and log another "a".
  center_.removeObserver(&a_);
  center_.post("n");
  EXPECT_EQ(seen_, std::vector<std::string>{"c:n"});
}

TEST_F(NotificationCenterTest, AHandlerMayPostAgain) {
  center_.addObserver(&a_, "outer", [&](const Notification&) {
    seen_.push_back("outer");
    // This nested post delivers before the outer one returns, so the center must not hold a
    // non-recursive lock while it calls handlers.
    center_.post("inner");
  });
  center_.addObserver(&b_, "inner", record("b"));
  center_.post("outer");
  EXPECT_EQ(seen_, (std::vector<std::string>{"outer", "b:inner"}));
}

TEST_F(NotificationCenterTest, RunsHandlersOnThePostingThread) {
  // A default id belongs to no thread, so the comparison also fails if the handler did not run.
  std::thread::id handlerThread;
  center_.addObserver(&a_, "n",
                      [&](const Notification&) { handlerThread = std::this_thread::get_id(); });
  std::thread::id poster;
  std::thread t([&] {
    poster = std::this_thread::get_id();
    center_.post("n");
  });
  t.join();
  EXPECT_EQ(handlerThread, poster);
}

TEST(NotificationCenterDefaultTest, IsOneCenterForTheProcess) {
  EXPECT_NE(NotificationCenter::defaultCenter(), nullptr);
  EXPECT_EQ(NotificationCenter::defaultCenter(), NotificationCenter::defaultCenter());
}

}  // namespace
}  // namespace wrenfeather::platform
