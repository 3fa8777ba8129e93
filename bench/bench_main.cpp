// bench_main.cpp -- runs every benchmark (medians of repeated runs, the
// repetitions of different benchmarks interleaved so that a busy moment of
// the machine does not fall on one of them alone) and then prints one
// table of the ratios measured side by side in this run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace spatsa_bench {

std::vector<RatioRow>& ratio_rows() {
  static std::vector<RatioRow> rows;
  return rows;
}

bool add_ratio(RatioRow row) {
  ratio_rows().push_back(row);
  return true;
}

spatsa_test::DMatrix covariance_matrix(int m, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> coordinate(0.0, 10.0);
  std::vector<double> x(m + 1), y(m + 1);
  for (int i = 1; i <= m; ++i) {
    x[i] = coordinate(engine);
    y[i] = coordinate(engine);
  }
  spatsa_test::DMatrix c(m, m);
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= m; ++j) {
      const double d = std::sqrt((x[i] - x[j]) * (x[i] - x[j]) + (y[i] - y[j]) * (y[i] - y[j]));
      c[i][j] = std::exp(-d / 3.0) + (i == j ? 0.1 : 0.0);
    }
  return c;
}

namespace {

// Keeps the console output and records each benchmark's median time.
class MedianRecorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        medians_[run.run_name.str()] = run.GetAdjustedRealTime();
      if (run.run_type == Run::RT_Iteration && run.repetitions <= 1)
        medians_[run.run_name.str()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& medians() const { return medians_; }

 private:
  std::map<std::string, double> medians_;
};

void print_table(const std::map<std::string, double>& medians) {
  std::printf("\nRatios of median times measured side by side in this run\n");
  std::printf("%-16s %-12s %-26s %12s %12s %10s  %-10s %s\n", "section", "case", "ratio", "numerator", "denominator",
              "value", "target", "");
  std::string last_section;
  for (const RatioRow& row : ratio_rows()) {
    auto num = medians.find(row.numerator);
    auto den = medians.find(row.denominator);
    if (num == medians.end() || den == medians.end()) continue;  // filtered out or unavailable
    const double value = num->second / den->second;
    const char* verdict = "";
    if (!row.target.empty()) {
      const bool met = row.at_least ? value >= row.bound : value <= row.bound;
      verdict = met ? "met" : "NOT MET";
    }
    if (row.section != last_section) std::printf("\n");
    last_section = row.section;
    std::printf("%-16s %-12s %-26s %12.4g %12.4g %10.3f  %-10s %s\n", row.section.c_str(), row.label.c_str(),
                row.meaning.c_str(), num->second, den->second, value, row.target.c_str(), verdict);
  }
  std::printf("\n(times in the benchmarks' own units; 'value' = numerator / denominator)\n");
}

}  // namespace
}  // namespace spatsa_bench

int main(int argc, char** argv) {
  // Defaults that the command line can override: repeated runs reported as
  // aggregates, repetitions of different benchmarks interleaved, and each
  // repetition long enough that the first iteration's page faults (fresh
  // scratch after another benchmark has run) do not dominate it.
  std::vector<char*> args(argv, argv + argc);
  std::vector<std::string> defaults = {"--benchmark_repetitions=9", "--benchmark_report_aggregates_only=true",
                                       "--benchmark_enable_random_interleaving=true", "--benchmark_min_time=0.25", "--benchmark_color=false"};
  for (const std::string& d : defaults) {
    const std::string key = d.substr(0, d.find('='));
    bool given = false;
    for (int i = 1; i < argc; ++i)
      if (std::strncmp(argv[i], key.c_str(), key.size()) == 0) given = true;
    if (!given) args.insert(args.begin() + 1, const_cast<char*>(d.c_str()));
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  spatsa_bench::MedianRecorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  spatsa_bench::print_table(recorder.medians());
  benchmark::Shutdown();
  return 0;
}
