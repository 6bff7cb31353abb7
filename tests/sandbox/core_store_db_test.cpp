// The store over sandbox.sqlite: a store opened again on the file answers every question about
// the trades as the first one did (every state, refunds with royalties, codes not yet scanned,
// buyers still to confirm), and goes on numbering and counting where the first one stopped; the
// notifier over it keeps where orders notify and what it notified; a file of the schema before
// the notifications opens and is brought up to date.
#include <filesystem>

#include <unistd.h>

#include <gtest/gtest.h>

#include "AppAuth.h"
#include "Notifier.h"
#include "SandboxDb.h"
#include "Sqlite.h"
#include "TradeStore.h"

namespace f2fpay::sandbox {
namespace {

class StoreOnFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("f2fpay-storedb-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        Open();
    }
    void TearDown() override {
        notifier_.reset();
        store_.reset();
        db_.reset();
        std::filesystem::remove_all(dir_);
    }
    // Closes the store and its file, then opens both again, as a restart does.
    void Open() {
        Close();
        db_ = std::make_unique<TSandboxDb>(dir_ / kSandboxDbName);
        store_ = std::make_unique<TTradeStore>(
            "https://127.0.0.1:1", [this] { return now_; }, db_.get());
        // Not started: it queues and logs, but sends nothing.
        notifier_ = std::make_unique<TNotifier>(
            TNotifierOptions{}, [this] { return now_; }, TPKey(), nullptr, db_.get());
        store_->Observe([this](const TTradeChange& change) { notifier_->OnChange(change); });
    }
    void Close() {
        notifier_.reset();
        store_.reset();
        db_.reset();
    }
    TJson Pay(const std::string& order, const std::string& auth_code, const std::string& amount = "10.00") {
        return store_->Pay("A", TJson{{"out_trade_no", order},
                                      {"scene", "bar_code"},
                                      {"auth_code", auth_code},
                                      {"total_amount", amount},
                                      {"subject", "咖啡"},
                                      {"store_id", "S1"},
                                      {"trans_currency", "CNY"}});
    }
    // Everything the store tells about an order: its query and the query of each refund.
    TJson Describe(const std::string& order, const std::vector<std::string>& request_nos) {
        TJson told = TJson::array({store_->Query("A", TJson{{"out_trade_no", order}})});
        for (const std::string& request_no : request_nos) {
            told.push_back(store_->RefundQuery(
                "A", TJson{{"out_trade_no", order},
                           {"out_request_no", request_no},
                           {"query_options", TJson::array({"gmt_refund_pay", "refund_detail_item_list"})}}));
        }
        return told;
    }

