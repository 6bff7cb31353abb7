// A call signed by Prepare and sent by Run(prepared): the same request as Run(args) sends,
// the same errors before anything is sent, nothing of the client touched and nothing observed
// until it is sent.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AliPay.h"
#include "FakeTransport.h"
#include "TestPki.h"

namespace f2fpay {
namespace {

using testing::FakeTransport;
using testing::TestKeys;

constexpr const char* kTimestamp = "2024-01-31 23:59:59";

std::unique_ptr<TAliPay> MakeClient(std::shared_ptr<FakeTransport> transport, const std::string& charset = "utf-8",
                                    const std::string& private_key = TestKeys().app.private_file,
                                    const std::string& public_key = TestKeys().gateway.public_file) {
    return std::make_unique<TAliPay>("2021000000000001", private_key, public_key, charset, "RSA2", "1.0",
                                     TClientSettings{}, std::move(transport));
}

// Records the observer's calls: the sign content before sending, "after" at the end.
struct TRecordingObserver : IExchangeObserver {
    std::vector<std::string> events;
    void BeforeSend(const TExchangeRequest& request) override { events.push_back(request.sign_content); }
    void AfterExchange(const TExchangeEnd&) override { events.emplace_back("after"); }
};

// One of each operation, with common parameters and non-ASCII text where it has them.
const std::vector<TTradeArgs>& EveryOperation() {
    static const std::vector<TTradeArgs> args = {
        TPayArgs{.timestamp = kTimestamp,
                 .out_trade_no = "P1",
                 .auth_code = "287654321098765432",
                 .subject = "咖啡",
                 .total_amount = "12.50",
                 .notify_url = "http://127.0.0.1:8080/notify"},
        TPrecreateArgs{.timestamp = kTimestamp, .out_trade_no = "Q1", .total_amount = "0.01", .subject = "茶"},
        TQueryArgs{.timestamp = kTimestamp, .out_trade_no = "A1"},
        TRefundArgs{.timestamp = kTimestamp, .trade_no = "T1", .refund_amount = "1.00", .refund_reason = "退货"},
        TRefundQueryArgs{.timestamp = kTimestamp, .out_trade_no = "A1", .out_request_no = "R1"},
        TCancelArgs{.timestamp = kTimestamp, .trade_no = "T1"},
        TCloseArgs{.timestamp = kTimestamp, .out_trade_no = "A1", .operator_id = "op1"},
    };
    return args;
}

TEST(PreparedCall, SendsWhatRunSendsAndTouchesNothingBefore) {
    for (const char* charset : {"utf-8", "gbk"}) {
        for (const TTradeArgs& args : EveryOperation()) {
            SCOPED_TRACE(std::string(charset) + " " + std::string(OperationOf(args).name));
            auto direct_transport = std::make_shared<FakeTransport>();
            auto prepared_transport = std::make_shared<FakeTransport>();
            auto direct = MakeClient(direct_transport, charset);
            auto prepared = MakeClient(prepared_transport, charset);
            // The client has run an exchange before: Prepare must leave its record alone.
            EXPECT_FALSE(prepared->query(kTimestamp, "EARLIER", ""));
            const TPayResult earlier = prepared->PayResult();

            EXPECT_FALSE(direct->Run(args)); // a blank answer
            const TPreparedCall call = prepared->Prepare(args);
            EXPECT_EQ(&call.operation(), &OperationOf(args));
            EXPECT_EQ(call.request(), direct->PayResult().request);
            EXPECT_EQ(call.sign(), direct->PayResult().sign);
            EXPECT_EQ(prepared->PayResult().request, earlier.request);
            EXPECT_EQ(prepared->PayResult().sign, earlier.sign);
            EXPECT_EQ(prepared_transport->calls.size(), 1u);

            EXPECT_FALSE(prepared->Run(call));
            ASSERT_EQ(prepared_transport->calls.size(), 2u);
            EXPECT_EQ(prepared_transport->calls[1].body, direct_transport->calls.at(0).body);
            EXPECT_EQ(prepared_transport->calls[1].content_type, direct_transport->calls.at(0).content_type);
            EXPECT_EQ(prepared->PayResult().request, direct->PayResult().request);
            EXPECT_EQ(prepared->PayResult().sign, direct->PayResult().sign);
        }
    }
}

TEST(PreparedCall, FailsBeforeSendingAsRunFails) {
    const testing::TempDir dir;
    const std::string too_short = testing::MakeTooShortRsaKey(dir);
    struct TCase {
        const char* what;
        std::string private_key;
        TTradeArgs args;
        std::string message;
        TErrorKind kind;
    };
    const std::vector<TCase> cases = {
        {"no timestamp", TestKeys().app.private_file, TQueryArgs{.out_trade_no = "A1"}, "timestamp(发送请求的时间)为空",
         TErrorKind::Argument},
        {"no order", TestKeys().app.private_file, TQueryArgs{.timestamp = kTimestamp},
         "out_trade_no(商户订单号)或trade_no(支付宝交易号)都为空", TErrorKind::Argument},
        {"no refund amount", TestKeys().app.private_file, TRefundArgs{.timestamp = kTimestamp, .trade_no = "T1"}, "",
         TErrorKind::Argument},
        {"no private key", "", TQueryArgs{.timestamp = kTimestamp, .out_trade_no = "A1"}, "获取私钥失败",
         TErrorKind::Key},
        {"signing fails", too_short, TQueryArgs{.timestamp = kTimestamp, .out_trade_no = "A1"}, "获取签名失败！",
         TErrorKind::Signing},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto transport = std::make_shared<FakeTransport>();
        auto client = MakeClient(transport, "utf-8", c.private_key);
        auto observer = std::make_shared<TRecordingObserver>();
        client->SetObserver(observer);
        std::string run_message;
        try {
            client->Run(c.args);
            ADD_FAILURE() << "Run sent it";
        } catch (const EAliPayError& e) {
            run_message = e.what();
            EXPECT_EQ(e.kind(), c.kind);
        }
        if (!c.message.empty()) {
            EXPECT_EQ(run_message, c.message);
        }
        try {
            client->Prepare(c.args);
            ADD_FAILURE() << "Prepare signed it";
        } catch (const EAliPayError& e) {
            EXPECT_EQ(e.what(), run_message);
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_FALSE(e.may_have_reached_gateway());
        }
        EXPECT_TRUE(transport->calls.empty());
        EXPECT_TRUE(observer->events.empty());
        EXPECT_EQ(client->PayResult().request, "");
    }
}

TEST(PreparedCall, OnlyACallSentIsObservedAndOnlyByItsClient) {
    auto transport = std::make_shared<FakeTransport>();
    auto client = MakeClient(transport);
    auto observer = std::make_shared<TRecordingObserver>();
    client->SetObserver(observer);
    const TPreparedCall never_sent = client->Prepare(TQueryArgs{.timestamp = kTimestamp, .out_trade_no = "N1"});
    const TPreparedCall sent = client->Prepare(TQueryArgs{.timestamp = kTimestamp, .out_trade_no = "S1"});
    EXPECT_TRUE(observer->events.empty());

    EXPECT_FALSE(client->Run(sent));
    const std::string sign_content = sent.request().substr(0, sent.request().find("&sign="));
    EXPECT_EQ(observer->events, (std::vector<std::string>{sign_content, "after"}));
    EXPECT_EQ(transport->calls.size(), 1u);

    // Another client's call is refused: its key and settings are not this client's.
    auto other = MakeClient(transport);
    EXPECT_THROW(other->Run(never_sent), std::invalid_argument);
    EXPECT_EQ(transport->calls.size(), 1u);
    EXPECT_EQ(other->PayResult().request, "");

    // Without the gateway's key nothing is sent, as with Run(args): the answer could not be verified.
    auto keyless = MakeClient(transport, "utf-8", TestKeys().app.private_file, "");
    keyless->SetObserver(observer);
    const TPreparedCall unverifiable = keyless->Prepare(TQueryArgs{.timestamp = kTimestamp, .out_trade_no = "K1"});
    try {
        keyless->Run(unverifiable);
        ADD_FAILURE() << "sent without a key to verify the answer";
    } catch (const EAliPayError& e) {
        EXPECT_STREQ(e.what(), "获取公钥失败");
    }
    EXPECT_EQ(transport->calls.size(), 1u);
    EXPECT_EQ(observer->events.size(), 2u);
    EXPECT_EQ(keyless->PayResult().request, unverifiable.request());
}

// The signer signs what its client's Prepare signs, outlives its client, and its calls are
// run only by the client it came from.
TEST(PreparedCall, TheSignerSignsForItsClientOnly) {
    auto transport = std::make_shared<FakeTransport>();
    const TQueryArgs query{.timestamp = kTimestamp, .out_trade_no = "G1"};
    auto client = MakeClient(transport, "gbk");
    const std::shared_ptr<const TRequestSigner> signer = client->Signer();
    const TPreparedCall by_signer = signer->Prepare(query);
    EXPECT_EQ(by_signer.request(), client->Prepare(query).request());
    EXPECT_FALSE(client->Run(by_signer));
    EXPECT_EQ(transport->calls.size(), 1u);
    EXPECT_THROW(MakeClient(transport, "gbk")->Run(by_signer), std::invalid_argument);
    EXPECT_EQ(transport->calls.size(), 1u);

    const std::string expected = by_signer.request();
    client.reset();
    EXPECT_EQ(signer->Prepare(query).request(), expected);
    EXPECT_THROW(signer->Prepare(TQueryArgs{.timestamp = kTimestamp}), EAliPayError);
}

} // namespace
} // namespace f2fpay

namespace f2fpay {
namespace {

// The texts by name build the client the six texts in order build, and the client's clock
// stamps its requests.
TEST(PreparedCall, TextsByNameAndTheClientsClockSignTheSameRequest) {
    const auto fixed = std::chrono::system_clock::from_time_t(1706716799); // some second in January 2024
    auto transport = std::make_shared<FakeTransport>();
    const TAliPay by_name(TClientTexts{.app_id = "2021000000000001",
                                       .private_key = TestKeys().app.private_file,
                                       .public_key = TestKeys().gateway.public_file},
                          TClientSettings{.clock = [fixed] { return fixed; }}, transport);
    EXPECT_EQ(by_name.Timestamp(), FormatTimestamp(fixed));
    const TQueryArgs query{.timestamp = by_name.Timestamp(), .out_trade_no = "A1"};
    EXPECT_EQ(by_name.Prepare(query).request(), MakeClient(transport)->Prepare(query).request());
}

} // namespace
} // namespace f2fpay
