#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Core/Logging/WFLog.h"
#include "Core/Logging/WFNSLogger.h"
#include "Core/Logging/WFOSLogger.h"
#include "Core/WFException.h"
#include "Platform/Dispatch.h"
#include "PlatformFixture.h"

namespace {

// Records what it is handed, optionally under a shared journal to check the order across sinks.
class Sink final : public WFLogger {
 public:
  // One delivery. The sink's name is stored with it because several sinks may write to one
  // journal, and the order across them can be read only from a common list.
  struct Entry {
    std::string sink;
    std::string message;
    std::optional<nlohmann::json> payload;
    WFLogLevel level;
  };
  struct Journal {
    std::mutex mutex;
    std::vector<Entry> entries;
  };

  // Without a journal the sink makes one of its own. Sinks that share a journal need different
  // names, since entries() tells them apart by name alone.
  explicit Sink(std::string name = "sink", std::shared_ptr<Journal> journal = nullptr)
      : name_(std::move(name)),
        journal_(journal ? std::move(journal) : std::make_shared<Journal>()) {}

  void logMessage(const std::string& message, const std::optional<nlohmann::json>& payload,
                  WFLogLevel level) override {
    // Delivery may run on a different thread from the test that reads the entries, so writes and
    // reads take the journal's mutex.
    std::lock_guard<std::mutex> lock(journal_->mutex);
    journal_->entries.push_back({name_, message, payload, level});
  }

  // What this sink saw (without flushing the logger).
  std::vector<Entry> entries() const {
    std::lock_guard<std::mutex> lock(journal_->mutex);
    std::vector<Entry> mine;
    for (const auto& entry : journal_->entries) {
      if (entry.sink == name_) mine.push_back(entry);
    }
    return mine;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    // entries() takes the lock and returns a copy, so none is held here. Locking the same
    // std::mutex again around this call would be undefined behaviour, in practice a deadlock.
    for (const auto& entry : entries()) out.push_back(entry.message);
    return out;
  }

 private:
  std::string name_;
  std::shared_ptr<Journal> journal_;
};

class WFLogTest : public PlatformFixture {};

TEST_F(WFLogTest, StartsAtInfoWithTheSinkForTheSystemVersion) {
  struct Case {
    const char* version;
    bool unified;
  };
  // "9.3" beside "10.0" shows that versions are compared as numbers: as text, "10.0" would sort
  // before "9.3". A new WFLog is made per row because the sink is chosen when the logger is
  // constructed.
  for (const Case& c : {Case{"16.0", true}, Case{"10.0", true}, Case{"9.3", false}}) {
    SCOPED_TRACE(c.version);
    device()->setSystemVersion(c.version);
    WFLog log;
    EXPECT_EQ(log.logLevel(), WFLogLevelInfo);
    const auto sinks = log.loggers();
    ASSERT_EQ(sinks.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<WFOSLogger>(sinks[0]) != nullptr, c.unified);
    EXPECT_EQ(std::dynamic_pointer_cast<WFNSLogger>(sinks[0]) != nullptr, !c.unified);
  }
}

TEST_F(WFLogTest, FiltersByLevelOnTheCallersSide) {
  auto log = WFLog::sharedInstance();
  auto sink = std::make_shared<Sink>();
  log->addLogger(sink);
  const std::vector<WFLogLevel> levels = {WFLogLevelOff, WFLogLevelError, WFLogLevelWarn,
                                          WFLogLevelInfo, WFLogLevelDebug};
  // All 25 combinations are queued before the single flush. If the level were looked at on
  // delivery, messages logged under a stricter level could be judged by a later, looser one; the
  // expected list allows for the level at the time of the call.
  for (WFLogLevel current : levels) {
    log->setLogLevel(current);
    for (WFLogLevel level : levels) {
      log->logMessage(WFLog::logLevelToString(current) + "/" + std::to_string(level), std::nullopt,
                      level);
    }
  }
  log->flush();
  std::vector<std::string> expected;
  for (WFLogLevel current : levels) {
    for (WFLogLevel level : levels) {
      // Level 0 passes even at OFF: application sinks receive it.
      if (level <= current) {
        expected.push_back(WFLog::logLevelToString(current) + "/" + std::to_string(level));
      }
    }
  }
  EXPECT_EQ(sink->messages(), expected);
  // No built-in sink writes level 0; the others reached the unified log.
  for (const auto& line : systemLog()->lines()) EXPECT_EQ(line.text.find("/0"), std::string::npos);
  // Level 4 passes while the logger stands at DEBUG and is dropped at INFO, so the same message
  // level is seen on both sides of the filter.
  EXPECT_TRUE(systemLog()->contains("DEBUG/4"));
  EXPECT_FALSE(systemLog()->contains("INFO/4"));
}

// Each message goes to all sinks before the next message is delivered. Delivering sink by sink
// would give first:one, first:two, second:one, second:two instead.
TEST_F(WFLogTest, DeliversInOrderToEverySinkInListOrder) {
  auto log = WFLog::sharedInstance();
  auto journal = std::make_shared<Sink::Journal>();
  auto first = std::make_shared<Sink>("first", journal);
  auto second = std::make_shared<Sink>("second", journal);
  log->addLogger(first);
  log->addLogger(second);
  const nlohmann::json payload = {{"key", "value"}, {"n", 1}};
  WFLogMessage(WFLogLevelError, "one", payload);
  WFLogMessage(WFLogLevelInfo, "two");
  log->flush();
  std::vector<std::string> seen;
  // The journal is read without its lock, which works because flush() has returned and nothing
  // else is logging.
  for (const auto& entry : journal->entries) seen.push_back(entry.sink + ":" + entry.message);
  EXPECT_EQ(seen, (std::vector<std::string>{"first:one", "second:one", "first:two", "second:two"}));
  ASSERT_TRUE(journal->entries[0].payload.has_value());
  EXPECT_EQ(*journal->entries[0].payload, payload);
  EXPECT_EQ(journal->entries[0].level, WFLogLevelError);
  EXPECT_FALSE(journal->entries[2].payload.has_value());
}

// Records the messages and signals each one.
class SignallingSink final : public WFLogger {
 public:
  void logMessage(const std::string& message, const std::optional<nlohmann::json>&,
                  WFLogLevel) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(message);
    }
    delivered_.signal();
  }
  std::vector<std::string> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  bool waitForOne() { return delivered_.wait(10.0); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  wrenfeather::platform::Semaphore delivered_{0};
};

