// A console reporter that also prints, after the usual table, each contender's
// real time over its rival's: the median over the repetitions of each (run
// with --benchmark_repetitions), so that one noisy repetition cannot sway it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times_[run.run_name.str()].push_back(run.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Median real time per iteration of one benchmark, in its time unit; 0 when it did not run.
  double median(const std::string& name) const {
    const auto found = times_.find(name);
    if (found == times_.end() || found->second.empty()) return 0.0;
    std::vector<double> times = found->second;
    const std::size_t half = times.size() / 2;
    std::nth_element(times.begin(), times.begin() + half, times.end());
    if (times.size() % 2 == 1) return times[half];
    return 0.5 * (times[half] + *std::max_element(times.begin(), times.begin() + half));
  }

  void printRatio(const std::string& numerator, const std::string& denominator) const {
    const double top = median(numerator), bottom = median(denominator);
    if (top > 0.0 && bottom > 0.0) {
      std::printf("%-36s / %-36s = %.3f (medians of %zu and %zu)\n", numerator.c_str(), denominator.c_str(),
                  top / bottom, times_.at(numerator).size(), times_.at(denominator).size());
    }
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};
