// Parsing service answers: arrays of small objects (the shape of an inbox state or a geofence
// list) of 10 KB to 10 MB through wf_dictionaryWithJSON. The cost per byte must not grow with
// the answer, and the depth limit must cost little over a plain parse of the same text.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "Categories/NSDictionary+WFJSON.h"
#include "Core/Logging/WFLog.h"

namespace {

constexpr std::size_t kKB = 1000;
constexpr std::size_t kMB = 1000 * kKB;

// A JSON array of small objects at least `bytes` long.
std::string answerOf(std::size_t bytes) {
  std::string text = "[";
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    if (i > 0) text += ',';
    text += R"({"id":)" + std::to_string(100000 + i) + R"(,"status":"unread","tags":[1,2]})";
  }
  text += ']';
  return text;
}

const std::string& answer(std::size_t bytes) {
  static auto* answers = new std::vector<std::pair<std::size_t, std::string>>();
  for (const auto& [size, text] : *answers) {
    if (size == bytes) return text;
  }
  answers->emplace_back(bytes, answerOf(bytes));
  return answers->back().second;
}

// Milliseconds per megabyte of parsing `text` `times` times with `parse`; the values are
// destroyed after the clock stops. Negative when a parse failed.
template <class Parse>
double msPerMB(const std::string& text, int times, Parse parse) {
  std::vector<std::optional<nlohmann::json>> values(static_cast<std::size_t>(times));
  const auto start = bench::Clock::now();
  for (auto& value : values) value = parse(text);
  const double seconds = bench::secondsSince(start);
  for (const auto& value : values) {
    if (!value) return -1;
  }
  return seconds * 1e3 / (static_cast<double>(text.size()) * times / kMB);
}

std::optional<nlohmann::json> throughLibrary(const std::string& text) {
  wrenfeather::platform::ErrorPtr error;
  return wf_dictionaryWithJSON(text, &error);
}

std::optional<nlohmann::json> plainParse(const std::string& text) {
  try {
    return nlohmann::json::parse(text);
  } catch (...) {
    return std::nullopt;
  }
}

// Enough repetitions that a round of any size parses about 10 MB.
int repetitionsFor(std::size_t bytes) {
  return static_cast<int>(std::max<std::size_t>(1, 10 * kMB / bytes));
}

void BM_ParseAnswer(benchmark::State& state) {
  const std::string& text = answer(static_cast<std::size_t>(state.range(0)));
  const bool library = state.range(1) != 0;
  for (auto _ : state) {
    auto value = library ? throughLibrary(text) : plainParse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(library ? "wf_dictionaryWithJSON" : "plain parse");
}
BENCHMARK(BM_ParseAnswer)
    ->ArgsProduct({{10 * kKB, 100 * kKB, kMB, 10 * kMB}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

void parseFigures(bench::Summary& summary) {
  WFLog::sharedInstance()->setLogLevel(WFLogLevelOff);
  const std::string& small = answer(10 * kKB);
  const std::string& large = answer(10 * kMB);
  constexpr int kPairs = 7;

  const bench::Pair growth = bench::alternate(
      kPairs, [&] { return msPerMB(large, 1, throughLibrary); },
      [&] { return msPerMB(small, repetitionsFor(10 * kKB), throughLibrary); });
  summary.atMost("per byte: 10 MB answer / 10 KB answer (wf_dictionaryWithJSON)", growth, 1.5,
                 "ms/MB");

  const std::pair<std::size_t, const char*> sizes[] = {
      {10 * kKB, "10 KB"}, {100 * kKB, "100 KB"}, {kMB, "1 MB"}, {10 * kMB, "10 MB"}};
  for (const auto& [bytes, label] : sizes) {
    const std::string& text = answer(bytes);
    const int times = repetitionsFor(bytes);
    const bench::Pair pair = bench::alternate(
        kPairs, [&] { return msPerMB(text, times, throughLibrary); },
        [&] { return msPerMB(text, times, plainParse); });
    summary.atMost(std::string("wf_dictionaryWithJSON / plain parse, ") + label, pair, 1.5,
                   "ms/MB");
  }
}

}  // namespace

int main(int argc, char** argv) { return bench::runThenSummarise(argc, argv, parseFigures); }
