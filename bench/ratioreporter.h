// A console reporter that also prints, after the usual table, each contender's
// real time over its rival's.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void printRatio(const std::string& numerator, const std::string& denominator) const {
    const auto top = times_.find(numerator), bottom = times_.find(denominator);
    if (top != times_.end() && bottom != times_.end() && bottom->second > 0.0) {
      std::printf("%-36s / %-36s = %.3f\n", numerator.c_str(), denominator.c_str(),
                  top->second / bottom->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};
