#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Core/Bootstrap/WFStartUpWork.h"
#include "PlatformFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using StartUpWorkTest = PlatformFixture;

// Running the work partly, then the rest: each piece once, in the order added.
TEST_F(StartUpWorkTest, FinishThroughRunsUpToThePieceAndLeavesTheRest) {
  struct Case {
    const char* what;
    std::vector<std::size_t> throughs;  // finishThrough calls, in order
    std::vector<int> ranAfterThem;
  };
  const std::vector<Case> cases = {
      {"the first", {1}, {1}},
      {"the second", {2}, {1, 2}},
      {"the last", {3}, {1, 2, 3}},
      {"one that has run", {2, 1}, {1, 2}},
      {"the same twice", {2, 2}, {1, 2}},
      {"nothing", {0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto work = std::make_shared<WFStartUpWork>();
    std::vector<int> ran;
    std::vector<std::size_t> places;
    for (int piece = 1; piece <= 3; ++piece) {
      places.push_back(work->add([&ran, piece] { ran.push_back(piece); }));
    }
    EXPECT_THAT(places, ElementsAre(1u, 2u, 3u));
    for (std::size_t through : c.throughs) work->finishThrough(through);
    EXPECT_THAT(ran, ElementsAreArray(c.ranAfterThem));
    EXPECT_EQ(work->pending(), c.ranAfterThem.size() < 3);

    // The rest runs at the pump, after what already ran, and nothing twice.
    pump();
    EXPECT_THAT(ran, ElementsAre(1, 2, 3));
    work->finish();
    EXPECT_THAT(ran, ElementsAre(1, 2, 3));
  }
}

// A piece that asks for a later one (a facade call inside start-up work) runs the pieces up to it
// in order rather than wait for itself.
TEST_F(StartUpWorkTest, APieceFinishingThroughALaterOneRunsThoseInOrder) {
  auto work = std::make_shared<WFStartUpWork>();
  std::vector<std::string> ran;
  work->add([&] {
    ran.push_back("first");
    work->finishThrough(3);
    ran.push_back("first, after");
  });
  work->add([&] { ran.push_back("second"); });
  work->add([&] { ran.push_back("third"); });
  work->add([&] { ran.push_back("fourth"); });
  work->finishThrough(1);
  EXPECT_THAT(ran, ElementsAre("first", "second", "third", "first, after"));
  EXPECT_TRUE(work->pending());
  work->finish();
  EXPECT_THAT(ran, ElementsAre("first", "second", "third", "first, after", "fourth"));
  EXPECT_FALSE(work->pending());
  ran.clear();
  pump();  // the posted task finds nothing left
  EXPECT_THAT(ran, IsEmpty());
}

}  // namespace
