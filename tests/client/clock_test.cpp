// Request timestamps: Beijing wall time (UTC+8) whatever the machine's zone, and read back.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Clock.h"

namespace {

using namespace std::chrono;

// Sets TZ for the test and puts the one before back.
class TZone {
public:
    explicit TZone(const char* zone) {
        if (const char* before = std::getenv("TZ")) {
            before_ = before;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TZone() {
        if (before_) {
            setenv("TZ", before_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> before_;
};

system_clock::time_point Utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss);
}

TEST(ClockTest, TimestampIsBeijingTimeInEveryZone) {
    struct TCase {
        system_clock::time_point when;
        const char* text;
    };
    const TCase cases[] = {
        {Utc(2026, 12, 21, 21, 37, 4), "2026-12-22 05:37:04"},                 // the next day in Beijing
        {Utc(2026, 7, 1, 3, 0, 0) + milliseconds(999), "2026-07-01 11:00:00"}, // summer time in New York
        {Utc(2024, 2, 28, 16, 0, 0), "2024-02-29 00:00:00"},                   // a leap day begins
        {Utc(2026, 12, 31, 15, 59, 59), "2026-12-31 23:59:59"},
    };
    for (const char* zone : {"UTC", "America/New_York", "Asia/Shanghai"}) {
        const TZone in(zone);
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(zone) + " " + c.text);
            EXPECT_EQ(f2fpay::FormatTimestamp(c.when), c.text);
            EXPECT_EQ(f2fpay::ReadTimestamp(c.text), floor<seconds>(c.when));
        }
    }
}

TEST(ClockTest, ReadTimestampRefusesWhatIsNoTimestamp) {
    for (const char* text :
         {"", "2026-12-22 05:37", "2026-12-22T05:37:04", "2026-02-30 00:00:00", "2026-12-22 24:00:00",
          "2026-12-22 05:60:00", "2026-1a-22 05:37:04", "2026-12-22 05:37:04 ", "0000-01-01 00:00:00",
          // years the clock cannot hold (its nanoseconds overflow before 1678 and after 2261)
          "1012-01-31 23:59:59", "9999-12-31 23:59:59"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(f2fpay::ReadTimestamp(text));
    }
}

} // namespace
