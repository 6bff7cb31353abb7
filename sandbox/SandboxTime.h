// Sandbox time: the one clock behind every time the sandbox stamps or compares (real time plus
// an offset that tests move forward through POST /sandbox/clock), and the gateway's relative
// time-outs ("90m", "1h", "2d", "1c") that close unpaid trades.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Clock.h"

namespace f2fpay::sandbox {

using TTimePoint = std::chrono::system_clock::time_point;

class TSandboxClock {
public:
    explicit TSandboxClock(TClock base = SystemClock()) : base_(std::move(base)) {}
    TSandboxClock(const TSandboxClock&) = delete;
    TSandboxClock& operator=(const TSandboxClock&) = delete;

    TTimePoint Now() const { return base_() + std::chrono::seconds(offset_seconds_.load()); }
    // Moves the time forward; it never goes back.
    void Advance(std::chrono::seconds by) { offset_seconds_ += by.count() > 0 ? by.count() : 0; }
    // The sum of the advances so far.
    std::chrono::seconds Offset() const { return std::chrono::seconds(offset_seconds_.load()); }
    // A clock function that reads this one, for the parts that take a TClock; this object must outlive it.
    TClock Reader() const {
        return [this] { return Now(); };
    }

private:
    const TClock base_;
    std::atomic<std::int64_t> offset_seconds_{0};
};

// "yyyy-MM-dd HH:mm:ss" in Beijing time (UTC+8), as the gateway stamps its times.
std::string BeijingStamp(TTimePoint when);

// The most that one POST /sandbox/clock may move the time: a year and a day.
inline constexpr std::int64_t kMaxClockAdvanceSeconds = 366LL * 24 * 3600;

// Reads the form of POST /sandbox/clock (advance=SECONDS, a whole number from 0 to
// kMaxClockAdvanceSeconds) and moves the clock. Returns the error text for a bad form, empty on
// success.
std::string ApplyClockForm(TSandboxClock& clock, std::string_view body);

// The time as an HTTP Date header gives it (IMF-fixdate, RFC 9110), e.g.
// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(TTimePoint when);

// A time-out as the gateway takes it in timeout_express and qr_code_timeout_express: a whole
// number of minutes ("m"), hours ("h") or days ("d") from 1 minute to 15 days, or "1c", which
// ends at the next midnight in Beijing time however late the trade was made.
struct TTimeout {
    std::chrono::minutes span{0};
    bool end_of_day = false;

    TTimePoint ExpiryFrom(TTimePoint start) const;
};
// nullopt for anything else: no unit, another unit or case, a fraction, a sign, spaces, out of range.
std::optional<TTimeout> ParseTimeout(std::string_view text);

} // namespace f2fpay::sandbox