    std::filesystem::path dir_;
    TTimePoint now_ = std::chrono::system_clock::now();
    std::unique_ptr<TSandboxDb> db_;
    std::unique_ptr<TTradeStore> store_;
    std::unique_ptr<TNotifier> notifier_;
};

TEST_F(StoreOnFile, AStoreOpenedAgainTellsWhatTheFirstOneKnew) {
    ASSERT_EQ(Pay("PAID", "283456789012345678")["code"], "10000");
    const TJson royalties = TJson::array({TJson{{"amount", "1.00"}, {"trans_in", "2088000000000001"}}});
    ASSERT_EQ(store_->Refund("A", TJson{{"out_trade_no", "PAID"},
                                        {"refund_amount", "2.50"},
                                        {"out_request_no", "R1"},
                                        {"refund_reason", "退货"},
                                        {"refund_royalty_parameters", royalties}})["code"],
              "10000");
    ASSERT_EQ(store_->Refund(
                  "A", TJson{{"out_trade_no", "PAID"}, {"refund_amount", "1.00"}, {"out_request_no", "PAID"}})["code"],
              "10000");
    ASSERT_EQ(Pay("CANCELLED", "283456789012345678")["code"], "10000");
    ASSERT_EQ(store_->Cancel("A", TJson{{"out_trade_no", "CANCELLED"}})["code"], "10000");
    ASSERT_EQ(Pay("SELF", kAuthCodeConfirmsItself)["code"], "10003");
    ASSERT_EQ(Pay("NEVER", kAuthCodeNeverConfirms)["code"], "10003");
    ASSERT_EQ(store_->Precreate("A", TJson{{"out_trade_no", "QR"},
                                           {"total_amount", "3.00"},
                                           {"subject", "扫码"},
                                           {"timeout_express", "1c"}})["code"],
              "10000");
    const struct {
        const char* order;
        std::vector<std::string> request_nos;
    } orders[] = {{"PAID", {"R1", "PAID", "NONE"}}, {"CANCELLED", {"CANCELLED"}}, {"SELF", {}}, {"NEVER", {}}};
    std::vector<TJson> before;
    for (const auto& o : orders) {
        before.push_back(Describe(o.order, o.request_nos));
    }
    const std::vector<std::string> tokens = store_->PendingTokens(10);
    ASSERT_EQ(tokens.size(), 1u);

    Open();
    for (std::size_t i = 0; i < std::size(orders); ++i) {
        SCOPED_TRACE(orders[i].order);
        EXPECT_EQ(Describe(orders[i].order, orders[i].request_nos), before[i]);
    }
    EXPECT_EQ(store_->PendingTokens(10), tokens);

    // Time goes on for the kept trades: the buyer who confirms by themself does, once.
    now_ += kSelfConfirmDelay;
    EXPECT_EQ(store_->Query("A", TJson{{"out_trade_no", "SELF"}})["trade_status"], "TRADE_SUCCESS");
    // The QR code scanned after the restart becomes a trade, which closes at midnight as asked.
    ASSERT_EQ(store_->Scan(tokens[0]).result, TBuyerResult::Done);
    Open();
    EXPECT_EQ(store_->Query("A", TJson{{"out_trade_no", "SELF"}})["trade_status"], "TRADE_SUCCESS");
    EXPECT_EQ(store_->Query("A", TJson{{"out_trade_no", "QR"}})["trade_status"], "WAIT_BUYER_PAY");
    now_ += std::chrono::hours(25);
    EXPECT_EQ(store_->PayByQr(tokens[0]), TBuyerResult::Expired);
}

TEST_F(StoreOnFile, NumbersAndBoundsGoOnAfterARestart) {
    ASSERT_EQ(Pay("FIRST", "283456789012345678")["code"], "10000");
    const std::string first = store_->Trades(0, 1).trades.at(0).trade_no;
    Open();
    ASSERT_EQ(Pay("SECOND", "283456789012345678")["code"], "10000");
    const TTradePage page = store_->Trades(0, 10);
    ASSERT_EQ(page.total, 2u);
    EXPECT_EQ(page.trades.at(0).out_trade_no, "SECOND"); // newest first, also across the restart
    EXPECT_GT(page.trades.at(0).trade_no, first);
    // One order number, one trade: the kept one answers.
    EXPECT_EQ(Pay("FIRST", "283456789012345678")["sub_code"], "ACQ.TRADE_HAS_SUCCESS");
    const TJson repeated = store_->Refund("A", TJson{{"out_trade_no", "FIRST"}, {"refund_amount", "10.01"}});
    EXPECT_EQ(repeated["sub_code"], "ACQ.REFUND_AMT_NOT_EQUAL_TOTAL");
}

TEST_F(StoreOnFile, AFileOfTheSchemaBeforeNotificationsOpensAndKeepsThemFromThenOn) {
    ASSERT_EQ(Pay("OLD", "283456789012345678")["code"], "10000");
    Close();
    {
        // The file as the sandbox wrote it before it kept notifications.
        journal::TDatabase old((dir_ / kSandboxDbName).string());
        old.Execute("DROP TABLE app_auth_code; DROP TABLE app_auth_token; DROP TABLE notify_try;"
                    " DROP TABLE notification; DROP TABLE notify_subscription; PRAGMA user_version = 1");
    }
    Open();
    EXPECT_EQ(store_->Query("A", TJson{{"out_trade_no", "OLD"}})["trade_status"], "TRADE_SUCCESS");

    const TNotifyRequest request{"http://127.0.0.1:9/notify", "gbk", "RSA", false};
    const TJson biz = {{"out_trade_no", "NEW"},  {"scene", "bar_code"}, {"auth_code", "283456789012345678"},
                       {"total_amount", "8.00"}, {"subject", "咖啡"},   {"trans_currency", "CNY"}};
    ASSERT_EQ(store_->Pay("A", biz,
                          [&](const TOrder& order) {
                              notifier_->Subscribe(order.app_id, order.out_trade_no, request);
                          })["code"],
              "10000");
    Open();
    // The kept notify_url still applies: the refund after the restart notifies too.
    ASSERT_EQ(store_->Refund(
                  "A", TJson{{"out_trade_no", "NEW"}, {"refund_amount", "1.00"}, {"out_request_no", "R1"}})["code"],
              "10000");
    Open();
    const std::vector<TNotifyLog> logs = notifier_->LogsOf("A", "NEW");
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_LT(logs[0].id, logs[1].id);
    EXPECT_NE(logs[0].notify_id, logs[1].notify_id);
    for (const TNotifyLog& log : logs) {
        EXPECT_EQ(log.url, request.url);
        EXPECT_EQ(log.state, TNotifyState::Pending);
        EXPECT_EQ(log.trade_status, "TRADE_SUCCESS");
        EXPECT_TRUE(log.tries.empty());
    }
    EXPECT_TRUE(notifier_->LogsOf("A", "OLD").empty());
    Close();
    journal::TDatabase reading((dir_ / kSandboxDbName).string());
    EXPECT_EQ(journal::SchemaVersion(reading), kSandboxDbVersion);
}

TEST_F(StoreOnFile, AFileOfTheSchemaBeforeAppAuthorisationsKeepsItsNotifyUrlsAndKeepsTokensFromThenOn) {
    const TNotifyRequest request{"http://127.0.0.1:9/notify", "utf-8", "RSA2", false};
    notifier_->Subscribe("A", "OLD", request);
    Close();
    {
        // The file as the sandbox wrote it before it knew application authorisations.
        journal::TDatabase old((dir_ / kSandboxDbName).string());
        old.Execute("DROP TABLE app_auth_code; DROP TABLE app_auth_token;"
                    " ALTER TABLE notify_subscription DROP COLUMN provider_app_id; PRAGMA user_version = 2");
    }
    Open();
    const std::vector<TStoredSubscription> kept = db_->LoadSubscriptions();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].request.url, request.url);
    EXPECT_EQ(kept[0].request.provider_app_id, "");

    TAppAuth auth([this] { return now_; }, db_.get());
    const TJson node = auth.Exchange("P", TJson{{"grant_type", "authorization_code"}, {"code", auth.Grant("P", "A")}});
    const std::string token = node["app_auth_token"];
    Close();
    Open();
    TAppAuth reopened([this] { return now_; }, db_.get());
    EXPECT_EQ(std::get<std::string>(reopened.Resolve("P", token)), "A");
    EXPECT_TRUE(std::holds_alternative<TGatewayError>(reopened.Resolve("Q", token)));
    Close();
    journal::TDatabase reading((dir_ / kSandboxDbName).string());
    EXPECT_EQ(journal::SchemaVersion(reading), kSandboxDbVersion);
}

} // namespace
} // namespace f2fpay::sandbox