// Until its queue is first used, the logger leaves the start of delivery to the main queue, so a
// start-up call that logs starts no thread; the lines then wait for the next pump, a flush or a
// line of another thread, and arrive in order.
TEST_F(WFLogTest, FirstLinesOfTheMainThreadWaitForThePumpAFlushOrAnotherThread) {
  enum class Trigger { Pump, Flush, OtherThread };
  for (const Trigger trigger : {Trigger::Pump, Trigger::Flush, Trigger::OtherThread}) {
    SCOPED_TRACE(static_cast<int>(trigger));
    // A logger of its own, whose queue nothing has used yet.
    auto log = std::make_shared<WFLog>();
    auto sink = std::make_shared<SignallingSink>();
    log->addLogger(sink);
    log->logMessage("one", std::nullopt, WFLogLevelError);
    log->logMessage("two", std::nullopt, WFLogLevelError);
    EXPECT_TRUE(sink->messages().empty()) << "delivered before anything started it";
    std::vector<std::string> expected{"one", "two"};
    switch (trigger) {
      case Trigger::Pump:
        wrenfeather::platform::Dispatch::runUntilIdle();
        break;
      case Trigger::Flush:
        log->flush();
        break;
      case Trigger::OtherThread:
        std::thread([&] { log->logMessage("three", std::nullopt, WFLogLevelError); }).join();
        expected.push_back("three");
        break;
    }
    // Neither a further pump nor a flush: the trigger alone delivers every line.
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_TRUE(sink->waitForOne());
    EXPECT_EQ(sink->messages(), expected);
  }
}

TEST_F(WFLogTest, KeepsEachThreadsOrderWhenManyThreadsLog) {
  auto log = WFLog::sharedInstance();
  auto sink = std::make_shared<Sink>();
  log->addLogger(sink);
  constexpr int kThreads = 4;
  constexpr int kMessages = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kMessages; ++i) {
        WFLogMessage(WFLogLevelInfo, std::to_string(t) + ":" + std::to_string(i));
      }
    });
  }
  // Joining first guarantees that the 800 messages are queued before the flush, so none can arrive
  // after the check.
  for (auto& thread : threads) thread.join();
  log->flush();
  // next[t] is the number expected next from thread t. Messages of different threads may
  // interleave freely: "2:17" is correct when next[2] is 17, whatever came from the others in
  // between.
  std::vector<int> next(kThreads, 0);
  for (const auto& message : sink->messages()) {
    const int t = std::stoi(message.substr(0, message.find(':')));
    EXPECT_EQ(std::stoi(message.substr(message.find(':') + 1)), next[t]++);
  }
  // Counters that all end at 200 show that nothing was lost at the tail, which the check inside
  // the loop cannot see.
  EXPECT_EQ(next, std::vector<int>(kThreads, kMessages));
}

