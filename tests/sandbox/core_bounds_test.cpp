// What the sandbox keeps is bounded: orders per application, refunds per trade, royalties per
// refund; and the buyer's overview shows one page of trades at a time, newest first.
#include <gtest/gtest.h>

#include "Pages.h"
#include "TradeStore.h"

namespace f2fpay::sandbox {
namespace {

class SandboxBounds : public ::testing::Test {
protected:
    TJson Pay(const std::string& app_id, const std::string& out_trade_no, const std::string& amount = "1.00") {
        return store_.Pay(app_id, TJson{{"out_trade_no", out_trade_no},
                                        {"scene", "bar_code"},
                                        {"auth_code", "283456789012345678"},
                                        {"total_amount", amount},
                                        {"subject", "S"}});
    }
    static std::string SubCode(const TJson& node) { return node.value("sub_code", std::string{}); }

    TTradeStore store_{"https://127.0.0.1:1"};
};

TEST_F(SandboxBounds, AnApplicationKeepsAtMostItsOrdersAndIsToldSo) {
    std::size_t paid = 0;
    for (std::size_t i = 0; i < kMaxOrdersPerApp; ++i) {
        paid += Pay("A", "O" + std::to_string(i))["code"] == "10000" ? 1 : 0;
    }
    EXPECT_EQ(paid, kMaxOrdersPerApp);
    EXPECT_EQ(SubCode(Pay("A", "ONE_MORE")), "ACQ.SANDBOX_LIMIT_REACHED");
    const TJson precreate =
        store_.Precreate("A", TJson{{"out_trade_no", "QR_MORE"}, {"total_amount", "1.00"}, {"subject", "S"}});
    EXPECT_EQ(SubCode(precreate), "ACQ.SANDBOX_LIMIT_REACHED");
    EXPECT_NE(precreate.value("sub_msg", std::string{}).find("重启沙箱"), std::string::npos);
    // What is kept is still served, and another application is not hindered.
    EXPECT_EQ(store_.Query("A", TJson{{"out_trade_no", "O7"}})["trade_status"], "TRADE_SUCCESS");
    EXPECT_EQ(Pay("B", "O1")["code"], "10000");
}

TEST_F(SandboxBounds, ATradeKeepsAtMostItsRefundsAndARefundItsRoyalties) {
    ASSERT_EQ(Pay("A", "R1", "100.00")["code"], "10000");
    auto refund = [&](std::size_t i, TJson royalties = nullptr) {
        return store_.Refund("A", TJson{{"out_trade_no", "R1"},
                                        {"refund_amount", "0.01"},
                                        {"out_request_no", "N" + std::to_string(i)},
                                        {"refund_royalty_parameters", royalties}});
    };
    TJson royalties = TJson::array();
    for (std::size_t i = 0; i <= kMaxRoyaltiesPerRefund; ++i) {
        royalties.push_back(TJson{{"amount", "0.01"}, {"trans_in", "2088000000000001"}});
    }
    EXPECT_EQ(refund(0, royalties)["sub_msg"], "参数无效：refund_royalty_parameters");
    royalties.erase(royalties.size() - 1);
    EXPECT_EQ(refund(0, royalties)["code"], "10000");
    for (std::size_t i = 1; i < kMaxRefundsPerTrade; ++i) {
        ASSERT_EQ(refund(i)["code"], "10000") << i;
    }
    EXPECT_EQ(SubCode(refund(kMaxRefundsPerTrade)), "ACQ.SANDBOX_LIMIT_REACHED");
    // A refund already made is still answered as such.
    EXPECT_EQ(refund(3)["code"], "10000");
}

TEST_F(SandboxBounds, TheOverviewShowsOnePageOfTradesNewestFirst) {
    for (int i = 0; i < 120; ++i) {
        ASSERT_EQ(Pay("A", "P" + std::to_string(i))["code"], "10000");
    }
    const TTradePage first = store_.Trades(0, kTradesPerPage);
    EXPECT_EQ(first.total, 120u);
    ASSERT_EQ(first.trades.size(), kTradesPerPage);
    EXPECT_EQ(first.trades.front().out_trade_no, "P119");
    const std::string page_one = RenderIndex(first, 1, {}, "t");
    EXPECT_NE(page_one.find(">P119<"), std::string::npos);
    EXPECT_EQ(page_one.find(">P69<"), std::string::npos);
    EXPECT_NE(page_one.find("href=\"/?page=2\" rel=\"next\""), std::string::npos);
    EXPECT_EQ(page_one.find("rel=\"prev\""), std::string::npos);

    const TTradePage last = store_.Trades(2 * kTradesPerPage, kTradesPerPage);
    ASSERT_EQ(last.trades.size(), 20u);
    EXPECT_EQ(last.trades.back().out_trade_no, "P0");
    const std::string page_three = RenderIndex(last, 3, {}, "t");
    EXPECT_NE(page_three.find("href=\"/?page=2\" rel=\"prev\""), std::string::npos);
    EXPECT_EQ(page_three.find("rel=\"next\""), std::string::npos);
    EXPECT_TRUE(store_.Trades(1000, kTradesPerPage).trades.empty());
}

} // namespace
} // namespace f2fpay::sandbox
