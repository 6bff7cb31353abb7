// The sandbox's bills: a day of payments, partial refunds and a cancel, in the bill of that
// day as the store holds them; today's and this month's refused; the address good for 30
// seconds of sandbox time; a certificate-mode application's bill; the same bill after a restart.
#include <gtest/gtest.h>

#include "Bill.h"
#include "BillDownload.h"
#include "GatewayTestKit.h"

namespace f2fpay::sandbox_tests {
namespace {

using f2fpay::testing::TSandboxState;

TBillArgs BillArgs(const std::string& date, const std::string& type = "trade") {
    return {.timestamp = Now(), .bill_type = type, .bill_date = date};
}

std::string FetchArchive(TAliPay& client, const SandboxProcess& sandbox, const std::string& date) {
    EXPECT_TRUE(client.Run(BillArgs(date)));
    return DownloadBill(BillDownloadUrl(client.LastAnswer()), {.ca_file = sandbox.ca_file()});
}

struct TDay {
    std::string day;                 // the Beijing day of the payments
    std::vector<std::string> stamps; // every completion time the answers gave
};

class BillTest : public ::testing::Test {
protected:
    // Three payments; two partial refunds of the second; the third cancelled after paying.
    TDay TakeADay(TAliPay& client) {
        TDay day;
        a = NewNumber("BA");
        b = NewNumber("BB");
        c = NewNumber("BC");
        for (const auto& [order, amount] : {std::pair{a, "10.00"}, {b, "20.00"}, {c, "7.00"}}) {
            PayNow(client, order, amount);
            day.stamps.push_back(Member(client.LastAnswer(), "gmt_payment"));
        }
        for (const auto& [request, amount] : {std::pair{"R1", "5.00"}, {"R2", "3.00"}}) {
            EXPECT_TRUE(client.refund(RefundArgs(b, amount, request)));
            day.stamps.push_back(Member(client.LastAnswer(), "gmt_refund_pay"));
        }
        EXPECT_TRUE(client.cancel(Now(), c, ""));
        day.stamps.push_back(Member(client.LastAnswer(), "gmt_refund_pay"));
        day.day = day.stamps.front().substr(0, 10);
        return day;
    }

    std::string a, b, c;
};

TEST_F(BillTest, ADayOfPaymentsRefundsAndACancelMatchesTheStore) {
    SandboxProcess sandbox;
    auto client = MakeClient(sandbox);
    const TDay day = TakeADay(*client);
    for (const std::string& stamp : day.stamps) {
        if (stamp.substr(0, 10) != day.day) {
            GTEST_SKIP() << "the payments straddle midnight in Beijing time";
        }
    }
    // Today's bill and this month's do not exist yet.
    for (const std::string& date : {day.day, day.day.substr(0, 7)}) {
        SCOPED_TRACE(date);
        EXPECT_TRUE(EndingOf([&] { return client->Run(BillArgs(date)); }).RefusedWith("isp.invalid_arguments"));
    }
    sandbox.AdvanceClock(std::chrono::hours(24));

    const TBill bill = ParseBillZip(FetchArchive(*client, sandbox, day.day));
    struct Expected {
        std::string out_trade_no;
        TBillKind kind;
        TCents total;
        std::string out_request_no;
    };
    const std::vector<Expected> expected = {
        {a, TBillKind::Trade, 1000, ""},    {b, TBillKind::Trade, 2000, ""},    {c, TBillKind::Trade, 700, ""},
        {b, TBillKind::Refund, -500, "R1"}, {b, TBillKind::Refund, -300, "R2"}, {c, TBillKind::Refund, -700, ""},
    };
    ASSERT_EQ(bill.rows.size(), expected.size());
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.out_trade_no + " " + e.out_request_no);
        const auto found = std::find_if(bill.rows.begin(), bill.rows.end(), [&](const TBillRow& row) {
            return bill.Text(row.out_trade_no) == e.out_trade_no && row.kind == e.kind &&
                   bill.Text(row.out_request_no) == e.out_request_no;
        });
        ASSERT_NE(found, bill.rows.end());
        EXPECT_EQ(found->total, e.total);
        EXPECT_EQ(found->received, e.total);
        EXPECT_EQ(bill.Text(found->subject), "咖啡");
        EXPECT_EQ(FormatBeijingTime(found->finished).substr(0, 10), day.day);
        EXPECT_FALSE(bill.Text(found->trade_no).empty());
    }
    ASSERT_FALSE(bill.summary.empty());
    const TBillSummaryRow& total = bill.summary.back();
    EXPECT_EQ(bill.Text(total.store_id), "合计");
    EXPECT_EQ(total.trade_count, 3);
    EXPECT_EQ(total.refund_count, 3);
    EXPECT_EQ(total.total, 3700 - 1500);