// Keeps only the lines that begin with "marker".
class MarkerSink final : public WFLogger {
 public:
  void logMessage(const std::string& message, const std::optional<nlohmann::json>&,
                  WFLogLevel) override {
    // rfind with position 0 can match only at the start, so this is a prefix test. Dropping the
    // chatter keeps the list at a few entries however long the other thread runs.
    if (message.rfind("marker", 0) != 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    markers_.push_back(message);
  }
  bool saw(const std::string& marker) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(markers_.begin(), markers_.end(), marker) != markers_.end();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> markers_;
};

// Delivery keeps going while lines keep coming; a flush still gets its turn and finds every line
// logged before it delivered.
TEST_F(WFLogTest, FlushReturnsWhileAnotherThreadKeepsLogging) {
  auto log = WFLog::sharedInstance();
  auto sink = std::make_shared<MarkerSink>();
  log->addLogger(sink);
  std::atomic<bool> stop{false};
  std::thread chatter([&] {
    // A line every 20 microseconds: the delivery never runs out of work for long.
    while (!stop.load()) {
      WFLogMessage(WFLogLevelInfo, "chatter");
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
      // Spins instead of sleeping, because a sleep this short can last much longer than asked and
      // would give the delivery the pauses this test wants to avoid.
      while (std::chrono::steady_clock::now() < until) {
      }
    }
  });
  for (int round = 0; round < 10; ++round) {
    const std::string marker = "marker " + std::to_string(round);
    WFLogMessage(WFLogLevelInfo, marker);
    log->flush();
    // Not fatal on purpose of the thread below: an ASSERT would leave the function while chatter
    // is still joinable, and destroying a joinable std::thread terminates the process.
    EXPECT_TRUE(sink->saw(marker)) << marker;
  }
  // The thread holds stop by reference and loops until it is set, so this has to come before
  // join(), and join() before the variable goes out of scope.
  stop = true;
  chatter.join();
}

// No flush separates the steps, so "during" alone reaches the sink only if additions and removals
// keep their place among the messages. Applied at once, the removal could overtake "during" and
// the sink would get nothing.
TEST_F(WFLogTest, SinkListChangesApplyInQueueOrder) {
  auto log = WFLog::sharedInstance();
  auto added = std::make_shared<Sink>("added");
  WFLogMessage(WFLogLevelInfo, "before");
  log->addLogger(added);
  WFLogMessage(WFLogLevelInfo, "during");
  log->removeLogger(added);
  WFLogMessage(WFLogLevelInfo, "after");
  log->flush();
  EXPECT_EQ(added->messages(), std::vector<std::string>{"during"});

  // Removing drops every entry of that sink and leaves the others.
  log->addLogger(added);
  log->addLogger(added);
  log->addLogger(nullptr);
  // The default sink plus the same sink twice: duplicates are kept and the null pointer is
  // ignored. No flush() precedes the read, so loggers() must reflect the changes requested so far.
  EXPECT_EQ(log->loggers().size(), 3u);
  log->removeLogger(added);
  const auto sinks = log->loggers();
  ASSERT_EQ(sinks.size(), 1u);
  EXPECT_NE(std::dynamic_pointer_cast<WFOSLogger>(sinks[0]), nullptr);
}

// A sink that changes the sink list and reads it from inside a delivery, then throws.
class MeddlingSink final : public WFLogger {
 public:
  explicit MeddlingSink(std::shared_ptr<WFLogger> late) : late_(std::move(late)) {}
  void logMessage(const std::string& message, const std::optional<nlohmann::json>&,
                  WFLogLevel) override {
    // Limited to one message so that the late sink is added once; the throw below happens for each
    // message.
    if (message == "first") {
      WFLog::sharedInstance()->addLogger(late_);
      // Runs inside a delivery, so loggers() must not wait here for that delivery to finish: it
      // would be waiting for itself.
      seenDuringDelivery = WFLog::sharedInstance()->loggers().size();
    }
    throw std::runtime_error("sink failure");
  }
  // Written during delivery and read by the test after flush(), which provides the ordering
  // between the two.
  std::size_t seenDuringDelivery = 0;

