// The sandbox's time: the gateway's time-out texts, when they end, and the clock that tests
// move forward.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "SandboxTime.h"
#include "TimestampRule.h"

namespace f2fpay::sandbox {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// 2024-01-31 15:20:00 in Beijing (07:20 UTC).
const TTimePoint kAfternoon = std::chrono::sys_days{std::chrono::January / 31 / 2024} + hours(7) + minutes(20);

TEST(SandboxTimeout, ReadsTheGatewaysFormAndRefusesEverythingElse) {
    struct Case {
        std::string text;
        std::optional<minutes> span; // nullopt: refused
    };
    const std::vector<Case> cases = {
        {"1m", minutes(1)},       {"90m", minutes(90)},
        {"1h", hours(1)},         {"2d", days(2)},
        {"15d", days(15)},        {"360h", days(15)},
        {"21600m", days(15)},     {"007m", minutes(7)},
        {"0m", std::nullopt},     {"0d", std::nullopt},
        {"16d", std::nullopt},    {"361h", std::nullopt},
        {"21601m", std::nullopt}, {"99999999999999999999999m", std::nullopt},
        {"1.5h", std::nullopt},   {"90", std::nullopt},
        {"m", std::nullopt},      {"", std::nullopt},
        {"5M", std::nullopt},     {"5H", std::nullopt},
        {"1w", std::nullopt},     {"1s", std::nullopt},
        {"-5m", std::nullopt},    {"+5m", std::nullopt},
        {" 5m", std::nullopt},    {"5m ", std::nullopt},
        {"5 m", std::nullopt},    {"5mm", std::nullopt},
        {"1h30m", std::nullopt},  {"0x10m", std::nullopt},
        {"2c", std::nullopt},     {"0c", std::nullopt},
        {"1C", std::nullopt},     {"c", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        const std::optional<TTimeout> timeout = ParseTimeout(c.text);
        ASSERT_EQ(timeout.has_value(), c.span.has_value());
        if (timeout) {
            EXPECT_FALSE(timeout->end_of_day);
            EXPECT_EQ(timeout->ExpiryFrom(kAfternoon), kAfternoon + *c.span);
        }
    }
}

TEST(SandboxTimeout, OneCEndsAtTheNextMidnightInBeijing) {
    const std::optional<TTimeout> today = ParseTimeout("1c");
    ASSERT_TRUE(today);
    EXPECT_TRUE(today->end_of_day);
    struct Case {
        std::string name;
        TTimePoint start;
        TTimePoint end;
    };
    // Beijing's midnight starting 2024-02-01 is 2024-01-31 16:00 UTC.
    const TTimePoint midnight = std::chrono::sys_days{std::chrono::January / 31 / 2024} + hours(16);
    const std::vector<Case> cases = {
        {"in the afternoon", kAfternoon, midnight},
        {"a second before midnight", midnight - seconds(1), midnight},
        {"at midnight the next day begins", midnight, midnight + days(1)},
        {"late on the UTC calendar is early on Beijing's", midnight + hours(7), midnight + days(1)},
        {"at the end of February in a leap year", std::chrono::sys_days{std::chrono::February / 29 / 2024} + hours(2),
         std::chrono::sys_days{std::chrono::February / 29 / 2024} + hours(16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(today->ExpiryFrom(c.start), c.end);
    }
}

TEST(TSandboxClock, IsTheBaseClockPlusEveryAdvance) {
    TTimePoint base = kAfternoon;
    TSandboxClock clock([&base] { return base; });
    const TClock reader = clock.Reader();
    EXPECT_EQ(reader(), kAfternoon);
    EXPECT_EQ(ApplyClockForm(clock, "advance=90"), "");
    EXPECT_EQ(ApplyClockForm(clock, "advance=0"), "");
    base += seconds(5); // real time goes on underneath
    EXPECT_EQ(reader(), kAfternoon + seconds(95));
    EXPECT_EQ(ApplyClockForm(clock, "advance=31622400"), "");
    EXPECT_EQ(clock.Now(), kAfternoon + seconds(95) + days(366));
}

TEST(TSandboxClock, DatesAnswersAsHttpDoes) {
    const struct {
        TTimePoint when;
        const char* date;
    } cases[] = {
        {kAfternoon, "Wed, 31 Jan 2024 07:20:00 GMT"},
        {std::chrono::sys_days{std::chrono::November / 6 / 1994} + hours(8) + minutes(49) + seconds(37),
         "Sun, 06 Nov 1994 08:49:37 GMT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HttpDate(c.when), c.date);
    }
}

TEST(TSandboxClock, RefusesFormsThatDoNotSayHowFarToMoveForward) {
    TSandboxClock clock([] { return kAfternoon; });
    for (const std::string form : {"", "advance=", "advance=-1", "advance=1.5", "advance=%2B5", "advance=31622401",
                                   "advance=99999999999999999999", "advance=5&speed=2", "fault=close", "advance=%ZZ"}) {
        SCOPED_TRACE(form);
        EXPECT_NE(ApplyClockForm(clock, form), "");
        EXPECT_EQ(clock.Now(), kAfternoon);
    }
}

// A timestamp more than 30 minutes from Beijing time now is served with a warning on standard
// error and in the log the buyer's page shows, or refused in strict mode; one closer is silent.
TEST(TimestampRule, WarnsOrRefusesFarFromBeijingTime) {
    const TClock now = [] { return kAfternoon; }; // 15:20:00 in Beijing
    struct Case {
        const char* timestamp;
        bool warned;
    } cases[] = {
        {"2024-01-31 15:50:00", false}, {"2024-01-31 14:50:00", false}, {"2024-01-31 15:50:01", true},
        {"2024-01-31 07:20:00", true},  {"2024-02-01 15:20:00", true},
    };
    for (const bool strict : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.timestamp) + (strict ? " strict" : ""));
            TRequestLog log;
            const TTimestampRule rule(now, strict, log);
            std::ostringstream err;
            std::streambuf* kept = std::cerr.rdbuf(err.rdbuf());
            const bool admitted = rule.Admit(c.timestamp, "alipay.trade.pay");
            std::cerr.rdbuf(kept);
            EXPECT_EQ(admitted, !(strict && c.warned));
            EXPECT_EQ(log.Recent().size(), c.warned ? 1u : 0u);
            EXPECT_EQ(err.str().empty(), !c.warned) << err.str();
            if (c.warned) {
                EXPECT_NE(
                    err.str().find("f2fpay-sandbox: warning: alipay.trade.pay: timestamp " + std::string(c.timestamp)),
                    std::string::npos)
                    << err.str();
                EXPECT_NE(log.Recent()[0].find("Beijing time now (2024-01-31 15:20:00)"), std::string::npos)
                    << log.Recent()[0];
            }
        }
    }
}

} // namespace
} // namespace f2fpay::sandbox
