// Many clients at once paying and refunding the same trades: every request is answered,
// each order pays once, a repeated refund request number refunds once, and the refunds
// of a trade never exceed what was paid.
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "GatewayTestKit.h"

namespace f2fpay::sandbox_tests {
namespace {

TEST(Concurrency, PayingAndRefundingTheSameTradesAtOnce) {
    constexpr int kThreads = 16;
    constexpr int kRequestsPerThread = 20;
    constexpr int kTrades = 4;
    constexpr int kRequestNumbers = 13; // 13 refunds of 1.00 asked for, 10.00 paid
    SandboxProcess sandbox;

    std::vector<std::string> orders;
    for (int t = 0; t < kTrades; ++t) {
        orders.push_back(NewNumber("CC"));
    }
    struct Tally {
        int paid = 0;
        int pay_refused = 0;
        int refunds_answered = 0;
        int other_failures = 0;
        std::map<std::string, int> money_moved; // "order/request" -> answers with fund_change "Y"
        long long max_refund_fee_cents = 0;
        std::vector<std::string> unexpected;
    };
    std::mutex mutex;
    std::map<std::string, Tally> tallies;

    auto worker = [&](int thread) {
        auto client = MakeClient(sandbox);
        const std::string& order = orders[thread % kTrades];
        for (int i = 0; i < kRequestsPerThread; ++i) {
            const bool pay = i == 0; // four threads race to pay each order first
            const std::string request_no = "RQ" + std::to_string((thread * 7 + i) % kRequestNumbers);
            const TEnding ending = EndingOf([&] {
                return pay ? client->Pay(PayArgs(order, "10.00", "并发测试"))
                           : client->refund(RefundArgs(order, "1.00", request_no));
            });
            const TJson node = ending.threw ? TJson() : client->LastAnswer();
            EXPECT_TRUE(ending.threw || ending.result) << "a blank answer";
            std::lock_guard lock(mutex);
            Tally& tally = tallies[order];
            if (pay) {
                if (!ending.threw) {
                    ++tally.paid;
                } else if (ending.RefusedWith("ACQ.TRADE_HAS_SUCCESS") || ending.RefusedWith("ACQ.TRADE_HAS_CLOSE")) {
                    // Paid already, or paid and already refunded in full by the other threads.
                    ++tally.pay_refused;
                } else {
                    tally.unexpected.push_back("pay: " + ending.message);
                }
            } else if (!ending.threw) {
                ++tally.refunds_answered;
                if (Member(node, "fund_change") == "Y") {
                    ++tally.money_moved[request_no];
                }
                const std::string fee = Member(node, "refund_fee");
                const auto dot = fee.find('.');
                if (dot == std::string::npos || fee.size() != dot + 3) {
                    tally.unexpected.push_back("refund_fee " + fee);
                } else {
                    tally.max_refund_fee_cents =
                        std::max(tally.max_refund_fee_cents,
                                 std::stoll(fee.substr(0, dot)) * 100 + std::stoll(fee.substr(dot + 1)));
                }
            } else if (ending.RefusedByTheTradeRules()) {
                ++tally.other_failures; // not paid yet, or nothing left to refund
            } else {
                tally.unexpected.push_back("refund: " + ending.message);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(worker, t);
    }
    for (auto& thread : threads) {
        thread.join();
    }

    auto client = MakeClient(sandbox);
    for (const std::string& order : orders) {
        SCOPED_TRACE(order);
        const Tally& tally = tallies[order];
        EXPECT_EQ(tally.unexpected, std::vector<std::string>());
        EXPECT_EQ(tally.paid, 1);
        EXPECT_EQ(tally.paid + tally.pay_refused + tally.refunds_answered + tally.other_failures,
                  kThreads / kTrades * kRequestsPerThread);
        EXPECT_LE(tally.max_refund_fee_cents, 1000);
        int moved = 0;
        for (const auto& [request_no, count] : tally.money_moved) {
            EXPECT_EQ(count, 1) << request_no;
            moved += count;
        }
        EXPECT_LE(moved, 10);

        // What the gateway kept agrees with what the answers said.
        int refunded_cents = 0;
        for (int r = 0; r < kRequestNumbers; ++r) {
            const std::string request_no = "RQ" + std::to_string(r);
            ASSERT_TRUE(client->fastpay_refund_query(Now(), order, "", request_no));
            const TJson node = client->LastAnswer();
            if (node.contains("refund_amount")) {
                EXPECT_EQ(Member(node, "refund_amount"), "1.00");
                EXPECT_EQ(tally.money_moved.count(request_no), 1u) << request_no;
                refunded_cents += 100;
            }
        }
        EXPECT_EQ(refunded_cents, moved * 100);
        EXPECT_EQ(tally.max_refund_fee_cents, refunded_cents);
        ASSERT_TRUE(client->query(Now(), order, ""));
        EXPECT_EQ(Member(client->LastAnswer(), "trade_status"),
                  refunded_cents == 1000 ? "TRADE_CLOSED" : "TRADE_SUCCESS");
    }
}

} // namespace
} // namespace f2fpay::sandbox_tests
