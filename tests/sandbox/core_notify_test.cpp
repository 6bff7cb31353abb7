// Which notify_urls the sandbox notifies: loopback addresses only, unless told otherwise; and
// an order takes the notify_url only of the request that made it.
#include <gtest/gtest.h>

#include "Notifier.h"
#include "TradeStore.h"

namespace f2fpay::sandbox {
namespace {

TEST(NotifyUrls, OnlyLoopbackHttpAddressesAreNotifiedUnlessAnyHostIsAllowed) {
    const struct {
        const char* url;
        bool loopback_only; // notified without --notify-any-host
        bool any_host;      // notified with it
    } cases[] = {
        {"http://127.0.0.1:8080/notify", true, true},
        {"https://127.1.2.3/notify?x=1", true, true},
        {"http://localhost/notify", true, true},
        {"http://LOCALHOST:1/", true, true},
        {"http://[::1]:8080/notify", true, true},
        {"http://[::ffff:127.0.0.1]/notify", true, true},
        {"http://192.0.2.1/notify", false, true},
        {"http://[2001:db8::1]/notify", false, true},
        {"https://example.com/notify", false, true},
        {"http://localhost.example.invalid/notify", false, true},
        {"http://127.0.0.1.example.invalid/notify", false, true},
        {"http://user@192.0.2.1/notify", false, true},
        {"ftp://127.0.0.1/notify", false, false},
        {"file:///etc/passwd", false, false},
        {"127.0.0.1:8080/notify", false, false},
        {"", false, false},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.url);
        EXPECT_EQ(TNotifier::RefusalOf(one.url, false).empty(), one.loopback_only);
        EXPECT_EQ(TNotifier::RefusalOf(one.url, true).empty(), one.any_host);
    }
}

TEST(OrderMade, OnlyTheRequestThatMakesTheOrderIsTold) {
    TTradeStore store("https://127.0.0.1:1");
    auto pay = [&](const std::string& order, const std::string& auth_code, const TOrderMade& made) {
        return store.Pay("A",
                         TJson{{"out_trade_no", order},
                               {"scene", "bar_code"},
                               {"auth_code", auth_code},
                               {"total_amount", "2.00"},
                               {"subject", "S"}},
                         made);
    };
    auto precreate = [&](const std::string& order, const TOrderMade& made) {
        return store.Precreate("A", TJson{{"out_trade_no", order}, {"total_amount", "2.00"}, {"subject", "S"}}, made);
    };
    const struct {
        const char* what;
        std::function<TJson(const TOrderMade&)> request;
        bool made;
    } cases[] = {
        {"refused payment code", [&](const TOrderMade& made) { return pay("REFUSED", "12", made); }, false},
        {"balance short", [&](const TOrderMade& made) { return pay("SHORT", kAuthCodeBalanceShort, made); }, false},
        {"gateway fault", [&](const TOrderMade& made) { return pay("FAULT", kAuthCodeGatewayFault, made); }, false},
        {"paid at once", [&](const TOrderMade& made) { return pay("PAID", "283456789012345678", made); }, true},
        {"paid again", [&](const TOrderMade& made) { return pay("PAID", "283456789012345678", made); }, false},
        {"waits for the buyer", [&](const TOrderMade& made) { return pay("WAIT", kAuthCodeNeverConfirms, made); },
         true},
        {"pays the waiting trade again",
         [&](const TOrderMade& made) { return pay("WAIT", kAuthCodeNeverConfirms, made); }, false},
        {"the refused order paid", [&](const TOrderMade& made) { return pay("SHORT", "283456789012345678", made); },
         true},
        {"precreated", [&](const TOrderMade& made) { return precreate("QR", made); }, true},
        {"precreated again before the scan", [&](const TOrderMade& made) { return precreate("QR", made); }, true},
        {"precreated for a paid order", [&](const TOrderMade& made) { return precreate("PAID", made); }, false},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.what);
        std::vector<std::string> told;
        const TJson answer =
            one.request([&](const TOrder& order) { told.push_back(order.app_id + "/" + order.out_trade_no); });
        if (one.made) {
            ASSERT_EQ(told.size(), 1u) << answer.dump();
            EXPECT_EQ(told[0].substr(0, 2), "A/");
        } else {
            EXPECT_TRUE(told.empty()) << answer.dump();
        }
    }
}

} // namespace
} // namespace f2fpay::sandbox
