// The sandbox's asynchronous notifications against a real sandbox and the CLI's listener core:
// what each change of a trade sends (charsets, sign types, certificate mode), the tries and
// their schedule on the sandbox clock, tampered and doubled notifications, and notify_urls that
// are not loopback addresses; an order notifies only the notify_url of the request that made it;
// retries and the log go on across a restart and a crash (also one during a try), and nothing
// of them is kept with --memory.
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "Certificates.h"
#include "Listener.h"
#include "SharedSandbox.h"

namespace f2fpay::sandbox_tests {
namespace {

using Fields = std::map<std::string, std::string>;

// Polls until done() holds, at most about limit.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += std::chrono::milliseconds(20)) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// The listener of `f2fpay listen`, serving in its own thread for one application.
class Listener {
public:
    Listener(const std::string& app_id, TPKey gateway_key)
        : listener_(TNotificationVerifier(app_id, std::move(gateway_key)), {}, [this](const cli::TListenEvent& event) {
              std::lock_guard lock(mutex_);
              events_.push_back(nlohmann::json::parse(event.json_line));
          }) {
        port_ = listener_.Bind();
        thread_ = std::thread([this] { listener_.Serve(); });
    }
    ~Listener() {
        listener_.Stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/notify"; }
    // The reports of the notifications of one order; refused ones carry no order number: with
    // refused, all of those too.
    std::vector<nlohmann::json> EventsOf(const std::string& out_trade_no, bool refused = false) {
        std::lock_guard lock(mutex_);
        std::vector<nlohmann::json> found;
        for (const auto& event : events_) {
            if (event.value("out_trade_no", "") == out_trade_no || (refused && !event.value("verified", false))) {
                found.push_back(event);
            }
        }
        return found;
    }
    std::vector<nlohmann::json> WaitFor(const std::string& out_trade_no, std::size_t count, bool refused = false) {
        WaitUntil([&] { return EventsOf(out_trade_no, refused).size() >= count; });
        return EventsOf(out_trade_no, refused);
    }
    void Forget() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<nlohmann::json> events_;
    cli::TNotificationListener listener_;
    int port_ = 0;
    std::thread thread_;
};

// A receiver that answers what it is told to and keeps what it got; told to hold, it keeps each
// answer back until told otherwise (at most 20 s).
class Receiver {
public:
    Receiver() {
        server_.Post("/notify", [this](const httplib::Request& request, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            bodies_.push_back(request.body);
            released_.wait_for(lock, std::chrono::seconds(20), [this] { return !holding_; });
            response.set_content(answer_, "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~Receiver() {
        Hold(false);
        server_.stop();
        thread_.join();
    }
    void Hold(bool hold) {
        std::lock_guard lock(mutex_);
        holding_ = hold;
        released_.notify_all();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/notify"; }
    void Answer(std::string text) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(text);
    }
    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }

private:
    httplib::Server server_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool holding_ = false;
    std::string answer_ = "fail <b>later</b>";
    std::vector<std::string> bodies_;
    int port_ = 0;
    std::thread thread_;
};

// A field of a notification's body (UTF-8).
std::string FieldOf(const std::string& body, const std::string& name) {
    for (const auto& [field, value] : ParseForm(body).value_or(TFormFields{})) {
        if (field == name) {
            return value;
        }
    }
    return {};
}

Fields FieldsOf(const nlohmann::json& event) {
    Fields fields;
    for (const auto& [name, value] : event.at("fields").items()) {
        fields[name] = value.get<std::string>();
    }
    return fields;
}

std::set<std::string> NamesOf(const Fields& fields) {
    std::set<std::string> names;
    for (const auto& field : fields) {
        names.insert(field.first);
    }
    return names;
}

// What every notification carries; the events add to it.
const std::set<std::string> kEveryEvent = {
    "notify_time",  "notify_type",  "notify_id",    "app_id",       "auth_app_id", "charset",        "version",
    "sign_type",    "sign",         "trade_no",     "out_trade_no", "buyer_id",    "buyer_logon_id", "seller_id",
    "seller_email", "trade_status", "total_amount", "subject",      "gmt_create"};
const std::set<std::string> kPaid = {"receipt_amount", "invoice_amount", "buyer_pay_amount",
                                     "point_amount",   "gmt_payment",    "fund_bill_list"};

std::set<std::string> Names(std::initializer_list<const std::set<std::string>*> parts,
                            std::initializer_list<const char*> more = {}) {
    std::set<std::string> names;
    for (const auto* part : parts) {
        names.insert(part->begin(), part->end());
    }
    names.insert(more.begin(), more.end());
    return names;
}

class Notifications : public SharedSandbox<> {
protected:
    static void SetUpTestSuite() {
        Start();
        listener_ = std::make_unique<Listener>(sandbox().app_id(),
                                               LoadKey(TKeyKind::Public, sandbox().gateway_public_key_file()));
    }
    static void TearDownTestSuite() {
        listener_.reset();
        SharedSandbox::TearDownTestSuite();
    }
    static Listener& listener() { return *listener_; }

    // A QR order of client that notifies url, scanned and paid on its page.
    static std::string PaidQrOrder(TAliPay& client, const std::string& url, const std::string& subject = "扫码点餐") {
        const std::string out_trade_no = NewNumber("NQ");
        TPrecreateArgs args = PrecreateArgs(out_trade_no, "12.34", subject);
        args.notify_url = url;
        EXPECT_TRUE(client.precreate(args)) << client.PayResult().response;
        sandbox().BuyerPays(Member(client.LastAnswer(), "qr_code"));
        return out_trade_no;
    }
    // A barcode payment of the demo application that notifies url.
    static std::string PaidByBarcode(TAliPay& client, const std::string& url, const std::string& amount = "10.00",
                                     const std::string& auth_code = kGoodAuthCode) {
        const std::string out_trade_no = NewNumber("NB");
        TPayArgs args = PayArgs(out_trade_no, amount, "咖啡", auth_code);
        args.notify_url = url;
        try {
            client.Pay(args);
        } catch (const EAliPayError&) {
            // 10003: the buyer has yet to confirm
        }
        return out_trade_no;
    }
    static std::string QrPageOf(TAliPay& client) {
        const std::string qr = Member(client.LastAnswer(), "qr_code");
        return sandbox().Get(qr.substr(sandbox().base_url().size()));
    }

    inline static std::unique_ptr<Listener> listener_;
};

struct PaidCase {
    const char* what;
    TClientKind kind;
    bool cert_mode = false;
};

class PaidOnThePage : public Notifications, public ::testing::WithParamInterface<PaidCase> {};

TEST_P(PaidOnThePage, ReachesTheListenerVerifiedInTheRequestsCharsetAndSignType) {
    const PaidCase& param = GetParam();
    const std::string cert_app = "2021000000000002";
    const std::string dir = sandbox().dir() + "/";
    std::unique_ptr<TAliPay> client;
    std::unique_ptr<Listener> cert_listener;
    if (param.cert_mode) {
        TClientSettings settings;
        settings.gateway_url = sandbox().gateway_url();
        settings.ca_file = sandbox().ca_file();
        client = std::make_unique<TAliPay>(cert_app, dir + "cert_app_private.pem",
                                           TCertificateTexts{dir + "app_cert_public_key.pem",
                                                             dir + "alipay_cert_public_key.pem",
                                                             dir + "alipay_root_cert.pem"},
                                           param.kind.charset, param.kind.sign_type, "1.0", settings);
        // The gateway certificate's key, not the gateway's own, signs for these applications.
        cert_listener = std::make_unique<Listener>(
            cert_app, TPKey(X509_get_pubkey(LoadCertificates(dir + "alipay_cert_public_key.pem").front().get())));
    } else {
        client = MakeClient(sandbox(), param.kind);
    }
    Listener& receiver = param.cert_mode ? *cert_listener : listener();
    const std::string subject = "扫码点餐 咖啡&a=b";
    const std::string out_trade_no = PaidQrOrder(*client, receiver.url(), subject);

    const auto events = receiver.WaitFor(out_trade_no, 1);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(events[0].at("verified")) << events[0].dump();
    EXPECT_FALSE(events[0].at("repeat"));
    const Fields fields = FieldsOf(events[0]);
    EXPECT_EQ(NamesOf(fields), Names({&kEveryEvent, &kPaid}));
    EXPECT_EQ(fields.at("trade_status"), "TRADE_SUCCESS");
    EXPECT_EQ(fields.at("notify_type"), "trade_status_sync");
    EXPECT_EQ(fields.at("charset"), param.kind.charset);
    EXPECT_EQ(fields.at("sign_type"), param.kind.sign_type);
    EXPECT_EQ(fields.at("subject"), subject);
    EXPECT_EQ(fields.at("total_amount"), "12.34");
    EXPECT_EQ(fields.at("receipt_amount"), "12.34");
    EXPECT_EQ(fields.at("fund_bill_list"), R"([{"amount":"12.34","fundChannel":"ALIPAYACCOUNT"}])");
    EXPECT_EQ(fields.at("app_id"), param.cert_mode ? cert_app : sandbox().app_id());

    // The QR page shows the try and the listener's answer.
    std::string page;
    WaitUntil([&] {
        page = QrPageOf(*client);
        return page.find("已送达") != std::string::npos;
    });
    EXPECT_NE(page.find(fields.at("notify_id")), std::string::npos) << page;
    EXPECT_NE(page.find("<td>200</td><td class=\"answer\">success</td>"), std::string::npos) << page;
}

INSTANTIATE_TEST_SUITE_P(Kinds, PaidOnThePage,
                         ::testing::Values(PaidCase{"utf8_rsa2", {"utf-8", "RSA2"}},
                                           PaidCase{"gbk_rsa2", {"gbk", "RSA2"}}, PaidCase{"gbk_rsa", {"gbk", "RSA"}},
                                           PaidCase{"cert_utf8", {"utf-8", "RSA2"}, true},
                                           PaidCase{"cert_gbk", {"gbk", "RSA2"}, true}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(Notifications, EachChangeOfATradeNotifiesItsStatusAndFields) {
    const auto client = MakeClient(sandbox());
    const std::string url = listener().url();
    auto refund = [&](const std::string& out_trade_no, const std::string& amount, const std::string& request_no) {
        ASSERT_TRUE(client->refund(RefundArgs(out_trade_no, amount, request_no))) << client->PayResult().response;
    };
    auto cancel = [&](const std::string& out_trade_no) { return client->cancel(Now(), out_trade_no, {}); };
    struct Expected {
        std::string status;
        std::set<std::string> names;
        std::map<std::string, std::string> values = {};
    };
    const std::set<std::string> closed_unpaid = Names({&kEveryEvent}, {"gmt_close"});
    const struct {
        const char* what;
        std::function<std::string()> act; // returns the order number
        std::vector<Expected> expected;
    } cases[] = {
        {"partial, then full refund",
         [&] {
             const std::string out_trade_no = PaidByBarcode(*client, url, "10.00");
             refund(out_trade_no, "3.00", out_trade_no + "-r1");
             refund(out_trade_no, "7.00", out_trade_no + "-r2");
             return out_trade_no;
         },
         {{"TRADE_SUCCESS", Names({&kEveryEvent, &kPaid})},
          {"TRADE_SUCCESS",
           Names({&kEveryEvent, &kPaid}, {"refund_fee", "gmt_refund", "out_biz_no"}),
           {{"refund_fee", "3.00"}}},
          {"TRADE_CLOSED",
           Names({&kEveryEvent, &kPaid}, {"refund_fee", "gmt_refund", "out_biz_no", "gmt_close"}),
           {{"refund_fee", "10.00"}}}}},
        {"paid, then cancelled (refunded in full)",
         [&] {
             const std::string out_trade_no = PaidByBarcode(*client, url, "5.00");
             EXPECT_TRUE(cancel(out_trade_no)) << client->PayResult().response;
             EXPECT_TRUE(cancel(out_trade_no)); // a repeated cancel changes nothing
             return out_trade_no;
         },
         {{"TRADE_SUCCESS", Names({&kEveryEvent, &kPaid})},
          {"TRADE_CLOSED",
           Names({&kEveryEvent, &kPaid}, {"refund_fee", "gmt_refund", "gmt_close"}),
           {{"refund_fee", "5.00"}}}}},
        {"waiting for the buyer, then cancelled",
         [&] {
             const std::string out_trade_no = PaidByBarcode(*client, url, "5.00", "280000000000000050");
             EXPECT_TRUE(cancel(out_trade_no)) << client->PayResult().response;
             return out_trade_no;
         },
         {{"TRADE_CLOSED", closed_unpaid}}},
        {"scanned, then closed",
         [&] {
             const std::string out_trade_no = NewNumber("NC");
             TPrecreateArgs args = PrecreateArgs(out_trade_no, "9.90");
             args.notify_url = url;
             EXPECT_TRUE(client->precreate(args));
             sandbox().BuyerScans(Member(client->LastAnswer(), "qr_code"));
             EXPECT_TRUE(client->close(Now(), out_trade_no, {})) << client->PayResult().response;
             return out_trade_no;
         },
         {{"TRADE_CLOSED", closed_unpaid}}},
        {"scanned, then its time ran out",
         [&] {
             const std::string out_trade_no = NewNumber("NE");
             TPrecreateArgs args = PrecreateArgs(out_trade_no, "9.90");
             args.notify_url = url;
             args.timeout_express = "1m";
             EXPECT_TRUE(client->precreate(args));
             sandbox().BuyerScans(Member(client->LastAnswer(), "qr_code"));
             sandbox().AdvanceClock(std::chrono::seconds(61));
             return out_trade_no;
         },
         {{"TRADE_CLOSED", closed_unpaid}}},
        {"confirmed by the buyer after a while",
         [&] {
             const std::string out_trade_no = PaidByBarcode(*client, url, "5.00", "280000000000000040");
             sandbox().AdvanceClock(std::chrono::seconds(11));
             return out_trade_no;
         },
         {{"TRADE_SUCCESS", Names({&kEveryEvent, &kPaid})}}},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.what);
        const std::string out_trade_no = one.act();
        auto events = listener().WaitFor(out_trade_no, one.expected.size());
        ASSERT_EQ(events.size(), one.expected.size());
        std::set<std::string> notify_ids;
        for (std::size_t i = 0; i < events.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(events[i].at("verified")) << events[i].dump();
            const Fields fields = FieldsOf(events[i]);
            EXPECT_EQ(fields.at("trade_status"), one.expected[i].status);
            EXPECT_EQ(NamesOf(fields), one.expected[i].names);
            for (const auto& [name, value] : one.expected[i].values) {
                EXPECT_EQ(fields.at(name), value) << name;
            }
            if (fields.count("out_biz_no") != 0) {
                EXPECT_EQ(fields.at("out_biz_no"), out_trade_no + "-r" + std::to_string(i));
            }
            notify_ids.insert(fields.at("notify_id"));
        }
        EXPECT_EQ(notify_ids.size(), events.size()) << "each change has its own notify_id";
    }
}

TEST_F(Notifications, ARefusingReceiverIsTriedAgainWhenTheClockPassesTheSchedule) {
    Receiver receiver;
    const auto client = MakeClient(sandbox());
    const std::string out_trade_no = NewNumber("NR");
    TPrecreateArgs args = PrecreateArgs(out_trade_no, "1.00");
    args.notify_url = receiver.url();
    ASSERT_TRUE(client->precreate(args));
    sandbox().BuyerPays(Member(client->LastAnswer(), "qr_code"));
    ASSERT_TRUE(WaitUntil([&] { return receiver.bodies().size() == 1; }));

    // Not before the 4 minutes of sandbox time have passed.
    sandbox().AdvanceClock(std::chrono::seconds(230));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(receiver.bodies().size(), 1u);
    sandbox().AdvanceClock(std::chrono::seconds(15));
    ASSERT_TRUE(WaitUntil([&] { return receiver.bodies().size() == 2; }));

    // The same notification, signed again with its own notify_time.
    const TNotificationVerifier verifier(sandbox().app_id(), sandbox().gateway_public_key_file());
    const auto bodies = receiver.bodies();
    const TNotification first = verifier.Verify(bodies[0]);
    const TNotification second = verifier.Verify(bodies[1]);
    EXPECT_EQ(first.Field("notify_id"), second.Field("notify_id"));
    EXPECT_NE(first.Field("notify_time"), second.Field("notify_time"));

    std::string page = QrPageOf(*client);
    EXPECT_NE(page.find("fail &lt;b&gt;later&lt;/b&gt;"), std::string::npos) << page;
    EXPECT_EQ(page.find("<b>later"), std::string::npos);
    EXPECT_NE(page.find("等待重发"), std::string::npos);

    // The third try comes 10 minutes later and is the last once it is answered "success".
    receiver.Answer("success");
    sandbox().AdvanceClock(std::chrono::minutes(10));
    ASSERT_TRUE(WaitUntil([&] { return receiver.bodies().size() == 3; }));
    ASSERT_TRUE(WaitUntil([&] { return QrPageOf(*client).find("已送达") != std::string::npos; }));
    sandbox().AdvanceClock(std::chrono::hours(30));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(receiver.bodies().size(), 3u);
}

TEST_F(Notifications, AReceiverThatNeverAnswersSuccessGetsEightTriesInAll) {
    Receiver receiver;
    const auto client = MakeClient(sandbox());
    PaidQrOrder(*client, receiver.url());
    ASSERT_TRUE(WaitUntil([&] { return receiver.bodies().size() == 1; }));
    const std::chrono::minutes gaps[] = {std::chrono::minutes(4), std::chrono::minutes(10), std::chrono::minutes(10),
                                         std::chrono::hours(1),   std::chrono::hours(2),    std::chrono::hours(6),
                                         std::chrono::hours(15)};
    for (std::size_t i = 0; i < std::size(gaps); ++i) {
        SCOPED_TRACE(i);
        sandbox().AdvanceClock(gaps[i] + std::chrono::seconds(1));
        ASSERT_TRUE(WaitUntil([&] { return receiver.bodies().size() == i + 2; }));
    }
    ASSERT_TRUE(WaitUntil([&] { return QrPageOf(*client).find("已放弃") != std::string::npos; }));
    sandbox().AdvanceClock(std::chrono::hours(48));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(receiver.bodies().size(), 8u);
}

TEST_F(Notifications, AReceiverThatHoldsItsAnswerNeverHoldsUpTheGateway) {
    // The receiver keeps every notification waiting until the test lets it go (or 30 s pass):
    // longer than the client waits for the gateway, and than a try may take.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> received{0};
    httplib::Server slow;
    slow.Post("/notify", [&](const httplib::Request&, httplib::Response& response) {
        ++received;
        released.wait_for(std::chrono::seconds(30));
        response.set_content("success", "text/plain");
    });
    const int port = slow.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { slow.listen_after_bind(); });
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/notify";

    const auto client = MakeClient(sandbox(), {}, std::chrono::seconds(8));
    auto pay = [&] {
        TPayArgs args = PayArgs(NewNumber("NS"), "2.00");
        args.notify_url = url;
        EXPECT_NO_THROW(EXPECT_TRUE(client->Pay(args)));
        return args.out_trade_no;
    };
    const std::string first = pay();
    EXPECT_TRUE(WaitUntil([&] { return received == 1; }));
    pay(); // answered while the first notification is still held
    EXPECT_TRUE(client->query(Now(), first, {})) << client->PayResult().response;

    release.set_value();
    EXPECT_TRUE(WaitUntil([&] { return received == 2; })) << "the second notification follows the first";
    slow.stop();
    serving.join();
}

TEST_F(Notifications, TamperedNotificationsAreRefusedAndDoubledOnesReportedAsRepeats) {
    const auto client = MakeClient(sandbox());
    const std::string url = listener().url();
    auto plan = [&](const std::string& form) { return PostRaw(sandbox(), "/sandbox/next-notifications", form); };
    EXPECT_EQ(plan("fault=tampered").status, 403) << "a control endpoint";

    httplib::Headers control = {{"X-F2fpay-Sandbox", "1"}};
    auto http = SandboxHttp(sandbox());
    for (const char* bad : {"fault=forged", "fault=twice&count=1001", "fault=twice&colour=red"}) {
        SCOPED_TRACE(bad);
        const auto refused =
            http->Post("/sandbox/next-notifications", control, bad, "application/x-www-form-urlencoded");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400);
    }

    ASSERT_EQ(http->Post("/sandbox/next-notifications", control, "fault=tampered", "application/x-www-form-urlencoded")
                  ->status,
              200);
    listener().Forget();
    const std::string tampered = PaidByBarcode(*client, url);
    auto events = listener().WaitFor(tampered, 1, true);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].at("verified"));
    EXPECT_NE(events[0].value("reason", "").find("验证签名失败"), std::string::npos) << events[0].dump();

