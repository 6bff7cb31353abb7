// The notification listener over loopback HTTP: verified, refused and repeated notifications, and
// the forward to a shop's endpoint that must receive the body unchanged.
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "Listener.h"
#include "ListenerTestKit.h"
#include "NotificationSamples.h"

namespace f2fpay::cli {
namespace {

using f2fpay::testing::PaidNotificationFields;
using f2fpay::testing::SignedNotification;
using f2fpay::testing::TestKeys;

TEST(ListenerTest, AnswersSuccessOnlyToVerifiedNotificationsAndReportsRepeats) {
    RunningListener listener;
    const std::string good = SignedNotification(PaidNotificationFields("utf-8"), "utf-8");
    std::string tampered = good;
    tampered.replace(tampered.find("total_amount=0.01"), 17, "total_amount=9.99");

    for (const std::string& body : {good, tampered, good}) {
        ASSERT_TRUE(listener.Post(body));
    }
    auto first = listener.Post(good);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, "success");
    auto refused = listener.Post(tampered);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body, "fail");

    const std::vector<TListenEvent> events = listener.events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_TRUE(events[0].verified);
    EXPECT_FALSE(events[0].repeat);
    EXPECT_FALSE(events[1].verified);
    EXPECT_TRUE(events[2].repeat);
    const auto report = nlohmann::json::parse(events[0].json_line);
    EXPECT_EQ(report["trade_status"], "TRADE_SUCCESS");
    EXPECT_EQ(report["fields"]["subject"], "测试 商品&a=b");
    const auto refusal = nlohmann::json::parse(events[1].json_line);
    EXPECT_EQ(refusal["verified"], false);
    EXPECT_EQ(refusal["reason"], "验证签名失败！");
    EXPECT_FALSE(refusal["english"].get<std::string>().empty()) << refusal.dump(); // the reason in English
    EXPECT_EQ(events[0].json_line.find('\n'), std::string::npos);
}

TEST(ListenerTest, ForwardsVerifiedNotificationsUnchangedAndRelaysTheShopsAnswer) {
    httplib::Server shop;
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> received; // body, content type
    std::string shop_answer = "success";
    shop.Post("/shop/notify", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        received.emplace_back(request.body, request.get_header_value("Content-Type"));
        response.set_content(shop_answer, "text/plain");
    });
    const int shop_port = shop.bind_to_any_port("127.0.0.1");
    std::thread shop_thread([&] { shop.listen_after_bind(); });

    {
        RunningListener listener({.forward_url = "http://127.0.0.1:" + std::to_string(shop_port) + "/shop/notify"});
        const std::string gbk_body = SignedNotification(PaidNotificationFields("gbk"), "gbk");
        auto relayed = listener.Post(gbk_body, "application/x-www-form-urlencoded; charset=gbk");
        ASSERT_TRUE(relayed);
        EXPECT_EQ(relayed->body, "success");
        {
            std::lock_guard lock(mutex);
            shop_answer = "fail";
        }
        auto failed = listener.Post(gbk_body, "application/x-www-form-urlencoded; charset=gbk");
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->body, "fail"); // the gateway will send it again

        auto forged = listener.Post("app_id=2021000000000001&trade_status=TRADE_SUCCESS&sign=AAAA&sign_type=RSA2");
        ASSERT_TRUE(forged);
        EXPECT_EQ(forged->status, 400);

        std::lock_guard lock(mutex);
        ASSERT_EQ(received.size(), 2u); // the forged one never reaches the shop
        EXPECT_EQ(received[0].first, gbk_body);
        EXPECT_EQ(received[0].second, "application/x-www-form-urlencoded; charset=gbk");
    }
    shop.stop();
    shop_thread.join();
}

TEST(ListenerTest, AShopThatCannotBeReachedMakesTheGatewayRetry) {
    RunningListener listener({.forward_url = "http://127.0.0.1:" + std::to_string(f2fpay::testing::UnusedPort())});
    auto answer = listener.Post(SignedNotification(PaidNotificationFields("utf-8"), "utf-8"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 502);
    EXPECT_EQ(answer->body, "fail");
    const auto report = nlohmann::json::parse(listener.events().at(0).json_line);
    EXPECT_TRUE(report["forward"].contains("error"));
}

} // namespace
} // namespace f2fpay::cli
