/*
 * Writes a time point as local-time text: LocalTime splits it into calendar fields, and
 * Milliseconds supplies the last three digits of an order number. Fields are zero-padded to keep
 * their positions fixed.
 */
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

} // namespace

std::string FormatTimestamp(std::chrono::system_clock::time_point when) {
    const std::tm t = LocalTime(when);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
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
