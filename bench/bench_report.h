// Console output of a benchmark program followed by ratios of the times of
// benchmarks measured in the same run, and the program's main.
#pragma once

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// A ratio to print: what, the benchmark over, the benchmark under, the unit.
struct Ratio {
  std::string what;
  std::string over;
  std::string under;
  const char *unit;
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
  explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With --benchmark_repetitions the median stands for the case (it comes
    // after the repetitions and replaces them).
    for (const Run &run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      // Keyed by function and arguments: "BM_X/permille:10", never "/real_time".
      const std::string &args = run.run_name.args;
      times_[run.run_name.function_name + (args.empty() ? "" : "/" + args)] =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Ratio &ratio : ratios_) {
      const double scale = UnitsPerSecond(ratio.unit);
      double a = times_[ratio.over] * scale, b = times_[ratio.under] * scale;
      if (a > 0 && b > 0)
        std::printf("%s = %.2f (%.3f %s vs %.3f %s)\n", ratio.what.c_str(), a / b, a, ratio.unit, b,
                    ratio.unit);
    }
  }

private:
  static double UnitsPerSecond(const std::string &unit) {
    return unit == "ns" ? 1e9 : unit == "us" ? 1e6 : unit == "ms" ? 1e3 : 1;
  }
  std::vector<Ratio> ratios_;
  std::map<std::string, double> times_; // seconds
};

// Runs the benchmarks of the program and prints the ratios after them.
inline int RunWithRatios(int argc, char **argv, std::vector<Ratio> ratios) {
  TIFFSetWarningHandler(nullptr);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

} // namespace bench
