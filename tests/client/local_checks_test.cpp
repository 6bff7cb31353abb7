// The checks of typed values made before anything is sent: each form the gateway documents
// passes, each typing error is refused with the field named.
#include <gtest/gtest.h>

#include "Catalogue.h"
#include "LocalChecks.h"

namespace f2fpay {
namespace {

TEST(LocalChecksTest, EachFieldTakesItsDocumentedForm) {
    struct Case {
        const char* name;
        const char* value;
        bool passes;
    };
    const Case cases[] = {
        {"total_amount", "0.01", true},
        {"total_amount", "12", true},
        {"total_amount", "12.3", true},
        {"total_amount", "100000000.00", true},
        {"total_amount", "0", false},
        {"total_amount", "0.00", false},
        {"total_amount", "100000000.01", false},
        {"total_amount", "1.005", false},
        {"total_amount", "-1", false},
        {"total_amount", " 1.00", false},
        {"total_amount", "1,00", false},
        {"total_amount", "1e2", false},
        {"refund_amount", "0.5", true},
        {"refund_amount", "abc", false},
        {"discountable_amount", "1.234", false},
        {"undiscountable_amount", ".5", false},
        {"out_trade_no", "20240305_A1b", true},
        {"out_trade_no", "order-1", false},
        {"out_trade_no", "单号1", false},
        {"out_trade_no", "A 1", false},
        {"auth_code", "2812345678901234", true},         // 16 digits
        {"auth_code", "281234567890123456789012", true}, // 24
        {"auth_code", "281234567890123", false},         // 15
        {"auth_code", "2812345678901234567890123", false},
        {"auth_code", "28123456789012345x", false},
        {"subject", "anything at all", true}, // no local check
        {"total_amount", "", true},           // whether a value is needed is checked apart
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.value);
        const auto refusal = CheckParameter(c.name, c.value);
        EXPECT_EQ(!refusal.has_value(), c.passes) << refusal.value_or("");
        if (refusal) {
            EXPECT_TRUE(refusal->starts_with(std::string(c.name) + "(")) << *refusal;
            EXPECT_NE(refusal->find(c.value), std::string::npos) << *refusal;
        }
    }
    EXPECT_FALSE(CheckOrderNumber("out_trade_no", std::string(64, '9')).has_value());
    EXPECT_TRUE(CheckOrderNumber("out_trade_no", std::string(65, '9')).has_value());
}

TEST(LocalChecksTest, TheArgumentsOfAnOperationAreCheckedInTheOrderOfItsParameters) {
    TTradeArgs pay = TPayArgs{.out_trade_no = "A1", .auth_code = "28", .subject = "s", .total_amount = "0"};
    EXPECT_TRUE(CheckLocally(*FindOperation("pay"), pay).value_or("").starts_with("auth_code(支付授权码)须为"));
    std::get<TPayArgs>(pay).auth_code = "281234567890123456";
    EXPECT_EQ(CheckLocally(*FindOperation("pay"), pay).value_or(""),
              "total_amount(订单总金额)须为 0.01 至 100000000.00 元、最多两位小数的金额: 0 (an amount in yuan from "
              "0.01 to 100000000.00, at most two decimals)");
    std::get<TPayArgs>(pay).total_amount = "12.34";
    EXPECT_EQ(CheckLocally(*FindOperation("pay"), pay), std::nullopt);
}

} // namespace
} // namespace f2fpay