    ASSERT_EQ(
        http->Post("/sandbox/next-notifications", control, "fault=twice", "application/x-www-form-urlencoded")->status,
        200);
    listener().Forget();
    const std::string twice = PaidByBarcode(*client, url);
    events = listener().WaitFor(twice, 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].at("verified"));
    EXPECT_FALSE(events[0].at("repeat"));
    EXPECT_TRUE(events[1].at("verified"));
    EXPECT_TRUE(events[1].at("repeat"));
    EXPECT_EQ(events[0].at("notify_id"), events[1].at("notify_id"));

    // The plan is spent: the next one goes out once, genuine.
    listener().Forget();
    const std::string plain = PaidByBarcode(*client, url);
    events = listener().WaitFor(plain, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    events = listener().EventsOf(plain);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].at("verified"));
}

TEST_F(Notifications, NotifyUrlsThatAreNotLoopbackAddressesAreNeverContacted) {
    const auto client = MakeClient(sandbox());
    for (const char* url :
         {"http://192.0.2.1:9/notify", "https://[2001:db8::1]/notify", "https://127.0.0.1.example.invalid/notify"}) {
        SCOPED_TRACE(url);
        PaidQrOrder(*client, url);
        std::string page;
        ASSERT_TRUE(WaitUntil([&] {
            page = QrPageOf(*client);
            return page.find("id=\"notifications\"") != std::string::npos;
        }));
        EXPECT_NE(page.find("未发送："), std::string::npos) << page;
        EXPECT_NE(page.find("<td></td><td></td><td></td></tr>"), std::string::npos) << "no tries: " << page;
    }
}

