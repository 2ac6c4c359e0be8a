#pragma once

// Pieces the benchmark programs share.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace bench {

// The middle value: robust against the odd slow round on a busy machine.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs the registered benchmarks, then prints the program's ratios beside their goals.
inline int runThenSummarise(int argc, char** argv, const std::function<void()>& summarise) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  summarise();
  return 0;
}

}  // namespace bench
