// Amounts in whole cents: what a request may say, and how answers write it back.
#include <gtest/gtest.h>

#include "Amount.h"

namespace f2fpay::sandbox {
namespace {

TEST(SandboxAmount, ParsesDecimalTextsIntoCents) {
    const struct {
        const char* text;
        TCents cents;
    } cases[] = {
        {"0", 0},
        {"0.01", 1},
        {"0.1", 10},
        {"1", 100},
        {"88.88", 8888},
        {"10.50", 1050},
        {"100000000", 10'000'000'000},
        {"100000000.00", kMaxCents},
        {"123456789.99", -1}, // over the largest amount
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<TCents> parsed = ParseAmount(c.text);
        if (c.cents < 0) {
            EXPECT_FALSE(parsed);
        } else {
            ASSERT_TRUE(parsed);
            EXPECT_EQ(*parsed, c.cents);
        }
    }
}

TEST(SandboxAmount, RefusesTextsThatAreNotPlainDecimalsWithTwoPlaces) {
    for (const char* text : {"", ".", "1.", ".5", "1.234", "01", "00.10", "-1", "+1", "1e2", " 1", "1 ", "1,00", "0x10",
                             "1.2.3", "１", "100000000.01", "9999999999"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseAmount(text));
    }
}

TEST(SandboxAmount, WritesExactlyTwoDecimals) {
    EXPECT_EQ(FormatAmount(0), "0.00");
    EXPECT_EQ(FormatAmount(5), "0.05");
    EXPECT_EQ(FormatAmount(1050), "10.50");
    EXPECT_EQ(FormatAmount(kMaxCents), "100000000.00");
    // Sums of cents stay exact where binary fractions would not: 0.1 + 0.2.
    EXPECT_EQ(FormatAmount(*ParseAmount("0.1") + *ParseAmount("0.2")), "0.30");
}

} // namespace
} // namespace f2fpay::sandbox
