// The console report of Google Benchmark, followed by a summary: the medians of this run side
// by side and their ratios, so that every comparison comes from one run on one machine.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace f2fpay::bench {

struct TMedian {
    double seconds = 0;    // real time of one iteration
    double per_second = 0; // items_per_second, 0 when the benchmark counts no items
};

class TSummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // The median of the benchmark named name ("Family/threads:4" for several threads, else
    // "Family"); nullptr when it did not run. With one repetition, that repetition.
    const TMedian* Find(const std::string& name) const;

private:
    std::map<std::string, TMedian> medians_;
};

// A summary line: label, then the value and its comparison.
void PrintLine(const std::string& label, const std::string& value, const std::string& comparison = {});
std::string Milliseconds(double seconds);
std::string PerSecond(double rate);
// "1.23×"
std::string Times(double ratio);
// "45 %"
std::string Percent(double ratio);

} // namespace f2fpay::bench