 private:
  std::shared_ptr<WFLogger> late_;
};

TEST_F(WFLogTest, SinkChangingTheListOrThrowingDuringDeliveryBreaksNothing) {
  auto log = WFLog::sharedInstance();
  auto late = std::make_shared<Sink>("late");
  auto meddling = std::make_shared<MeddlingSink>(late);
  auto after = std::make_shared<Sink>("after");
  log->addLogger(meddling);
  log->addLogger(after);
  WFLogMessage(WFLogLevelInfo, "first");
  log->flush();
  WFLogMessage(WFLogLevelInfo, "second");
  log->flush();
  // The list read inside the delivery does not yet hold the sink added there.
  EXPECT_EQ(meddling->seenDuringDelivery, 3u);
  // The throwing sink stands before this one in the list, so receiving both messages shows that an
  // exception stops neither the remaining sinks nor later messages.
  EXPECT_EQ(after->messages(), (std::vector<std::string>{"first", "second"}));
  // The late sink was requested while "first" was being delivered and joins afterwards, so it
  // starts with "second".
  EXPECT_EQ(late->messages(), std::vector<std::string>{"second"});
}

TEST_F(WFLogTest, BuiltInSinksWriteOneLineWithThePayloadOnItsOwnLine) {
  const nlohmann::json payload = {{"a", 1}, {"b", "two"}};
  struct Case {
    WFLogLevel level;
    std::optional<wrenfeather::platform::LogType> type;  // nullopt: nothing written
    std::string consoleLine;
  };
  const std::vector<Case> cases = {
      {WFLogLevelOff, std::nullopt, ""},
      {WFLogLevelError, wrenfeather::platform::LogType::Error, "com.wrenfeather.sdk [ERROR]: m"},
      {WFLogLevelWarn, wrenfeather::platform::LogType::Default, "com.wrenfeather.sdk [WARN]: m"},
      {WFLogLevelInfo, wrenfeather::platform::LogType::Info, "com.wrenfeather.sdk [INFO]: m"},
      {WFLogLevelDebug, wrenfeather::platform::LogType::Debug, "com.wrenfeather.sdk [DEBUG]: m"},
      {static_cast<WFLogLevel>(7), std::nullopt, ""},
  };
  WFOSLogger unified;
  WFNSLogger console;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    for (const auto& withPayload : {std::optional<nlohmann::json>(), std::optional(payload)}) {
      systemLog()->clear();
      unified.logMessage("m", withPayload, c.level);
      console.logMessage("m", withPayload, c.level);
      const std::string suffix = withPayload ? "\n{\"a\":1,\"b\":\"two\"}" : "";
      const auto lines = systemLog()->lines();
      const auto consoleLines = systemLog()->consoleLines();
      if (!c.type) {
        EXPECT_TRUE(lines.empty());
        EXPECT_TRUE(consoleLines.empty());
        continue;
      }
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].type, *c.type);
      EXPECT_EQ(lines[0].subsystem, "com.wrenfeather.sdk");
      EXPECT_EQ(lines[0].category, "WF");
      EXPECT_EQ(lines[0].text, "m" + suffix);
      EXPECT_EQ(consoleLines, std::vector<std::string>{c.consoleLine + suffix});
    }
  }
}

// Values from outside (tag names, ids, labels) cannot forge lines in the system log or drive a
// terminal: the built-in sinks escape control characters, keeping only the line break before the
// payload. The application's own sinks get the texts exactly.
TEST_F(WFLogTest, BuiltInSinksEscapeControlCharactersTheApplicationsSinksDoNot) {
  auto own = std::make_shared<Sink>();
  WFLog log;
  log.setLogLevel(WFLogLevelDebug);
  log.addLogger(own);
  const std::string forged = "Tags: tag \"a\r\nERROR forged\x1b[31m\t\x7f\"";
  // Carriage return, line feed and tab get their short escapes, other control characters a
  // two-digit hex form. The quotation marks stay as they are, so this is not JSON escaping.
  const std::string escaped = "Tags: tag \"a\\r\\nERROR forged\\x1b[31m\\t\\x7f\"";
  systemLog()->clear();
  log.logMessage(forged, std::nullopt, WFLogLevelError);
  // A payload that is plain text is written without quotes. The break inside it is escaped, while
  // the one separating it from the message stays, giving two lines in total.
  log.logMessage(forged, nlohmann::json("text\npayload"), WFLogLevelWarn);
  log.flush();
  WFNSLogger().logMessage(forged, std::nullopt, WFLogLevelInfo);

  const auto lines = systemLog()->lines();
  // Two lines, not three: the logger's own sink wrote them, and the console sink called directly
  // above writes to the console list instead.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, escaped);
  EXPECT_EQ(lines[1].text, escaped + "\ntext\\npayload");
  EXPECT_EQ(systemLog()->consoleLines(),
            std::vector<std::string>{"com.wrenfeather.sdk [INFO]: " + escaped});
  EXPECT_EQ(own->messages(), (std::vector<std::string>{forged, forged}));
  EXPECT_EQ(own->entries()[1].payload, nlohmann::json("text\npayload"));
  // The explicit length of 8 is needed because the constructor taking just a literal would stop at
  // the NUL and never test it.
  EXPECT_EQ(WFNSLogger::escapeControlCharacters(std::string("nul\0byte", 8)), "nul\\x00byte");
}

