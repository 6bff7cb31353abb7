#include "TimestampRule.h"

#include <cstdlib>

namespace f2fpay::sandbox {

namespace {

// "8 h 0 min", "45 min".
std::string HoursAndMinutes(std::chrono::seconds span) {
    const long long minutes = std::llabs(span.count()) / 60;
    return minutes >= 60 ? std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min"
                         : std::to_string(minutes) + " min";
}

} // namespace

bool TTimestampRule::Admit(std::string_view timestamp, std::string_view method) const {
    const auto sent = ReadTimestamp(timestamp);
    if (!sent) {
        return true; // a malformed timestamp is refused before this rule
    }
    const auto now = clock_();
    const auto off = std::chrono::duration_cast<std::chrono::seconds>(*sent - now);
    if (std::chrono::abs(off) <= kTimestampTolerance) {
        return true;
    }
    log_.Warn(std::string(method) + ": timestamp " + std::string(timestamp) + " is " + HoursAndMinutes(off) +
              (off.count() > 0 ? " ahead of" : " behind") + " Beijing time now (" + FormatTimestamp(now) +
              "); the gateway reads timestamp as " + kTimestampZone +
              (strict_ ? ": refused (--strict-timestamp)" : ""));
    return !strict_;
}

} // namespace f2fpay::sandbox