TEST_F(Notifications, APaymentThatFailsLeavesNoNotifyUrlOnItsOrderNumber) {
    Receiver receiver;
    const auto client = MakeClient(sandbox());
    const std::string order = NewNumber("NF");
    TPayArgs refused = PayArgs(order, "3.00", "咖啡", "280000000000000020");
    refused.notify_url = receiver.url();
    EXPECT_TRUE(EndingOf([&] { return client->Pay(refused); }).RefusedWith("ACQ.BUYER_BALANCE_NOT_ENOUGH"));
    ASSERT_TRUE(client->Pay(PayArgs(order, "3.00"))) << client->PayResult().response; // without notify_url

    // A later order that notifies the receiver: its notification comes, and alone.
    const std::string later = PaidByBarcode(*client, receiver.url());
    ASSERT_TRUE(WaitUntil([&] { return !receiver.bodies().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto bodies = receiver.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(FieldOf(bodies[0], "out_trade_no"), later);
}

using f2fpay::testing::TSandboxState;

// The buyer's page of a QR code (its notifications included).
std::string QrPage(const SandboxProcess& sandbox, const std::string& qr_code) {
    return sandbox.Get(qr_code.substr(sandbox.base_url().size()));
}

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

TEST(NotificationsAcrossRestarts, RetriesAndTheirLogGoOnAfterARestartAndACrash) {
    for (const bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "killed" : "stopped");
        Receiver receiver;
        SandboxProcess sandbox({}, TSandboxState::File);
        // The kept notification keeps its charset and sign type too.
        const auto client = MakeClient(sandbox, crash ? TClientKind{"gbk", "RSA"} : TClientKind{});
        TPrecreateArgs args = PrecreateArgs(NewNumber("NK"), "1.00", "扫码点餐 咖啡");
        args.notify_url = receiver.url();
        ASSERT_TRUE(client->precreate(args));
        const std::string qr_code = Member(client->LastAnswer(), "qr_code");
        sandbox.BuyerPays(qr_code);
        ASSERT_TRUE(WaitUntil([&] { return receiver.bodies().size() == 1; }));
        ASSERT_TRUE(
            WaitUntil([&] { return QrPage(sandbox, qr_code).find("fail &lt;b&gt;later") != std::string::npos; }));

        sandbox.Restart(crash);
        std::string page = QrPage(sandbox, qr_code);
        EXPECT_NE(page.find("fail &lt;b&gt;later&lt;/b&gt;"), std::string::npos) << page;
        EXPECT_NE(page.find("等待重发"), std::string::npos) << page;
        // The second try keeps its time: not before the 4 minutes have passed.
        sandbox.AdvanceClock(std::chrono::seconds(230));
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        EXPECT_EQ(receiver.bodies().size(), 1u);
        sandbox.AdvanceClock(std::chrono::seconds(15));
        ASSERT_TRUE(WaitUntil([&] { return receiver.bodies().size() == 2; }));
        // The same notification, signed again after the restart, in the request's charset and sign type.
        const TNotificationVerifier verifier(sandbox.app_id(), sandbox.gateway_public_key_file());
        const auto bodies = receiver.bodies();
        const TNotification first = verifier.Verify(bodies[0]);
        const TNotification second = verifier.Verify(bodies[1]);
        EXPECT_EQ(second.Field("notify_id"), first.Field("notify_id"));
        EXPECT_EQ(second.Field("out_trade_no"), args.out_trade_no);
        EXPECT_EQ(second.Field("subject"), "扫码点餐 咖啡");
        EXPECT_EQ(second.Field("charset"), crash ? "gbk" : "utf-8");
        EXPECT_EQ(second.Field("sign_type"), crash ? "RSA" : "RSA2");

        receiver.Answer("success");
        sandbox.AdvanceClock(std::chrono::minutes(10));
        ASSERT_TRUE(WaitUntil([&] { return receiver.bodies().size() == 3; }));
        ASSERT_TRUE(WaitUntil([&] { return QrPage(sandbox, qr_code).find("已送达") != std::string::npos; }));

        // Delivered, it stays so, with its three tries, and is not sent again.
        sandbox.Restart(crash);
        page = QrPage(sandbox, qr_code);
        EXPECT_NE(page.find("已送达"), std::string::npos) << page;
        EXPECT_EQ(CountOf(page, "<td class=\"answer\">"), 3u) << page;
        EXPECT_EQ(CountOf(page, "<td>200</td><td class=\"answer\">fail &lt;b&gt;later&lt;/b&gt;</td>"), 2u) << page;
        sandbox.AdvanceClock(std::chrono::hours(30));
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        EXPECT_EQ(receiver.bodies().size(), 3u);
    }
}

TEST(NotificationsAcrossRestarts, ATryCutShortByACrashCountsAsOneWithoutAnAnswerAndIsRetriedOnTheSchedule) {
    Receiver receiver;
    receiver.Hold(true);
    SandboxProcess sandbox({}, TSandboxState::File);
    const auto client = MakeClient(sandbox);
    TPayArgs args = PayArgs(NewNumber("NX"), "4.00");
    args.notify_url = receiver.url();
    ASSERT_TRUE(client->Pay(args)) << client->PayResult().response;
    ASSERT_TRUE(WaitUntil([&] { return receiver.bodies().size() == 1; }));

    sandbox.Restart(true); // during the try
    receiver.Hold(false);
    receiver.Answer("success");
    std::string page = sandbox.Get("/");
    EXPECT_NE(page.find("no answer: the sandbox ended during this try"), std::string::npos) << page;
    EXPECT_NE(page.find("等待重发"), std::string::npos) << page;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(receiver.bodies().size(), 1u) << "the next try waits for its time";
    sandbox.AdvanceClock(std::chrono::minutes(4) + std::chrono::seconds(1));
    ASSERT_TRUE(WaitUntil([&] { return receiver.bodies().size() == 2; }));
    const auto bodies = receiver.bodies();
    EXPECT_EQ(FieldOf(bodies[1], "notify_id"), FieldOf(bodies[0], "notify_id")); // a repeat for the receiver
    ASSERT_TRUE(WaitUntil([&] { return sandbox.Get("/").find("已送达") != std::string::npos; }));
}

TEST(NotificationsAcrossRestarts, WithMemoryNothingIsKept) {
    Receiver receiver;
    SandboxProcess sandbox({}, TSandboxState::Memory);
    const auto client = MakeClient(sandbox);
    TPayArgs args = PayArgs(NewNumber("NM"), "4.00");
    args.notify_url = receiver.url();
    ASSERT_TRUE(client->Pay(args)) << client->PayResult().response;
    ASSERT_TRUE(WaitUntil([&] { return sandbox.Get("/").find("等待重发") != std::string::npos; }));
    EXPECT_FALSE(std::filesystem::exists(sandbox.dir() + "/sandbox.sqlite"));

    sandbox.Restart();
    EXPECT_EQ(sandbox.Get("/").find("id=\"notifications\""), std::string::npos);
    sandbox.AdvanceClock(std::chrono::minutes(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(receiver.bodies().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(sandbox.dir() + "/sandbox.sqlite"));
}

// One receiver that keeps every answer back cannot hold another's notifications: its tries go one
// at a time, and the others' go beside them. With one worker the twentieth slow try (10 s each)
// came before the quick receiver's notification.
TEST(NotifyWorkers, ASlowReceiverDoesNotHoldAnothersNotifications) {
    SandboxProcess sandbox;
    Receiver slow;
    slow.Hold(true);
    Listener quick(sandbox.app_id(), LoadKey(TKeyKind::Public, sandbox.gateway_public_key_file()));
    auto client = MakeClient(sandbox);
    auto pay = [&](const std::string& url) {
        const std::string out_trade_no = NewNumber("NW");
        TPayArgs args = PayArgs(out_trade_no, "1.00");
        args.notify_url = url;
        EXPECT_TRUE(client->Pay(args)) << client->PayResult().response;
        return out_trade_no;
    };
    for (int i = 0; i < 20; ++i) {
        pay(slow.url());
    }
    const std::string order = pay(quick.url());
    EXPECT_EQ(quick.WaitFor(order, 1).size(), 1u);
    // The slow receiver is tried one notification at a time.
    EXPECT_LE(slow.bodies().size(), 1u);
}

} // namespace
} // namespace f2fpay::sandbox_tests