    // The month's bill holds the same lines; the fund movements are a bill of their own.
    sandbox.AdvanceClock(std::chrono::hours(24 * 32));
    EXPECT_EQ(ParseBillZip(FetchArchive(*client, sandbox, day.day.substr(0, 7))).rows.size(), expected.size());
    EXPECT_TRUE(client->Run(BillArgs(day.day, "signcustomer")));
}

TEST_F(BillTest, TheAddressIsGoodForThirtySecondsOfSandboxTime) {
    SandboxProcess sandbox;
    auto client = MakeClient(sandbox);
    sandbox.AdvanceClock(std::chrono::hours(48));
    ASSERT_TRUE(client->Run(BillArgs("2020-07-22")));
    const std::string url = BillDownloadUrl(client->LastAnswer());
    EXPECT_TRUE(url.starts_with(sandbox.base_url() + "/bill/")) << url;
    sandbox.AdvanceClock(std::chrono::seconds(31));
    const TEnding expired = EndingOf([&] { DownloadBill(url, {.ca_file = sandbox.ca_file()}); });
    EXPECT_EQ(expired.kind, TErrorKind::HttpStatus) << expired;
    EXPECT_EQ(expired.http_status, 410);
    EXPECT_NE(expired.message.find("expired"), std::string::npos) << expired.message;
    const TEnding unknown = EndingOf([&] { DownloadBill(url + "0", {.ca_file = sandbox.ca_file()}); });
    EXPECT_EQ(unknown.http_status, 404) << unknown;
    // Only https, and no larger than the cap: refused while it is read.
    const TEnding plain = EndingOf([&] { DownloadBill("http://127.0.0.1:1/bill/x"); });
    EXPECT_EQ(plain.kind, TErrorKind::NotSent) << plain;
    EXPECT_NE(plain.message.find("not an https:// address"), std::string::npos) << plain.message;
    ASSERT_TRUE(client->Run(BillArgs("2020-07-22")));
    const TEnding large = EndingOf(
        [&] { DownloadBill(BillDownloadUrl(client->LastAnswer()), {.ca_file = sandbox.ca_file(), .max_bytes = 100}); });
    EXPECT_EQ(large.kind, TErrorKind::Other) << large;
    EXPECT_EQ(large.message, "the bill is larger than the cap of 100 bytes: refused");
    // An empty day still has its bill: two files, no rows.
    EXPECT_TRUE(ParseBillZip(FetchArchive(*client, sandbox, "2020-07-22")).rows.empty());
}

TEST_F(BillTest, ACertificateModeApplicationGetsItsBill) {
    SandboxProcess sandbox;
    TClientSettings settings;
    settings.gateway_url = sandbox.gateway_url();
    settings.ca_file = sandbox.ca_file();
    TAliPay client(sandbox.CertEnv("F2FPAY_APP_ID"), sandbox.CertEnv("F2FPAY_PRIVATE_KEY"),
                   TCertificateTexts{sandbox.CertEnv("F2FPAY_APP_CERT"), sandbox.CertEnv("F2FPAY_GATEWAY_CERT"),
                                     sandbox.CertEnv("F2FPAY_ROOT_CERT")},
                   "utf-8", "RSA2", "1.0", settings);
    const std::string order = NewNumber("BX");
    PayNow(client, order, "1.23");
    const std::string day = Member(client.LastAnswer(), "gmt_payment").substr(0, 10);
    sandbox.AdvanceClock(std::chrono::hours(24));
    const TBill bill = ParseBillZip(FetchArchive(client, sandbox, day));
    ASSERT_EQ(bill.rows.size(), 1u);
    EXPECT_EQ(bill.Text(bill.rows[0].out_trade_no), order);
}

TEST_F(BillTest, TheSameBillAfterARestart) {
    SandboxProcess sandbox({}, TSandboxState::File);
    auto client = MakeClient(sandbox);
    const TDay day = TakeADay(*client);
    sandbox.AdvanceClock(std::chrono::hours(24));
    const std::string before = FetchArchive(*client, sandbox, day.day);
    sandbox.Restart();
    client = MakeClient(sandbox);
    EXPECT_EQ(FetchArchive(*client, sandbox, day.day), before);
}

} // namespace
} // namespace f2fpay::sandbox_tests
