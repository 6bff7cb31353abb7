// The time texts that the front ends stamp on requests. The clock is passed in, so tests
// can fix the time.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace f2fpay {

using TClock = std::function<std::chrono::system_clock::time_point()>;
inline TClock SystemClock() {
    return [] { return std::chrono::system_clock::now(); };
}

// The gateway reads a request's timestamp as Beijing time, a fixed UTC+8 (China keeps no
// daylight saving time), whatever the zone of the machine that sends it.
inline constexpr std::chrono::hours kTimestampOffset{8};
inline constexpr const char* kTimestampZone = "UTC+8, Beijing time";

// "yyyy-mm-dd hh:mm:ss" at UTC+8, 19 characters, e.g. "2024-01-31 23:59:59".
std::string FormatTimestamp(std::chrono::system_clock::time_point when);
// The instant a timestamp of FormatTimestamp's form names, read at UTC+8; nullopt for any
// other text or an impossible date or time.
std::optional<std::chrono::system_clock::time_point> ReadTimestamp(std::string_view text);
// "yyyymmddHHnnsszzz" in local time: 17 digits, milliseconds last.
std::string FormatOrderNumber(std::chrono::system_clock::time_point when);

} // namespace f2fpay
