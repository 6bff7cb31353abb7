#include "Clock.h"

#include <cstdio>
#include <ctime>

namespace f2fpay {
namespace {

std::tm LocalTime(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    // Fills the caller's struct, where localtime would use a static buffer shared between threads.
    localtime_r(&seconds, &local);
    return local;
}

int Milliseconds(std::chrono::system_clock::time_point when) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
    // The remainder keeps the sign of the count, so 1 ms before the epoch gives -1, which becomes
    // 999 and fits the floored second in FormatOrderNumber.
    auto ms = since_epoch.count() % 1000;
    return static_cast<int>(ms < 0 ? ms + 1000 : ms);
}

// The digits of text[at, at + length) as a number; -1 when one is not a digit.
int Digits(std::string_view text, std::size_t at, std::size_t length) {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

std::string FormatTimestamp(std::chrono::system_clock::time_point when) {
    // The wall time at UTC+8 is the UTC wall time of the instant 8 hours later.
    const auto shifted = std::chrono::floor<std::chrono::seconds>(when + kTimestampOffset);
    const auto day = std::chrono::floor<std::chrono::days>(shifted);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{shifted - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    return text;
}

std::optional<std::chrono::system_clock::time_point> ReadTimestamp(std::string_view text) {
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    const int year = Digits(text, 0, 4);
    const int month = Digits(text, 5, 2);
    const int day = Digits(text, 8, 2);
    const int hour = Digits(text, 11, 2);
    const int minute = Digits(text, 14, 2);
    const int second = Digits(text, 17, 2);
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // Years the system clock can hold (its nanoseconds span 1678 to 2261), and then some margin.
    constexpr int kFirstYear = 1970;
    constexpr int kLastYear = 2199;
    if (year < kFirstYear || year > kLastYear || month < 0 || day < 0 || !date.ok() || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59) {
        return std::nullopt;
    }
    const auto wall = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                      std::chrono::seconds(second);
    return std::chrono::system_clock::time_point(wall - kTimestampOffset);
}

std::string FormatOrderNumber(std::chrono::system_clock::time_point when) {
    // Whole seconds first, so the seconds and the milliseconds come from the same instant.
    const std::tm t = LocalTime(std::chrono::floor<std::chrono::seconds>(when));
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, Milliseconds(when));
    return text;
}

} // namespace f2fpay
