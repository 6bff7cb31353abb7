// Local-time texts that the front ends stamp on requests. The clock is passed in, so tests
// can fix the time.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace f2fpay {

using TClock = std::function<std::chrono::system_clock::time_point()>;
inline TClock SystemClock() {
    return [] { return std::chrono::system_clock::now(); };
}

// "yyyy-mm-dd hh:nn:ss" in local time, 19 characters, e.g. "2024-01-31 23:59:59".
std::string FormatTimestamp(std::chrono::system_clock::time_point when);
// "yyyymmddHHnnsszzz" in local time: 17 digits, milliseconds last.
std::string FormatOrderNumber(std::chrono::system_clock::time_point when);

} // namespace f2fpay
