#include "SandboxTime.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "FormCodec.h"

namespace f2fpay::sandbox {

namespace {

constexpr std::chrono::minutes kShortestTimeout{1};
constexpr std::chrono::minutes kLongestTimeout = std::chrono::days(15);
constexpr auto kBeijingOffset = kTimestampOffset;

// A whole number of decimal digits only, within [0, max].
std::optional<std::int64_t> WholeNumber(std::string_view text, std::int64_t max) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return std::nullopt;
    }
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end || value > max) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string HttpDate(TTimePoint when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // Day and month names are English whatever the locale.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::string BeijingStamp(TTimePoint when) {
    return FormatTimestamp(when);
}

std::string ApplyClockForm(TSandboxClock& clock, std::string_view body) {
    const std::optional<TFormFields> fields = ParseForm(body);
    if (!fields) {
        return "broken form encoding";
    }
    std::optional<std::int64_t> seconds;
    for (const auto& [name, value] : *fields) {
        if (name != "advance") {
            return "unknown field " + name;
        }
        seconds = WholeNumber(value, kMaxClockAdvanceSeconds);
        if (!seconds) {
            break;
        }
    }
    if (!seconds) {
        return "advance must be a whole number of seconds from 0 to " + std::to_string(kMaxClockAdvanceSeconds);
    }
    clock.Advance(std::chrono::seconds(*seconds));
    return {};
}

TTimePoint TTimeout::ExpiryFrom(TTimePoint start) const {
    if (!end_of_day) {
        return start + span;
    }
    // The next midnight on Beijing's calendar, whatever the sandbox's own zone is.
    const auto beijing = std::chrono::floor<std::chrono::days>(start + kBeijingOffset);
    return beijing + std::chrono::days(1) - kBeijingOffset;
}

std::optional<TTimeout> ParseTimeout(std::string_view text) {
    if (text == "1c") {
        return TTimeout{std::chrono::minutes(0), true};
    }
    if (text.size() < 2) {
        return std::nullopt;
    }
    std::int64_t minutes_per_unit = 0;
    switch (text.back()) {
    case 'm':
        minutes_per_unit = 1;
        break;
    case 'h':
        minutes_per_unit = 60;
        break;
    case 'd':
        minutes_per_unit = 24 * 60;
        break;
    default:
        return std::nullopt;
    }
    const std::optional<std::int64_t> count =
        WholeNumber(text.substr(0, text.size() - 1), kLongestTimeout.count() / minutes_per_unit);
    if (!count) {
        return std::nullopt;
    }
    const std::chrono::minutes span(*count * minutes_per_unit);
    if (span < kShortestTimeout) {
        return std::nullopt;
    }
    return TTimeout{span, false};
}

} // namespace f2fpay::sandbox
