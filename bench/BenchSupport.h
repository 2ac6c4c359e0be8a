#pragma once

// Pieces the benchmark programs share.
//
// A program states each figure as a ratio of the library's cost to a baseline doing the same
// work by the plainest means, measured in the same run, with a goal. It may also register Google
// Benchmark cases for the table. bench::runThenSummarise runs the table, then the figures, and
// prints for each figure its ratio, its goal and a verdict; the program exits non-zero when a
// goal is missed or a figure could not be measured, so `./run bench` fails.
//
//   int main(int argc, char** argv) {
//     return bench::runThenSummarise(argc, argv, [](bench::Summary& summary) {
//       const bench::Pair pair = bench::alternate(200, measuredRound, baselineRound);
//       summary.atMost("one write / raw write+fsync+rename", pair, 1.5);
//     });
//   }
//
// A round returns the seconds of the measured work alone: set-up, teardown and thread joins
// happen before the clock starts or after it stops. The two sides of a pair alternate, and the
// side that goes first swaps every pair, so drift of the machine hits both alike; a figure is
// the median of the per-pair ratios.
//
// Cold work (the first call of a process) is measured against cold work: coldRound() runs one
// measurement in a fresh child process of the same program, registered with ChildMeasurement.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace bench {

// The raw write a store's write is measured against: a temporary file beside `path`, written,
// fsynced, renamed over `path`, then the folder fsynced.
inline bool writeByHand(const std::string& folder, const std::string& path, const void* data,
                        std::size_t size) {
  std::string temp = path + ".hand-XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, data, size) == static_cast<ssize_t>(size);
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ok = ::fsync(dir) == 0 && ok;
    ::close(dir);
  }
  return ok;
}

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds the calling thread has used so far: the cost of a call on the caller's thread,
// without the work it hands to other threads.
inline double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The middle value: robust against the odd slow round on a busy machine. 0 for no values.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One timed round: the seconds (or any cost unit, the same for both sides) of the measured work
// alone. A negative or NaN result marks the round as failed.
using Round = std::function<double()>;

// The result of alternated rounds.
struct Pair {
  double measured = 0;  // median cost of the measured side
  double baseline = 0;  // median cost of the baseline
  double ratio = 0;     // median of the per-pair ratios measured / baseline
  int failedRounds = 0;
  bool ok() const { return failedRounds == 0 && ratio > 0 && std::isfinite(ratio); }
};

// Runs `warmups` unrecorded pairs, then `pairs` recorded ones, the two sides alternating and
// the first side swapping every pair.
inline Pair alternate(int pairs, const Round& measured, const Round& baseline, int warmups = 1) {
  Pair result;
  std::vector<double> m, b, ratios;
  for (int i = -warmups; i < pairs; ++i) {
    double cost[2];
    const bool measuredFirst = (i & 1) == 0;
    cost[measuredFirst ? 0 : 1] = measuredFirst ? measured() : baseline();
    cost[measuredFirst ? 1 : 0] = measuredFirst ? baseline() : measured();
    if (i < 0) continue;
    const double mc = cost[0], bc = cost[1];
    if (!(mc >= 0) || !(bc > 0)) {
      ++result.failedRounds;
      continue;
    }
    m.push_back(mc);
    b.push_back(bc);
    ratios.push_back(mc / bc);
  }
  result.measured = median(m);
  result.baseline = median(b);
  result.ratio = median(ratios);
  return result;
}

// The pair of two series measured alternately by the caller (element i of each from pair i).
inline Pair pairOf(const std::vector<double>& measured, const std::vector<double>& baseline) {
  Pair result;
  std::vector<double> m, b, ratios;
  for (std::size_t i = 0; i < measured.size() && i < baseline.size(); ++i) {
    if (!(measured[i] >= 0) || !(baseline[i] > 0)) {
      ++result.failedRounds;
      continue;
    }
    m.push_back(measured[i]);
    b.push_back(baseline[i]);
    ratios.push_back(measured[i] / baseline[i]);
  }
  if (measured.size() != baseline.size() || measured.empty()) ++result.failedRounds;
  result.measured = median(m);
  result.baseline = median(b);
  result.ratio = median(ratios);
  return result;
}

// A measurement made in a child process: registered at namespace scope under a name, it runs
// when the program is started with "--bench-child=<name>" (and the arguments after it), prints
// the seconds its work took and ends the process without teardown.
class ChildMeasurement {
 public:
  using Work = std::function<double(const std::vector<std::string>& arguments)>;
  ChildMeasurement(std::string name, Work work) { registry()[std::move(name)] = std::move(work); }

  static std::map<std::string, Work>& registry() {
    static std::map<std::string, Work> children;
    return children;
  }

  // Further figures of the child's work (counts, sizes), printed after its seconds as
  // " name=value"; the parent reads them with childFigure().
  static std::string& notes() {
    static std::string text;
    return text;
  }
  static void note(const std::string& name, double value) {
    char text[96];
    std::snprintf(text, sizeof(text), " %s=%.17g", name.c_str(), value);
    notes() += text;
  }
};

// The value a child printed as " name=value" (ChildMeasurement::note), or nullopt.
inline std::optional<double> childFigure(const std::string& text, const std::string& name) {
  const std::string key = " " + name + "=";
  const auto at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const char* begin = text.c_str() + at + key.size();
  const double value = std::strtod(begin, &end);
  return end == begin ? std::nullopt : std::optional<double>(value);
}

