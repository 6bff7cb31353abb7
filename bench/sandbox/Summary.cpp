#include "Summary.h"

#include <cmath>
#include <cstdio>

namespace f2fpay::bench {

void TSummaryReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (!median && run.run_type != Run::RT_Iteration) {
            continue;
        }
        std::string name = run.run_name.function_name;
        if (!run.run_name.args.empty()) {
            name += "/" + run.run_name.args;
        }
        if (run.threads > 1) {
            name += "/threads:" + std::to_string(run.threads);
        }
        // A median replaces the single repetitions it summarizes.
        if (!median && medians_.count(name) != 0 && run.repetitions > 1) {
            continue;
        }
        TMedian& entry = medians_[name];
        entry.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        const auto items = run.counters.find("items_per_second");
        entry.per_second = items != run.counters.end() ? items->second.value : 0;
    }
    ConsoleReporter::ReportRuns(runs);
}

const TMedian* TSummaryReporter::Find(const std::string& name) const {
    const auto found = medians_.find(name);
    return found == medians_.end() ? nullptr : &found->second;
}

void PrintLine(const std::string& label, const std::string& value, const std::string& comparison) {
    std::printf("  %-64s %14s   %s\n", label.c_str(), value.c_str(), comparison.c_str());
}

std::string Milliseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
    return text;
}

std::string PerSecond(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f/s", rate);
    return text;
}

std::string Times(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f×", ratio);
    return text;
}

std::string Percent(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f %%", std::round(ratio * 100));
    return text;
}

} // namespace f2fpay::bench