TEST_F(WFLogTest, ConsoleSinkIsTheDefaultBeforeVersionTen) {
  device()->setSystemVersion("9.0");
  // Made after the version is set, since the shared logger may already hold a sink chosen for
  // another version.
  WFLog log;
  log.setLogLevel(WFLogLevelDebug);
  log.logMessage(
      "sessionEnd() was called, but there is not an active session. This will be ignored.",
      std::nullopt, WFLogLevelWarn);
  log.flush();
  EXPECT_EQ(systemLog()->consoleLines(),
            std::vector<std::string>{"com.wrenfeather.sdk [WARN]: sessionEnd() was called, but "
                                     "there is not an active session. This will be ignored."});
  EXPECT_TRUE(systemLog()->lines().empty());
}

TEST_F(WFLogTest, UnifiedSinkRefusesSystemsBeforeVersionTen) {
  device()->setSystemVersion("9.3.5");
  try {
    WFOSLogger refused;
    // Reached only if the constructor accepts the old system; the refusal has to come from
    // constructing the sink, before anything is logged.
    FAIL() << "no exception";
  } catch (const WFException& e) {
    EXPECT_EQ(e.name(), "WFOSLogger Usage Exception");
    EXPECT_EQ(e.reason(),
              "Attempting to use the WFOSLogger class on an iOS version that does not support "
              "os_log()");
  }
}

TEST_F(WFLogTest, RaiseFlushesBeforeThrowing) {
  auto log = WFLog::sharedInstance();
  auto sink = std::make_shared<Sink>();
  log->addLogger(sink);
  // A backlog ahead of the ERROR line makes a missing flush show.
  for (int i = 0; i < 500; ++i) WFLogMessage(WFLogLevelInfo, "backlog");
  WFLogMessage(WFLogLevelError, "Missing / Invalid Project Key");
  try {
    // Raising must deliver the queued messages before it throws, because an uncaught exception may
    // end the process and take the pending ERROR line with it.
    WFRaise("Missing / Invalid Project Key", "reason text");
    FAIL() << "no exception";
  } catch (const WFException& e) {
    // Read without a flush() of the test's own, which would deliver the messages itself and make
    // the check pass regardless.
    const auto seen = sink->entries();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().message, "Missing / Invalid Project Key");
    EXPECT_EQ(seen.back().level, WFLogLevelError);
    EXPECT_EQ(e.name(), "Missing / Invalid Project Key");
    EXPECT_EQ(e.reason(), "reason text");
    EXPECT_STREQ(e.what(), "Missing / Invalid Project Key: reason text");
  }
}

TEST(WFLogLevelNames, ConvertBothWays) {
  // Numbers outside 0 to 4 fall back to "OFF". The other direction falls back differently, so
  // converting an unknown value there and back does not return it.
  const std::vector<std::pair<unsigned, std::string>> toText = {
      {0, "OFF"}, {1, "ERROR"}, {2, "WARN"}, {3, "INFO"}, {4, "DEBUG"}, {5, "OFF"}, {7, "OFF"}};
  for (const auto& [level, text] : toText) {
    EXPECT_EQ(WFLog::logLevelToString(static_cast<WFLogLevel>(level)), text) << level;
  }
  // Text is matched exactly, with neither case folding nor trimming, and anything unknown becomes
  // DEBUG. Thus "off" turns logging fully up while "OFF" turns it down.
  const std::vector<std::pair<std::optional<std::string>, WFLogLevel>> fromText = {
      {"OFF", WFLogLevelOff},         {"ERROR", WFLogLevelError}, {"WARN", WFLogLevelWarn},
      {"INFO", WFLogLevelInfo},       {"DEBUG", WFLogLevelDebug}, {"debug", WFLogLevelDebug},
      {"off", WFLogLevelDebug},       {" INFO", WFLogLevelDebug}, {"", WFLogLevelDebug},
      {std::nullopt, WFLogLevelDebug}};
  for (const auto& [text, level] : fromText) {
    EXPECT_EQ(WFLog::stringToLogLevel(text), level) << text.value_or("<none>");
  }
}

}  // namespace