// Runs the registered child measurement `name` in a fresh process of this program and returns
// what it printed: its seconds first, then whatever else the work printed after them (see
// ChildMeasurement::note); nullopt when the child failed.
inline std::optional<std::string> runChildText(const std::string& name,
                                               const std::vector<std::string>& arguments = {}) {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return std::nullopt;
  self[length] = '\0';
  std::vector<std::string> args{self, "--bench-child=" + name};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (spawned == 0) {
    char buffer[256];
    ssize_t got;
    while ((got = ::read(out[0], buffer, sizeof(buffer))) > 0) text.append(buffer, got);
  }
  ::close(out[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return text;
}

// The seconds a child's text starts with; -1 for none.
inline double childSeconds(const std::optional<std::string>& text) {
  if (!text) return -1;
  char* end = nullptr;
  const double seconds = std::strtod(text->c_str(), &end);
  return end == text->c_str() ? -1 : seconds;
}

// Runs the registered child measurement `name` in a fresh process of this program and returns
// its seconds; -1 when the child failed.
inline double runChild(const std::string& name, const std::vector<std::string>& arguments = {}) {
  return childSeconds(runChildText(name, arguments));
}

// A round made of one fresh child process running `name`.
inline Round coldRound(std::string name, std::vector<std::string> arguments = {}) {
  return [name = std::move(name), arguments = std::move(arguments)] {
    return runChild(name, arguments);
  };
}

// The figures of one program and their verdicts.
class Summary {
 public:
  // The ratio must not exceed `goal`. The two sides are printed as seconds, or as numbers
  // followed by `unit` when one is given.
  void atMost(const std::string& name, const Pair& pair, double goal, const char* unit = nullptr) {
    add(name, pair, goal, true, unit);
  }
  // The ratio must reach at least `goal` (throughputs and the like).
  void atLeast(const std::string& name, const Pair& pair, double goal, const char* unit = nullptr) {
    add(name, pair, goal, false, unit);
  }
  // A figure that could not be measured: counts as a missed goal.
  void failed(const std::string& name, const std::string& why) {
    figures_.push_back({name, 0, 0, 0, 0, true, false, why, ""});
  }

  bool allMet() const {
    return std::all_of(figures_.begin(), figures_.end(), [](const Figure& f) { return f.met; });
  }

  // Prints one line per figure and the program's verdict; returns the exit status.
  int print(const char* program) const {
    std::printf("\n%-64s %9s %9s  %s\n", "figure", "ratio", "goal", "verdict");
    int missed = 0;
    for (const Figure& f : figures_) {
      if (!f.note.empty()) {
        std::printf("%-64s %9s %9s  MISSED (%s)\n", f.name.c_str(), "-", "-", f.note.c_str());
        ++missed;
        continue;
      }
      char goal[32];
      std::snprintf(goal, sizeof(goal), "%s%.2fx", f.atMost ? "<= " : ">= ", f.goal);
      std::printf("%-64s %8.2fx %9s  %s   (%s vs %s)\n", f.name.c_str(), f.ratio, goal,
                  f.met ? "met" : "MISSED", cost(f.measured, f.unit).c_str(),
                  cost(f.baseline, f.unit).c_str());
      if (!f.met) ++missed;
    }
    if (figures_.empty()) {
      std::printf("%s: no figures were measured\n", program);
      return 1;
    }
    if (missed == 0) {
      std::printf("%s: all %zu goals met\n", program, figures_.size());
    } else {
      std::printf("%s: %d of %zu goals MISSED\n", program, missed, figures_.size());
    }
    std::fflush(stdout);
    return missed == 0 ? 0 : 1;
  }

 private:
  struct Figure {
    std::string name;
    double ratio, goal, measured, baseline;
    bool atMost, met;
    std::string note;
    std::string unit;
  };

  void add(const std::string& name, const Pair& pair, double goal, bool atMost, const char* unit) {
    if (!pair.ok()) {
      failed(name, std::to_string(pair.failedRounds) + " rounds failed");
      return;
    }
    const bool met = atMost ? pair.ratio <= goal : pair.ratio >= goal;
    figures_.push_back(
        {name, pair.ratio, goal, pair.measured, pair.baseline, atMost, met, "", unit ? unit : ""});
  }

  static std::string cost(double seconds, const std::string& unit) {
    char text[48];
    if (!unit.empty()) {
      std::snprintf(text, sizeof(text), "%.0f %s", seconds, unit.c_str());
    } else if (seconds >= 1) {
      std::snprintf(text, sizeof(text), "%.2f s", seconds);
    } else if (seconds >= 1e-3) {
      std::snprintf(text, sizeof(text), "%.2f ms", seconds * 1e3);
    } else {
      std::snprintf(text, sizeof(text), "%.2f us", seconds * 1e6);
    }
    return text;
  }

  std::vector<Figure> figures_;
};

// The program's main: runs a registered child measurement when asked to (see ChildMeasurement);
// otherwise the Google Benchmark cases (the table; --benchmark_filter chooses them), then the
// figures, and prints the summary. Returns the exit status.
inline int runThenSummarise(int argc, char** argv, const std::function<void(Summary&)>& figures) {
  if (argc >= 2 && std::strncmp(argv[1], "--bench-child=", 14) == 0) {
    const auto& children = ChildMeasurement::registry();
    const auto found = children.find(argv[1] + 14);
    if (found == children.end()) return 2;
    const double seconds = found->second(std::vector<std::string>(argv + 2, argv + argc));
    std::printf("%.9f%s\n", seconds, ChildMeasurement::notes().c_str());
    std::fflush(stdout);
    std::_Exit(seconds >= 0 ? 0 : 1);  // no teardown: the parent waits for the exit
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Summary summary;
  figures(summary);
  const char* slash = std::strrchr(argv[0], '/');
  return summary.print(slash ? slash + 1 : argv[0]);
}

}  // namespace bench
